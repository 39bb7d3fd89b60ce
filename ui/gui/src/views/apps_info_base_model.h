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

#include <cstdint>

class CDataProxy;

class CAppsInfoBaseModel : public ZVBaseModel {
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

    // Empties the rows inside one model reset; the range stays. Null is accepted.
    void setDataProxy(CDataProxy* proxy);
    CDataProxy* dataProxy() const { return proxy_; }
    // Refreshes the rows for [from, to]; nothing without a data store.
    void update(std::int64_t from, std::int64_t to);
    // The two halves of update, for owners that query off the GUI thread: the rows of
    // [from, to] (any thread; the store's queries lock), then their reconcile (GUI thread).
    static void query(const CDataProxy& proxy, std::int64_t from, std::int64_t to, AppsStatistics& out);
    void apply(std::int64_t from, std::int64_t to, const AppsStatistics& fresh);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    bool hasSummaryRow() const { return summaryRow_; }
    // The application rows and the totals (all in, all out, visible in, visible out).
    const AppsStatistics& statistics() const { return list_; }
    // The application row behind a model row; null for the summary row or out of range.
    const AppStatRow* appRow(int row) const;

private:
    bool summaryRow_;
    CDataProxy* proxy_ = nullptr;
    std::int64_t rangeStart_ = 0;
    std::int64_t rangeEnd_;
    AppsStatistics list_;
};
