/*
 * Connects the data stores of one service session to the packets that fill them. onSessionStarted
 * empties stores and sends the first requests; packets then pass from onPacket, which parses them,
 * to onMessage, which finds the handler in a sorted table and runs it on a store, a traffic series
 * or the modifier intervals. clearData removes a time range from the parts its bit mask names, and
 * commitChanges sends what was changed on this side. Locks are taken in the order dataLock,
 * historyLock, modifiersLock; the other way round two threads can deadlock.
 */
#include "data_proxy_p.h"

#include <libcore/time/clock.h>
#include <libpkt/parse_peer.h>
#include <libpkt/proto/network/network.pb.h>
#include <libpkt/types/pkt_type.h>

#include <algorithm>
#include <iterator>

namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;
namespace pt = zorvane::libpkt::types;

namespace {
constexpr std::int64_t oneDay = 86400;
// Data is requested for 31 days (31 * 86400) but pruned after 32, so removeOutdatedData does not
// at once cut the oldest edge of what a reply has just brought.
constexpr std::int64_t days31 = 2678400;
constexpr std::int64_t days32 = 2764800;

std::int64_t nowSeconds() { return zorvane::libcore::clock::wall_seconds(); }
std::uint32_t u32(std::int64_t v) { return static_cast<std::uint32_t>(v); }

}  // namespace

CDataProxy::CDataProxy() : d(std::make_unique<Private>(this)) {}

// Members are destroyed after this body, so the stores are still there to send their changes if a
// session is open.
CDataProxy::~CDataProxy() { commitChanges(); }

// The stores live inside Private, so these pointers are good as long as the proxy is and must not
// be deleted.
CAppsData* CDataProxy::apps() { return &d->apps; }
CAlertsData* CDataProxy::alerts() { return &d->alerts; }
CAlertSettingsData* CDataProxy::alertSettings() { return &d->alertSettings; }
CServiceSettingsData* CDataProxy::serviceSettings() { return &d->serviceSettings; }
CFlowsData* CDataProxy::flows() { return &d->flows; }
CFirewallData* CDataProxy::firewall() { return &d->firewall; }
CNetwork* CDataProxy::network() { return &d->network; }
CTrafficTypesData* CDataProxy::trafficTypes() { return &d->trafficTypes; }
CHostnamesData* CDataProxy::hostnames() { return &d->hostnames; }

bool CDataProxy::findApp(std::int32_t id, AppDescriptor& out) const { return d->apps.findApp(id, out); }

bool CDataProxy::trafficType(std::uint32_t id, QString& name) const
{
    TrafficTypeInfo info;
    if (!d->trafficTypes.find(id, info)) {
        name.clear();
        return false;
    }
    name = info.name;
    return true;
}

bool CDataProxy::hasSession() const
{
    std::lock_guard<std::recursive_mutex> lk(d->dataLock);
    return d->session != nullptr;
}

pd::ctrl_service_state_t CDataProxy::serviceState() const
{
    std::lock_guard<std::recursive_mutex> lk(d->dataLock);
    return d->serviceState;
}

