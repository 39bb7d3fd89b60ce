#pragma once
// The fallback's TCP counters: what each open socket of the namespace sent once and
// received, as a sock_diag dump reads them, then each socket's last ones as the kernel
// frees it. Conntrack counts every packet that passes, retransmissions too, which a
// lossy or reordering link turns into percents more than the application moved.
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
    // Appends every open TCP socket's counters, then the last counters of those freed
    // since the last call (a socket may show in both). False with the errno in `error`
    // when the sockets cannot be dumped.
    bool read(std::vector<socket_counts_t>& out, error_t& error);
    // Sockets' last counters that were lost (the receive queue was full) at some read.
    bool closes_lost() const { return closes_lost_; }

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
    struct seen_t {
        socket_counts_t counts;
        bool held = false;  // gone from the dump with no close told: shown once more
    };
    static ends_t ends_of(const socket_counts_t& c);

    os::sock_diag_t diag_;
    os::sock_diag_closes_t closes_;
    // The sockets of the last read by their ends, and of this one.
    std::unordered_map<ends_t, seen_t, ends_hash_t> last_, now_;
    std::vector<ends_t> closed_;
    bool closes_lost_ = false;
};

}  // namespace zorvane::libplatform::socket_owners::lnx
