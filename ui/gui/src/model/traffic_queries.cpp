// The traffic queries of CDataProxy: graph points, totals and statistics over
// the three series, each run whole under the history lock.
#include "data_proxy_p.h"

#include <libcore/time/clock.h>

#include <algorithm>
#include <map>
#include <unordered_map>

namespace {
std::int64_t nowSeconds() { return zorvane::libcore::clock::wall_seconds(); }

// Smallest multiple of m not below v, for negative values too, where % gives a negative remainder:
// with m = 30, 65 becomes 90 and -65 becomes -60. m must be positive.
std::int64_t roundUp(std::int64_t v, std::int64_t m)
{
    const std::int64_t r = v % m;
    return r == 0 ? v : v + (r > 0 ? m - r : -r);
}

// Largest multiple of m not above v: with m = 30, 65 becomes 60 and -65 becomes -90. Plain
// division would round the negative value toward zero.
std::int64_t roundDown(std::int64_t v, std::int64_t m)
{
    const std::int64_t r = v % m;
    return r == 0 ? v : v - (r > 0 ? r : m + r);
}

// Orders rows by one counter or by their sum, largest first unless the ascending bit is set. Rows
// with equal values may end up in any order, as std::sort is not stable. An unknown code leaves
// the rows as they were filled, which in the callers here is the order of the map key.
template <typename Row>
void sortRows(std::deque<Row>& rows, int code)
{
    const auto sum = [](const Row& r) { return r.firstBytes + r.secondBytes; };
    switch (code) {
    case SortCode::byFirst:
        std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.firstBytes > b.firstBytes; });
        break;
    case SortCode::bySecond:
        std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.secondBytes > b.secondBytes; });
        break;
    case SortCode::bySum:
        std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) { return sum(a) > sum(b); });
        break;
    case SortCode::ascending | SortCode::byFirst:
        std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.firstBytes < b.firstBytes; });
        break;
    case SortCode::ascending | SortCode::bySecond:
        std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.secondBytes < b.secondBytes; });
        break;
    case SortCode::ascending | SortCode::bySum:
        std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) { return sum(a) < sum(b); });
        break;
    default:
        break;
    }
}

template <typename Row>
void hiddenFirst(std::deque<Row>& rows, const CAppsData& apps)
{
    // The partition is stable, so both groups keep the order sortRows gave them. It therefore has
    // to run after the sort; the other way round the groups would be mixed again.
    std::stable_partition(rows.begin(), rows.end(),
                          [&](const Row& r) { return apps.isHidden(static_cast<std::int32_t>(r.id)); });
}

struct Sums {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::uint64_t visibleFirst = 0;
    std::uint64_t visibleSecond = 0;
};

// The history's filter with each application's hidden flag looked up once per query: the
// store's lock is taken per application, not per record.
class CachedFilter {
public:
    // Holds references only, so the filter and the application store must outlive it. Each query
    // builds its own, which means a changed hidden flag is picked up by the next query but not
    // halfway through one.
    CachedFilter(const CAppsData& apps, const CTrafficHistory::Filter& f) : apps_(apps), f_(f) {}
    bool isHidden(std::uint32_t id)
    {
        auto it = hidden_.find(id);
        if (it == hidden_.end())
            it = hidden_.emplace(id, apps_.isHidden(static_cast<std::int32_t>(id))).first;
        return it->second;
    }
    // Makes the same decision as CTrafficHistory::matches, differing only in where the hidden flag
    // comes from. A change to the filter rules has to be made in both, or the graph and the
    // statistics would count different traffic.
    bool matches(const th_buffer::CConnectionData& c)
    {
        if ((f_.flags & 0x4) && isHidden(c.appId))
            return false;
        if (f_.appId != -1 && static_cast<std::uint32_t>(f_.appId) != c.appId)
            return false;
        if (f_.typeId != -1 && static_cast<std::uint32_t>(f_.typeId) != (c.typeFlags & 0xFFFu))
            return false;
        const bool local = (c.typeFlags & 0x1000u) != 0;
        return (f_.flags & 3) == 3 || ((f_.flags & 1) && local) || ((f_.flags & 2) && !local);
    }

private:
    const CAppsData& apps_;
    const CTrafficHistory::Filter& f_;
    std::unordered_map<std::uint32_t, bool> hidden_;
};