// dataLock is held to the end, so a reply that arrives on another thread waits in onMessage until
// the old data is gone and the requests are out. A null session still empties the stores but asks
// for nothing.
void CDataProxy::onSessionStarted(const MessageSinkPtr& session)
{
    std::lock_guard<std::recursive_mutex> lk(d->dataLock);
    d->session = session;
    clearAll();
    const std::int64_t now = nowSeconds();
    d->serviceSettings.onSessionStarted(session);
    d->apps.onSessionStarted(session);
    if (!session)
        return;
    {
        pp::alert_handlers_request_t req;
        req.set_request_id(0);
        req.set_id(pd::alert_handler_t::hid_not_set_k);
        session->send(req, pt::alert_handlers_request_k);
    }
    d->flows.requestData(session);
    d->firewall.requestData(session);
    d->network.requestData(session);
    {
        // The second request reuses the message, so its stop time stays the same. With now at
        // 1700000000, the 1-second data starts at 1699913600 and the two coarser series at
        // 1697321600.
        pp::traffic_data_request_t req;
        req.set_request_id(1);
        req.set_start(u32(now - oneDay));
        req.set_stop(u32(now));
        req.set_types(pd::traffic_data_t::data_1sec_k);
        session->send(req, pt::traffic_data_request_k);
        req.set_request_id(6);
        req.set_start(u32(now - days31));
        req.set_types(pd::traffic_data_t::data_30sec_k | pd::traffic_data_t::data_600sec_k);
        session->send(req, pt::traffic_data_request_k);
    }
    {
        pp::hostname_data_request_t req;
        req.set_start(u32(now - days31));
        req.set_stop(u32(now));
        session->send(req, pt::hostname_data_request_k);
    }
    {
        pp::alerts_data_request_t req;
        req.set_request_id(1);
        req.set_start(u32(now - days31));
        req.set_stop(u32(now));
        session->send(req, pt::alerts_data_request_k);
    }
    {
        pp::traffic_modifiers_request_t req;
        req.set_start(u32(now - days31));
        req.set_stop(u32(now));
        req.set_types(pd::traffic_modifier_t::idle_k | pd::traffic_modifier_t::incognito_k);
        session->send(req, pt::traffic_modifiers_request_k);
    }
}

// True means that the packet was parsed, not that it was used: onMessage may still drop it for its
// session or for want of a handler. Parsing runs before dataLock is taken.
bool CDataProxy::onPacket(const MessageSinkPtr& session, std::uint32_t type, const std::string& payload)
{
    if (!pt::is_accepted_by(pt::receiver_e::console_k, type))
        return false;
    auto msg = pt::new_message(type);
    if (!msg || !zorvane::libpkt::parse_peer(*msg, payload))
        return false;
    onMessage(session, *msg, type);
    return true;
}

// The caller holds historyLock exclusively. A block that cannot be read gives false and leaves the
// series as it was.
bool CDataProxy::addTrafficBlock(CTrafficHistory& series, std::int64_t time, const std::string& block,
                                 bool wideCounters)
{
    // Kept per thread: a reply of a thousand blocks reads into the same buffer.
    thread_local std::vector<TrafficBlockRecord> records;
    if (!readTrafficBlock(block, wideCounters, records))
        return false;
    series.addSamples(time, records);
    return true;
}

// One handler per packet type the program takes from the service, all run under
// dataLock; a type without one is ignored.
struct CDataProxy::Dispatch {
    using Fn = void (*)(CDataProxy&, const google::protobuf::MessageLite&);

    // The session layer builds the message class of the packet type; a mismatch is
    // not ours to read.
    template <typename M, void (*handle)(CDataProxy&, const M&)>
    static void as(CDataProxy& q, const google::protobuf::MessageLite& m)
    {
        if (const auto* msg = dynamic_cast<const M*>(&m))
            handle(q, *msg);
    }

    // A store's handler of one message class, as a handler of the table.
    template <typename>
    struct Method;
    // Takes the message class out of the method's own type. A store method of another shape
    // matches no definition and fails to compile.
    template <typename Store, typename M>
    struct Method<void (Store::*)(const M&)> {
        using Message = M;
    };
    template <auto store, auto method>
    static void intoStore(CDataProxy& q, const typename Method<decltype(method)>::Message& m)
    {
        ((q.d.get()->*store).*method)(m);
    }
    // Store and method are template arguments, so the result is a plain function pointer known at
    // compile time, as the constexpr table needs.
    template <auto store, auto method>
    static constexpr Fn toStore = &as<typename Method<decltype(method)>::Message, &intoStore<store, method>>;

