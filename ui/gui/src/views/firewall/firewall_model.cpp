/*
 * Keeps one row per application and fills the rows from snapshots read off the GUI thread. refresh
 * starts pullFirewall with copies of the ids, and apply merges the result back on the model's
 * side: new rows, then block states and hosts, then the header row, then rates. pulling_ allows
 * one read at a time, and generation_ discards a result that belongs to an earlier proxy. User
 * edits go the other way, through setData into the firewall's data. CFirewallSortedModel orders
 * the rows by the roles that data() serves.
 */
#include "firewall_model.h"

#include <apps_data.h>
#include <data_proxy.h>
#include <firewall_data.h>
#include <flows_data.h>
#include <hostnames_data.h>

#include <controls/app_pixmap.h>
#include <controls/country_flag.h>
#include <shell/formatting.h>
#include <shell/root_gui_manager.h>
#include <shell/skin_info.h>

#include <libcore/time/clock.h>
#include <link/off_gui_thread.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QPixmap>

namespace {

// The program itself, as the service names an application: by the resolved path of
// its executable (display names are the executable's description and can repeat).
const QString& selfPath()
{
    // canonicalFilePath gives an empty string when the file can't be resolved; isSelf tests for
    // that so it doesn't match applications without a path.
    static const QString p = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    return p;
}

const QString& appsText()
{
    // Translated once and then kept, so the text stays in the language in force at the first call.
    static const QString t = QCoreApplication::translate("Strings::FirewallPage", "Apps");
    return t;
}
const QString& hostsText()
{
    static const QString t = QCoreApplication::translate("Strings::FirewallPage", "Hosts");
    return t;
}
const QPixmap& downArrow()
{
    static const QPixmap p(QStringLiteral(":/Shared/arrow_down.png"));
    return p;
}
const QPixmap& upArrow()
{
    static const QPixmap p(QStringLiteral(":/Shared/arrow_up.png"));
    return p;
}

// Runs in the task: what the rows of `ids` and the applications after `last` need from
// the store, with the rates over the five seconds before `now`.
FirewallPull pullFirewall(CDataProxy* proxy, const std::vector<app_id_t>& known, app_id_t last, std::int64_t now)
{
    FirewallPull pull;
    proxy->apps()->appsAfter(last, pull.fresh);
    std::vector<app_id_t> ids = known;
    // New applications join the known ones, so their rows get hosts and rates in the same pass
    // that adds them.
    ids.insert(ids.end(), pull.fresh.begin(), pull.fresh.end());
    CFirewallData* fw = proxy->firewall();
    pull.clickToBlock = fw->isClickToBlockMode();
    FlowHostTotals traffic;
    proxy->flows()->hostTotalsByApp(&traffic);
    for (app_id_t id : ids) {
        FirewallPull::App& a = pull.apps[id];
        a.blocked = fw->isAppBlocked(std::uint32_t(id));
        AppDescriptor d(id);
        a.descriptorInactive = proxy->apps()->findApp(id, d) && d.isInactive();
        // Traffic is keyed by unsigned ids; a negative id would turn into a huge key, so it is
        // treated as having no traffic.
        const auto it = id >= 0 ? traffic.find(std::uint32_t(id)) : traffic.end();
        if (it == traffic.end())
            continue;
        a.hasTraffic = true;
        for (const auto& [addr, totals] : it->second) {
            FirewallHostEntry e;
            e.first = totals.total4;
            e.second = totals.total5;
            if (const auto known = proxy->hostnames()->hostname(addr)) {
                e.hostName = QString::fromStdString(known->name);
                e.countryCode = QString::fromStdString(known->region);
            }
            // A host without a known name is shown by its address.
            if (e.hostName.isEmpty())
                e.hostName = QString::fromStdString(addr.toStdString());
            e.address = addr;
            e.apps.push_back({id, 0, 0});
            a.incoming += e.first;
            a.outgoing += e.second;
            a.hosts.push_back(std::move(e));
        }
    }
    AppsStatistics stats;
    proxy->appsInRange(now - 5, now, stats, CTrafficHistory::Filter{}, 0, false);
    for (const AppStatRow& s : stats.rows) {
        if (const auto it = pull.apps.find(app_id_t(s.id)); it != pull.apps.end()) {
            // The bytes are a sum over the five-second range, so 10240 bytes become 2048 per
            // second. Applications that are not in this pull are skipped.
            it->second.incomingRate = s.firstBytes / 5;
            it->second.outgoingRate = s.secondBytes / 5;
        }
    }
    return pull;
}

// The record is the view's copy of the hosts and must be rebuilt after each change to them. It
// stores the address of the flag object, not a copy.
void rebuildRecord(FirewallAppTraffic& t)
{
    t.record.hosts.clear();
    for (const auto& h : t.hosts)
        t.record.hosts.push_back(HostListEntry{h.hostName, &CCountryFlag::forCountry(h.countryCode)});
}

}  // namespace

