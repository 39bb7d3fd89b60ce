/*
 * Serves per-type traffic statistics to item views, one row per traffic type, with an optional
 * summary row built from the same data. A refresh runs in two halves: query reads the types
 * through the proxy and folds their applications into one list, then apply stores the range and
 * reconciles the rows already held with the fresh ones. data() answers from that stored state, so
 * between refreshes the store is asked only for names and pictures.
 */
#include "traff_info_model.h"

#include <app_descriptor.h>
#include <data_proxy.h>

#include <controls/app_pixmap.h>

#include <QPixmap>

#include <algorithm>
#include <map>

void collectTrafficTypeApps(const TypeAppsStatistics& types, AppsStatistics& out)
{
    out.clear();
    // The ordered map both merges and sorts: application 5 with 10 bytes under one type and 30
    // under another becomes a single row with 40, and the rows come out in ascending id.
    std::map<std::uint32_t, AppStatRow> apps;
    for (const TypeAppsRow& type : types.rows)
        for (const AppStatRow& a : type.apps) {
            AppStatRow& r = apps[a.id];
            r.id = a.id;
            r.firstBytes += a.firstBytes;
            r.secondBytes += a.secondBytes;
            out.sums[0] += a.firstBytes;
            out.sums[1] += a.secondBytes;
        }
    for (const auto& [id, row] : apps)
        out.rows.push_back(row);
}

CTraffInfoBaseModel::CTraffInfoBaseModel(bool summaryRow) : ZVRangeRowsModel(summaryRow) {}

CTraffInfoBaseModel::~CTraffInfoBaseModel() = default;

void CTraffInfoBaseModel::clearRows()
{
    list_.clear();
    allTraffic_.clear();
}

void CTraffInfoBaseModel::update(std::int64_t from, std::int64_t to) { refresh<TrafficTypesResult>(*this, from, to); }

void CTraffInfoBaseModel::query(const CDataProxy& proxy, std::int64_t from, std::int64_t to, TrafficTypesResult& out)
{
    // Both kinds of records, hidden programs left out; the store's order (ascending type).
    proxy.queryTrafficStatistics(from, to, out.types, CTrafficHistory::Filter{-1, -1, 7}, 0);
    collectTrafficTypeApps(out.types, out.allTraffic);
}

void CTraffInfoBaseModel::apply(std::int64_t from, std::int64_t to, const TrafficTypesResult& fresh)
{
    if (!proxy_)
        return;
    // Copied only for a model with a summary row; in other models allTraffic() does not follow the
    // refresh.
    if (hasSummaryRow())
        allTraffic_ = fresh.allTraffic;
    const bool totalsChanged = takeRange(from, to, list_.sums, fresh.types.sums);
    reconcile(list_.rows, fresh.types.rows);
    summaryChanged(totalsChanged);
}

const TypeAppsRow* CTraffInfoBaseModel::typeRow(int row) const
{
    const int at = storedIndex(row);
    return at < 0 ? nullptr : &list_.rows[std::size_t(at)];
}

QVariant CTraffInfoBaseModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const TypeAppsRow* row = typeRow(index.row());
    // Without a stored row the index is taken as the summary row, whose applications are the
    // merged list.
    const std::deque<AppStatRow>& apps = row ? row->apps : allTraffic_.rows;
    switch (role) {
    case TypeIdRole:
        return row ? QVariant(uint(row->id)) : QVariant(int(-1));
    case NameRole: {
        if (!row)
            return {};
        QString name;
        if (!proxy_ || !proxy_->trafficType(row->id, name) || name.isEmpty())
            name = QString::number(row->id);
        return name;
    }
    case InRole:
        return qulonglong(row ? row->firstBytes : allTraffic_.sums[0]);
    case OutRole:
        return qulonglong(row ? row->secondBytes : allTraffic_.sums[1]);
    case TotalRole:
        return qulonglong(row ? row->firstBytes + row->secondBytes : allTraffic_.sums[0] + allTraffic_.sums[1]);
    case AppsRole:
        // The pointer leads into the model's own rows, so a reader must not keep it across an
        // update or a clear.
        return QVariant::fromValue(static_cast<void*>(const_cast<std::deque<AppStatRow>*>(&apps)));
    case PixmapRole: {
        if (apps.empty())
            return {};
        // The id is set before the lookup, so without a proxy a picture is still requested for a
        // descriptor that carries the application's id.
        AppDescriptor app(std::int32_t(apps.front().id));
        if (proxy_)
            proxy_->findApp(app.id, app);
        return appPixmap(app);
    }
    case RangeStartRole:
        return qlonglong(rangeStart_);
    case RangeEndRole:
        return qlonglong(rangeEnd_);
    default:
        return {};
    }
}