// One application talking to one address: the records of a query are summed per pair first,
// and the host's name is looked up once per pair afterwards.
struct PairKey {
    // Also used with app set to 0 as a key for the address alone, see queryHostsStatistics.
    std::uint32_t app = 0;
    IpAdress host;
    bool operator==(const PairKey& o) const { return app == o.app && host == o.host; }
};

struct PairHash {
    std::size_t operator()(const PairKey& k) const
    {
        std::uint64_t h = 1469598103934665603ull ^ k.app;
        h = (h ^ std::uint64_t(k.host.family())) * 1099511628211ull;
        for (std::uint8_t b : k.host.bytes())
            h = (h ^ b) * 1099511628211ull;
        return std::size_t(h);
    }
};

struct PairSums {
    Sums sums;
    std::uint64_t lastSeen = 0;  // the walk's order, so that a name shared by several addresses keeps the last
};

using PairMap = std::unordered_map<PairKey, PairSums, PairHash>;
}  // namespace

// Visits the matching entries of every slot of the range, split over the series:
// [from, A) and [D, to) at 1 s, [A, B) and [C, D) at 30 s, [B, C) at 600 s.
template <typename Visit>
void CDataProxy::visitSplit(std::int64_t from, std::int64_t to, Visit visit) const
{
    // The outer edges are rounded inward, so coarse slots are read only where they lie wholly
    // inside the range. For from = 65 and to = 2000 this gives A = 90, B = 600, C = 1800 and D =
    // 1980: 1 s slots for 65 to 90 and 1980 to 2000, 30 s slots for 90 to 600 and 1800 to 1980,
    // 600 s slots between.
    std::int64_t A = roundUp(from, 30);
    std::int64_t B = roundUp(A, 600);
    std::int64_t D = roundDown(to, 30);
    std::int64_t C = roundDown(D, 600);
    // No 600 s boundary pair fits. For 65 to 500, A = 90 and D = 480, so the 30 s series covers 90
    // to 480 in one piece. For 65 to 80, A = 90 lies beyond D = 60, so every boundary moves to the
    // end and the 1 s series covers it all.
    if (B > C) {
        if (A > D)
            A = B = C = D = to;
        else
            B = C = D;
    }
    // Reads one half-open piece of a series. A slot that starts on a boundary belongs to the later
    // piece only, so no traffic is counted twice. The history lock must already be held by the
    // caller, since this walks the slots directly.
    const auto part = [&](const CTrafficHistory& s, std::int64_t f, std::int64_t t) {
        if (f >= t)
            return;
        for (auto it = s.lowerBound(f); it != s.timeSlots().end() && it->time < t; ++it)
            for (const auto& e : it->entries)
                visit(s, e);
    };
    part(d->history1s, from, A);
    part(d->history30s, A, B);
    part(d->history600s, B, C);
    part(d->history30s, C, D);
    part(d->history1s, D, to);
}

