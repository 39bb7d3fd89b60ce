#pragma once
// One traffic series at one resolution: time slots of byte counters per
// application, remote host and traffic type. Every operation runs under the
// owning proxy's history lock; the series has no lock of its own.
#include "ip_address.h"
#include "slot_arena.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

class CDataProxy;
class CHostnamesData;

namespace th_buffer {
struct CConnectionData {
    IpAdress host;
    std::uint32_t typeFlags = 0;
    std::uint32_t appId = 0;
    std::uint16_t reserved16 = 0;
};
// The connection order of a slot's entries.
bool connectionLess(const CConnectionData& a, const CConnectionData& b);
// Equal under the connection order; the hash agrees with it.
bool connectionEqual(const CConnectionData& a, const CConnectionData& b);
struct ConnectionHash {
    std::size_t operator()(const CConnectionData& c) const;
};
struct ConnectionEqual {
    bool operator()(const CConnectionData& a, const CConnectionData& b) const { return connectionEqual(a, b); }
};
}  // namespace th_buffer

// A month holds millions of entries, so an entry is kept small: its key is
// interned once per series (the series owns it, see CTrafficHistory) and the
// entry points at it.
struct TrafficEntry {
    const th_buffer::CConnectionData* connection = nullptr;
    std::uint64_t firstBytes = 0;
    std::uint64_t secondBytes = 0;
};

// Entries sit in one array per slot, sized to what the slot holds once it is
// no longer the one being filled; a series' arrays come from its arena.
struct TrafficSlot {
    using Entries = std::vector<TrafficEntry, SlotAllocator<TrafficEntry>>;
    std::int64_t time = 0;
    Entries entries;
};
// A series' slots in time order; their blocks come from its arena too.
using TrafficSlots = std::deque<TrafficSlot, SlotAllocator<TrafficSlot>>;

struct TrafficTotals {
    std::uint64_t firstBytes = 0;
    std::uint64_t secondBytes = 0;
    std::uint64_t unused1 = 0;
    std::uint64_t unused2 = 0;
    std::uint64_t localFirstBytes = 0;
    std::uint64_t localSecondBytes = 0;
    std::uint64_t unused3 = 0;
    std::uint64_t unused4 = 0;

    void clear() { *this = TrafficTotals(); }
    void add(const TrafficTotals& o)
    {
        firstBytes += o.firstBytes;
        secondBytes += o.secondBytes;
        localFirstBytes += o.localFirstBytes;
        localSecondBytes += o.localSecondBytes;
    }
};

// One record of a packed traffic block.
struct TrafficBlockRecord {
    IpAdress host;
    std::uint32_t appId = 0;
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::uint32_t typeFlags = 0;
};

// Reads a whole packed block, never past its end. False (and `out` empty) for a
// block whose counts run past its end or that has bytes left over; records of an
// unknown address family are read and skipped.
bool readTrafficBlock(const std::string& block, bool wideCounters, std::vector<TrafficBlockRecord>& out);

class CTrafficHistory {
public:
    struct Filter {
        std::int32_t appId = -1;
        std::int32_t typeId = -1;
        std::uint32_t flags = 3;  // 0x1 local, 0x2 other, 0x4 drop hidden applications
    };

    CTrafficHistory(CDataProxy* owner, CHostnamesData* hostnames, std::uint32_t resolution);
    // Entries point into this series' own keys.
    CTrafficHistory(const CTrafficHistory&) = delete;
    CTrafficHistory& operator=(const CTrafficHistory&) = delete;

    void addSample(std::int64_t time, std::uint64_t first, std::uint64_t second,
                   const th_buffer::CConnectionData& connection);
    // Every record of one block at one time, each as addSample would add it.
    void addSamples(std::int64_t time, const std::vector<TrafficBlockRecord>& records);
    void clear();
    void clearRange(std::int64_t from, std::int64_t to);
    bool isEmpty() const { return slots_.empty(); }
    bool matches(const TrafficEntry& entry, const Filter& filter) const;

    std::uint32_t resolution() const { return resolution_; }
    const TrafficSlots& timeSlots() const { return slots_; }
    // The first slot whose time is not less than `t`.
    TrafficSlots::const_iterator lowerBound(std::int64_t t) const;
    std::size_t entryCount() const;
    // Distinct connection keys the entries point at.
    std::size_t keyCount() const { return keys_.size(); }

private:
    TrafficSlot& slotAt(std::int64_t time);
    TrafficSlot newSlot(std::int64_t time);
    void add(TrafficSlot& slot, std::uint64_t first, std::uint64_t second, const th_buffer::CConnectionData& key);
    void release(const TrafficSlot& slot);

    CDataProxy* owner_;
    std::uint32_t resolution_;
    // Declared before the slots: their arrays go back to it.
    CSlotArena arena_;
    TrafficSlots slots_;
    // Each key once, with the number of entries that point at it; node-based so
    // the entries' pointers survive a rehash. A key goes with its last entry.
    using Keys = std::unordered_map<th_buffer::CConnectionData, std::uint32_t, th_buffer::ConnectionHash,
                                    th_buffer::ConnectionEqual>;
    Keys keys_;
    // The key last met at each of a few places picked by a cheap mix of it: a
    // history holds few keys and meets them again in every slot, and this
    // finds most of them without the table's hash and bucket walk.
    static constexpr std::size_t recentKeys = 1024;
    static std::size_t recentIndex(const th_buffer::CConnectionData& key);
    Keys::value_type* internKey(const th_buffer::CConnectionData& key);
    std::vector<Keys::value_type*> recent_;
};
