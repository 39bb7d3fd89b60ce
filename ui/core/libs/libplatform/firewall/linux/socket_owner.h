#pragma once
// The process behind a connection's socket: the socket's inode from sock_diag (a
// look-up of the one socket, a dump of the protocol when that finds none; ping
// sockets from /proc), the
// process holding that inode from /proc/PID/fd, its executable from /proc/PID/exe.
// Processes that owned recent connections are searched first, which makes the common
// case (a program opening many connections) cheap. A dump walks the kernel's whole
// socket table, whatever the namespace holds, so it is the last resort.
#include <libplatform/firewall/linux/packet.h>
#include <libplatform/os/sock_diag.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace zorvane::libplatform::firewall::lnx {

// Not thread-safe: one per thread.
class socket_owner_t {
public:
    socket_owner_t() = default;
    socket_owner_t(const socket_owner_t&) = delete;
    socket_owner_t& operator=(const socket_owner_t&) = delete;

    // Opens the sock_diag socket in the calling thread's network namespace.
    bool open(std::uint32_t& error);
    // The socket of the local end (`local`:`lport`, talking to `remote`:`rport`); 0
    // when none is found. `uid`, when given, gets the socket's user (any_uid when the
    // kernel's answer did not tell it).
    std::uint64_t find_inode(int family, int protocol, const std::array<std::uint8_t, 16>& local,
                             std::uint16_t lport, const std::array<std::uint8_t, 16>& remote, std::uint16_t rport,
                             std::uint32_t* uid = nullptr);
    // One process holding the socket; 0 when none does.
    std::uint64_t pid_of_inode(std::uint64_t inode);
    // Every process holding the socket, among the processes of `uid` (any_uid: all):
    // a socket made before a fork is held by both sides, whatever each runs later.
    std::vector<std::uint64_t> holders_of(std::uint64_t inode, std::uint32_t uid);

    static constexpr std::uint32_t any_uid = ~0u;

    static constexpr std::size_t hint_count = 16;

private:
    std::uint64_t ping_inode(int family, std::uint16_t id, std::uint32_t* uid);

    libplatform::os::sock_diag_t diag;
    std::deque<std::uint64_t> hints_;
};

}  // namespace zorvane::libplatform::firewall::lnx