void CDataProxy::graphDataFiltered(int kind, std::int64_t from, std::int64_t to, std::int64_t step,
                                   std::deque<GraphPoint>& first, std::deque<GraphPoint>& second, std::int32_t appId,
                                   std::int32_t typeId) const
{
    first.clear();
    second.clear();
    // Hidden applications are dropped only when the graph covers all of them; asking for one
    // application by id shows it even if it is hidden.
    const CTrafficHistory::Filter filter{appId, typeId, appId == -1 ? 7u : 3u};
    // A range starting within the last 86400 seconds is read from the 1 s series, an older one
    // from the 30 s series. The start alone decides, so a long range is read from a single series
    // throughout.
    const CTrafficHistory& s = from > nowSeconds() - 86400 ? d->history1s : d->history30s;
    const std::int64_t r = s.resolution();
    // A step shorter than a slot would leave points with no slot to read, so it is raised to the
    // series' resolution. This also keeps the divisions by step below away from zero.
    if (step < r)
        step = r;
    // Steps are aligned to the start of a UTC day, not to zero. With a step of 300, a start of
    // 100007 is 13607 seconds into its day, 107 past a step, and moves back to 99900; an end at
    // the same time moves up to 100200.
    const auto rem = [step](std::int64_t t) { return (t % 86400) % step; };
    if (rem(from) != 0)
        from -= rem(from);
    if (rem(to) != 0)
        to += step - rem(to);
    // One more step on each side, so the points reach past the aligned range at both ends.
    from -= step;
    to += step;
    // Any other kind returns here with both outputs already empty.
    if (kind != 0 && kind != 1)
        return;

    std::shared_lock hl(d->historyLock);
    auto it = s.lowerBound(from);
    // The iterator only moves forward and is shared by all steps, so the slots are walked once
    // however many points there are. A step without slots still yields a point, with value zero.
    for (std::int64_t t = from; t < to; t += step) {
        while (it != s.timeSlots().end() && it->time < t)
            ++it;
        std::uint64_t s1 = 0, s2 = 0;
        for (; it != s.timeSlots().end() && it->time < t + step; ++it) {
            std::uint64_t f = 0, g = 0;
            for (const auto& e : it->entries)
                if (s.matches(e, filter)) {
                    f += e.firstBytes;
                    g += e.secondBytes;
                }
            // Kind 0 adds up the slots of a step; kind 1 keeps the largest slot, taken for each
            // counter separately, so the two values can come from different slots.
            if (kind == 0) {
                s1 += f;
                s2 += g;
            } else {
                s1 = std::max(s1, f);
                s2 = std::max(s2, g);
            }
        }
        std::uint64_t v1 = s1, v2 = s2;
        if (kind == 0) {
            const auto ustep = static_cast<std::uint64_t>(step);
            v1 = s1 / ustep;
            v2 = s2 / ustep;
            // Integer division would show a little traffic as none: 50 bytes over a step of 300
            // gives 0, so it is raised to 1. Zero is left for steps without any bytes.
            if (s1 != 0 && v1 == 0)
                v1 = 1;
            if (s2 != 0 && v2 == 0)
                v2 = 1;
        }
        // Number of slots a point spans: a step of 300 on the 30 s series gives 10.
        const auto per = static_cast<std::int32_t>(step / r);
        first.push_back({per, v1, t});
        second.push_back({per, v2, t});
    }
}

void CDataProxy::graphDataForKey(int kind, std::int64_t from, std::int64_t to, std::int64_t step,
                                 std::deque<GraphPoint>& first, std::deque<GraphPoint>& second,
                                 std::int32_t appId) const
{
    graphDataFiltered(kind, from, to, step, first, second, appId, -1);
}

void CDataProxy::graphDataForKey2(int kind, std::int64_t from, std::int64_t to, std::int64_t step,
                                  std::deque<GraphPoint>& first, std::deque<GraphPoint>& second,
                                  std::int32_t typeId) const
{
    graphDataFiltered(kind, from, to, step, first, second, -1, typeId);
}

void CDataProxy::graphData(int kind, std::int64_t from, std::int64_t to, std::int64_t step,
                           std::deque<GraphPoint>& first, std::deque<GraphPoint>& second) const
{
    graphDataFiltered(kind, from, to, step, first, second, -1, -1);
}

void CDataProxy::trafficTotalsFiltered(std::int64_t from, std::int64_t to, TrafficTotals& out,
                                       const CTrafficHistory::Filter& filter) const
{
    out.clear();
    CachedFilter match(d->apps, filter);
    std::shared_lock hl(d->historyLock);
    visitSplit(from, to, [&](const CTrafficHistory&, const TrafficEntry& e) {
        if (!match.matches(*e.connection))
            return;
        out.firstBytes += e.firstBytes;
        out.secondBytes += e.secondBytes;
        // Local traffic is counted here in addition to the totals above, so the local sums are a
        // part of them and must not be added to them.
        if (e.connection->typeFlags & 0x1000u) {
            out.localFirstBytes += e.firstBytes;
            out.localSecondBytes += e.secondBytes;
        }
    });
}

std::pair<std::uint64_t, std::uint64_t> CDataProxy::averageRate(std::int64_t n) const
{
    // Keeps zero and negative spans away from the division below.
    if (n <= 0)
        return {0, 0};
    const std::int64_t now = nowSeconds();
    const CTrafficHistory::Filter filter{-1, -1, 3};
    std::uint64_t first = 0, second = 0;
    std::shared_lock hl(d->historyLock);
    const auto& s = d->history1s;
    // The current second is still filling and is left out: the window runs from now - n up to, but
    // not including, now.
    for (auto it = s.lowerBound(now - n); it != s.timeSlots().end() && it->time < now; ++it)
        for (const auto& e : it->entries)
            if (s.matches(e, filter)) {
                first += e.firstBytes;
                second += e.secondBytes;
            }
    const auto un = static_cast<std::uint64_t>(n);
    // The pair is returned in reverse, second counter first. Division rounds down: 90 bytes over
    // 60 seconds gives 1, and 50 gives 0, without the raise to 1 that the graph applies.
    return {second / un, first / un};
}