CFirewallModel::CFirewallModel()
{
    // In milliseconds: 5 minutes in single connection mode, otherwise 30.
    inactivityTimer_.setInterval(CRootGUIManager::instance().singleConnectionMode() ? 300000 : 1800000);
    connect(&inactivityTimer_, &QTimer::timeout, this, &CFirewallModel::checkAppsInactivity);
}

// The running task reads through the raw proxy pointer, so the model waits for it before going
// away.
CFirewallModel::~CFirewallModel() { pull_.waitForFinished(); }

// The table is flat: a valid parent has no children.
int CFirewallModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

int CFirewallModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 6; }

bool CFirewallModel::isSelf(app_id_t id) const
{
    AppDescriptor d(id);
    return proxy_ && id >= 0 && !selfPath().isEmpty() && proxy_->apps()->findApp(id, d) && d.path == selfPath();
}

QVariant CFirewallModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= int(rows_.size()))
        return {};
    const FirewallAppRow& r = rows_[std::size_t(index.row())];
    const bool header = r.appId == headerAppId;
    const int col = index.column();
    switch (role) {
    case AppIdRole:
    case AppIdRole2:
        // The id is given unsigned, so a negative one such as -1 reads as 4294967295; compare it
        // in that form.
        return QVariant::fromValue(quint32(r.appId));
    case TrafficRole:
        // The pointer leads into rows_, so use it at once and don't keep it across a change to the
        // rows.
        return QVariant::fromValue(static_cast<const HostListRecord*>(&r.traffic.record));
    case BlockedRole:
        return r.appId == 1 ? QVariant() : QVariant(r.blocked);
    case IncomingRateRole:
        return QVariant::fromValue(quint64(r.incomingRate));
    case OutgoingRateRole:
        return QVariant::fromValue(quint64(r.outgoingRate));
    case TotalRateRole:
        return QVariant::fromValue(quint64(r.incomingRate + r.outgoingRate));
    case SelfBlockedRole:
        return r.appId != 1 && isSelf(r.appId) ? QVariant(r.blocked) : QVariant();
    case HeaderRole:
        return header;
    case ExpandedRole:
        return expanded_;
    case InactiveRole:
        return r.inactive;
    case Qt::CheckStateRole:
        // Answered for every column, because the delegates recognise the header by this value
        // wherever they paint.
        if (header)
            return expanded_ ? 3 : 2;
        if (col == 0 && r.appId != 1)
            return r.blocked;
        return {};
    default:
        break;
    }
    if (!proxy_)
        return {};
    if (col == 0 && role == Qt::DisplayRole) {
        AppDescriptor d(r.appId);
        if (r.appId == -1)
            return {};
        proxy_->apps()->findApp(r.appId, d);
        return d.displayName();
    }
    if (col == 1) {
        if (role == Qt::DisplayRole && header)
            return QCoreApplication::translate("Strings::FirewallPage", "Inactive Apps");
        if (role == Qt::DisplayRole || role == Qt::DecorationRole) {
            if (r.appId == -1)
                return {};
            AppDescriptor d(r.appId);
            proxy_->apps()->findApp(r.appId, d);
            if (role == Qt::DisplayRole)
                return d.displayName();
            return appPixmap(d);
        }
        if (role == Qt::ForegroundRole) {
            // Grey for a blocked application comes before the fading of an inactive one.
            if (r.blocked)
                return QColor(181, 181, 181, 255);
            return QColor(46, 46, 46, r.inactive ? inactiveAlpha_ : 255);
        }
    }
    // One rate above zero fills both cells: 500 in and 0 out shows both, while an idle row leaves
    // both blank.
    if ((col == 3 || col == 4) && role == Qt::DisplayRole && (r.incomingRate || r.outgoingRate))
        return formatRate(col == 3 ? r.incomingRate : r.outgoingRate);
    return {};
}

