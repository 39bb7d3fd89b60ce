#pragma once
// Conntrack over netlink: the entries of the device's namespace, their counters and
// their ends. New entries and destroyed ones (with their final counters) come as
// events; the counters of the entries of open flows are read by looking each one up,
// and a whole dump of the table comes only where the events cannot be trusted (at
// first, after lost events, with events switched off) and now and then while traffic
// moves. A dump walks every bucket of the kernel's table and every entry in it, also
// the tens of thousands of closed connections waiting out their time-out.
#include <libplatform/error.h>
#include <libplatform/device/linux/flow_table.h>
#include <libplatform/device/linux/link_traffic.h>
#include <libplatform/os/fd.h>
#include <libplatform/os/netlink.h>

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

struct nlmsghdr;

namespace zorvane::libplatform::device::lnx {

class conntrack_t {
public:
    conntrack_t() = default;
    ~conntrack_t();
    conntrack_t(const conntrack_t&) = delete;
    conntrack_t& operator=(const conntrack_t&) = delete;

    bool open(error_t& error);
    void close();
    // Events first, then a read of the table; false with an errno value when the read
    // failed (the table keeps what it had). While no packet has moved through the
    // namespace's links since the last read, no counter has either: the read is left
    // out as long as the table is known whole (no event lost since the last whole
    // dump), no new entry came, no entry of an open flow has reached its time-out (a
    // read ends such flows at once) and the last read is less than `quiet_dump_ms` old.
    bool pull(flow_table_t& table, const flow_table_t::is_local_fn& is_local, error_t& error);
    // The next read is a whole dump: entries may have become this host's that were not.
    void resync() { synced_ = false; }

    // From now on new entries are not taken from conntrack's events but told by
    // expect() (the socket owners report every connection as it starts), and the events
    // socket is closed: each connection's event costs the connecting call a message,
    // and with no listener left the kernel keeps no event state at all. An open flow
    // ends when a look-up shows its entry closed or gone, with the counters last read;
    // entries no report told of are read by the whole dumps that come while traffic
    // moves, as with events masked.
    void follow_reports();
    bool follows_reports() const { return reports_; }
    // A connection a report names, by either direction's tuple; looked up at the next read.
    // A report may come before its entry (a connection reports itself before its SYN
    // leaves) or while a dump passes it by: it is asked for again at the next read, and
    // given up only when that read does not find it either.
    void expect(int l3, std::uint8_t l4, const address_t& src, const address_t& dst, std::uint16_t sport,
                std::uint16_t dport);

    // An entry whose flow is counted elsewhere (by its socket): no longer looked up.
    // A whole dump still reads it, and the table leaves it be.
    void unwatch(const ct_key_t& k) { watched_.erase(k); }

    // Reads made so far: whole dumps and rounds of look-ups.
    std::uint64_t reads() const { return reads_; }
    std::uint64_t dumps() const { return dumps_; }
    // Entries looked up one by one so far.
    std::uint64_t lookups() const { return lookups_; }
    // Entries of open flows whose counters the next read looks up.
    std::size_t watched() const { return watched_.size(); }
    std::size_t watched_buckets() const { return watched_.bucket_count(); }
    // Of them, those that keep the kernel's own tuple.
    std::size_t watched_odd() const;

    static constexpr std::uint64_t quiet_dump_ms = 10'000;
    // While traffic moves and the namespace holds entries no event told of (their
    // events masked by a ruleset, or made while events were off), a whole dump comes
    // this often: only a dump shows them.
    static constexpr std::uint64_t whole_dump_ms = 10'000;
    // At most this many entries are looked up one by one (the events outran the reads
    // else); beyond, the reads dump.
    static constexpr std::size_t max_watched = 1 << 14;
    // Reads an expected connection is asked for before it is given up.
    static constexpr std::uint8_t expect_tries = 2;
    // Connections reported and not yet found.
    std::size_t expecting() const { return expecting_; }