void CDataProxy::appsInRange(std::int64_t from, std::int64_t to, AppsStatistics& out,
                             const CTrafficHistory::Filter& filter, int sortCode, bool hidden) const
{
    out.clear();
    std::map<std::uint32_t, Sums> acc;
    {
        // Reads a single series for the whole range instead of splitting it as visitSplit does, so
        // with the 30 s series only slots that start inside the range count.
        const CTrafficHistory& s = from > nowSeconds() - 86400 ? d->history1s : d->history30s;
        std::shared_lock hl(d->historyLock);
        for (auto it = s.lowerBound(from); it != s.timeSlots().end() && it->time < to; ++it)
            for (const auto& e : it->entries) {
                if (!s.matches(e, filter))
                    continue;
                auto& a = acc[e.connection->appId];
                a.first += e.firstBytes;
                a.second += e.secondBytes;
                // The visible counters repeat the bytes of applications that are not hidden, so a
                // hidden application's row has its full counters but zero visible ones.
                if (!d->apps.isHidden(static_cast<std::int32_t>(e.connection->appId))) {
                    a.visibleFirst += e.firstBytes;
                    a.visibleSecond += e.secondBytes;
                }
            }
    }
    // Rows are made only after the lock is released; the accumulator holds copies and no pointer
    // into the series.
    for (const auto& [id, a] : acc) {
        out.rows.push_back({a.first, a.second, a.visibleFirst, a.visibleSecond, id});
        out.sums[0] += a.first;
        out.sums[1] += a.second;
        out.sums[2] += a.visibleFirst;
        out.sums[3] += a.visibleSecond;
    }
    sortRows(out.rows, sortCode);
    if (hidden)
        hiddenFirst(out.rows, d->apps);
}

namespace {
struct HostKeyInfo {
    std::string text;
    std::string region;
};

// An unknown address and an entry with an empty name both fall back to the address as text, with
// no region.
HostKeyInfo hostText(const CHostnamesData& names, const IpAdress& addr, bool useNames)
{
    if (useNames)
        if (auto n = names.hostname(addr); n && !n->name.empty())
            return {n->name, n->region};
    return {addr.toStdString(), {}};
}
}  // namespace

void CDataProxy::queryAppsStatistics(std::int64_t from, std::int64_t to, AppHostsStatistics& out, bool useNames,
                                     const CTrafficHistory::Filter& filter, int sortCode, bool hidden) const
{
    out.clear();
    struct HostAcc {
        Sums sums;
        std::string region;
        IpAdress address;
        std::uint64_t lastSeen = 0;
    };
    // Hosts are keyed by their text, so several addresses with the same name become one row.
    std::map<std::uint32_t, std::map<std::string, HostAcc>> acc;
    CachedFilter match(d->apps, filter);
    {
        PairMap pairs;
        std::uint64_t seen = 0;
        std::shared_lock hl(d->historyLock);
        visitSplit(from, to, [&](const CTrafficHistory&, const TrafficEntry& e) {
            const auto& c = *e.connection;
            if (!match.matches(c))
                return;
            auto& p = pairs[PairKey{c.appId, c.host}];
            p.sums.first += e.firstBytes;
            p.sums.second += e.secondBytes;
            // Starts at 1, so any pair that was met beats the zero a fresh HostAcc begins with.
            p.lastSeen = ++seen;
        });
        // Still under the history lock. The pairs come out of an unordered map in no useful order,
        // which is why the walk order was recorded in lastSeen.
        for (const auto& [key, p] : pairs) {
            const auto name = hostText(d->hostnames, key.host, useNames);
            auto& h = acc[key.app][name.text];
            h.sums.first += p.sums.first;
            h.sums.second += p.sums.second;
            // Holds both counters together, unlike in appsInRange: a pair with 100 and 20 bytes
            // adds 120 here, and visibleSecond stays unused.
            if (!match.isHidden(key.app))
                h.sums.visibleFirst += p.sums.first + p.sums.second;
            // When addresses share a name, the sums add up, but region and address come from the
            // one met last in the walk.
            if (p.lastSeen > h.lastSeen) {
                h.lastSeen = p.lastSeen;
                h.region = name.region;
                h.address = key.host;
            }
        }
    }
    for (const auto& [id, hosts] : acc) {
        AppHostsRow row;
        row.id = id;
        for (const auto& [text, h] : hosts) {
            row.firstBytes += h.sums.first;
            row.secondBytes += h.sums.second;
            row.hosts.push_back({h.sums.first, h.sums.second, h.sums.visibleFirst, 0, text, h.region, h.address});
        }
        // With `hidden` set, a hidden application keeps its row but its bytes stay out of the
        // overall sums.
        if (!(hidden && match.isHidden(id))) {
            out.sums[0] += row.firstBytes;
            out.sums[1] += row.secondBytes;
        }
        out.rows.push_back(std::move(row));
    }
    sortRows(out.rows, sortCode);
    if (hidden)
        hiddenFirst(out.rows, d->apps);
}