QVariant CFirewallModel::headerData(int section, Qt::Orientation, int role) const
{
    if (role == Qt::DisplayRole) {
        if (section == 1)
            return appsText();
        if (section == 2)
            return hostsText();
    } else if (role == Qt::DecorationRole) {
        if (section == 3)
            return downArrow();
        if (section == 4)
            return upArrow();
    } else if (role == Qt::BackgroundRole) {
        return CSkinInfo::instance().color(116);
    }
    return {};
}

// One entry point for two kinds of edit, told apart by the value: 0 and 1 set the row's block
// state, 2 and above set the fold state of the header.
bool CFirewallModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || index.row() < 0 || index.row() >= int(rows_.size()) ||
        index.column() != 0)
        return false;
    if (value.toInt() >= 2) {
        // The lowest bit carries the state: 3 unfolds and 2 folds. The row itself is not touched.
        expanded_ = (value.toInt() & 1) != 0;
        return true;
    }
    FirewallAppRow& r = rows_[std::size_t(index.row())];
    r.blocked = value.toBool();
    if (proxy_)
        proxy_->firewall()->setAppBlocked(std::uint32_t(r.appId), r.blocked);
    if (isSelf(r.appId))
        emit selfBlockChanged(this->index(index.row(), 0));
    // Blocking also changes the text colour in another column, so the whole row is announced.
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), 5));
    return true;
}

void CFirewallModel::setDataProxy(CDataProxy* proxy)
{
    // A running read is of the store being left: it ends, and its rows are not shown.
    pull_.waitForFinished();
    // The finished task's result may still be waiting for delivery; with the number raised it no
    // longer matches and is dropped. Because a dropped result never reaches apply, pulling_ is
    // cleared here, or the refresh below would return at once.
    ++generation_;
    pulling_ = false;
    blockedBeforeRow_.clear();
    beginResetModel();
    proxy_ = proxy;
    rows_.clear();
    hasHeader_ = false;
    expanded_ = false;
    inactiveAlpha_ = 255;
    inactivityTimer_.start();
    endResetModel();
    refresh();
}

// Hosts make a row active whatever its descriptor says, and an application the store doesn't find
// also counts as active.
bool CFirewallModel::isRowInactive(const FirewallAppRow& r) const
{
    if (!r.traffic.hosts.empty() || r.appId == headerAppId || !proxy_)
        return false;
    AppDescriptor d(r.appId);
    if (!proxy_->apps()->findApp(r.appId, d))
        return false;
    return d.isInactive();
}

void CFirewallModel::refresh()
{
    // A call during a running read does nothing; the next one after it catches up.
    if (!proxy_ || pulling_)
        return;
    // Applications newer than the last row; ids grow over time.
    app_id_t last = -1;
    // The header is added at the end, so it may be the last row: for 4, 7, header the newest id is
    // 7. If the header stands alone, -1 asks for applications from the start.
    if (!rows_.empty()) {
        last = rows_.back().appId;
        if (last == headerAppId && rows_.size() > 1)
            last = rows_[rows_.size() - 2].appId;
        else if (last == headerAppId)
            last = -1;
    }
    std::vector<app_id_t> ids;
    ids.reserve(rows_.size());
    for (const auto& r : rows_)
        if (r.appId != headerAppId)
            ids.push_back(r.appId);
    const std::int64_t now = zorvane::libcore::clock::wall_ms() / 1000;
    pulling_ = true;
    // The task gets copies of the ids and never touches rows_, which the GUI may change meanwhile.
    pull_ = runOffGuiThread(
        this, [proxy = proxy_, ids = std::move(ids), last, now] { return pullFirewall(proxy, ids, last, now); },
        [this, generation = generation_](FirewallPull pull) {
            if (generation == generation_)
                apply(std::move(pull));
        });
}

