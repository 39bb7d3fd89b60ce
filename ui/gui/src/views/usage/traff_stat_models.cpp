/*
 * Ranks a period's traffic in worker tasks and presents it as flat list models whose last row may
 * stand for many items. update() packs its arguments and the current direction into a pool task;
 * the compute function queries the proxy, folds the surplus rows and returns a shared result. The
 * watcher's finished signal then runs dataReady() in the model's own thread, which swaps the
 * result in under one reset. Until then data() serves the previous rows, so a worker and the views
 * never touch the same ones. The derived data() functions answer names, pictures and keys and
 * leave the remaining roles to the base.
 */
#include "traff_stat_models.h"

#include <app_descriptor.h>
#include <apps_data.h>
#include <data_proxy.h>

#include <controls/app_pixmap.h>
#include <controls/country_flag.h>
#include <shell/skin_info.h>

#include <QCoreApplication>
#include <QPixmap>
#include <QtConcurrent/QtConcurrentRun>

int sortCodeForDirection(int direction)
{
    switch (direction) {
    case 0:
        return SortCode::byFirst;
    case 1:
        return SortCode::bySecond;
    case 2:
        return SortCode::bySum;
    default:
        return 0;
    }
}

namespace {

// Keeps maxRows - 1 items and sums the rest into the last row; `folded` gets those items in
// their order when given.
template <typename Summary, typename Result>
void foldRows(Summary& kept, Result& r, int maxRows, Summary* folded)
{
    // With 51 rows and maxRows 10, foldedCount is 42: rows 0 to 8 stay, 42 are folded, and the
    // list shows 9 + 1 = 10. With maxRows equal to the row count nothing is folded, so a folded
    // row stands for at least two items. kept.sums is left as the query set it.
    const int n = int(kept.rows.size());
    if (maxRows <= 0 || maxRows >= n)
        return;
    r.foldedCount = n - maxRows + 1;
    const auto first = kept.rows.begin() + (maxRows - 1);
    for (auto it = first; it != kept.rows.end(); ++it) {
        r.foldedIncoming += it->firstBytes;
        r.foldedOutgoing += it->secondBytes;
    }
    // Moving the rows out has to follow the summing and precede the erase, which drops the
    // moved-from remains.
    if (folded)
        folded->rows.assign(std::make_move_iterator(first), std::make_move_iterator(kept.rows.end()));
    kept.rows.erase(first, kept.rows.end());
}

// Loaded on the first call, because a QPixmap needs a QGuiApplication and a namespace-level object
// would be built before there is one.
const QPixmap& allAppsPixmap()
{
    static const QPixmap p(QStringLiteral(":/Shared/all_apps.png"));
    return p;
}

const QPixmap& allHostsPixmap()
{
    static const QPixmap p(QStringLiteral(":/Shared/all_hosts.png"));
    return p;
}

void registerSummaryTypes()
{
    // The static's initialiser runs once, however many models are constructed. ProtosSummary is
    // not registered here: the traffic types' model gives no StatDetailsRole.
    static const bool once = [] {
        qRegisterMetaType<CDetiledAppsSummary>("CDetiledAppsSummary");
        qRegisterMetaType<CDetiledHostsSummary>("CDetiledHostsSummary");
        return true;
    }();
    Q_UNUSED(once);
}

// The task's result, or null when the future has none.
template <typename R>
QSharedPointer<R> resultOf(const QFuture<QSharedPointer<R>>& f)
{
    // result() needs a stored result, and the empty future that update() sets for a null proxy has
    // none.
    if (f.resultCount() == 0)
        return {};
    return f.result();
}

}  // namespace

// Runs in a pool thread, so it uses only its copied arguments and a result nobody else holds yet.
// The proxy travels with the rows, so the model looks names up where the rows came from. Of the
// three compute functions only this one passes hiddenFirst to its query.
QSharedPointer<AppsUpdateResult> computeAppsStat(UpdateArguments args)
{
    auto r = QSharedPointer<AppsUpdateResult>::create();
    r->proxy = args.proxy;
    args.proxy->queryAppsStatistics(args.from, args.to, r->kept, true, args.filter,
                                    sortCodeForDirection(args.direction), args.hiddenFirst);
    foldRows(r->kept, *r, args.maxRows, &r->folded);
    return r;
}

// The result's proxy stays null: host rows carry their own name and region, and the hosts model
// never asks a proxy.
QSharedPointer<ThreadedHostsResult> computeHostsStat(UpdateArguments args)
{
    auto r = QSharedPointer<ThreadedHostsResult>::create();
    args.proxy->queryHostsStatistics(args.from, args.to, r->kept, true, args.filter,
                                     sortCodeForDirection(args.direction));
    foldRows(r->kept, *r, args.maxRows, &r->folded);
    return r;
}

QSharedPointer<ThreadedProtosResult> computeProtosStat(UpdateArguments args)
{
    auto r = QSharedPointer<ThreadedProtosResult>::create();
    r->proxy = args.proxy;
    args.proxy->queryProtosStatistics(args.from, args.to, r->kept, args.filter, sortCodeForDirection(args.direction));
    // No folded rows are kept, only their sums. The cast is needed because a bare nullptr would
    // not let the compiler deduce Summary*.
    foldRows(r->kept, *r, args.maxRows, static_cast<ProtosSummary*>(nullptr));
    return r;
}

