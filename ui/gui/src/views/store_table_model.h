#pragma once
// The adapter from a store of CDataProxy to Qt's model/view. Stores emit
// nothing, so the model pulls: each refresh (the window's tick) copies the
// store's rows in a QtConcurrent task; when the task is done the GUI thread
// compares the copy with the rows shown and emits row inserts, row removals
// and dataChanged for what differs, nothing for an identical copy. A refresh
// while a pull runs is skipped: the next tick takes the store as it is then.
#include <QAbstractTableModel>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <functional>
#include <vector>

class CPullTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Starts a pull unless one is running; never waits.
    virtual void refresh() = 0;
    bool isPulling() const { return pulling_; }

signals:
    // A pull is done and its changes (if any) are emitted.
    void refreshed();

protected:
    bool pulling_ = false;
};

// Row: a copyable value with `key()` (ordered, unique in a pull) and operator==.
// The rows are shown in key order; `pull` runs in the task and returns them in
// any order.
template <typename Row>
class CStoreTableModel : public CPullTableModel {
public:
    using Pull = std::function<std::vector<Row>()>;

    CStoreTableModel(Pull pull, int columns, QObject* parent = nullptr)
        : CPullTableModel(parent), pull_(std::move(pull)), columns_(columns)
    {
        QObject::connect(&watcher_, &QFutureWatcher<std::vector<Row>>::finished, this, [this] { apply(); });
    }
    // The task reads the store: it must be done before the store can go.
    ~CStoreTableModel() override { watcher_.waitForFinished(); }

    void refresh() override
    {
        if (pulling_)
            return;
        pulling_ = true;
        watcher_.setFuture(QtConcurrent::run([pull = pull_] {
            std::vector<Row> rows = pull();
            std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.key() < b.key(); });
            return rows;
        }));
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : columns_; }
    const Row& row(int i) const { return rows_[static_cast<std::size_t>(i)]; }

private:
    // One walk over both key-ordered lists: a run of keys only shown is
    // removed, a run only pulled is inserted, a common key whose row differs
    // is changed (consecutive ones in one signal).
    void apply()
    {
        std::vector<Row> fresh = watcher_.result();
        std::size_t i = 0, j = 0;
        int changedFrom = -1;
        const auto flushChanged = [&](std::size_t end) {
            if (changedFrom >= 0)
                emit dataChanged(index(changedFrom, 0), index(static_cast<int>(end) - 1, columns_ - 1));
            changedFrom = -1;
        };
        while (i < rows_.size() || j < fresh.size()) {
            if (j == fresh.size() || (i < rows_.size() && rows_[i].key() < fresh[j].key())) {
                flushChanged(i);
                std::size_t end = i;
                while (end < rows_.size() && (j == fresh.size() || rows_[end].key() < fresh[j].key()))
                    ++end;
                beginRemoveRows({}, static_cast<int>(i), static_cast<int>(end) - 1);
                rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i),
                            rows_.begin() + static_cast<std::ptrdiff_t>(end));
                endRemoveRows();
            } else if (i == rows_.size() || fresh[j].key() < rows_[i].key()) {
                flushChanged(i);
                std::size_t end = j;
                while (end < fresh.size() && (i == rows_.size() || fresh[end].key() < rows_[i].key()))
                    ++end;
                const auto n = static_cast<int>(end - j);
                beginInsertRows({}, static_cast<int>(i), static_cast<int>(i) + n - 1);
                rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(i),
                             fresh.begin() + static_cast<std::ptrdiff_t>(j),
                             fresh.begin() + static_cast<std::ptrdiff_t>(end));
                endInsertRows();
                i += static_cast<std::size_t>(n);
                j = end;
            } else {
                if (rows_[i] == fresh[j]) {
                    flushChanged(i);
                } else {
                    rows_[i] = std::move(fresh[j]);
                    if (changedFrom < 0)
                        changedFrom = static_cast<int>(i);
                }
                ++i;
                ++j;
            }
        }
        flushChanged(i);
        pulling_ = false;
        emit refreshed();
    }

    Pull pull_;
    int columns_;
    std::vector<Row> rows_;
    QFutureWatcher<std::vector<Row>> watcher_;
};
