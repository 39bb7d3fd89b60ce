#pragma once
// The fallback's TCP counters: what each connection's socket sent once and received, as
// sock_diag tells them when asked for the connection's ends, then each socket's last
// ones as the kernel frees it. Conntrack counts every packet that passes,
// retransmissions too, which a lossy or reordering link turns into percents more than
// the application moved.
#include <libcore/threads/mutex.h>
#include <libplatform/error.h>
#include <libplatform/os/sock_diag.h>
#include <libplatform/socket_owners/socket_owners.h>

#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace zorvane::libplatform::socket_owners::lnx {

class diag_counts_t {
public:
    // In the calling thread's network namespace.
    bool open(error_t& error);
    void close();
    bool is_open() const { return diag_.is_open() && closes_.is_open(); }
    // A TCP connection that started, by its ends as its local socket sees them: asked
    // for from the next read on. Any thread.
    void watch(int l3, const address_t& local, std::uint16_t local_port, const address_t& remote,
               std::uint16_t remote_port);
    // Appends the counters of every watched connection's socket, then the last counters
    // of those freed since the last call (a socket may show in both). False with the
    // errno in `error` when sock_diag cannot be asked.
    bool read(std::vector<socket_counts_t>& out, error_t& error);
    // The next read is the last before a stop: it waits (at most last_wait_ms) for the
    // last counters of the connections it no longer finds. Any thread.
    void stopping() { stopping_ = true; }
    // Sockets' last counters that were lost (the receive queue was full) at some read.
    bool closes_lost() const { return closes_lost_; }
    std::size_t watched() const { return watched_.size(); }

    // Connections watched at most; more are left to conntrack.
    static constexpr std::size_t max_watched = 1 << 16;
    // The kernel tells a close from a work queue of its own, tens of milliseconds after
    // the socket left its table on a busy machine: one no longer found keeps its last
    // counters this long (monotonic clock) for its close, then ends with them. A
    // connection is asked for as long before its socket shows (an accepted one waits as
    // a request until its handshake ends).
    static constexpr std::uint64_t hold_ms = 3000;
    // The last read's wait for the closes of what it no longer finds, in slices.
    static constexpr int last_wait_ms = 200;
    static constexpr int wait_slice_ms = 10;

private:
    struct ends_t {
        int l3 = 0;
        address_t local{}, remote{};
        std::uint16_t local_port = 0, remote_port = 0;
        bool operator==(const ends_t&) const = default;
    };
    struct ends_hash_t {
        std::size_t operator()(const ends_t& e) const;
    };
    struct watch_t {
        socket_counts_t counts;  // as last shown
        bool shown = false;
        bool found = false;  // by this read's look-up
        bool held = false;   // not found with no close told: its last counters shown as they are
        std::uint64_t held_since_ms = 0;
    };
    static ends_t ends_of(const socket_counts_t& c);
    // Ends each watched connection told closed since the last call; how many of them this
    // read did not find.
    std::size_t take_closes(std::vector<socket_counts_t>& out);
    // Until every connection this read did not find is told closed, or the wait is over.
    void wait_for_closes(std::vector<socket_counts_t>& out);

    os::sock_diag_t diag_;
    os::sock_diag_closes_t closes_;
    libcore::threads::mutex_t lock_;
    std::vector<ends_t> added_ GUARDED_BY(lock_);
    std::vector<ends_t> taken_;
    std::unordered_map<ends_t, watch_t, ends_hash_t> watched_;
    std::vector<os::diag_query_t> queries_;
    std::vector<ends_t> asked_;
    std::vector<os::diag_socket_t> found_;
    bool closes_lost_ = false;
    std::atomic<bool> stopping_{false};
};

}  // namespace zorvane::libplatform::socket_owners::lnx
