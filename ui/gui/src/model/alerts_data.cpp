/*
 * Keeps one server's alerts in a container with three views: arrival order, unique id and time.
 * Records from service messages pass through addBatch, while ready-made alerts come in through
 * addAlert. Queries hand out copies or counts, the range queries walking the time index. Read and
 * seen marks go through Private::change, which also notes the new flags in pending until
 * sendChanges puts them into one request. The public methods that touch the container take the
 * same recursive lock; the Private helpers rely on their caller to hold it.
 */
#include "alerts_data.h"

#include <libpkt/proto/network/network.pb.h>
#include <libpkt/types/pkt_type.h>

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/random_access_index.hpp>
#include <boost/multi_index_container.hpp>

#include <algorithm>
#include <atomic>
#include <vector>

namespace bmi = boost::multi_index;
namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;

namespace {
std::atomic<std::uint32_t> g_localId{4294967294u};

struct ById {};
struct ByTime {};

using AlertsContainer = bmi::multi_index_container<
    AlertInfo,
    bmi::indexed_by<
        bmi::random_access<>,
        bmi::hashed_unique<bmi::tag<ById>, bmi::const_mem_fun<AlertInfo, std::uint32_t, &AlertInfo::id>>,
        bmi::ordered_non_unique<bmi::tag<ByTime>, bmi::const_mem_fun<AlertInfo, std::int64_t, &AlertInfo::time>>>>;
}  // namespace

// fetch_sub gives back the value before the step, so the first id is 4294967294 and the counter
// then stands at 4294967293. Ids above the counter are thus the ones already handed out here.
std::uint32_t nextLocalAlertId() { return g_localId.fetch_sub(1); }
std::uint32_t currentLocalAlertId() { return g_localId.load(); }

struct CAlertsData::Private {
    explicit Private(CDataProxy* p) : proxy(p) {}
    CDataProxy* proxy;
    mutable std::recursive_mutex lock;
    AlertsContainer alerts;
    // Id to the whole flags value, not a difference: a second change of the same alert before
    // sendChanges replaces the first.
    std::map<std::uint32_t, std::uint32_t> pending;

    // A repeated id is dropped by the unique index.
    bool insert(const AlertInfo& a) { return alerts.push_back(a).second; }

    // Calls f in time order for the alerts with from <= time < to, so two ranges that meet at one
    // time do not share an alert. f must not change the container.
    template <typename F>
    void forRange(std::int64_t from, std::int64_t to, F f) const
    {
        // With a reversed range the walk would start past its end iterator and run off the index.
        if (to <= from)
            return;
        const auto& byTime = alerts.get<ByTime>();
        for (auto it = byTime.lower_bound(from), end = byTime.lower_bound(to); it != end; ++it)
            f(*it);
    }

    // Flags 5 with set 2 give 7, and 7 with clear 2 gives 5. A bit in both masks ends up clear,
    // and an unknown id is ignored.
    void change(std::uint32_t id, std::uint32_t set, std::uint32_t clear)
    {
        auto& byId = alerts.get<ById>();
        auto it = byId.find(id);
        if (it == byId.end())
            return;
        const std::uint32_t flags = (it->flags() | set) & ~clear;
        // Flags are no index key, so the alert keeps its place in the three views. Ids above the
        // local counter belong to alerts raised by the program itself; these change here but are
        // not queued for the service.
        byId.modify(it, [flags](AlertInfo& a) { a.setFlags(flags); });
        if (id <= g_localId.load())
            pending[id] = flags;
    }
};

CAlertsData::CAlertsData(CDataProxy* proxy) : d(std::make_unique<Private>(proxy)) {}
CAlertsData::~CAlertsData() = default;