void CFirewallModel::addFreshRows(const std::deque<std::int32_t>& fresh)
{
    // With nothing to add, the last index would lie before the first, which beginInsertRows does
    // not allow.
    if (fresh.empty())
        return;
    const int first = int(rows_.size());
    beginInsertRows({}, first, first + int(fresh.size()) - 1);
    for (std::int32_t id : fresh) {
        FirewallAppRow row;
        row.appId = id;
        // erase returns how many marks it removed, so a mark left by markAppBlocked is used once,
        // for the new row.
        row.blocked = blockedBeforeRow_.erase(id) > 0;
        rows_.push_back(std::move(row));
    }
    endInsertRows();
}

// Brings one row up to the snapshot and returns whether it needs repainting. Rates are only reset
// here; apply fills them in at the end.
bool CFirewallModel::applyRow(FirewallAppRow& r, FirewallPull& pull)
{
    bool changed = false;
    const auto found = pull.apps.find(r.appId);
    FirewallPull::App* a = found == pull.apps.end() ? nullptr : &found->second;
    // A block in the store is always taken over, but an unblock only in click-to-block mode. In
    // ask mode a row marked by markAppBlocked thus stays blocked while the store still says it
    // isn't.
    if (a && r.appId != headerAppId && a->blocked != r.blocked && (a->blocked || pull.clickToBlock)) {
        r.blocked = a->blocked;
        changed = true;
    }
    if (r.incomingRate || r.outgoingRate)
        changed = true;
    r.incomingRate = r.outgoingRate = 0;
    if (!r.traffic.hosts.empty()) {
        r.traffic.hosts.clear();
        r.traffic.incoming = r.traffic.outgoing = 0;
        std::fill(std::begin(r.traffic.reserved), std::end(r.traffic.reserved), 0);
        changed = true;
    }
    if (a && a->hasTraffic) {
        changed = true;
        r.traffic.incoming += a->incoming;
        r.traffic.outgoing += a->outgoing;
        // Moves the hosts out of the snapshot; after this apply reads only the flags and rates
        // from it.
        r.traffic.hosts = std::move(a->hosts);
    }
    rebuildRecord(r.traffic);
    return changed;
}

// Called after the loop in apply, since adding or removing a row there would invalidate the
// reference to the current one. For an addition apply has already set hasHeader_.
void CFirewallModel::updateHeaderRow(bool needed, bool toAdd)
{
    if (toAdd) {
        const int at = int(rows_.size());
        beginInsertRows({}, at, at);
        FirewallAppRow h;
        h.appId = headerAppId;
        rows_.push_back(std::move(h));
        endInsertRows();
        emit inactiveAppsAppeared();
    } else if (!needed && hasHeader_) {
        hasHeader_ = false;
        // The next header to appear starts folded.
        expanded_ = false;
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            if (rows_[i].appId == headerAppId) {
                beginRemoveRows({}, int(i), int(i));
                rows_.erase(rows_.begin() + std::ptrdiff_t(i));
                endRemoveRows();
                break;
            }
        }
        emit inactiveAppsDisappeared();
    }
}

