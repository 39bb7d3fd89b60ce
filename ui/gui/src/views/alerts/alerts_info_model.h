#pragma once
// The alerts of one data store as a one-column list, row r being the store's alert at
// position r (arrival order). It keeps no copies: a changed mark shows at the next
// repaint; new alerts are announced as appended rows so views keep selection and scroll.
#include <alert_info.h>

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

#include <optional>

class CDataProxy;

class CAlertsInfoModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Roles {
        DescriptionRole = Qt::UserRole + 1,  // 257
        TextColorRole,                       // 258
        AlertIdRole,                         // 259
        TimeRole,                            // 260
        DayRole,                             // 261
        AppIdRole,                           // 262
        HasAppRole,                          // 263
        TypeRole,                            // 264
        // The row's alert: a copy of the store's record (the store hands out no pointers).
        AlertPointerRole,  // 265
    };

    explicit CAlertsInfoModel(QObject* parent = nullptr);

    void setDataProxy(CDataProxy* proxy);
    CDataProxy* dataProxy() const { return proxy_; }
    void updateRowCount();
    bool isEmpty() const { return rows_ == 0; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    CDataProxy* proxy_ = nullptr;
    int rows_ = 0;
};

// Sorts by the page's grouping key and, inside a group, by time.
class CAlertsPageSortModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

// The local midnight that starts the day of a time, in seconds.
qint64 localDayStart(qint64 time);
// The alert of a row, or none.
std::optional<AlertInfo> alertOf(const QModelIndex& index);