// For example, with 5 alerts stored and a batch A, R, B where R is an away report, the first pass
// puts A at 5 and B at 6. The second inserts R at 5 + 1 = 6, which moves B to 7.
void CAlertsData::addBatch(const std::vector<const pd::alert_data_t*>& records)
{
    // Records are built outside the lock: building an away report runs the proxy's
    // queries, this store's among them. So the other alerts go in first and the away
    // reports are built after them, to count the alerts of their own batch; each
    // then takes its place in the batch's order.
    const auto isAway = [](const pd::alert_data_t& a) { return int(a.hid()) == int(AlertInfo::AwayReport); };
    // True for a record once it is stored; a duplicate stays false and so does not shift the
    // places computed below.
    std::vector<bool> kept(records.size(), false);
    std::size_t base = 0;
    {
        std::vector<std::pair<std::size_t, AlertInfo>> built;
        built.reserve(records.size());
        for (std::size_t i = 0; i < records.size(); ++i)
            if (!isAway(*records[i]))
                built.emplace_back(i, AlertInfo(d->proxy, *records[i]));
        std::lock_guard<std::recursive_mutex> lk(d->lock);
        base = d->alerts.size();
        for (const auto& [i, a] : built)
            kept[i] = d->insert(a);
    }
    std::vector<std::pair<std::size_t, AlertInfo>> away;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (isAway(*records[i]))
            away.emplace_back(i, AlertInfo(d->proxy, *records[i]));
    if (away.empty())
        return;
    std::lock_guard<std::recursive_mutex> lk(d->lock);
    std::size_t next = 0;    // the next away report to place
    std::size_t offset = 0;  // records of this batch stored before index i
    for (std::size_t i = 0; i < records.size() && next < away.size(); ++i) {
        if (away[next].first == i) {
            // The lock was released between the two passes, so another thread may have erased
            // alerts; the cap keeps the position within the container.
            const std::size_t at = std::min(base + offset, d->alerts.size());
            kept[i] = d->alerts.insert(d->alerts.begin() + static_cast<std::ptrdiff_t>(at), away[next].second).second;
            ++next;
        }
        if (kept[i])
            ++offset;
    }
}

void CAlertsData::onAlertsReply(const pp::alerts_data_reply_t& msg)
{
    // The pointers lead into msg, which outlives the addBatch call.
    std::vector<const pd::alert_data_t*> records;
    records.reserve(static_cast<std::size_t>(msg.alerts_size()));
    for (const auto& a : msg.alerts())
        records.push_back(&a);
    addBatch(records);
}

void CAlertsData::onAlertsUpdate(const pp::alerts_data_update_t& msg)
{
    std::vector<const pd::alert_data_t*> records;
    for (const auto& act : msg.actions())
        if (act.action() == pd::alert_data_action_t::action_new_alert_k)
            records.push_back(&act.alert());
    addBatch(records);
}

void CAlertsData::addAlertData(const pd::alert_data_t& data)
{
    // Built before the lock is taken, for the reason given in addBatch.
    AlertInfo a(d->proxy, data);
    std::lock_guard<std::recursive_mutex> lk(d->lock);
    d->insert(a);
}

void CAlertsData::addAlert(const AlertInfo& alert)
{
    std::lock_guard<std::recursive_mutex> lk(d->lock);
    d->insert(alert);
}

// pos counts in arrival order and shifts when earlier alerts are erased or an away report is
// placed before later ones.
std::optional<AlertInfo> CAlertsData::alertAt(std::size_t pos) const
{
    std::lock_guard<std::recursive_mutex> lk(d->lock);
    if (pos >= d->alerts.size())
        return std::nullopt;
    return d->alerts[pos];
}

std::optional<AlertInfo> CAlertsData::alert(std::uint32_t id) const
{
    std::lock_guard<std::recursive_mutex> lk(d->lock);
    const auto& byId = d->alerts.get<ById>();
    auto it = byId.find(id);
    if (it == byId.end())
        return std::nullopt;
    return *it;
}

std::size_t CAlertsData::count() const
{
    std::lock_guard<std::recursive_mutex> lk(d->lock);
    return d->alerts.size();
}

std::size_t CAlertsData::countBetween(std::int64_t from, std::int64_t to, std::int64_t appId,
                                      std::int64_t filter2) const
{
    if (filter2 != -1)
        return 0;
    std::lock_guard<std::recursive_mutex> lk(d->lock);
    std::size_t n = 0;
    // Away reports are left out here without an option, unlike in alertsBetween; an appId of -1
    // takes the alerts of any app.
    d->forRange(from, to, [&](const AlertInfo& a) {
        if (a.type() != AlertInfo::AwayReport && (appId == -1 || a.refersToApp(appId)))
            ++n;
    });
    return n;
}