void CDataProxy::appsStatistics(std::int64_t from, std::int64_t to, AppHostsStatistics& out, bool useNames,
                                std::int32_t appId, std::int32_t typeId, bool visibleOnly, int sortCode,
                                bool hidden) const
{
    // As in the graph, naming one application overrides visibleOnly, so a hidden one can still be
    // inspected.
    const CTrafficHistory::Filter filter{appId, typeId, visibleOnly && appId == -1 ? 7u : 3u};
    queryAppsStatistics(from, to, out, useNames, filter, sortCode, hidden);
}

void CDataProxy::queryHostsStatistics(std::int64_t from, std::int64_t to, HostAppsStatistics& out, bool useNames,
                                      const CTrafficHistory::Filter& filter, int sortCode) const
{
    out.clear();
    struct HostAcc {
        std::string region;
        IpAdress address;
        std::uint64_t lastSeen = 0;
        std::map<std::uint32_t, Sums> apps;
    };
    std::map<std::string, HostAcc> acc;
    CachedFilter match(d->apps, filter);
    {
        PairMap pairs;
        std::uint64_t seen = 0;
        std::shared_lock hl(d->historyLock);
        visitSplit(from, to, [&](const CTrafficHistory&, const TrafficEntry& e) {
            const auto& c = *e.connection;
            if (!match.matches(c))
                return;
            auto& p = pairs[PairKey{c.appId, c.host}];
            p.sums.first += e.firstBytes;
            p.sums.second += e.secondBytes;
            p.lastSeen = ++seen;
        });
        // One look-up per address, whatever number of applications talked to it.
        std::unordered_map<PairKey, HostKeyInfo, PairHash> names;
        for (const auto& [key, p] : pairs) {
            // The application is fixed at 0 so that all pairs with this address share one entry.
            const PairKey hostOnly{0, key.host};
            auto n = names.find(hostOnly);
            if (n == names.end())
                n = names.emplace(hostOnly, hostText(d->hostnames, key.host, useNames)).first;
            auto& h = acc[n->second.text];
            if (p.lastSeen > h.lastSeen) {
                h.lastSeen = p.lastSeen;
                h.region = n->second.region;
                h.address = key.host;
            }
            // Two addresses with one name, used by the same application, meet here and are added
            // together instead of replacing each other.
            auto& a = h.apps[key.app];
            a.first += p.sums.first;
            a.second += p.sums.second;
        }
    }
    for (auto& [text, h] : acc) {
        HostAppsRow row;
        row.host = text;
        row.region = h.region;
        row.address = h.address;
        for (const auto& [id, a] : h.apps) {
            row.firstBytes += a.first;
            row.secondBytes += a.second;
            // The two visible counters are not worked out for this query and stay zero.
            row.apps.push_back({a.first, a.second, 0, 0, id});
        }
        out.sums[0] += row.firstBytes;
        out.sums[1] += row.secondBytes;
        out.rows.push_back(std::move(row));
    }
    sortRows(out.rows, sortCode);
}

void CDataProxy::hostsStatistics(std::int64_t from, std::int64_t to, HostAppsStatistics& out, bool useNames,
                                 std::int32_t appId, std::int32_t typeId, bool visibleOnly, int sortCode) const
{
    const CTrafficHistory::Filter filter{appId, typeId, visibleOnly && appId == -1 ? 7u : 3u};
    queryHostsStatistics(from, to, out, useNames, filter, sortCode);
}

