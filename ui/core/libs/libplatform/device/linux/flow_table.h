#pragma once
// The flows the device knows, built from conntrack entries, and the records still to
// be delivered. A record that did not fit one read stays queued for the next. A TCP
// flow whose socket counts it takes its counters and its end from the socket from the
// first read that shows it; conntrack then only made it known.
#include <libplatform/device/device.h>
#include <libplatform/device/linux/probe_array.h>
#include <libplatform/device/records.h>
#include <libplatform/socket_owners/resolver.h>
#include <libplatform/socket_owners/socket_owners.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace zorvane::libplatform::device::lnx {

// One conntrack entry as the kernel reports it (original and reply direction).
struct ct_entry_t {
    std::uint32_t ct_id = 0;
    int l3 = 0;  // AF_INET or AF_INET6
    std::uint8_t l4 = 0;
    address_t orig_src{}, orig_dst{}, reply_src{}, reply_dst{};
    std::uint16_t orig_sport = 0, orig_dport = 0, reply_sport = 0, reply_dport = 0;
    std::uint64_t orig_packets = 0, orig_bytes = 0, reply_packets = 0, reply_bytes = 0;
    std::uint8_t tcp_state = 0;  // conntrack's TCP state when the message carried it, else 0
};

// Conntrack's TCP states that end a flow: TIME_WAIT (both sides sent their FIN and the
// last one was acknowledged) and CLOSE (reset, or closed before it was established).
// CLOSE_WAIT is a half-close (the other side may still send) and conntrack also enters
// LAST_ACK on a retransmitted first FIN, so neither proves the connection is over;
// LAST_ACK turns into TIME_WAIT with the last ACK anyway.
constexpr std::uint8_t ct_tcp_time_wait = 7, ct_tcp_close = 8;
inline bool tcp_closed(const ct_entry_t& e)
{
    return e.l4 == 6 && (e.tcp_state == ct_tcp_time_wait || e.tcp_state == ct_tcp_close);
}

// A conntrack entry's identity: its id and original tuple.
struct ct_key_t {
    std::uint32_t ct_id = 0;
    int l3 = 0;
    std::uint8_t l4 = 0;
    address_t src{}, dst{};
    std::uint16_t sport = 0, dport = 0;
    bool operator==(const ct_key_t&) const = default;
};
struct ct_key_hash_t {
    std::size_t operator()(const ct_key_t& k) const;
};
ct_key_t ct_key_of(const ct_entry_t& e);

// What the owner look-up needs to know of a flow.
struct owner_query_t {
    std::uint64_t flow_id = 0;
    int l3 = 0;
    std::uint8_t l4 = 0;
    bool inbound = false;
    address_t local{}, remote{};
    std::uint16_t local_port = 0, remote_port = 0;
    // An accepted TCP connection conntrack saw closed (TIME_WAIT, CLOSE): its own
    // socket is gone or has no owner left, its listener still owns it.
    bool closed = false;
};

// The process holding a flow's socket, as every owner look-up names it; the record takes
// its path in UTF-16 when the flow is given its owner.
using owner_t = socket_owners::owner_t;

// An owner reported when its connection started, by the connection's two ends.
struct owner_report_t {
    int l3 = 0;
    std::uint8_t l4 = 0;
    address_t local{}, remote{};
    std::uint16_t local_port = 0, remote_port = 0;
    owner_t owner;
};

// Copies a connection's two ends between records that name them alike.
template <typename From, typename To>
void copy_ends(const From& from, To& to)
{
    std::tie(to.l3, to.l4, to.local, to.remote, to.local_port, to.remote_port) =
        std::tie(from.l3, from.l4, from.local, from.remote, from.local_port, from.remote_port);
}

// Flows that ended with no owner, and reports that found no room.
struct unowned_counts_t {
    std::uint64_t flows = 0;
    std::uint64_t bytes = 0;
    std::uint64_t reports_dropped = 0;
};