    static void trafficReply(CDataProxy& q, const pp::traffic_data_reply_t& m)
    {
        auto& d = *q.d;
        CTrafficHistory* series = nullptr;
        // A request may name several series at once, but a reply carries one; a type without a
        // series is ignored.
        switch (m.type()) {
        case pd::traffic_data_t::data_1sec_k:
            series = &d.history1s;
            break;
        case pd::traffic_data_t::data_30sec_k:
            series = &d.history30s;
            break;
        case pd::traffic_data_t::data_600sec_k:
            series = &d.history600s;
            break;
        default:
            return;
        }
        // Held over the whole reply, so readers see its blocks together. A block that cannot be
        // read is skipped and the rest still go in.
        std::unique_lock hl(d.historyLock);
        for (const auto& t : m.data())
            q.addTrafficBlock(*series, t.timestamp(), t.block(), series != &d.history1s);
    }
    // One update feeds the three series, its time rounded down to the step of each. A time of
    // 1234567 becomes 1234560 at a step of 30 and 1234200 at a step of 600.
    static void trafficUpdate(CDataProxy& q, const pp::traffic_data_update_t& m)
    {
        auto& d = *q.d;
        const std::uint32_t t = m.data().timestamp();
        std::vector<TrafficBlockRecord> records;
        // Decoded once and before the lock, so readers of the history do not wait for it.
        if (!readTrafficBlock(m.data().block(), false, records))
            return;
        std::unique_lock hl(d.historyLock);
        for (auto* s : {&d.history1s, &d.history30s, &d.history600s}) {
            const std::int64_t at = std::int64_t{t / s->resolution()} * s->resolution();
            s->addSamples(at, records);
        }
    }
    static void modifiersReply(CDataProxy& q, const pp::traffic_modifiers_reply_t& m)
    {
        for (const auto& x : m.modifiers())
            q.applyModifier(x);
    }
    static void modifiersUpdate(CDataProxy& q, const pp::traffic_modifiers_update_t& m)
    {
        q.applyModifier(m.modifier());
    }
    static void modifiersUpdateReply(CDataProxy& q, const pp::traffic_modifiers_update_reply_t& m)
    {
        q.applyModifier(m.applied());
    }
    static void protoInfo(CDataProxy& q, const pp::proto_info_update_t& m)
    {
        for (const auto& p : m.protocols())
            q.d->trafficTypes.add(p);
    }
    static void serviceState(CDataProxy& q, const pp::service_state_update_t& m)
    {
        // Merged, not assigned: singular fields that the update leaves unset keep the value they
        // had.
        q.d->serviceState.MergeFrom(m.data());
    }
    // The service has deleted its data up to the time.
    static void clearedData(CDataProxy& q, const pp::clear_data_update_t& m) { q.clearData(0, m.clear_before(), 0x3F); }

    struct Entry {
        pt::pkt_type_e type;
        Fn handle;
    };
    static const Entry* find(std::uint32_t type);
};

