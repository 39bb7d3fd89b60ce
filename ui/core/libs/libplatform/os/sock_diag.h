#pragma once
// The kernel's socket table through sock_diag: the one socket with given ends, or
// every socket of a family and protocol. Addresses in network order (IPv4 in the
// first four bytes, the rest zero), ports in host order, ends as the socket sees them
// (local first).
#include <libplatform/error.h>
#include <libplatform/os/fd.h>
#include <libplatform/os/netlink.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zorvane::libplatform::os {

using ip_address_t = std::array<std::uint8_t, 16>;

struct diag_socket_t {
    int family = 0;  // AF_INET or AF_INET6
    std::uint8_t protocol = 0;
    std::uint8_t state = 0;  // TCP_ESTABLISHED, ...
    ip_address_t local{}, remote{};
    std::uint16_t local_port = 0, remote_port = 0;
    std::uint64_t inode = 0;  // 0: no process holds it (time-wait, not yet accepted)
    std::uint32_t uid = 0;
    // A TCP socket's payload counters, when they were asked for and the kernel has them:
    // bytes sent once (retransmissions not again) and bytes received.
    bool counted = false;
    std::uint64_t bytes_sent = 0, bytes_received = 0;
};

// The ends of one socket looked for (remote all zero: the listener or the unconnected
// socket on the local end).
struct diag_query_t {
    int family = 0;
    int protocol = 0;
    ip_address_t local{}, remote{};
    std::uint16_t local_port = 0, remote_port = 0;
};

class sock_diag_t {
public:
    static constexpr std::uint32_t all_states = ~0u;

    // In the calling thread's network namespace. `recv_timeout_ms` > 0 bounds the wait
    // for each answer.
    bool open(error_t& error, int recv_timeout_ms = 0);
    void close() { nl.close(); }
    bool is_open() const { return nl.is_open(); }

    // The socket with exactly these ends (remote all zero: the listener or the
    // unconnected socket on the local end). UDP's look-up is the receive path's, from
    // the remote end to the local one, so it also finds unconnected sockets. False when
    // there is none.
    bool find(int family, int protocol, std::uint32_t states, const ip_address_t& local, std::uint16_t local_port,
              const ip_address_t& remote, std::uint16_t remote_port, diag_socket_t& out);
    // find() for each query, all sent in one write and their answers read together:
    // out[i] is what queries[i] found, or has inode 0 and family 0 when nothing (or no
    // answer in time) came.
    // `counts`: the TCP sockets' payload counters too.
    void find_each(const std::vector<diag_query_t>& queries, std::uint32_t states, std::vector<diag_socket_t>& out,
                   bool counts = false);
    // Every socket of the family and protocol in `states`. False with an errno value
    // when the dump failed; what came before the failure was handed on.
    bool dump(int family, int protocol, std::uint32_t states,
              const std::function<void(const diag_socket_t&)>& on_socket, error_t& error);

private:
    netlink_t nl;
    std::unique_ptr<netlink_slots_t> slots_;  // find_each's, made at its first call
    std::uint32_t seq_ = 0x40000000;          // find_each's own range, apart from netlink_t's
};

// Each TCP socket of the calling thread's network namespace as the kernel frees it, with
// its last payload counters: the kernel tells every listener of its destroy group.
class sock_diag_closes_t {
public:
    bool open(error_t& error);
    void close() { fd_.reset(); }
    bool is_open() const { return fd_.valid(); }
    // Hands on every socket told of since the last call, never waiting; false when some
    // were lost (the receive queue was full).
    bool drain(const std::function<void(const diag_socket_t&)>& on_socket);
    // Waits at most `timeout_ms` for a socket to be told of; true when one waits.
    bool wait(int timeout_ms) const;

private:
    fd_t fd_;
    std::unique_ptr<netlink_slots_t> slots_;
};

// The payload a TCP socket received: the kernel counts the peer's FIN as a byte, in the
// states after it and mostly at the close (`closed`; a reset may end one without it).
std::uint64_t payload_received(const diag_socket_t& s, bool closed);

// Appends the forms in which a dumped socket can own a flow: a dual-stack IPv6 socket
// serves IPv4 with mapped addresses (kept in IPv4 form), and one bound to no address
// may take IPv4 as well as IPv6 (kept in both forms).
void add_flow_forms(const diag_socket_t& s, std::vector<diag_socket_t>& out);

// The owner of a flow's local end among sockets in flow form: the connected socket,
// then one bound to the local address, then one bound to the port on every address
// (listeners, unconnected UDP). The inode; 0 when none.
std::uint64_t best_owner(const std::vector<diag_socket_t>& socks, int family, int protocol, const ip_address_t& local,
                         std::uint16_t local_port, const ip_address_t& remote, std::uint16_t remote_port);

}  // namespace zorvane::libplatform::os
