/*
 * Presents a store's alerts to Qt views and reads each record live at the moment a view asks for
 * it. The model itself holds just the store pointer and a row count, and that count moves when
 * updateRowCount compares it with the store, so new alerts stay unseen until someone calls it. The
 * sort model on top orders rows by whichever role its page picks, with time as the tie-breaker,
 * and alertOf fetches the whole record back through either model.
 */
#include "alerts_info_model.h"

#include <alerts_data.h>
#include <data_proxy.h>

#include <QColor>

#include <array>
#include <QDateTime>
#include <QPixmap>

CAlertsInfoModel::CAlertsInfoModel(QObject* parent) : QAbstractTableModel(parent) {}

void CAlertsInfoModel::setDataProxy(CDataProxy* proxy)
{
    // The rows drop to zero here even when the new store has alerts; the next updateRowCount
    // brings them in.
    beginResetModel();
    rows_ = 0;
    proxy_ = proxy;
    endResetModel();
}

void CAlertsInfoModel::updateRowCount()
{
    if (!proxy_)
        return;
    const int n = int(proxy_->alerts()->count());
    if (rows_ < n) {
        // With 3 rows known and 5 in the store, rows 3 to 4 are announced as new.
        beginInsertRows(QModelIndex(), rows_, n - 1);
        rows_ = n;
        endInsertRows();
    } else if (n < rows_) {
        // A smaller count does not tell which rows went, so views start over and lose their
        // selection.
        beginResetModel();
        rows_ = n;
        endResetModel();
    }
}

int CAlertsInfoModel::rowCount(const QModelIndex&) const { return rows_; }

int CAlertsInfoModel::columnCount(const QModelIndex&) const { return 1; }

qint64 localDayStart(qint64 time)
{
    // The local time conversion reads the zone file on every call; the delegate asks for
    // the day of every row on every layout, so the last few days found are kept.
    struct Day {
        qint64 start;
        qint64 end;
    };
    static std::array<Day, 16> days{};
    static std::size_t used = 0;
    static std::size_t nextSlot = 0;
    const qint64 t = qint64(std::uint32_t(time));
    for (std::size_t i = 0; i < used; ++i)
        if (days[i].start <= t && t < days[i].end)
            return days[i].start;
    QDateTime start = QDateTime::fromSecsSinceEpoch(t, Qt::LocalTime);
    start.setTime(QTime(0, 0));
    // The end is the next date's midnight, not the start plus 86400, so days of 23 or 25 hours
    // keep the right bounds.
    const QDateTime end(start.date().addDays(1), QTime(0, 0), Qt::LocalTime);
    const Day d{start.toSecsSinceEpoch(), end.toSecsSinceEpoch()};
    days[nextSlot] = d;
    nextSlot = (nextSlot + 1) % days.size();
    // Counts the filled slots: 1 after the first store, 16 once nextSlot wraps to 0, and 16 from
    // then on while old entries are overwritten in turn.
    used = std::max(used, nextSlot == 0 ? days.size() : nextSlot);
    return d.start;
}

QVariant CAlertsInfoModel::data(const QModelIndex& index, int role) const
{
    if (!proxy_ || !index.isValid() || index.row() >= rows_)
        return {};
    const bool first = index.column() == 0;
    // Roles not served leave here, before a record is fetched from the store.
    switch (role) {
    case Qt::DisplayRole:
    case Qt::DecorationRole:
    case DescriptionRole:
    case TextColorRole:
        if (!first)
            return {};
        break;
    case AlertIdRole:
    case TimeRole:
    case DayRole:
    case AppIdRole:
    case HasAppRole:
    case TypeRole:
    case AlertPointerRole:
        break;
    default:
        return {};
    }
    const std::optional<AlertInfo> a = proxy_->alerts()->alertAt(std::size_t(index.row()));
    if (!a)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return a->title();
    case Qt::DecorationRole: {
        static const QPixmap attention(QStringLiteral(":/Alerts/attention_alert.png"));
        return attention;
    }
    case DescriptionRole:
        return a->description();
    case TextColorRole:
        return QColor(148, 146, 146);
    case AlertIdRole:
        return QVariant::fromValue<quint32>(a->id());
    case TimeRole:
        return QVariant::fromValue<qint64>(a->time());
    case DayRole:
        return QVariant::fromValue<quint32>(quint32(localDayStart(a->time())));
    case AppIdRole: {
        AppDescriptor app;
        return QVariant::fromValue<quint32>(a->app(app) ? quint32(app.id) : quint32(-1));
    }
    case HasAppRole:
        // Text rather than a bool, because the page filters this role with a string pattern.
        return a->hasApp() ? QStringLiteral("Y") : QStringLiteral("N");
    case TypeRole:
        return int(a->type());
    case AlertPointerRole:
        return QVariant::fromValue(*a);
    }
    return {};
}

bool CAlertsPageSortModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    if (QSortFilterProxyModel::lessThan(left, right))
        return true;
    // Neither row is less, so the keys are equal and time decides: for 100 and 160 a descending
    // sort puts 160 first.
    if (QSortFilterProxyModel::lessThan(right, left))
        return false;
    return left.data(CAlertsInfoModel::TimeRole).toLongLong() < right.data(CAlertsInfoModel::TimeRole).toLongLong();
}

std::optional<AlertInfo> alertOf(const QModelIndex& index)
{
    const QVariant v = index.data(CAlertsInfoModel::AlertPointerRole);
    if (!v.canConvert<AlertInfo>())
        return std::nullopt;
    return v.value<AlertInfo>();
}
