#pragma once
// The store of everything one control service sends, read by every view.
// Plain class: no signal, no timer; views pull.
//
// Threads. The session library's event thread writes: onSessionStarted and
// onMessage fill every store. The GUI thread writes too: onSessionClosed,
// commitChanges, setIncognito, clearServerData, removeOutdatedData and the
// views' pending changes in the stores. Views read from the GUI thread and
// from their worker tasks, through the queries below and the store accessors.
//
// Locks (in Private), and what each guards:
// - dataLock (recursive): serialises every change from the session side and
//   from the shell: session start and end, dispatch, commit, clearing, the
//   incognito request; also guards `session` and `serviceState`. Queries do
//   not take it.
// - historyLock (shared by readers): the three traffic series. Taken
//   exclusively inside dataLock by the dispatch (one message per hold) and the
//   clearing, shared and alone by every traffic query.
// - modifiersLock (recursive): the idle and incognito interval lists. Taken
//   inside dataLock by the dispatch and the clearing, alone by the interval
//   queries.
// - each store's own lock: that store's records; taken last, inside whichever
//   of the above the caller holds (a traffic query reads applications and host
//   names under historyLock). No store takes another store's lock while it
//   holds its own, nor calls back into the proxy: an alert is built, with its
//   queries, before the alerts store locks.
// Order, where several are held: dataLock, historyLock, modifiersLock, a
// store's lock. clearAll holds historyLock and modifiersLock together, in that
// order; clearData lets go of historyLock before it takes modifiersLock, and
// a closed incognito period is cleared before modifiersLock is taken.
// The stores are only named here: a user includes the header of each store it reads.
#include "traffic_history.h"
#include "traffic_queries.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

class AppDescriptor;
class CAlertSettingsData;
class CAlertsData;
class CAppsData;
class CFirewallData;
class CFlowsData;
class CHostnamesData;
class CNetwork;
class CServiceSettingsData;
class CTrafficTypesData;
class IMessageSink;
using MessageSinkPtr = std::shared_ptr<IMessageSink>;

namespace google::protobuf {
class MessageLite;
}  // namespace google::protobuf

namespace zorvane::libpkt::data {
class ctrl_service_state_t;
class traffic_modifier_t;
}  // namespace zorvane::libpkt::data

class CDataProxy {
public:
    static constexpr std::int64_t openIntervalEnd = 0x7FFFFFFFFE1ECC7FLL;

    CDataProxy();
    ~CDataProxy();
    CDataProxy(const CDataProxy&) = delete;
    CDataProxy& operator=(const CDataProxy&) = delete;

    // From the server connection.
    void onSessionStarted(const MessageSinkPtr& session);
    // Only messages of the current session are dispatched, each by its packet
    // type through one table of typed handlers; a type not in it is ignored.
    void onMessage(const MessageSinkPtr& session, const google::protobuf::MessageLite& msg, std::uint32_t type);
    void onSessionClosed();
    // Decodes a payload of the type as a peer's bytes and dispatches it; false
    // (and nothing changed) for a type the program does not take or bytes that do not parse.
    bool onPacket(const MessageSinkPtr& session, std::uint32_t type, const std::string& payload);

    // From views and the shell.
    void commitChanges();
    void setIncognito(bool on);
    void clearServerData(std::int64_t before);
    void removeOutdatedData();
    void clearData(std::int64_t from, std::int64_t to, std::uint32_t kinds);
    zorvane::libpkt::data::ctrl_service_state_t serviceState() const;
    bool hasSession() const;

    CAppsData* apps();
    CAlertsData* alerts();
    CAlertSettingsData* alertSettings();
    CServiceSettingsData* serviceSettings();
    CFlowsData* flows();
    CFirewallData* firewall();
    CNetwork* network();
    CTrafficTypesData* trafficTypes();
    CHostnamesData* hostnames();
    bool findApp(std::int32_t id, AppDescriptor& out) const;
    bool trafficType(std::uint32_t id, QString& name) const;