void CAlertsData::alertsBetween(std::int64_t from, std::int64_t to, std::deque<AlertInfo>& out, std::int64_t appId,
                                bool includeAway) const
{
    out.clear();
    std::lock_guard<std::recursive_mutex> lk(d->lock);
    d->forRange(from, to, [&](const AlertInfo& a) {
        if (a.type() == AlertInfo::AwayReport && !includeAway)
            return;
        if (appId != -1 && !a.refersToApp(appId))
            return;
        out.push_back(a);
    });
}

std::size_t CAlertsData::notSeenCount() const
{
    std::lock_guard<std::recursive_mutex> lk(d->lock);
    std::size_t n = 0;
    for (const auto& a : d->alerts)
        n += (a.flags() & Seen) == 0;
    return n;
}

std::size_t CAlertsData::notReadCount() const
{
    std::lock_guard<std::recursive_mutex> lk(d->lock);
    std::size_t n = 0;
    for (const auto& a : d->alerts)
        n += (a.flags() & Read) == 0;
    return n;
}

void CAlertsData::setAlertRead(std::uint32_t id, bool clear)
{
    std::lock_guard<std::recursive_mutex> lk(d->lock);
    const std::uint32_t bit = Read;
    d->change(id, clear ? 0u : bit, clear ? bit : 0u);
}

void CAlertsData::setAlertSeen(std::uint32_t id, bool clear)
{
    std::lock_guard<std::recursive_mutex> lk(d->lock);
    const std::uint32_t bit = Seen;
    d->change(id, clear ? 0u : bit, clear ? bit : 0u);
}

void CAlertsData::markAllAlertsRead()
{
    std::lock_guard<std::recursive_mutex> lk(d->lock);
    // The ids are gathered first, so change does not modify elements under the running loop, and
    // alerts already read add nothing to pending.
    std::vector<std::uint32_t> ids;
    for (const auto& a : d->alerts)
        if ((a.flags() & Read) == 0)
            ids.push_back(a.id());
    for (auto id : ids)
        d->change(id, Read, 0);
}

void CAlertsData::markAllSeen()
{
    std::lock_guard<std::recursive_mutex> lk(d->lock);
    std::vector<std::uint32_t> ids;
    for (const auto& a : d->alerts)
        if ((a.flags() & Seen) == 0)
            ids.push_back(a.id());
    for (auto id : ids)
        d->change(id, Seen, 0);
}

void CAlertsData::sendChanges(const MessageSinkPtr& session)
{
    std::lock_guard<std::recursive_mutex> lk(d->lock);
    pp::alerts_data_modify_request_t req;
    for (const auto& [id, flags] : d->pending) {
        auto* act = req.add_actions();
        act->set_action(pd::alert_data_action_t::action_change_flags_k);
        act->mutable_alert()->set_id(id);
        act->mutable_alert()->mutable_flags()->set_value(flags);
    }
    // The list is emptied even when session is null; CDataProxy::commitChanges does not get here
    // without one.
    d->pending.clear();
    if (req.actions_size() > 0 && session)
        session->send(req, zorvane::libpkt::types::alerts_data_modify_request_k);
}

void CAlertsData::eraseBetween(std::int64_t from, std::int64_t to)
{
    // Erasing a reversed iterator range is undefined. Erasing through the time index removes the
    // alerts from the other two views as well.
    if (to <= from)
        return;
    std::lock_guard<std::recursive_mutex> lk(d->lock);
    auto& byTime = d->alerts.get<ByTime>();
    byTime.erase(byTime.lower_bound(from), byTime.lower_bound(to));
}

void CAlertsData::clear()
{
    std::lock_guard<std::recursive_mutex> lk(d->lock);
    d->alerts.clear();
    // Marks not yet sent go too. The local id counter runs on, so ids handed out before the
    // clearing are not given again.
    d->pending.clear();
}