// ---- base

CTraffStatBaseModel::CTraffStatBaseModel() { registerSummaryTypes(); }

int CTraffStatBaseModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return keptCount() + (foldedCount > 0 ? 1 : 0);
}

QString CTraffStatBaseModel::moreText() const
{
    //: The last row of a usage list: how many further items it sums up
    return QCoreApplication::translate("Strings::UsagePage", "+%1 more").arg(foldedCount);
}

// Clearing foldedCount removes the last row from rowCount(), so this belongs inside a model reset.
void CTraffStatBaseModel::clearFolded()
{
    foldedIncoming = foldedOutgoing = 0;
    foldedCount = 0;
}

QVariant CTraffStatBaseModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const int row = index.row();
    const bool more = isMoreRow(row);
    // The folded row's index equals keptCount(), one past the stored items, so its bytes must come
    // from the folded sums and not from itemIncoming() or itemOutgoing().
    const auto in = [&](int r) -> quint64 { return isMoreRow(r) ? foldedIncoming : itemIncoming(r); };
    const auto out = [&](int r) -> quint64 { return isMoreRow(r) ? foldedOutgoing : itemOutgoing(r); };
    switch (role) {
    case Qt::DisplayRole:
        if (more)
            return moreText();
        return {};
    case Qt::ForegroundRole:
        return CSkinInfo::instance().color(0);
    case IncomingBytesRole:
        return qulonglong(in(row));
    case OutgoingBytesRole:
        return qulonglong(out(row));
    case MaxIncomingRole:
        return qulonglong(std::max(in(0), foldedIncoming));
    case MaxOutgoingRole:
        return qulonglong(std::max(out(0), foldedOutgoing));
    case TotalIncomingRole:
        return qulonglong(totalIncoming());
    case TotalOutgoingRole:
        return qulonglong(totalOutgoing());
    case DirectionTotalRole:
        // Values other than 0 and 1 count as both directions, here and in DirectionValueRole: a
        // row with 300 in and 100 out has the value 300, 100 or 400.
        switch (direction) {
        case 0:
            return qulonglong(totalIncoming());
        case 1:
            return qulonglong(totalOutgoing());
        default:
            return qulonglong(totalIncoming() + totalOutgoing());
        }
    case DirectionValueRole:
        switch (direction) {
        case 0:
            return qulonglong(in(row));
        case 1:
            return qulonglong(out(row));
        default:
            return qulonglong(in(row) + out(row));
        }
    case DirectionRole:
        return direction;
    default:
        return {};
    }
}

// ---- the task handling

template <typename Summary>
CTraffStatTaskModel<Summary>::CTraffStatTaskModel(Compute compute, bool hiddenFirst)
    : compute_(compute), hiddenFirst_(hiddenFirst)
{
    // Connected before any future is set, so even a very short task's end is noticed.
    QObject::connect(&watcher_, &QFutureWatcherBase::finished, this, &CTraffStatTaskModel::dataReady);
}

template <typename Summary>
CTraffStatTaskModel<Summary>::~CTraffStatTaskModel()
{
    // The task still calls through the raw proxy pointer, so it must not outlive the model, whose
    // owner may drop the proxy next.
    pending_.waitForFinished();
}

template <typename Summary>
bool CTraffStatTaskModel<Summary>::isComputing() const
{
    // Turns false as soon as the worker ends; the new rows appear slightly later, when the event
    // loop delivers the finished signal to dataReady().
    return !pending_.isFinished();
}

template <typename Summary>
void CTraffStatTaskModel<Summary>::start(const QFuture<QSharedPointer<Result>>& f)
{
    pending_ = f;
    watcher_.setFuture(f);
}

template <typename Summary>
void CTraffStatTaskModel<Summary>::clearRows()
{
    clearFolded();
    proxy_ = nullptr;
    kept_.clear();
    folded_.clear();
}

template <typename Summary>
void CTraffStatTaskModel<Summary>::update(CDataProxy* proxy, int maxRows, qint64 from, qint64 to,
                                          const CTrafficHistory::Filter& filter)
{
    // Blocks until the running task has let go of its proxy. The empty future set below counts as
    // finished and has no result, so isComputing() is false and the dataReady() it triggers merely
    // clears again.
    if (!proxy) {
        pending_.waitForFinished();
        beginResetModel();
        clearRows();
        // the finished task's result must not come back in
        start({});
        endResetModel();
        return;
    }
    // pending_ holds a single future; replacing a running one would leave a task that neither the
    // destructor nor a null-proxy update waits for.
    if (!pending_.isFinished())
        return;
    // Filled by position, so the order must match UpdateArguments; from and to share a type and
    // would swap unnoticed. A later change of direction reaches only the next task.
    UpdateArguments a{proxy, from, to, maxRows, hiddenFirst_, filter, direction};
    start(QtConcurrent::run(compute_, a));
}

