#pragma once
// Applications with their traffic over a range, one row each, optionally behind an
// "All apps" summary row. The rows are refreshed in place on every update: a row keeps
// its place while its application stays, so a sort proxy above keeps the selection on
// the same application. GUI thread only; the owner calls update on its tick.
//
// Roles (Qt's user role is 256):
//   10 (check state) bool   hidden flag                 summary: invalid
//   257  uint / int         application id              summary: -1 (int)
//   260  QString            display name                summary: invalid
//   261  QPixmap            16 x 16 picture, disabled when hidden; summary: invalid
//   262, 263, 264 qulonglong  in, out, in + out         summary: the visible totals
//   265, 266 qlonglong      range start, range end
//   267  qulonglong         sort key: a hidden application ranks above the visible
//                           ones (grand total added), the summary above all (twice it)
#include "base_model.h"

#include <traffic_queries.h>

#include <QObject>

#include <algorithm>
#include <cstdint>
#include <deque>

class CDataProxy;

// What the range models of applications and of traffic types share: the store, the range
// of the last apply, the optional summary row first, and the in-place refresh of rows
// kept in ascending id (a sort proxy above follows each step and keeps its selection).
class ZVRangeRowsModel : public ZVBaseModel {
public:
    // Empties the rows inside one model reset; the range stays. Null is accepted.
    void setDataProxy(CDataProxy* proxy);
    CDataProxy* dataProxy() const { return proxy_; }
    bool hasSummaryRow() const { return summaryRow_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

protected:
    explicit ZVRangeRowsModel(bool summaryRow);
    ~ZVRangeRowsModel() override;

    virtual void clearRows() = 0;
    // The rows without the summary row.
    virtual std::size_t storedRows() const = 0;
    // The stored row behind a model row; -1 for the summary row or out of range.
    int storedIndex(int row) const;

    // update's two halves run in one go: Self::query, then self.apply.
    template <class Fresh, class Self>
    static void refresh(Self& self, std::int64_t from, std::int64_t to)
    {
        if (!self.dataProxy())
            return;
        Fresh fresh;
        Self::query(*self.dataProxy(), from, to, fresh);
        self.apply(from, to, fresh);
    }
    // Takes the range and the fresh totals; whether the totals changed.
    bool takeRange(std::int64_t from, std::int64_t to, std::uint64_t (&sums)[4], const std::uint64_t (&fresh)[4]);
    // Walks `rows` to `want` in step. Every notice is given while the rows stand as the
    // notices so far describe them.
    template <class Row>
    void reconcile(std::deque<Row>& rows, const std::deque<Row>& want);
    // The summary's totals changed with the rows: its cells and its place are read again.
    void summaryChanged(bool totalsChanged);

    CDataProxy* proxy_ = nullptr;
    std::int64_t rangeStart_ = 0;
    std::int64_t rangeEnd_;

private:
    bool summaryRow_;
};

template <class Row>
void ZVRangeRowsModel::reconcile(std::deque<Row>& rows, const std::deque<Row>& want)
{
    const int lastColumn = std::max(0, columnCount() - 1);
    std::size_t i = 0, j = 0;
    int p = summaryRow_ ? 1 : 0;
    while (i < rows.size() && j < want.size()) {
        const std::uint32_t have = rows[i].id, wanted = want[j].id;
        if (have == wanted) {
            rows[i] = want[j];
            emit dataChanged(index(p, 0), index(p, lastColumn));
            ++i, ++j, ++p;
        } else if (have > wanted) {
            beginInsertRows({}, p, p);
            rows.insert(rows.begin() + std::ptrdiff_t(i), want[j]);
            endInsertRows();
            ++i, ++j, ++p;
        } else {
            beginRemoveRows({}, p, p);
            rows.erase(rows.begin() + std::ptrdiff_t(i));
            endRemoveRows();
        }
    }
    if (i < rows.size()) {
        beginRemoveRows({}, p, p + int(rows.size() - i) - 1);
        rows.erase(rows.begin() + std::ptrdiff_t(i), rows.end());
        endRemoveRows();
    } else if (j < want.size()) {
        beginInsertRows({}, p, p + int(want.size() - j) - 1);
        rows.insert(rows.end(), want.begin() + std::ptrdiff_t(j), want.end());
        endInsertRows();
    }
}

class CAppsInfoBaseModel : public ZVRangeRowsModel {
    Q_OBJECT
public:
    enum Role {
        AppIdRole = 257,
        NameRole = 260,
        PixmapRole = 261,
        InRole = 262,
        OutRole = 263,
        TotalRole = 264,
        RangeStartRole = 265,
        RangeEndRole = 266,
        SortRole = 267,
    };

    explicit CAppsInfoBaseModel(bool summaryRow);
    ~CAppsInfoBaseModel() override;

    // Refreshes the rows for [from, to]; nothing without a data store.
    void update(std::int64_t from, std::int64_t to);
    // The two halves of update, for owners that query off the GUI thread: the rows of
    // [from, to] (any thread; the store's queries lock), then their reconcile (GUI thread).
    static void query(const CDataProxy& proxy, std::int64_t from, std::int64_t to, AppsStatistics& out);
    void apply(std::int64_t from, std::int64_t to, const AppsStatistics& fresh);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The application rows and the totals (all in, all out, visible in, visible out).
    const AppsStatistics& statistics() const { return list_; }
    // The application row behind a model row; null for the summary row or out of range.
    const AppStatRow* appRow(int row) const;

protected:
    void clearRows() override;
    std::size_t storedRows() const override { return list_.rows.size(); }

private:
    AppsStatistics list_;
};
