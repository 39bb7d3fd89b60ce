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
    // Sockets' last counters that were lost (the receive queue was full) at some read.
    bool closes_lost() const { return closes_lost_; }
    std::size_t watched() const { return watched_.size(); }

    // Reads a connection is asked for before its socket shows (an accepted one waits as
    // a request until its handshake ends).
    static constexpr std::uint8_t find_tries = 3;
    // Connections watched at most; more are left to conntrack.
    static constexpr std::size_t max_watched = 1 << 16;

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
        bool held = false;   // not found with no close told: shown once more
        std::uint8_t misses = 0;
    };
    static ends_t ends_of(const socket_counts_t& c);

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
};

}  // namespace zorvane::libplatform::socket_owners::lnx