// Keys by their 64-bit hash, each with a mark, in one open-addressed array: at churn
// every closed connection's key goes in when its flow ends and out at its destroy
// event, two minutes later, and a node-based map paid an allocation and several cache
// misses for each. Two keys share a hash with odds of about one in 2^64 / size.
class ended_keys_t {
public:
    // The key's mark; nullptr when the key is not in.
    std::uint64_t* find(std::size_t hash);
    void put(std::size_t hash, std::uint64_t mark);
    void erase(std::size_t hash);
    // Keeps the keys whose mark `keep` accepts; the array shrinks with them.
    template <typename F>
    void keep_if(F&& keep)
    {
        keys_.keep_if([&](const slot_t& s) { return keep(s.mark); });
    }
    std::size_t size() const { return keys_.size(); }

private:
    struct slot_t {
        std::size_t hash = 0;  // 0: empty
        std::uint64_t mark = 0;
        bool empty() const { return hash == 0; }
    };
    static std::size_t stored(std::size_t hash) { return hash ? hash : 1; }

    probe_array_t<slot_t> keys_;
};

class flow_table_t {
public:
    using is_local_fn = std::function<bool(int l3, const address_t& addr)>;

    flow_table_t() = default;
    // Moves only: the key index points into the flow map's nodes.
    flow_table_t(const flow_table_t&) = delete;
    flow_table_t& operator=(const flow_table_t&) = delete;
    flow_table_t(flow_table_t&&) = default;
    flow_table_t& operator=(flow_table_t&&) = default;

    void begin_dump();
    // A closed TCP connection (TIME_WAIT, CLOSE) ends at the dump that shows it so, with
    // that dump's counters, and its entry is not a flow again while conntrack keeps it.
    // True while the entry is an open flow of this host: later reads must see it again.
    // `fresh`: the entry was made since the device opened (an event or a report told of
    // it), so it is no part of the baseline.
    bool seen(const ct_entry_t& e, const is_local_fn& is_local, bool fresh = false);
    // A complete dump: live flows it did not show have ended; the baseline is taken.
    void end_dump();
    void destroyed(const ct_entry_t& e, const is_local_fn& is_local, bool fresh = false);

    // Until the first complete dump, entries that were there before the device opened
    // count from their counters as that dump reads them: their past was counted by
    // whoever read them before (the service before a restart), or by nobody. Such a
    // flow is told only once its counters move, and one that was closed already, or
    // whose destroy event comes first, is never a flow.
    void take_baseline() { baselining_ = true; }
    // What a stopped device's records last carried of the connections it counted, for
    // the baseline: an entry found among them counts on from those counters (what moved
    // since counts once), unless its counters are lower (a new connection on the same
    // ends, of which nothing was stored: it counts whole). Socket counters are taken
    // only while `sockets` count.
    void start_counts(const std::vector<start_count_t>& counts, bool sockets);
    bool baselining() const { return baselining_; }
    // Of the connections open at start, those found with their counters among the stored ones.
    std::size_t resumed_at_start() const { return resumed_; }
    // An entry no longer in conntrack whose destroy event did not come: its open flow
    // ends with the counters last read.
    void vanished(const ct_key_t& k);

    // Counters from the sockets (every open connection's, then closed ones' last): a
    // TCP flow they name is counted by its socket from now on, its key added
    // to `taken` (conntrack need not read its entry again), and ends with its socket's
    // close. `whole`: the read showed every counted socket, so a counted flow it did not
    // show has ended (its close was lost) with the counters last read.
    void socket_counts(const std::vector<socket_owners::socket_counts_t>& counts, bool whole,
                       std::vector<ct_key_t>& taken);
    // The sockets can no longer be read: every counted flow is read from conntrack
    // again, its counters going on from where they are.
    void uncount_all();
    // The connections taken up at a stopped device's socket counters: their sockets
    // were made before this device, so the socket read does not show them and they are
    // read one by one (their counters in the same units) until they end.
    std::vector<socket_owners::socket_counts_t> old_sockets() const;
    std::size_t counted_count() const;

    // Owners reported at connection time: a flow already known takes its owner now,
    // one conntrack shows later takes it at first sight. Kept for a few dumps.
    void owner_reports(std::vector<owner_report_t>& reports);