void CDataProxy::queryTrafficStatistics(std::int64_t from, std::int64_t to, TypeAppsStatistics& out,
                                        const CTrafficHistory::Filter& filter, int sortCode) const
{
    out.clear();
    std::map<std::uint32_t, std::map<std::uint32_t, Sums>> acc;
    CachedFilter match(d->apps, filter);
    {
        std::shared_lock hl(d->historyLock);
        visitSplit(from, to, [&](const CTrafficHistory&, const TrafficEntry& e) {
            if (!match.matches(*e.connection))
                return;
            // The mask drops the local bit, so flags 0x1003 and 0x0003 both count under type 3;
            // local and other traffic can be told apart only through the filter.
            auto& a = acc[e.connection->typeFlags & 0xFFFu][e.connection->appId];
            a.first += e.firstBytes;
            a.second += e.secondBytes;
        });
    }
    for (const auto& [type, apps] : acc) {
        TypeAppsRow row;
        row.id = type;
        for (const auto& [id, a] : apps) {
            row.firstBytes += a.first;
            row.secondBytes += a.second;
            row.apps.push_back({a.first, a.second, 0, 0, id});
        }
        out.sums[0] += row.firstBytes;
        out.sums[1] += row.secondBytes;
        out.rows.push_back(std::move(row));
    }
    sortRows(out.rows, sortCode);
}

// The same grouping by type as queryTrafficStatistics but without the applications below it, so
// each row's id is a type, not an application.
void CDataProxy::queryProtosStatistics(std::int64_t from, std::int64_t to, AppsStatistics& out,
                                       const CTrafficHistory::Filter& filter, int sortCode) const
{
    out.clear();
    std::map<std::uint32_t, Sums> acc;
    CachedFilter match(d->apps, filter);
    {
        std::shared_lock hl(d->historyLock);
        visitSplit(from, to, [&](const CTrafficHistory&, const TrafficEntry& e) {
            if (!match.matches(*e.connection))
                return;
            auto& a = acc[e.connection->typeFlags & 0xFFFu];
            a.first += e.firstBytes;
            a.second += e.secondBytes;
        });
    }
    for (const auto& [type, a] : acc) {
        out.rows.push_back({a.first, a.second, 0, 0, type});
        out.sums[0] += a.first;
        out.sums[1] += a.second;
    }
    sortRows(out.rows, sortCode);
}

bool CDataProxy::hasTrafficData() const
{
    std::shared_lock hl(d->historyLock);
    // Looks at the 1 s series alone; data held only in the coarser series does not count.
    return !d->history1s.isEmpty();
}

bool CDataProxy::isIncognito() const
{
    std::lock_guard<std::recursive_mutex> ml(d->modifiersLock);
    if (d->incognitoIntervals.empty())
        return false;
    const std::int64_t now = nowSeconds();
    // Only the newest interval is examined, so it has to be the last in the list. The end is
    // exclusive: at now == end the answer is already false.
    const auto& last = d->incognitoIntervals.back();
    return last.start <= now && now < last.end;
}

namespace {
// Both searches need the list sorted with starts and ends rising together. Intervals that merely
// touch the range are included: from 20 to 50, the intervals 10-20, 30-40 and 50-60 are all
// returned.
void overlapping(const std::deque<TrafficInterval>& list, std::int64_t from, std::int64_t to,
                 std::deque<TrafficInterval>& out)
{
    out.clear();
    auto first = std::lower_bound(list.begin(), list.end(), from,
                                  [](const TrafficInterval& i, std::int64_t v) { return i.end < v; });
    // Searching from `first` keeps the pair in order, so the copy below is always a valid range,
    // possibly an empty one.
    auto last =
        std::upper_bound(first, list.end(), to, [](std::int64_t v, const TrafficInterval& i) { return v < i.start; });
    out.assign(first, last);
}
}  // namespace

void CDataProxy::intervalsInRange(std::int64_t from, std::int64_t to, std::deque<TrafficInterval>& out) const
{
    // The intervals are copied out under the lock, so the caller can read the result after it is
    // released.
    std::lock_guard<std::recursive_mutex> ml(d->modifiersLock);
    overlapping(d->idleIntervals, from, to, out);
}

void CDataProxy::incognitoIntervalsInRange(std::int64_t from, std::int64_t to, std::deque<TrafficInterval>& out) const
{
    std::lock_guard<std::recursive_mutex> ml(d->modifiersLock);
    overlapping(d->incognitoIntervals, from, to, out);
}