void CFirewallModel::apply(FirewallPull pull)
{
    emit pullArrived();
    // New rows come first so that the loop below fills them too.
    addFreshRows(pull.fresh);
    bool headerNeeded = false;
    bool headerToAdd = false;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        FirewallAppRow& r = rows_[i];
        // A row that had hosts may have become inactive without them.
        const bool recheck = !r.traffic.hosts.empty();
        const bool changed = applyRow(r, pull);
        // One inactive row that isn't blocked is enough for the header. The flag is the one left
        // by an earlier pass or the timer; a row that turns inactive further down counts from the
        // next pull.
        if (r.inactive && !r.blocked && !headerNeeded) {
            headerNeeded = true;
            if (!hasHeader_) {
                hasHeader_ = true;
                headerToAdd = true;
            }
        }
        if (recheck) {
            const auto found = pull.apps.find(r.appId);
            const bool inactive = r.appId != headerAppId && r.traffic.hosts.empty() && found != pull.apps.end() &&
                                  found->second.descriptorInactive;
            if (inactive != r.inactive) {
                r.inactive = inactive;
                emit inactiveAppVisibleChanged(r.appId, !inactive);
            }
            emit inactiveAppsChanged();
        }
        if (changed)
            emit dataChanged(index(int(i), 1), index(int(i), 5));
    }
    updateHeaderRow(headerNeeded, headerToAdd);
    if (!pull.fresh.empty())
        emit inactiveAppsChanged();
    // Rates over the last five seconds.
    for (auto& r : rows_) {
        const auto found = pull.apps.find(r.appId);
        if (r.appId != headerAppId && found != pull.apps.end()) {
            r.incomingRate = found->second.incomingRate;
            r.outgoingRate = found->second.outgoingRate;
        }
    }
    // Cleared only after the merge, so a slot that calls refresh on one of the signals above can't
    // start a second read; one on refreshed can.
    pulling_ = false;
    emit refreshed();
}

// Covers the rows that apply passes over, which rechecks only those that had hosts before the
// pull.
void CFirewallModel::checkAppsInactivity()
{
    for (auto& r : rows_) {
        const bool inactive = isRowInactive(r);
        if (inactive != r.inactive) {
            r.inactive = inactive;
            emit inactiveAppVisibleChanged(r.appId, !inactive);
        }
    }
    emit inactiveAppsChanged();
}

// Sets the flag in the model only; writing a block to the firewall's data is left to setData.
void CFirewallModel::markAppBlocked(app_id_t id)
{
    for (auto& r : rows_)
        if (r.appId == id) {
            r.blocked = true;
            return;
        }
    // Its row may be in a read still under way.
    blockedBeforeRow_.insert(id);
}

// Gives -1 when the program has no row yet.
app_id_t CFirewallModel::selfAppId() const
{
    for (const auto& r : rows_)
        if (r.appId != headerAppId && isSelf(r.appId))
            return r.appId;
    return -1;
}

bool CFirewallModel::unblockSelf()
{
    if (selfAppId() == -1)
        return false;
    for (int i = int(rows_.size()) - 1; i >= 0; --i)
        if (isSelf(rows_[std::size_t(i)].appId))
            return setData(index(i, 0), QVariant::fromValue(0u), Qt::EditRole);
    return false;
}

// Compares step by step, and the first difference decides. Ascending, inactive rows come first,
// then a header with neither flag set, active rows by number of hosts, and blocked rows; a row
// without a block state comes last. A descending sort turns this round and puts the header just
// above the inactive rows.
bool CFirewallSortedModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    using M = CFirewallModel;
    const QVariant lb = left.data(M::BlockedRole), rb = right.data(M::BlockedRole);
    if (lb.isValid() != rb.isValid())
        return lb.isValid();
    const QVariant li = left.data(M::InactiveRole), ri = right.data(M::InactiveRole);
    if (li.isValid() != ri.isValid())
        return li.isValid();
    const QVariant lh = left.data(M::HeaderRole), rh = right.data(M::HeaderRole);
    if (lh.isValid() != rh.isValid())
        return lh.isValid();
    if (lb.toBool() != rb.toBool())
        return !lb.toBool();
    if (li.toBool() != ri.toBool())
        return li.toBool();
    if (lh.toBool() != rh.toBool())
        return lh.toBool();
    const auto* lt = left.data(M::TrafficRole).value<const HostListRecord*>();
    const auto* rt = right.data(M::TrafficRole).value<const HostListRecord*>();
    // Without a record on the right nothing counts as smaller. Equal host counts give false both
    // ways, as sorting requires.
    if (!rt)
        return false;
    return (lt ? lt->hosts.size() : 0) < rt->hosts.size();
}
