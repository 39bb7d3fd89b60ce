#include "traff_stat_models.h"

#include <app_descriptor.h>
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
    case 0: return 1;
    case 1: return 2;
    case 2: return 4;
    default: return 0;
    }
}

namespace {

// Keeps maxRows - 1 items and sums the rest into the last row; `folded` gets those items in
// their order when given.
template <typename Summary, typename Result>
void foldRows(Summary& kept, Result& r, int maxRows, Summary* folded)
{
    const int n = int(kept.rows.size());
    if (maxRows <= 0 || maxRows >= n)
        return;
    r.foldedCount = n - maxRows + 1;
    const auto first = kept.rows.begin() + (maxRows - 1);
    for (auto it = first; it != kept.rows.end(); ++it) {
        r.foldedIncoming += it->firstBytes;
        r.foldedOutgoing += it->secondBytes;
    }
    if (folded)
        folded->rows.assign(std::make_move_iterator(first), std::make_move_iterator(kept.rows.end()));
    kept.rows.erase(first, kept.rows.end());
}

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
    if (f.resultCount() == 0)
        return {};
    return f.result();
}

}  // namespace

QSharedPointer<AppsUpdateResult> computeAppsStat(UpdateArguments args)
{
    auto r = QSharedPointer<AppsUpdateResult>::create();
    r->proxy = args.proxy;
    args.proxy->queryAppsStatistics(args.from, args.to, r->kept, true, args.filter,
                                    sortCodeForDirection(args.direction), args.hiddenFirst);
    foldRows(r->kept, *r, args.maxRows, &r->folded);
    return r;
}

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
    foldRows(r->kept, *r, args.maxRows, static_cast<ProtosSummary*>(nullptr));
    return r;
}

// ---- base

CTraffStatBaseModel::CTraffStatBaseModel()
{
    registerSummaryTypes();
}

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
    const auto in = [&](int r) -> quint64 { return isMoreRow(r) ? foldedIncoming : itemIncoming(r); };
    const auto out = [&](int r) -> quint64 { return isMoreRow(r) ? foldedOutgoing : itemOutgoing(r); };
    switch (role) {
    case Qt::DisplayRole:
        if (more)
            return moreText();
        return {};
    case Qt::ForegroundRole: return CSkinInfo::instance().color(0);
    case IncomingBytesRole: return qulonglong(in(row));
    case OutgoingBytesRole: return qulonglong(out(row));
    case MaxIncomingRole: return qulonglong(std::max(in(0), foldedIncoming));
    case MaxOutgoingRole: return qulonglong(std::max(out(0), foldedOutgoing));
    case TotalIncomingRole: return qulonglong(totalIncoming());
    case TotalOutgoingRole: return qulonglong(totalOutgoing());
    case DirectionTotalRole:
        switch (direction) {
        case 0: return qulonglong(totalIncoming());
        case 1: return qulonglong(totalOutgoing());
        default: return qulonglong(totalIncoming() + totalOutgoing());
        }
    case DirectionValueRole:
        switch (direction) {
        case 0: return qulonglong(in(row));
        case 1: return qulonglong(out(row));
        default: return qulonglong(in(row) + out(row));
        }
    case DirectionRole: return direction;
    default: return {};
    }
}

// ---- the three models share their task handling

namespace {

template <typename Result, typename Summary>
struct ModelPart {
    CDataProxy* proxy = nullptr;
    Summary kept;
    Summary folded;
    QFuture<QSharedPointer<Result>> pending;
    QFutureWatcher<QSharedPointer<Result>> watcher;

    ~ModelPart() { pending.waitForFinished(); }

    void clear()
    {
        proxy = nullptr;
        kept.clear();
        folded.clear();
    }

    void start(QFuture<QSharedPointer<Result>> f)
    {
        pending = f;
        watcher.setFuture(f);
    }
};

}  // namespace

#define ZV_STAT_MODEL_COMMON(Model, Result, Summary, compute, hidden)                                          \
    int Model::keptCount() const { return int(d->kept.rows.size()); }                                         \
    quint64 Model::itemIncoming(int row) const { return d->kept.rows[std::size_t(row)].firstBytes; }          \
    quint64 Model::itemOutgoing(int row) const { return d->kept.rows[std::size_t(row)].secondBytes; }         \
    quint64 Model::totalIncoming() const { return d->kept.sums[0]; }                                          \
    quint64 Model::totalOutgoing() const { return d->kept.sums[1]; }                                          \
    bool Model::isComputing() const { return !d->pending.isFinished(); }                                      \
    const Summary& Model::keptSummary() const { return d->kept; }                                             \
    Model::~Model() { d->pending.waitForFinished(); }                                                         \
    void Model::update(CDataProxy* proxy, int maxRows, qint64 from, qint64 to,                               \
                       const CTrafficHistory::Filter& filter)                                                  \
    {                                                                                                          \
        if (!proxy) {                                                                                          \
            d->pending.waitForFinished();                                                                      \
            beginResetModel();                                                                                 \
            clearFolded();                                                                                     \
            d->clear();                                                                                        \
            /* the finished task's result must not come back in */                                            \
            d->start({});                                                                                      \
            endResetModel();                                                                                   \
            return;                                                                                            \
        }                                                                                                      \
        if (!d->pending.isFinished())                                                                          \
            return;                                                                                            \
        UpdateArguments a{proxy, from, to, maxRows, hidden, filter, direction};                                \
        d->start(QtConcurrent::run(compute, a));                                                               \
    }

struct CAppsTraffStatModel::Private : ModelPart<AppsUpdateResult, CDetiledAppsSummary> {};
struct CHostsTraffStatModel::Private : ModelPart<ThreadedHostsResult, CDetiledHostsSummary> {};
struct CProtosTraffStatModel::Private : ModelPart<ThreadedProtosResult, ProtosSummary> {};