namespace {

using P = CDataProxy::Private;
using D = CDataProxy::Dispatch;

// Sorted by type.
constexpr D::Entry handlers[] = {
    {pt::app_list_reply_k, D::toStore<&P::apps, &CAppsData::onReply>},
    {pt::app_list_update_k, D::toStore<&P::apps, &CAppsData::onUpdate>},
    {pt::app_list_modify_reply_k, D::toStore<&P::apps, &CAppsData::onModifyReply>},
    {pt::traffic_data_reply_k, &D::as<pp::traffic_data_reply_t, &D::trafficReply>},
    {pt::traffic_data_update_k, &D::as<pp::traffic_data_update_t, &D::trafficUpdate>},
    {pt::hostname_data_reply_k, D::toStore<&P::hostnames, &CHostnamesData::onReply>},
    {pt::hostname_data_update_k, D::toStore<&P::hostnames, &CHostnamesData::onUpdate>},
    {pt::flow_list_reply_k, D::toStore<&P::flows, &CFlowsData::onReply>},
    {pt::flow_list_update_k, D::toStore<&P::flows, &CFlowsData::onUpdate>},
    {pt::alerts_data_reply_k, D::toStore<&P::alerts, &CAlertsData::onAlertsReply>},
    {pt::alerts_data_update_k, D::toStore<&P::alerts, &CAlertsData::onAlertsUpdate>},
    {pt::alert_handlers_reply_k, D::toStore<&P::alertSettings, &CAlertSettingsData::onReply>},
    {pt::alert_handlers_update_k, D::toStore<&P::alertSettings, &CAlertSettingsData::onUpdate>},
    {pt::traffic_modifiers_reply_k, &D::as<pp::traffic_modifiers_reply_t, &D::modifiersReply>},
    {pt::traffic_modifiers_update_k, &D::as<pp::traffic_modifiers_update_t, &D::modifiersUpdate>},
    {pt::traffic_modifiers_update_reply_k, &D::as<pp::traffic_modifiers_update_reply_t, &D::modifiersUpdateReply>},
    {pt::proto_info_update_k, &D::as<pp::proto_info_update_t, &D::protoInfo>},
    {pt::service_state_update_k, &D::as<pp::service_state_update_t, &D::serviceState>},
    {pt::service_settings_reply_k, D::toStore<&P::serviceSettings, &CServiceSettingsData::onReply>},
    {pt::service_settings_update_k, D::toStore<&P::serviceSettings, &CServiceSettingsData::onUpdate>},
    {pt::filter_info_reply_k, D::toStore<&P::firewall, &CFirewallData::onInfoReply>},
    {pt::filter_info_update_k, D::toStore<&P::firewall, &CFirewallData::onInfoUpdate>},
    {pt::filter_info_modify_reply_k, D::toStore<&P::firewall, &CFirewallData::onInfoModifyReply>},
    {pt::filter_rules_list_reply_k, D::toStore<&P::firewall, &CFirewallData::onRulesReply>},
    {pt::filter_rules_list_update_k, D::toStore<&P::firewall, &CFirewallData::onRulesUpdate>},
    {pt::filter_rules_list_modify_reply_k, D::toStore<&P::firewall, &CFirewallData::onRulesModifyReply>},
    {pt::clear_data_update_k, &D::as<pp::clear_data_update_t, &D::clearedData>},
    {pt::blocked_flow_list_update_k, D::toStore<&P::firewall, &CFirewallData::onBlockedFlows>},
    {pt::network_info_reply_k, D::toStore<&P::network, &CNetwork::onReply>},
    {pt::network_info_update_k, D::toStore<&P::network, &CNetwork::onUpdate>},
};

// A new packet type must be entered at its place by number, or the build stops here. Two entries
// of one type would pass, and find would reach just the first.
static_assert(std::is_sorted(std::begin(handlers), std::end(handlers),
                             [](const D::Entry& a, const D::Entry& b) { return a.type < b.type; }),
              "the handlers are found by binary search");

}  // namespace

// lower_bound stops at the first type not below the one sought, so a missing type lands on its
// larger neighbour or on the end; hence the test for equality.
const CDataProxy::Dispatch::Entry* CDataProxy::Dispatch::find(std::uint32_t type)
{
    const auto it =
        std::lower_bound(std::begin(handlers), std::end(handlers), type,
                         [](const Entry& e, std::uint32_t t) { return static_cast<std::uint32_t>(e.type) < t; });
    return it != std::end(handlers) && static_cast<std::uint32_t>(it->type) == type ? &*it : nullptr;
}

bool CDataProxy::takesPacket(std::uint32_t type) { return Dispatch::find(type) != nullptr; }

void CDataProxy::onMessage(const MessageSinkPtr& from, const google::protobuf::MessageLite& msg, std::uint32_t type)
{
    // The lock has to be recursive, since a handler may take it again: clearedData calls
    // clearData, which locks dataLock itself.
    std::lock_guard<std::recursive_mutex> lk(d->dataLock);
    // A message still on its way when its session closed, or was replaced, is
    // dropped: the stores belong to the current session only.
    if (!from || from != d->session)
        return;
    if (const Dispatch::Entry* h = Dispatch::find(type))
        h->handle(*this, msg);
}