    struct parsed_t;

private:
    // What asks for an entry again: its original tuple, made from its key when sent.
    struct watch_t {
        std::uint64_t gen = 0;
        std::uint8_t l3 = 0;
        std::uint8_t len = 0;     // of the request's attributes
        std::uint8_t misses = 0;  // of an expected entry: reads that did not find it
        // The tuple and zone as the kernel sent them, where the key does not make the
        // same bytes (a zone, ICMP's fields); none for a plain TCP or UDP entry, which
        // is almost every one: every open flow's entry is watched, idle ones too.
        std::unique_ptr<std::uint8_t[]> odd;
    };
    static constexpr std::size_t max_watch_attrs = 117;
    // The original tuple of `k` as a look-up names it, into `out` (max_watch_attrs
    // long); its length.
    static std::size_t key_tuple(const ct_key_t& k, std::uint8_t* out);
    // False when events were lost.
    bool drain_events(flow_table_t& table, const flow_table_t::is_local_fn& is_local);
    void on_event(const nlmsghdr* h, flow_table_t& table, const flow_table_t::is_local_fn& is_local);
    void watch(const ct_key_t& k, const parsed_t& p);
    // An entry's tuple and zone to ask for it again, under its key `k`; false when they
    // do not fit.
    static bool make_watch(const ct_key_t& k, const parsed_t& p, watch_t& w);
    bool events_enabled();
    // The namespace's entry count; -1 when unknown.
    std::int64_t kernel_count() const;
    // Whether the namespace holds entries the events did not tell of.
    bool unknown_entries() const { return expected_ < 0 || kernel_count() != expected_; }
    // A dumped entry's expected keys (by its original tuple and by its reply tuple either
    // way round, as after a NAT) are no longer asked for: the dump read it.
    // True when it was expected.
    bool found_expected(const ct_entry_t& e);
    bool dump(flow_table_t& table, const flow_table_t::is_local_fn& is_local, bool& interrupted, error_t& error);
    // Looks every watched entry up; those gone are added to `gone`. False with an errno
    // value when the request could not be sent or the kernel refused it (then
    // `lookups_refused_`); `whole` false when answers were lost.
    bool look_up(flow_table_t& table, const flow_table_t::is_local_fn& is_local, std::vector<ct_key_t>& gone,
                 bool& whole, error_t& error);
    using watched_t = std::unordered_map<ct_key_t, watch_t, ct_key_hash_t>;
    // Receive slots for events and answers; the most requests a batch holds.
    static constexpr int batch_slots = 64;
    // The requests of one round of look-ups, numbered from `base`: the watched entries
    // from `next` on, as many as a batch takes, each one's place in `asked`.
    struct batch_t {
        std::uint32_t base = 0;
        int n = 0;
        std::array<watched_t::iterator, batch_slots> asked;
        std::array<bool, batch_slots> answered{};
    };
    // Asks for the entries of one batch in one datagram; false with an errno value when
    // it cannot be sent.
    bool send_batch(watched_t::iterator& next, batch_t& batch, error_t& error);
    // One answer to a look-up: the entry's counters, a newer entry on its tuple, or its
    // absence (then it is added to `gone`, or an expected one is asked for once more).
    // A refusal other than its absence is kept in `refused`.
    void take_answer(const nlmsghdr* h, watched_t::iterator it, flow_table_t& table,
                     const flow_table_t::is_local_fn& is_local, std::vector<ct_key_t>& gone, std::uint32_t& soonest,
                     std::uint32_t& refused);
    // Entries answered under a key of their own are watched from the end of the round.
    void adopt_answered();

    os::netlink_t dump_;
    os::fd_t events_;
    os::fd_t events_switch_;  // the namespace's nf_conntrack_events
    os::fd_t count_;          // the namespace's nf_conntrack_count
    std::uint64_t reads_ = 0, dumps_ = 0, lookups_ = 0;
    bool synced_ = false;                  // the last whole dump was complete and no event was lost since
    bool fresh_entries_ = false;           // new entries came since the last read
    std::uint32_t soonest_timeout_s_ = 0;  // of the open flows' entries at the last read, seconds left
    std::uint64_t last_read_ms_ = 0, last_dump_ms_ = 0;
    std::uint64_t watch_gen_ = 0;
    bool unwatched_ = false;        // entries of open flows that only a dump reads
    bool lookups_refused_ = false;  // the kernel refused a look-up: every read dumps
    bool reports_ = false;          // new entries come from expect(), not from events
    // Expected entries answered with their own key, watched from the end of the round.
    std::vector<std::pair<ct_key_t, watch_t>> adopted_;
    std::size_t entries_ = 0;  // in the namespace's table: the last dump's, then by the events
    // The kernel's count after the last whole dump, then moved by the events; -1 unknown.
    std::int64_t expected_ = -1;
    // Whether a whole dump costs less than looking the watched entries up.
    bool dump_cheaper() const;
    int batch_max_ = 1;
    std::uint32_t seq_ = 1u << 31;  // look-ups, apart from the dumps' own sequence
    watched_t watched_;
    std::size_t expecting_ = 0;  // watched under a key with no id
    std::vector<ct_key_t> gone_;
    // Receive slots for events and answers, kept from read to read.
    std::unique_ptr<os::netlink_slots_t> slots_;
    std::vector<std::uint8_t> batch_;
    link_traffic_t traffic_;
    std::vector<std::uint64_t> traffic_stamp_;  // read before the last read
    std::vector<std::uint64_t> stamp_;
    bool traffic_known_ = false;
};

// Whether this kernel has conntrack for the calling thread's namespace.
bool conntrack_available();

}  // namespace zorvane::libplatform::device::lnx