    // Flows still without an owner for the look-up at pull time, the last resort: while
    // reports come, only once a flow waited one read, so a report on its way comes first.
    // A TCP connection made here and seen closed is not asked for: the socket that
    // made it is gone or waits out TIME_WAIT, owned by nobody.
    std::vector<owner_query_t> owner_queries() const;
    // Whether reports come at all; without them the look-up is not held back.
    void expect_reports(bool on) { reports_expected = on; }
    // An empty owner counts as one failed look-up; a flow is looked up a few times at most.
    void set_owner(std::uint64_t flow_id, const owner_t* owner);

    // Writes queued records in order while they fit; returns the bytes written. While
    // reports come, a new flow without an owner is held back one read.
    std::uint32_t write(std::uint8_t* out, std::uint32_t size);

    std::size_t live_count() const;
    std::size_t pending_count() const { return pending_.size(); }
    // Keys of ended flows kept until no whole dump shows their entries.
    std::size_t ended_count() const { return ended_keys.size(); }
    std::size_t report_count() const { return reports_.size(); }
    // What was counted since the last call; the counts start again from zero.
    unowned_counts_t take_unowned();

    static constexpr int owner_tries = 3;
    static constexpr std::size_t max_reports = 1 << 16;
    static constexpr std::uint64_t report_keep_dumps = 5;

private:
    using key_t = ct_key_t;
    using key_hash_t = ct_key_hash_t;
    // A connection's two ends as the device reports them.
    struct ends_t {
        int l3 = 0;
        std::uint8_t l4 = 0;
        address_t local{}, remote{};
        std::uint16_t local_port = 0, remote_port = 0;
        bool operator==(const ends_t&) const = default;
    };
    struct ends_hash_t {
        std::size_t operator()(const ends_t& e) const;
    };
    struct report_t {
        owner_t owner;
        std::uint64_t gen = 0;
    };
    // A flow's record as the table keeps it: the written record's fields but its path
    // (held apart), its reserved bytes, which are filled in when it is written, and its
    // direction and state, which the flow's `inbound` and `ended` tell. Kept for every
    // live flow, ten thousand idle ones among them.
    struct record_t {
        std::uint64_t flow_id = 0;
        std::uint64_t process_id = 0;
        std::uint64_t bytes_received = 0;
        std::uint64_t bytes_sent = 0;
        address_t local_address{};
        address_t remote_address{};
        std::uint16_t local_port = 0;
        std::uint16_t remote_port = 0;
        std::uint16_t address_family = 0;
        std::uint8_t ip_protocol = 0;

        // The whole record as it is written: these fields, the path and reserved bytes empty.
        flow_record_t whole(bool inbound, bool ended) const;
    };
    // Members by size, so that no padding is kept per flow.
    struct flow_t {
        key_t key;
        record_t rec;
        // Generations' low halves: a flow's are only compared for equality, and 2^32
        // reads pass before one comes round again.
        std::uint32_t seen_gen = 0;
        // Seen by the socket read `counted_gen` (see `counted`).
        std::uint32_t counted_gen = 0;
        // Counted from the baseline: the offsets take its counters off (modulo 2^64).
        std::uint64_t sent_offset = 0, received_offset = 0;
        // The owner's path, shared by every flow of its program (`rec` holds none).
        std::shared_ptr<const std::u16string> path;
        std::uint8_t owner_tries_done = 0;
        // Flags in bits: ten thousand idle flows are a node each, and the last bytes
        // decide the allocator's size class.
        // Taken up at a stopped device's socket counters (the offsets): counted by its
        // socket from its first socket read, conntrack's counters of it are not taken.
        bool socket_start : 1 = false;
        bool queued : 1 = false;
        bool ended : 1 = false;
        bool owner_known : 1 = false;
        bool inbound : 1 = false;
        bool tcp_closed : 1 = false;  // conntrack showed it in TIME_WAIT or CLOSE
        bool waited : 1 = false;      // held back one read for its report
        bool delivered : 1 = false;   // a record of it was written
        // Counted by its socket, not by conntrack.
        bool counted : 1 = false;
        // Added to the source's counters, so a flow that changes source never goes
        // back (the two count a little apart); `rebase`: set at the next reading.
        bool rebase : 1 = false;
        bool baselined : 1 = false;
    };
    // With the map's link and id, a node of 184 bytes: the allocator's 192-byte class.
    static_assert(sizeof(flow_t) <= 168);
    // A reading of a flow's counters from its source, with its offsets; false when
    // they went back (conntrack: a new entry on the same tuple).
    static bool take_counters(flow_t& f, std::uint64_t sent, std::uint64_t received, bool& moved);
    // An open flow ends: queued for its last record. Once only.
    void end(flow_t& f);

