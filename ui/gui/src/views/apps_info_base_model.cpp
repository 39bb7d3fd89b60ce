#include "apps_info_base_model.h"

#include <app_descriptor.h>
#include <data_proxy.h>

#include <controls/app_pixmap.h>

#include <QPixmap>

#include <algorithm>

CAppsInfoBaseModel::CAppsInfoBaseModel(bool summaryRow)
    : summaryRow_(summaryRow), rangeEnd_(CDataProxy::openIntervalEnd)
{
}

CAppsInfoBaseModel::~CAppsInfoBaseModel() = default;

void CAppsInfoBaseModel::setDataProxy(CDataProxy* proxy)
{
    beginResetModel();
    list_.clear();
    proxy_ = proxy;
    endResetModel();
}

void CAppsInfoBaseModel::update(std::int64_t from, std::int64_t to)
{
    if (!proxy_)
        return;
    AppsStatistics fresh;
    query(*proxy_, from, to, fresh);
    apply(from, to, fresh);
}

void CAppsInfoBaseModel::query(const CDataProxy& proxy, std::int64_t from, std::int64_t to, AppsStatistics& out)
{
    // Hidden applications included; they come first, each group in ascending id.
    proxy.appsInRange(from, to, out, CTrafficHistory::Filter{-1, -1, 3}, 0, true);
}

void CAppsInfoBaseModel::apply(std::int64_t from, std::int64_t to, const AppsStatistics& fresh)
{
    if (!proxy_)
        return;
    rangeStart_ = from;
    rangeEnd_ = to;
    // The totals first: the sort keys of the summary and of hidden rows add the grand
    // total, and a sort proxy reads them as each row arrives.
    bool totalsChanged = false;
    for (int k = 0; k < 4; ++k) {
        totalsChanged |= list_.sums[k] != fresh.sums[k];
        list_.sums[k] = fresh.sums[k];
    }

    // Walk both lists in step. Every notice is given while the rows stand as the notices
    // so far describe them, so a sort proxy above follows each step.
    auto& rows = list_.rows;
    const int lastColumn = std::max(0, columnCount() - 1);
    std::size_t i = 0, j = 0;
    int p = summaryRow_ ? 1 : 0;
    while (i < rows.size() && j < fresh.rows.size()) {
        const std::uint32_t have = rows[i].id, want = fresh.rows[j].id;
        if (have == want) {
            rows[i] = fresh.rows[j];
            emit dataChanged(index(p, 0), index(p, lastColumn));
            ++i, ++j, ++p;
        } else if (have > want) {
            beginInsertRows({}, p, p);
            rows.insert(rows.begin() + std::ptrdiff_t(i), fresh.rows[j]);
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
    } else if (j < fresh.rows.size()) {
        beginInsertRows({}, p, p + int(fresh.rows.size() - j) - 1);
        rows.insert(rows.end(), fresh.rows.begin() + std::ptrdiff_t(j), fresh.rows.end());
        endInsertRows();
    }
    if (summaryRow_ && totalsChanged)
        emit dataChanged(index(0, 0), index(0, lastColumn));
}

int CAppsInfoBaseModel::rowCount(const QModelIndex&) const
{
    return int(list_.rows.size()) + (summaryRow_ ? 1 : 0);
}

const AppStatRow* CAppsInfoBaseModel::appRow(int row) const
{
    const int at = summaryRow_ ? row - 1 : row;
    if (at < 0 || at >= int(list_.rows.size()))
        return nullptr;
    return &list_.rows[std::size_t(at)];
}

QVariant CAppsInfoBaseModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const std::uint64_t grand = list_.sums[0] + list_.sums[1];
    const AppStatRow* row = appRow(index.row());
    if (!row) {
        switch (role) {
        case AppIdRole: return -1;
        case InRole: return qulonglong(list_.sums[2]);
        case OutRole: return qulonglong(list_.sums[3]);
        case TotalRole: return qulonglong(list_.sums[2] + list_.sums[3]);
        case RangeStartRole: return qlonglong(rangeStart_);
        case RangeEndRole: return qlonglong(rangeEnd_);
        case SortRole: return qulonglong(2 * grand);
        default: return {};
        }
    }
    // One source of the hidden flag for the check state, the sort key and the picture:
    // the store's hidden set, which also covers applications it has no record of.
    const auto hidden = [&] { return proxy_ && proxy_->apps()->isHidden(std::int32_t(row->id)); };
    const auto descriptor = [&] {
        AppDescriptor app(std::int32_t(row->id));
        if (proxy_)
            proxy_->findApp(std::int32_t(row->id), app);
        app.hidden = hidden();
        return app;
    };
    const std::uint64_t own = row->firstBytes + row->secondBytes;
    switch (role) {
    case Qt::CheckStateRole: return hidden();
    case AppIdRole: return uint(row->id);
    case NameRole: return descriptor().displayName();
    case PixmapRole: return appPixmapForState(descriptor());
    case InRole: return qulonglong(row->firstBytes);
    case OutRole: return qulonglong(row->secondBytes);
    case TotalRole: return qulonglong(own);
    case RangeStartRole: return qlonglong(rangeStart_);
    case RangeEndRole: return qlonglong(rangeEnd_);
    case SortRole: return qulonglong(hidden() ? grand + own : own);
    default: return {};
    }
}

Qt::ItemFlags CAppsInfoBaseModel::flags(const QModelIndex& index) const
{
    return ZVBaseModel::flags(index) & ~Qt::ItemIsEditable;
}
