#pragma once
// Traffic types with their traffic over a range, one row each, optionally behind an
// "All traffic" summary row; the applications of hidden programs are left out. Rows are
// refreshed in place (as the applications' base model does), so a sort proxy above keeps
// the selection on the same type. GUI thread, except query.
//
// Roles (Qt's user role is 256):
//   257  uint / int         traffic-type id               summary: -1 (int)
//   260  QString            the type's name (its id when the catalogue lacks it); summary: invalid
//   261, 262, 263 qulonglong  in, out, in + out           summary: the all-traffic totals
//   264  void*              the row's applications (const std::deque<AppStatRow>*)
//   265  QPixmap            the first application's picture; invalid without applications
//   266, 267 qlonglong      range start, range end
#include "../apps_info_base_model.h"

#include <traffic_queries.h>

#include <QObject>

#include <cstdint>

class CDataProxy;

// What one update reads from the store: the types and the all-traffic record built from them.
struct TrafficTypesResult {
    TypeAppsStatistics types;
    AppsStatistics allTraffic;
};

class CTraffInfoBaseModel : public ZVRangeRowsModel {
    Q_OBJECT
public:
    enum Role {
        TypeIdRole = 257,
        NameRole = 260,
        InRole = 261,
        OutRole = 262,
        TotalRole = 263,
        AppsRole = 264,
        PixmapRole = 265,
        RangeStartRole = 266,
        RangeEndRole = 267,
    };

    explicit CTraffInfoBaseModel(bool summaryRow);
    ~CTraffInfoBaseModel() override;

    // Refreshes the rows for [from, to]; nothing without a data store.
    void update(std::int64_t from, std::int64_t to);
    // The two halves of update: the store's rows (any thread), then their reconcile.
    static void query(const CDataProxy& proxy, std::int64_t from, std::int64_t to, TrafficTypesResult& out);
    void apply(std::int64_t from, std::int64_t to, const TrafficTypesResult& fresh);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    const TypeAppsRow* typeRow(int row) const;
    const AppsStatistics& allTraffic() const { return allTraffic_; }

protected:
    void clearRows() override;
    std::size_t storedRows() const override { return list_.rows.size(); }

private:
    AppsStatistics allTraffic_;
    TypeAppsStatistics list_;
};

// Every application of every type once, its bytes summed over the types, in ascending id.
void collectTrafficTypeApps(const TypeAppsStatistics& types, AppsStatistics& out);
