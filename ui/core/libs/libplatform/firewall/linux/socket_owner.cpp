#include <libplatform/firewall/linux/socket_owner.h>

#include <netinet/in.h>

#include <libplatform/os/proc_fds.h>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zorvane::libplatform::firewall::lnx {
namespace {

using addr_t = std::array<std::uint8_t, 16>;

bool is_zero(const addr_t& a) { return std::all_of(a.begin(), a.end(), [](std::uint8_t b) { return b == 0; }); }

bool is_v4_mapped(const addr_t& a)
{
    static const std::uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(a.data(), prefix, 12) == 0;
}

// IPv4 in the IPv6 form a dual-stack socket reports it in.
addr_t v4_mapped(const addr_t& a)
{
    addr_t m{};
    m[10] = m[11] = 0xFF;
    std::memcpy(m.data() + 12, a.data(), 4);
    return m;
}

}  // namespace

bool socket_owner_t::open(std::uint32_t& error)
{
    return _diag.is_open() || _diag.open(error);
}

std::uint64_t socket_owner_t::find_inode(int family, int protocol, const addr_t& local, std::uint16_t lport,
                                         const addr_t& remote, std::uint16_t rport)
{
    namespace os = libplatform::os;
    if (!_diag.is_open() || (protocol != IPPROTO_TCP && protocol != IPPROTO_UDP))
        return 0;
    os::diag_socket_t one;
    if (_diag.find(family, protocol, os::sock_diag_t::all_states, local, lport, remote, rport, one) && one.inode)
        return one.inode;
    std::vector<os::diag_socket_t> socks;
    std::uint32_t error = 0;
    auto keep = [&](const os::diag_socket_t& s) { socks.push_back(s); };
    _diag.dump(family, protocol, os::sock_diag_t::all_states, keep, error);
    const std::size_t own = socks.size();
    // IPv4 connections may belong to dual-stack IPv6 sockets.
    if (family == AF_INET)
        _diag.dump(AF_INET6, protocol, os::sock_diag_t::all_states, keep, error);
    // Best first: the connected socket, one bound to the local address, one bound to
    // the port on every address.
    std::uint64_t bound = 0, wildcard = 0;
    for (std::size_t i = 0; i < socks.size(); ++i) {
        const os::diag_socket_t& s = socks[i];
        if (s.local_port != lport || s.inode == 0)
            continue;
        const addr_t l = i < own || family != AF_INET ? local : v4_mapped(local);
        const addr_t r = i < own || family != AF_INET ? remote : v4_mapped(remote);
        if (i >= own && !is_zero(s.local) && !is_v4_mapped(s.local))
            continue;
        const bool local_eq = s.local == l, local_any = is_zero(s.local);
        if ((local_eq || local_any) && s.remote_port == rport && s.remote == r)
            return s.inode;
        if (s.remote_port != 0 || !is_zero(s.remote))
            continue;
        if (local_eq && !bound)
            bound = s.inode;
        else if (local_any && !wildcard)
            wildcard = s.inode;
    }
    return bound ? bound : wildcard;
}

std::uint64_t socket_owner_t::pid_of_inode(std::uint64_t inode)
{
    if (inode == 0)
        return 0;
    std::uint64_t found = 0;
    for (std::uint64_t pid : _hints)
        if (libplatform::os::holds_socket(pid, inode)) {
            found = pid;
            break;
        }
    if (!found) {
        const auto owners = libplatform::os::processes_of({inode});
        if (owners.empty())
            return 0;
        found = owners.begin()->second;
    }
    if (found) {
        std::erase(_hints, found);
        _hints.push_front(found);
        if (_hints.size() > hint_count)
            _hints.pop_back();
    }
    return found;
}

}  // namespace zorvane::libplatform::firewall::lnx
