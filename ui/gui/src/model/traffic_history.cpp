/*
 * Keeps one series of traffic counters as time slots, each a sorted array of entries whose keys
 * are shared across the series. readTrafficBlock decodes a packed block into flat records;
 * addSamples then finds or makes the slot for their time, and add merges each record into it with
 * a key from internKey. A key counts the entries that point at it, so a slot's entries must be
 * released before the slot is erased. Slots stay in time order and entries in connectionLess
 * order, and the binary searches rely on both.
 */
#include "traffic_history.h"

#include "apps_data.h"
#include "data_proxy.h"
#include "hostnames_data.h"

#include <algorithm>
#include <cstring>

namespace th_buffer {
// Compares the same four fields as connectionEqual. If one of them left a field out, add would
// merge entries that the key table keeps apart, or the reverse.
bool connectionLess(const CConnectionData& a, const CConnectionData& b)
{
    if (a.appId != b.appId)
        return a.appId < b.appId;
    if (a.host != b.host)
        return a.host < b.host;
    if (a.reserved16 != b.reserved16)
        return a.reserved16 < b.reserved16;
    return a.typeFlags < b.typeFlags;
}

bool connectionEqual(const CConnectionData& a, const CConnectionData& b)
{
    return a.appId == b.appId && a.typeFlags == b.typeFlags && a.reserved16 == b.reserved16 && a.host == b.host;
}

std::size_t ConnectionHash::operator()(const CConnectionData& c) const
{
    // Only the address bytes that equality reads.
    const auto& b = c.host.bytes();
    // An address of neither family adds no bytes to the hash; its family value is still mixed in
    // above.
    const std::size_t n = c.host.family() == IpAdress::IPv4 ? 4 : c.host.family() == IpAdress::IPv6 ? 16 : 0;
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (std::uint64_t(c.appId) << 32 | c.typeFlags);
    h = (h ^ (std::uint64_t(c.reserved16) << 8 | std::uint64_t(std::uint32_t(c.host.family())))) *
        0xFF51AFD7ED558CCDull;
    for (std::size_t i = 0; i < n; i += 4) {
        const std::uint64_t w = std::uint32_t(b[i]) | std::uint32_t(b[i + 1]) << 8 | std::uint32_t(b[i + 2]) << 16 |
                                std::uint32_t(b[i + 3]) << 24;
        h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
    }
    return static_cast<std::size_t>(h ^ (h >> 29));
}
}  // namespace th_buffer

namespace {
class Reader {
public:
    explicit Reader(const std::string& s) : cur(reinterpret_cast<const std::uint8_t*>(s.data())), end_(cur + s.size())
    {}
    template <typename V>
    bool read(V& v)
    {
        // Compares sizes before moving, so the cursor never passes the end. On failure both the
        // cursor and v keep their values.
        if (static_cast<std::size_t>(end_ - cur) < sizeof(V))
            return false;
        // Built low byte first whatever the machine's byte order: 01 02 00 00 gives 513.
        std::uint64_t x = 0;
        for (std::size_t i = 0; i < sizeof(V); ++i)
            x |= std::uint64_t(cur[i]) << (8 * i);
        cur += sizeof(V);
        v = static_cast<V>(x);
        return true;
    }
    bool bytes(std::uint8_t* dst, std::size_t n)
    {
        if (static_cast<std::size_t>(end_ - cur) < n)
            return false;
        std::copy(cur, cur + n, dst);
        cur += n;
        return true;
    }
    bool skip(std::size_t n)
    {
        if (static_cast<std::size_t>(end_ - cur) < n)
            return false;
        cur += n;
        return true;
    }
    std::size_t left() const { return static_cast<std::size_t>(end_ - cur); }

private:
    const std::uint8_t* cur;
    const std::uint8_t* end_;
};
}  // namespace