void CDataProxy::applyModifier(const pd::traffic_modifier_t& m)
{
    const std::int64_t start = m.start();
    // A stop of 0 marks an interval that is still running.
    const std::int64_t end = m.stop() == 0 ? openIntervalEnd : static_cast<std::int64_t>(m.stop());
    // The end of incognito removes what was recorded from start up to end: 0x3F sets the six bits
    // 0x1 to 0x20 that clearData reads, for the series, the alerts and the intervals.
    if (m.type() == pd::traffic_modifier_t::incognito_k) {
        if (end == openIntervalEnd) {
            // An interval is added just when there is none. setIncognito starts one by the local
            // clock, and a later open modifier from the service moves that start instead of adding
            // a second.
            std::lock_guard<std::recursive_mutex> ml(d->modifiersLock);
            if (d->incognitoIntervals.empty())
                d->incognitoIntervals.push_back({start, openIntervalEnd});
            else
                d->incognitoIntervals.front().start = start;
        } else {
            // Not under modifiersLock: the clearing takes historyLock, which comes first.
            clearData(start, end, 0x3F);
            std::lock_guard<std::recursive_mutex> ml(d->modifiersLock);
            d->incognitoIntervals.clear();
        }
    } else if (m.type() == pd::traffic_modifier_t::idle_k) {
        std::lock_guard<std::recursive_mutex> ml(d->modifiersLock);
        auto& list = d->idleIntervals;
        // Needs the list sorted and free of overlaps. first is the earliest interval that ends at
        // or after start, last the first one that begins after end; what lies between them touches
        // the new interval. With {100, 200} and {500, 600} stored, 300 to 400 touches neither and
        // goes in between.
        auto first = std::lower_bound(list.begin(), list.end(), start,
                                      [](const TrafficInterval& i, std::int64_t s) { return i.end < s; });
        auto last = std::upper_bound(first, list.end(), end,
                                     [](std::int64_t e, const TrafficInterval& i) { return e < i.start; });
        // A touching interval blocks the insert, so 550 to 700 would change nothing in that
        // example. The exception is an open interval with the same start, whose end is now filled
        // in.
        if (first == last)
            list.insert(first, TrafficInterval{start, end});
        else if (first->start == start && first->end == openIntervalEnd)
            first->end = end;
    }
}

void CDataProxy::onSessionClosed()
{
    std::lock_guard<std::recursive_mutex> lk(d->dataLock);
    // The stores are told while the session is still set; after the reset onMessage drops whatever
    // arrives late. A second call finds no session and just clears again.
    if (d->session) {
        d->serviceSettings.onSessionClosed();
        d->flows.onSessionStopped(d->session);
        d->firewall.onSessionStopped(d->session);
        d->network.onSessionStopped(d->session);
        d->session.reset();
    }
    clearAll();
}

// Both callers hold dataLock, which comes before the two locks taken here.
void CDataProxy::clearAll()
{
    d->apps.clear();
    d->trafficTypes.clear();
    d->hostnames.clear();
    // The alert store's own lock is taken below while historyLock is held, so code that holds that
    // store's lock must not ask for historyLock, or the two can deadlock.
    std::unique_lock hl(d->historyLock);
    d->history1s.clear();
    d->history30s.clear();
    d->history600s.clear();
    d->alerts.clear();
    std::lock_guard<std::recursive_mutex> ml(d->modifiersLock);
    d->incognitoIntervals.clear();
    d->idleIntervals.clear();
    d->firewall.clear();
}

void CDataProxy::commitChanges()
{
    std::lock_guard<std::recursive_mutex> lk(d->dataLock);
    // Without a session the changes are left in their stores; the alert store's sendChanges would
    // empty its list even with nothing to send to.
    if (!d->session)
        return;
    d->alerts.sendChanges(d->session);
    d->alertSettings.sendChanges(d->session);
    d->serviceSettings.sendChanges();
    d->firewall.sendChanges(d->session);
}

void CDataProxy::setIncognito(bool on)
{
    const std::int64_t now = nowSeconds();
    std::lock_guard<std::recursive_mutex> lk(d->dataLock);
    // Switching on takes effect here at once, even without a session. Switching off changes
    // nothing locally: the interval and its data go when a modifier with a stop time reaches
    // applyModifier.
    if (on) {
        pd::traffic_modifier_t m;
        m.set_start(u32(now));
        m.set_type(pd::traffic_modifier_t::incognito_k);
        applyModifier(m);
    }
    if (!d->session)
        return;
    pp::traffic_modifiers_update_request_t req;
    auto* m = req.mutable_modifier();
    m->set_type(pd::traffic_modifier_t::incognito_k);
    if (on)
        m->set_start(1);
    else
        m->set_stop(1);
    d->session->send(req, pt::traffic_modifiers_update_request_k);
}