    // Reads a packed block into the series at `time`; a truncated block adds nothing.
    bool addTrafficBlock(CTrafficHistory& series, std::int64_t time, const std::string& block, bool wideCounters);

    // Traffic queries.
    void graphDataFiltered(int kind, std::int64_t from, std::int64_t to, std::int64_t step,
                           std::deque<GraphPoint>& first, std::deque<GraphPoint>& second, std::int32_t appId,
                           std::int32_t typeId) const;
    void graphDataForKey(int kind, std::int64_t from, std::int64_t to, std::int64_t step, std::deque<GraphPoint>& first,
                         std::deque<GraphPoint>& second, std::int32_t appId) const;
    void graphDataForKey2(int kind, std::int64_t from, std::int64_t to, std::int64_t step,
                          std::deque<GraphPoint>& first, std::deque<GraphPoint>& second, std::int32_t typeId) const;
    void graphData(int kind, std::int64_t from, std::int64_t to, std::int64_t step, std::deque<GraphPoint>& first,
                   std::deque<GraphPoint>& second) const;
    void trafficTotalsFiltered(std::int64_t from, std::int64_t to, TrafficTotals& out,
                               const CTrafficHistory::Filter& filter) const;
    // {second counter per second, first counter per second} over the last n seconds.
    std::pair<std::uint64_t, std::uint64_t> averageRate(std::int64_t n) const;
    void appsInRange(std::int64_t from, std::int64_t to, AppsStatistics& out, const CTrafficHistory::Filter& filter,
                     int sortCode, bool hiddenFirst) const;
    void queryAppsStatistics(std::int64_t from, std::int64_t to, AppHostsStatistics& out, bool useHostNames,
                             const CTrafficHistory::Filter& filter, int sortCode, bool hidden) const;
    void appsStatistics(std::int64_t from, std::int64_t to, AppHostsStatistics& out, bool useHostNames,
                        std::int32_t appId, std::int32_t typeId, bool visibleOnly, int sortCode, bool hidden) const;
    void queryHostsStatistics(std::int64_t from, std::int64_t to, HostAppsStatistics& out, bool useHostNames,
                              const CTrafficHistory::Filter& filter, int sortCode) const;
    void hostsStatistics(std::int64_t from, std::int64_t to, HostAppsStatistics& out, bool useHostNames,
                         std::int32_t appId, std::int32_t typeId, bool visibleOnly, int sortCode) const;
    void queryTrafficStatistics(std::int64_t from, std::int64_t to, TypeAppsStatistics& out,
                                const CTrafficHistory::Filter& filter, int sortCode) const;
    void queryProtosStatistics(std::int64_t from, std::int64_t to, AppsStatistics& out,
                               const CTrafficHistory::Filter& filter, int sortCode) const;
    bool hasTrafficData() const;
    bool isIncognito() const;
    void intervalsInRange(std::int64_t from, std::int64_t to, std::deque<TrafficInterval>& out) const;
    void incognitoIntervalsInRange(std::int64_t from, std::int64_t to, std::deque<TrafficInterval>& out) const;

    // For tests and the benchmark: slots and entries of a series (1, 30, 600); a copy's keys stay the series'.
    std::size_t slotCount(std::uint32_t resolution) const;
    std::size_t entryCount(std::uint32_t resolution) const;
    std::deque<TrafficSlot> slotsCopy(std::uint32_t resolution) const;
    // For tests: runs `f` holding the history's read lock, as a long query does.
    void whileReadingHistory(const std::function<void()>& f) const;

    // Whether onMessage has a handler for the packet type.
    static bool takesPacket(std::uint32_t type);

    struct Private;
    struct Dispatch;

private:
    void clearAll();
    void applyModifier(const zorvane::libpkt::data::traffic_modifier_t& m);
    template <typename Visit>
    void visitSplit(std::int64_t from, std::int64_t to, Visit visit) const;

    std::unique_ptr<Private> d;
};