bool readTrafficBlock(const std::string& block, bool wideCounters, std::vector<TrafficBlockRecord>& out)
{
    out.clear();
    Reader r(block);
    // Two counters, two skipped bytes and the 32-bit type flags: 22 bytes with wide counters, 14
    // without.
    const std::size_t recordSize = (wideCounters ? 16 : 8) + 2 + 4;
    std::uint32_t apps = 0;
    if (!r.read(apps))
        return false;
    for (std::uint32_t a = 0; a < apps; ++a) {
        std::uint32_t appId = 0, hosts = 0;
        if (!r.read(appId) || !r.read(hosts))
            goto truncated;
        for (std::uint32_t h = 0; h < hosts; ++h) {
            std::uint8_t family = 0;
            if (!r.read(family))
                goto truncated;
            IpAdress host;
            bool known = true;
            if (family == 2) {
                std::uint32_t v4 = 0;
                if (!r.bytes(reinterpret_cast<std::uint8_t*>(&v4), 4))
                    goto truncated;
                host = IpAdress::fromIPv4(v4);
            } else if (family == 23) {
                std::uint8_t v6[16];
                if (!r.bytes(v6, 16))
                    goto truncated;
                host = IpAdress::fromIPv6(v6);
            } else {
                // No address bytes are consumed for another family; the record count is read right
                // after the family byte.
                known = false;
            }
            std::uint32_t records = 0;
            if (!r.read(records))
                goto truncated;
            // The count is checked against what is left before anything is reserved.
            if (r.left() / recordSize < records)
                goto truncated;
            // The reads in this loop need no checks, because the division above proved that all
            // the records fit: with 100 bytes left and 14-byte records, a count of 7 passes and 8
            // is refused.
            for (std::uint32_t i = 0; i < records; ++i) {
                TrafficBlockRecord rec;
                if (wideCounters) {
                    r.read(rec.first);
                    r.read(rec.second);
                } else {
                    std::uint32_t f = 0, s = 0;
                    r.read(f);
                    r.read(s);
                    rec.first = f;
                    rec.second = s;
                }
                r.skip(2);
                r.read(rec.typeFlags);
                // Dropped only after its bytes were consumed, so the cursor stays on a record
                // boundary.
                if (!known)
                    continue;
                rec.host = host;
                rec.appId = appId;
                out.push_back(rec);
            }
        }
    }
    // Leftover bytes fall through to the failure path, which also discards the records decoded so
    // far.
    if (r.left() == 0)
        return true;
truncated:
    out.clear();
    return false;
}

// The history names no hosts itself: the host list is the proxy's.
CTrafficHistory::CTrafficHistory(CDataProxy* owner, CHostnamesData* /*hostnames*/, std::uint32_t resolution)
    : owner_(owner), resolution_(resolution), slots_(SlotAllocator<TrafficSlot>(&arena_))
{}

TrafficSlot CTrafficHistory::newSlot(std::int64_t time)
{
    return TrafficSlot{time, TrafficSlot::Entries(SlotAllocator<TrafficEntry>(&arena_))};
}

TrafficSlot& CTrafficHistory::slotAt(std::int64_t time)
{
    if (slots_.empty() || slots_.back().time < time) {
        // The slot being filled changes: the old one holds what it will hold.
        if (!slots_.empty())
            slots_.back().entries.shrink_to_fit();
        slots_.push_back(newSlot(time));
        return slots_.back();
    }
    if (slots_.back().time == time)
        return slots_.back();
    // A time older than the newest slot is looked up and, if absent, inserted in its place.
    // Inserting in the middle of a deque invalidates references to its elements, so a slot
    // reference must not be kept across another call.
    auto it = std::lower_bound(slots_.begin(), slots_.end(), time,
                               [](const TrafficSlot& s, std::int64_t t) { return s.time < t; });
    if (it == slots_.end() || it->time != time)
        it = slots_.insert(it, newSlot(time));
    return *it;
}

void CTrafficHistory::add(TrafficSlot& slot, std::uint64_t first, std::uint64_t second,
                          const th_buffer::CConnectionData& key)
{
    auto& entries = slot.entries;
    // A block lists its records in key order, so most land at the end.
    auto it = entries.end();
    if (!entries.empty() && !th_buffer::connectionLess(*entries.back().connection, key))
        it = std::lower_bound(entries.begin(), entries.end(), key,
                              [](const TrafficEntry& e, const th_buffer::CConnectionData& k) {
                                  return th_buffer::connectionLess(*e.connection, k);
                              });
    // The search gave the first entry not less than the key, so if the key is not less either, the
    // two are equal. The counters are added up and the key's count stays as it is, since no new
    // entry points at it.
    if (it != entries.end() && !th_buffer::connectionLess(key, *it->connection)) {
        it->firstBytes += first;
        it->secondBytes += second;
        return;
    }
    auto* k = internKey(key);
    // Counts the entry inserted below; release takes this one back. A key fresh from internKey
    // stands at zero until here.
    ++k->second;
    entries.insert(it, TrafficEntry{&k->first, first, second});
}

// Mixes only part of the key, so different keys can share a place; internKey compares the whole
// key before it trusts the pointer. The mask works because recentKeys is a power of two: 1024
// gives indexes 0 to 1023.
std::size_t CTrafficHistory::recentIndex(const th_buffer::CConnectionData& key)
{
    std::uint32_t lead = 0, tail = 0;
    std::memcpy(&lead, key.host.bytes().data(), 4);
    std::memcpy(&tail, key.host.bytes().data() + 12, 4);
    const std::uint32_t h = key.appId * 0x9E3779B1u ^ (lead ^ tail) * 0x85EBCA6Bu ^ key.typeFlags * 0xC2B2AE35u;
    return (h ^ (h >> 15)) & (recentKeys - 1);
}