    // Fills direction, ends and counters; false for traffic that is not this host's.
    static bool fill(record_t& rec, const ct_entry_t& e, const is_local_fn& is_local, bool& inbound);
    enum class source_t { dump, destroyed };
    flow_t* update(const ct_entry_t& e, const is_local_fn& is_local, source_t from, bool fresh = true);
    void queue(flow_t& f);
    static ends_t ends_of(const flow_t& f);
    // The one place a record takes its owner.
    void name_owner(flow_t& f, const owner_t& owner);
    std::shared_ptr<const std::u16string> path_of(const std::string& utf8);
    void take_owner(flow_t& f, const owner_t& owner);
    void forget(flow_t& f);
    // An ended flow whose last record is out (`told`), or was never due, leaves the table.
    void drop(flow_t& f, bool told);

    // A flow in an open-addressed array, with its hash.
    struct flow_slot_t {
        std::size_t hash = 0;
        flow_t* flow = nullptr;  // nullptr: empty
        bool empty() const { return flow == nullptr; }
    };
    // Flows by their entry's key in one open-addressed array of hashes and flows (map
    // nodes stay put): every read looks up each entry it got, and a node-based map
    // paid a few cache misses a look-up. The key compared is the flow's own.
    class key_index_t {
    public:
        flow_t* find(const key_t& k, std::size_t hash) const;
        // `f`'s key is not in yet.
        void put(std::size_t hash, flow_t* f);
        void erase(std::size_t hash, const flow_t* f);

    private:
        probe_array_t<flow_slot_t> flows_;
    };

    // TCP flows by their ends, for the sockets' counters: the newest flow on them. In
    // an array like the key index: a node-based map took a node and a bucket a flow.
    class ends_index_t {
    public:
        flow_t* find(const ends_t& e, std::size_t hash) const;
        // `f` in place of the flow on its ends, if any.
        void put(const ends_t& e, std::size_t hash, flow_t* f);
        // Only while `f` is the flow on its ends.
        void erase(std::size_t hash, const flow_t* f);

    private:
        probe_array_t<flow_slot_t> flows_;
    };

    std::unordered_map<std::uint64_t, flow_t> flows_;
    key_index_t by_key;
    // Keys of flows already reported ended, by the whole dump that last showed them, so
    // a late destroy event or a closed connection's entry waiting out its time-out is
    // not a new flow.
    ended_keys_t ended_keys;
    std::uint64_t whole_dumps = 0;
    // Queued flows (map nodes stay put, and a flow leaves the map only once written).
    std::deque<flow_t*> pending_;
    std::vector<flow_t*> held_;  // kept from read to read
    // Flows without an owner by their ends, and reports no flow has taken yet.
    std::unordered_map<ends_t, std::uint64_t, ends_hash_t> unowned;
    ends_index_t by_ends;
    std::uint64_t count_gen_ = 0;
    // Closed connections' last counters that came before their flows: tried once more
    // at the next read.
    std::vector<socket_owners::socket_counts_t> early_, early_seen_;
    std::unordered_map<ends_t, report_t, ends_hash_t> reports_;
    std::deque<std::pair<ends_t, std::uint64_t>> report_order;
    unowned_counts_t unowned_counts;
    bool reports_expected = false;
    bool baselining_ = false;
    std::unordered_map<ends_t, source_counts_t, ends_hash_t> start_;
    std::size_t resumed_ = 0;
    std::uint64_t next_id_ = 1;
    std::uint64_t gen_ = 0;
    // The owners' paths by their UTF-8 form; those no flow holds any more go once the
    // map has doubled since the last clean-up.
    std::unordered_map<std::string, std::shared_ptr<const std::u16string>> paths_;
    std::size_t paths_clean_at = 64;
};

}  // namespace zorvane::libplatform::device::lnx