// The bits of kinds select the parts: 0x1, 0x2 and 0x4 the 1, 30 and 600 second series, 0x8 the
// alerts, 0x10 and 0x20 the idle and incognito intervals. historyLock is released before the later
// parts, so a reader in between can find the series cleared and the alerts not yet.
void CDataProxy::clearData(std::int64_t from, std::int64_t to, std::uint32_t kinds)
{
    std::lock_guard<std::recursive_mutex> lk(d->dataLock);
    {
        std::unique_lock hl(d->historyLock);
        if (kinds & 0x1)
            d->history1s.clearRange(from, to);
        if (kinds & 0x2)
            d->history30s.clearRange(from, to);
        if (kinds & 0x4)
            d->history600s.clearRange(from, to);
    }
    if (kinds & 0x8)
        d->alerts.eraseBetween(from, to);
    {
        std::lock_guard<std::recursive_mutex> ml(d->modifiersLock);
        // Goes by the end of an interval alone: for 0 to 1000, {100, 200} is erased while {900,
        // 1100} stays whole. The second search starts at first, so a reversed range erases
        // nothing.
        const auto cut = [from, to](std::deque<TrafficInterval>& list) {
            const auto byEnd = [](const TrafficInterval& i, std::int64_t v) { return i.end < v; };
            auto first = std::lower_bound(list.begin(), list.end(), from, byEnd);
            auto last = std::lower_bound(first, list.end(), to, byEnd);
            list.erase(first, last);
        };
        if (kinds & 0x10)
            cut(d->idleIntervals);
        if (kinds & 0x20)
            cut(d->incognitoIntervals);
    }
    // This bit and the two below empty a whole store; from and to play no part.
    if (kinds & 0x100)
        d->firewall.clear();
    if (kinds & 0x1000)
        d->hostnames.clear();
    if (kinds & 0x2000)
        d->apps.clear();
}

void CDataProxy::clearServerData(std::int64_t before)
{
    std::lock_guard<std::recursive_mutex> lk(d->dataLock);
    if (!d->session)
        return;
    pp::clear_data_request_t req;
    req.set_request_id(0);
    req.set_clear_before(u32(before));
    d->session->send(req, pt::clear_data_request_k);
    // The local data goes at once, without waiting for the service. For openIntervalEnd it stays
    // until a clear_data_update arrives and clearedData removes it.
    if (before != openIntervalEnd)
        clearData(0, before, 0x3F);
}

void CDataProxy::removeOutdatedData()
{
    const std::int64_t now = nowSeconds();
    // 0x3E is 0x3F without 0x1, so the 1-second series is left to the second call with its shorter
    // limit.
    clearData(0, now - days32, 0x3E);
    // The 1-second series holds one day only.
    clearData(0, now - oneDay, 0x1);
}

std::size_t CDataProxy::slotCount(std::uint32_t resolution) const
{
    std::shared_lock hl(d->historyLock);
    // A resolution that has no series gives a null pointer and so a count of 0.
    const auto* s = d->series(resolution);
    return s != nullptr ? s->timeSlots().size() : 0;
}

std::size_t CDataProxy::entryCount(std::uint32_t resolution) const
{
    std::shared_lock hl(d->historyLock);
    const auto* s = d->series(resolution);
    return s != nullptr ? s->entryCount() : 0;
}

// f runs under the shared lock, so the history cannot change while it reads. It must not call
// methods that take dataLock or historyLock: a writer may hold dataLock while it waits for this
// very lock, and both threads would then stand still.
void CDataProxy::whileReadingHistory(const std::function<void()>& f) const
{
    std::shared_lock hl(d->historyLock);
    f();
}

// The copy can be read after the lock is gone, at the price of copying the whole series;
// whileReadingHistory avoids that for a short pass.
std::deque<TrafficSlot> CDataProxy::slotsCopy(std::uint32_t resolution) const
{
    std::shared_lock hl(d->historyLock);
    const auto* s = d->series(resolution);
    return s != nullptr ? std::deque<TrafficSlot>(s->timeSlots().begin(), s->timeSlots().end())
                        : std::deque<TrafficSlot>();
}