CTrafficHistory::Keys::value_type* CTrafficHistory::internKey(const th_buffer::CConnectionData& key)
{
    if (recent_.empty())
        recent_.assign(recentKeys, nullptr);
    auto*& held = recent_[recentIndex(key)];
    // On a miss the table finds or creates the key, and the result replaces whatever the place
    // held. try_emplace leaves an existing key's count alone.
    if (held == nullptr || !th_buffer::connectionEqual(held->first, key))
        held = &*keys_.try_emplace(key, 0).first;
    return held;
}

void CTrafficHistory::addSample(std::int64_t time, std::uint64_t first, std::uint64_t second,
                                const th_buffer::CConnectionData& connection)
{
    TrafficSlot& slot = slotAt(time);
    add(slot, first, second, connection);
    // slotAt trims a slot when a newer one follows it, so a slot that is already behind the newest
    // has to be trimmed here.
    if (&slot != &slots_.back())
        slot.entries.shrink_to_fit();
}

void CTrafficHistory::addSamples(std::int64_t time, const std::vector<TrafficBlockRecord>& records)
{
    // Returns before slotAt, so an empty block leaves no empty slot behind and isEmpty stays true.
    if (records.empty())
        return;
    TrafficSlot& slot = slotAt(time);
    auto& entries = slot.entries;
    // A new slot takes its block's size at once; a live slot that keeps growing doubles.
    if (entries.capacity() < entries.size() + records.size())
        entries.reserve(std::max(entries.size() + records.size(), 2 * entries.size()));
    th_buffer::CConnectionData key;
    for (const auto& r : records) {
        key.host = r.host;
        key.typeFlags = r.typeFlags;
        key.appId = r.appId;
        add(slot, r.first, r.second, key);
    }
    if (&slot != &slots_.back())
        entries.shrink_to_fit();
}

// Must run while the slot still holds its entries, and once per slot, or the counts no longer
// match the entries.
void CTrafficHistory::release(const TrafficSlot& slot)
{
    for (const auto& e : slot.entries) {
        auto k = keys_.find(*e.connection);
        if (k != keys_.end() && --k->second == 0) {
            // The recent place must forget the key before the node is erased, or internKey would
            // later read a freed node.
            if (!recent_.empty() && recent_[recentIndex(k->first)] == &*k)
                recent_[recentIndex(k->first)] = nullptr;
            keys_.erase(k);
        }
    }
}

void CTrafficHistory::clear()
{
    // Swapping with empty containers gives up their storage, which a plain clear() may keep. The
    // recent pointers go too, since the nodes they point at are gone.
    TrafficSlots(SlotAllocator<TrafficSlot>(&arena_)).swap(slots_);
    Keys().swap(keys_);
    std::vector<Keys::value_type*>().swap(recent_);
}

TrafficSlots::const_iterator CTrafficHistory::lowerBound(std::int64_t t) const
{
    return std::lower_bound(slots_.begin(), slots_.end(), t,
                            [](const TrafficSlot& s, std::int64_t v) { return s.time < v; });
}

// Removes the slots with from <= time < to; a slot exactly at `to` stays.
void CTrafficHistory::clearRange(std::int64_t from, std::int64_t to)
{
    auto lessTime = [](const TrafficSlot& s, std::int64_t v) { return s.time < v; };
    auto first = std::lower_bound(slots_.begin(), slots_.end(), from, lessTime);
    auto last = std::lower_bound(first, slots_.end(), to, lessTime);
    // When every slot goes, the whole key table can be dropped at once, with no need to count keys
    // down entry by entry.
    if (first == slots_.begin() && last == slots_.end()) {
        clear();
        return;
    }
    for (auto it = first; it != last; ++it)
        release(*it);
    slots_.erase(first, last);
}

bool CTrafficHistory::matches(const TrafficEntry& entry, const Filter& filter) const
{
    const auto& c = *entry.connection;
    if ((filter.flags & 0x4) && owner_ != nullptr && owner_->apps()->isHidden(static_cast<std::int32_t>(c.appId)))
        return false;
    if (filter.appId != -1 && static_cast<std::uint32_t>(filter.appId) != c.appId)
        return false;
    // The low 12 bits are the type and 0x1000 marks local traffic: flags 0x1003 mean type 3,
    // local. A filter value of -1 accepts any type, as it does any application above.
    if (filter.typeId != -1 && static_cast<std::uint32_t>(filter.typeId) != (c.typeFlags & 0xFFFu))
        return false;
    const bool local = (c.typeFlags & 0x1000u) != 0;
    // With neither 0x1 nor 0x2 set, nothing matches.
    return (filter.flags & 3) == 3 || ((filter.flags & 1) && local) || ((filter.flags & 2) && !local);
}

std::size_t CTrafficHistory::entryCount() const
{
    std::size_t n = 0;
    for (const auto& s : slots_)
        n += s.entries.size();
    return n;
}
