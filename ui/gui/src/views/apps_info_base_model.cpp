/*
 * Keeps a table's rows, totals and time range, and answers the views from them. A tick enters at
 * update, which fetches fresh statistics through query and hands them to apply; apply stores the
 * range and totals first, then walks the rows to the new list. Byte counts in data come from that
 * stored list, while names, pictures and the hidden flag are asked of the store at the time of the
 * call.
 */
#include "apps_info_base_model.h"

#include <app_descriptor.h>
#include <apps_data.h>
#include <data_proxy.h>

#include <controls/app_pixmap.h>

#include <QPixmap>

#include <algorithm>

ZVRangeRowsModel::ZVRangeRowsModel(bool summaryRow) : rangeEnd_(CDataProxy::openIntervalEnd), summaryRow_(summaryRow) {}

ZVRangeRowsModel::~ZVRangeRowsModel() = default;

void ZVRangeRowsModel::setDataProxy(CDataProxy* proxy)
{
    beginResetModel();
    clearRows();
    proxy_ = proxy;
    endResetModel();
}

int ZVRangeRowsModel::rowCount(const QModelIndex&) const { return int(storedRows()) + (summaryRow_ ? 1 : 0); }

Qt::ItemFlags ZVRangeRowsModel::flags(const QModelIndex& index) const
{
    return ZVBaseModel::flags(index) & ~Qt::ItemIsEditable;
}

// With the summary row on, model row 0 gives -1 and row 1 gives stored row 0; with three stored
// rows, row 4 becomes 3, which is past the end, and gives -1 again.
int ZVRangeRowsModel::storedIndex(int row) const
{
    const int at = summaryRow_ ? row - 1 : row;
    return at < 0 || at >= int(storedRows()) ? -1 : at;
}

// The range is taken even when the totals stay equal; the result speaks of the totals alone. Each
// old total is compared before it is overwritten.
bool ZVRangeRowsModel::takeRange(std::int64_t from, std::int64_t to, std::uint64_t (&sums)[4],
                                 const std::uint64_t (&fresh)[4])
{
    rangeStart_ = from;
    rangeEnd_ = to;
    bool changed = false;
    for (int k = 0; k < 4; ++k) {
        changed |= sums[k] != fresh[k];
        sums[k] = fresh[k];
    }
    return changed;
}

void ZVRangeRowsModel::summaryChanged(bool totalsChanged)
{
    if (summaryRow_ && totalsChanged)
        emit dataChanged(index(0, 0), index(0, std::max(0, columnCount() - 1)));
}

CAppsInfoBaseModel::CAppsInfoBaseModel(bool summaryRow) : ZVRangeRowsModel(summaryRow) {}

CAppsInfoBaseModel::~CAppsInfoBaseModel() = default;

void CAppsInfoBaseModel::clearRows() { list_.clear(); }

void CAppsInfoBaseModel::update(std::int64_t from, std::int64_t to) { refresh<AppsStatistics>(*this, from, to); }

void CAppsInfoBaseModel::query(const CDataProxy& proxy, std::int64_t from, std::int64_t to, AppsStatistics& out)
{
    // Hidden applications included; they come first, each group in ascending id.
    proxy.appsInRange(from, to, out, CTrafficHistory::Filter{-1, -1, 3}, 0, true);
}

void CAppsInfoBaseModel::apply(std::int64_t from, std::int64_t to, const AppsStatistics& fresh)
{
    // Without a store the result is dropped, so statistics queried before the store was taken away
    // cannot refill the emptied rows.
    if (!proxy_)
        return;
    // The totals first: the sort keys of the summary and of hidden rows add the grand
    // total, and a sort proxy reads them as each row arrives.
    const bool totalsChanged = takeRange(from, to, list_.sums, fresh.sums);
    // With ids 3, 7 stored and 3, 5 fresh, row 3 is overwritten in place, 5 is inserted before 7,
    // and the leftover 7 is removed from the tail.
    reconcile(list_.rows, fresh.rows);
    summaryChanged(totalsChanged);
}

const AppStatRow* CAppsInfoBaseModel::appRow(int row) const
{
    const int at = storedIndex(row);
    return at < 0 ? nullptr : &list_.rows[std::size_t(at)];
}

QVariant CAppsInfoBaseModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const std::uint64_t grand = list_.sums[0] + list_.sums[1];
    const AppStatRow* row = appRow(index.row());
    // The row is already known to lie below rowCount, so a null here means the summary row.
    if (!row) {
        switch (role) {
        case AppIdRole:
            return -1;
        case InRole:
            return qulonglong(list_.sums[2]);
        case OutRole:
            return qulonglong(list_.sums[3]);
        case TotalRole:
            return qulonglong(list_.sums[2] + list_.sums[3]);
        case RangeStartRole:
            return qlonglong(rangeStart_);
        case RangeEndRole:
            return qlonglong(rangeEnd_);
        case SortRole:
            // With a grand total of 100, a visible application of 30 bytes sorts at 30, a hidden
            // one of 5 at 105 and the summary at 200.
            return qulonglong(2 * grand);
        default:
            return {};
        }
    }
    // One source of the hidden flag for the check state, the sort key and the picture:
    // the store's hidden set, which also covers applications it has no record of.
    const auto hidden = [&] { return proxy_ && proxy_->apps()->isHidden(std::int32_t(row->id)); };
    const auto descriptor = [&] {
        AppDescriptor app(std::int32_t(row->id));
        if (proxy_)
            proxy_->findApp(std::int32_t(row->id), app);
        // Set after the lookup, so the store's hidden set has the last word over whatever the
        // record carries.
        app.hidden = hidden();
        return app;
    };
    const std::uint64_t own = row->firstBytes + row->secondBytes;
    switch (role) {
    case Qt::CheckStateRole:
        return hidden();
    case AppIdRole:
        return uint(row->id);
    case NameRole:
        return descriptor().displayName();
    case PixmapRole:
        return appPixmapForState(descriptor());
    case InRole:
        return qulonglong(row->firstBytes);
    case OutRole:
        return qulonglong(row->secondBytes);
    case TotalRole:
        return qulonglong(own);
    case RangeStartRole:
        return qlonglong(rangeStart_);
    case RangeEndRole:
        return qlonglong(rangeEnd_);
    case SortRole:
        return qulonglong(hidden() ? grand + own : own);
    default:
        return {};
    }
}
