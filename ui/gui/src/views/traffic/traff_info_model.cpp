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

CTraffInfoBaseModel::CTraffInfoBaseModel(bool summaryRow)
    : summaryRow_(summaryRow), rangeEnd_(CDataProxy::openIntervalEnd)
{
}

CTraffInfoBaseModel::~CTraffInfoBaseModel() = default;

void CTraffInfoBaseModel::setDataProxy(CDataProxy* proxy)
{
    beginResetModel();
    list_.clear();
    allTraffic_.clear();
    proxy_ = proxy;
    endResetModel();
}

void CTraffInfoBaseModel::update(std::int64_t from, std::int64_t to)
{
    if (!proxy_)
        return;
    TrafficTypesResult fresh;
    query(*proxy_, from, to, fresh);
    apply(from, to, fresh);
}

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
    rangeStart_ = from;
    rangeEnd_ = to;
    if (summaryRow_)
        allTraffic_ = fresh.allTraffic;
    bool totalsChanged = false;
    for (int k = 0; k < 4; ++k) {
        totalsChanged |= list_.sums[k] != fresh.types.sums[k];
        list_.sums[k] = fresh.types.sums[k];
    }

    // Both lists walked in step; each notice describes the rows as they stand then.
    auto& rows = list_.rows;
    const auto& want = fresh.types.rows;
    const int lastColumn = std::max(0, columnCount() - 1);
    std::size_t i = 0, j = 0;
    int p = summaryRow_ ? 1 : 0;
    while (i < rows.size() && j < want.size()) {
        if (rows[i].id == want[j].id) {
            rows[i] = want[j];
            emit dataChanged(index(p, 0), index(p, lastColumn));
            ++i, ++j, ++p;
        } else if (rows[i].id > want[j].id) {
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
    // The summary's totals changed with the rows: its cells and its place are read again.
    if (summaryRow_ && totalsChanged)
        emit dataChanged(index(0, 0), index(0, lastColumn));
}

int CTraffInfoBaseModel::rowCount(const QModelIndex&) const
{
    return int(list_.rows.size()) + (summaryRow_ ? 1 : 0);
}

const TypeAppsRow* CTraffInfoBaseModel::typeRow(int row) const
{
    const int at = summaryRow_ ? row - 1 : row;
    if (at < 0 || at >= int(list_.rows.size()))
        return nullptr;
    return &list_.rows[std::size_t(at)];
}

QVariant CTraffInfoBaseModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const TypeAppsRow* row = typeRow(index.row());
    const std::deque<AppStatRow>& apps = row ? row->apps : allTraffic_.rows;
    switch (role) {
    case TypeIdRole: return row ? QVariant(uint(row->id)) : QVariant(int(-1));
    case NameRole: {
        if (!row)
            return {};
        QString name;
        if (!proxy_ || !proxy_->trafficType(row->id, name) || name.isEmpty())
            name = QString::number(row->id);
        return name;
    }
    case InRole: return qulonglong(row ? row->firstBytes : allTraffic_.sums[0]);
    case OutRole: return qulonglong(row ? row->secondBytes : allTraffic_.sums[1]);
    case TotalRole:
        return qulonglong(row ? row->firstBytes + row->secondBytes : allTraffic_.sums[0] + allTraffic_.sums[1]);
    case AppsRole: return QVariant::fromValue(static_cast<void*>(const_cast<std::deque<AppStatRow>*>(&apps)));
    case PixmapRole: {
        if (apps.empty())
            return {};
        AppDescriptor app(std::int32_t(apps.front().id));
        if (proxy_)
            proxy_->findApp(app.id, app);
        return appPixmap(app);
    }
    case RangeStartRole: return qlonglong(rangeStart_);
    case RangeEndRole: return qlonglong(rangeEnd_);
    default: return {};
    }
}

Qt::ItemFlags CTraffInfoBaseModel::flags(const QModelIndex& index) const
{
    return ZVBaseModel::flags(index) & ~Qt::ItemIsEditable;
}