template <typename Summary>
void CTraffStatTaskModel<Summary>::dataReady()
{
    const QSharedPointer<Result> r = resultOf(watcher_.future());
    // Row count, folded sums and rows change together inside the reset, as rowCount() combines
    // keptCount() with foldedCount.
    beginResetModel();
    if (r) {
        foldedIncoming = r->foldedIncoming;
        foldedOutgoing = r->foldedOutgoing;
        foldedCount = r->foldedCount;
        proxy_ = r->proxy;
        // Swapping avoids copying the rows; the old ones go into the result and are freed with it.
        std::swap(kept_, r->kept);
        std::swap(folded_, r->folded);
    } else {
        clearRows();
    }
    endResetModel();
}

// The member definitions live in this source file, so a further summary type needs a line here and
// a matching extern line in the header.
template class CTraffStatTaskModel<CDetiledAppsSummary>;
template class CTraffStatTaskModel<CDetiledHostsSummary>;
template class CTraffStatTaskModel<ProtosSummary>;

namespace {

// The details of one row: its bytes as the totals and the row itself.
template <typename Summary, typename Row>
QVariant detailsOfRow(const Row& item)
{
    // Wrapped in the list's summary type, so StatDetailsRole yields the same type for a single
    // item as for the folded row.
    Summary one;
    one.sums[0] = item.firstBytes;
    one.sums[1] = item.secondBytes;
    one.rows.push_back(item);
    return QVariant::fromValue(one);
}

// The "+N more" row of a list that shows what it sums up: the list's picture and the folded rows.
template <typename Summary>
QVariant foldedRowData(const CTraffStatBaseModel& model, const QModelIndex& index, int role, const QPixmap& picture,
                       const Summary& folded)
{
    switch (role) {
    case Qt::DecorationRole:
        return picture;
    case CTraffStatBaseModel::StatDetailsRole:
        return QVariant::fromValue(folded);
    default:
        // The qualified call bypasses virtual dispatch. A plain model.data() would enter the
        // derived override, which sends the folded row back here without end.
        return model.CTraffStatBaseModel::data(index, role);
    }
}

}  // namespace

// ---- applications

CAppsTraffStatModel::CAppsTraffStatModel() : CTraffStatTaskModel(computeAppsStat, true) {}

QVariant CAppsTraffStatModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const int row = index.row();
    // Must come before the access to kept_.rows, where the folded row has no element.
    if (isMoreRow(row))
        return foldedRowData(*this, index, role, allAppsPixmap(), folded_);
    const AppTrafficSummary& item = kept_.rows[std::size_t(row)];
    const auto id = std::int32_t(item.id);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::DecorationRole: {
        // Without a proxy the descriptor keeps the id -1 and is not hidden.
        AppDescriptor app(-1);
        if (proxy_)
            proxy_->findApp(id, app);
        // Set after the lookup, so the apps data decides and not whatever findApp() left in the
        // flag.
        app.hidden = proxy_ && proxy_->apps()->isHidden(id);
        if (role == Qt::DisplayRole)
            return app.displayName();
        return appPixmapForState(app);
    }
    case Qt::CheckStateRole:
        return proxy_ && proxy_->apps()->isHidden(id);
    case StatKeyRole:
        return id;
    case StatDetailsRole:
        return detailsOfRow<CDetiledAppsSummary>(item);
    default:
        return CTraffStatBaseModel::data(index, role);
    }
}

// ---- hosts

CHostsTraffStatModel::CHostsTraffStatModel() : CTraffStatTaskModel(computeHostsStat, false) {}

// The host string is both the shown name and the key; the picture is the flag of the item's
// region.
QVariant CHostsTraffStatModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const int row = index.row();
    if (isMoreRow(row))
        return foldedRowData(*this, index, role, allHostsPixmap(), folded_);
    const CDetiledHostSummary& item = kept_.rows[std::size_t(row)];
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(item.host);
    case Qt::DecorationRole:
        return CCountryFlag::forCountry(QString::fromStdString(item.region)).pixmap();
    case StatKeyRole:
        return QString::fromStdString(item.host);
    case StatDetailsRole:
        return detailsOfRow<CDetiledHostsSummary>(item);
    default:
        return CTraffStatBaseModel::data(index, role);
    }
}

// ---- traffic types

CProtosTraffStatModel::CProtosTraffStatModel() : CTraffStatTaskModel(computeProtosStat, false) {}

QVariant CProtosTraffStatModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const int row = index.row();
    // The folded row has neither picture nor details here; its text and sums come from the base.
    if (isMoreRow(row))
        return role == Qt::DecorationRole ? QVariant() : CTraffStatBaseModel::data(index, role);
    const AppStatRow& item = kept_.rows[std::size_t(row)];
    switch (role) {
    case Qt::DisplayRole: {
        QString name;
        // Without a proxy the name stays empty, though the row keeps its key and bytes.
        if (proxy_)
            proxy_->trafficType(item.id, name);
        return name;
    }
    // The catalogue carries no pictures.
    case Qt::DecorationRole:
        return {};
    case StatKeyRole:
        return int(item.id);
    default:
        return CTraffStatBaseModel::data(index, role);
    }
}
