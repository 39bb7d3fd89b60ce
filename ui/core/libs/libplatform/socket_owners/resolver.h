#pragma once
// Which process holds a socket, for every part that asks (the device's flows, the
// firewall's verdicts, the local peer check): the socket by its ends through sock_diag,
// the process holding its inode through /proc/PID/fd (the latest holders first), its
// executable through /proc/PID/exe. The askers differ only in how far a look-up may go,
// which each gives with its question.
#include <libplatform/error.h>
#include <libplatform/os/sock_diag.h>
#include <libplatform/socket_owners/socket_owners.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace zorvane::libplatform::socket_owners {

// How far a look-up goes when the kernel's look-up of the one socket finds none.
enum class search_e {
    // No further: a dump walks every socket of every namespace, tens of thousands
    // waiting out TIME_WAIT at churn.
    exact,
    // A dump of the protocol (and of IPv6, whose dual-stack sockets serve IPv4), the
    // best owner of the ends among what it lists.
    dump,
};

// A process that holds a socket; pid 0 when none was found.
struct owner_t {
    std::uint64_t pid = 0;
    std::string path;  // the executable (UTF-8); empty when unknown
};

// Not thread-safe: one per thread.
class owner_resolver_t {
public:
    static constexpr std::uint32_t any_uid = ~0u;
    static constexpr std::uint32_t all_states = os::sock_diag_t::all_states;
    static constexpr std::size_t hint_count = 16;

    owner_resolver_t() = default;
    owner_resolver_t(const owner_resolver_t&) = delete;
    owner_resolver_t& operator=(const owner_resolver_t&) = delete;

    // In the calling thread's network namespace. `recv_timeout_ms` > 0 bounds the wait
    // for each answer.
    bool open(error_t& error, int recv_timeout_ms = 0);
    void close() { diag_.close(); }
    bool is_open() const { return diag_.is_open(); }

    // The socket with these ends, as its holder sees them (local first; an ICMP echo:
    // the identifier as the local port), in one of `states` (TCP, UDP and UDP-Lite
    // through sock_diag; ping sockets from /proc). False when none is found. A socket no process
    // holds (time-wait, not yet accepted) is found with inode 0: the caller judges it.
    bool find_socket(const os::diag_query_t& ends, search_e search, os::diag_socket_t& out,
                     std::uint32_t states = all_states);
    // The exact look-up for each query at once (one write, the answers read together):
    // out[i] has inode 0 where queries[i] found none.
    void find_sockets(const std::vector<os::diag_query_t>& queries, std::vector<os::diag_socket_t>& out);

    // One process holding the socket, the latest holders tried first; 0 when none does.
    std::uint64_t holder_of(std::uint64_t inode);
    // Every process holding the socket among the processes of `uid` (any_uid: all): a
    // socket made before a fork is held by both sides, whatever each runs later.
    std::vector<std::uint64_t> holders_of(std::uint64_t inode, std::uint32_t uid);

    // The process holding the socket with these ends, with its executable.
    owner_t owner_of(const os::diag_query_t& ends, search_e search);

private:
    bool ping_socket(const os::diag_query_t& ends, os::diag_socket_t& out);

    os::sock_diag_t diag_;
    std::deque<std::uint64_t> hints_;
};

}  // namespace zorvane::libplatform::socket_owners