ZV_STAT_MODEL_COMMON(CAppsTraffStatModel, AppsUpdateResult, CDetiledAppsSummary, computeAppsStat, true)
ZV_STAT_MODEL_COMMON(CHostsTraffStatModel, ThreadedHostsResult, CDetiledHostsSummary, computeHostsStat, false)
ZV_STAT_MODEL_COMMON(CProtosTraffStatModel, ThreadedProtosResult, ProtosSummary, computeProtosStat, false)

#undef ZV_STAT_MODEL_COMMON

// ---- applications

CAppsTraffStatModel::CAppsTraffStatModel() : d(std::make_unique<Private>())
{
    QObject::connect(&d->watcher, &QFutureWatcherBase::finished, this, &CAppsTraffStatModel::dataReady);
}

void CAppsTraffStatModel::dataReady()
{
    const QSharedPointer<AppsUpdateResult> r = resultOf(d->watcher.future());
    beginResetModel();
    if (r) {
        foldedIncoming = r->foldedIncoming;
        foldedOutgoing = r->foldedOutgoing;
        foldedCount = r->foldedCount;
        d->proxy = r->proxy;
        std::swap(d->kept, r->kept);
        std::swap(d->folded, r->folded);
    } else {
        clearFolded();
        d->clear();
    }
    endResetModel();
}

QVariant CAppsTraffStatModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const int row = index.row();
    if (isMoreRow(row)) {
        switch (role) {
        case Qt::DecorationRole: return allAppsPixmap();
        case StatDetailsRole: return QVariant::fromValue(d->folded);
        default: return CTraffStatBaseModel::data(index, role);
        }
    }
    const AppTrafficSummary& item = d->kept.rows[std::size_t(row)];
    const auto id = std::int32_t(item.id);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::DecorationRole: {
        AppDescriptor app(-1);
        if (d->proxy)
            d->proxy->findApp(id, app);
        app.hidden = d->proxy && d->proxy->apps()->isHidden(id);
        if (role == Qt::DisplayRole)
            return app.displayName();
        return appPixmapForState(app);
    }
    case Qt::CheckStateRole: return d->proxy && d->proxy->apps()->isHidden(id);
    case StatKeyRole: return id;
    case StatDetailsRole: {
        CDetiledAppsSummary one;
        one.sums[0] = item.firstBytes;
        one.sums[1] = item.secondBytes;
        one.rows.push_back(item);
        return QVariant::fromValue(one);
    }
    default: return CTraffStatBaseModel::data(index, role);
    }
}

// ---- hosts

CHostsTraffStatModel::CHostsTraffStatModel() : d(std::make_unique<Private>())
{
    QObject::connect(&d->watcher, &QFutureWatcherBase::finished, this, &CHostsTraffStatModel::dataReady);
}

void CHostsTraffStatModel::dataReady()
{
    const QSharedPointer<ThreadedHostsResult> r = resultOf(d->watcher.future());
    beginResetModel();
    if (r) {
        foldedIncoming = r->foldedIncoming;
        foldedOutgoing = r->foldedOutgoing;
        foldedCount = r->foldedCount;
        std::swap(d->kept, r->kept);
        std::swap(d->folded, r->folded);
    } else {
        clearFolded();
        d->clear();
    }
    endResetModel();
}

QVariant CHostsTraffStatModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const int row = index.row();
    if (isMoreRow(row)) {
        switch (role) {
        case Qt::DecorationRole: return allHostsPixmap();
        case StatDetailsRole: return QVariant::fromValue(d->folded);
        default: return CTraffStatBaseModel::data(index, role);
        }
    }
    const CDetiledHostSummary& item = d->kept.rows[std::size_t(row)];
    switch (role) {
    case Qt::DisplayRole: return QString::fromStdString(item.host);
    case Qt::DecorationRole: return CCountryFlag::forCountry(QString::fromStdString(item.region)).pixmap();
    case StatKeyRole: return QString::fromStdString(item.host);
    case StatDetailsRole: {
        CDetiledHostsSummary one;
        one.sums[0] = item.firstBytes;
        one.sums[1] = item.secondBytes;
        one.rows.push_back(item);
        return QVariant::fromValue(one);
    }
    default: return CTraffStatBaseModel::data(index, role);
    }
}

// ---- traffic types

CProtosTraffStatModel::CProtosTraffStatModel() : d(std::make_unique<Private>())
{
    QObject::connect(&d->watcher, &QFutureWatcherBase::finished, this, &CProtosTraffStatModel::dataReady);
}

void CProtosTraffStatModel::dataReady()
{
    const QSharedPointer<ThreadedProtosResult> r = resultOf(d->watcher.future());
    beginResetModel();
    if (r) {
        foldedIncoming = r->foldedIncoming;
        foldedOutgoing = r->foldedOutgoing;
        foldedCount = r->foldedCount;
        d->proxy = r->proxy;
        std::swap(d->kept, r->kept);
    } else {
        clearFolded();
        d->clear();
    }
    endResetModel();
}

QVariant CProtosTraffStatModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const int row = index.row();
    if (isMoreRow(row))
        return role == Qt::DecorationRole ? QVariant() : CTraffStatBaseModel::data(index, role);
    const AppStatRow& item = d->kept.rows[std::size_t(row)];
    switch (role) {
    case Qt::DisplayRole: {
        QString name;
        if (d->proxy)
            d->proxy->trafficType(item.id, name);
        return name;
    }
    // The catalogue carries no pictures.
    case Qt::DecorationRole: return {};
    case StatKeyRole: return int(item.id);
    default: return CTraffStatBaseModel::data(index, role);
    }
}
