#include <libplatform/firewall/linux/socket_owner.h>

#include <netinet/in.h>

#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <unistd.h>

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

std::uint64_t socket_inode_of(const char* link)
{
    if (std::strncmp(link, "socket:[", 8) != 0)
        return 0;
    return std::strtoull(link + 8, nullptr, 10);
}

}  // namespace

socket_owner_t::~socket_owner_t()
{
    if (_fd >= 0)
        ::close(_fd);
}

bool socket_owner_t::open(std::uint32_t& error)
{
    if (_fd >= 0)
        return true;
    _fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (_fd < 0) {
        error = static_cast<std::uint32_t>(errno);
        return false;
    }
    return true;
}

bool socket_owner_t::dump(int family, int protocol, std::vector<sock_t>& out)
{
    struct {
        nlmsghdr h;
        inet_diag_req_v2 r;
    } req{};
    req.h.nlmsg_len = sizeof req;
    req.h.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.r.sdiag_family = static_cast<std::uint8_t>(family);
    req.r.sdiag_protocol = static_cast<std::uint8_t>(protocol);
    req.r.idiag_states = ~0u;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(_fd, &req, sizeof req, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return false;
    alignas(nlmsghdr) char buf[32768];
    for (;;) {
        const ssize_t n = ::recv(_fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        int len = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
            if (h->nlmsg_type == NLMSG_DONE)
                return true;
            if (h->nlmsg_type == NLMSG_ERROR)
                return false;
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            sock_t s;
            std::memcpy(s.local.data(), m->id.idiag_src, 16);
            std::memcpy(s.remote.data(), m->id.idiag_dst, 16);
            if (family == AF_INET) {
                std::memset(s.local.data() + 4, 0, 12);
                std::memset(s.remote.data() + 4, 0, 12);
            }
            s.lport = ntohs(m->id.idiag_sport);
            s.rport = ntohs(m->id.idiag_dport);
            s.inode = m->idiag_inode;
            out.push_back(s);
        }
    }
}

std::uint64_t socket_owner_t::exact(int family, int protocol, const addr_t& src, std::uint16_t sport,
                                    const addr_t& dst, std::uint16_t dport)
{
    struct {
        nlmsghdr h;
        inet_diag_req_v2 r;
    } req{};
    req.h.nlmsg_len = sizeof req;
    req.h.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    req.h.nlmsg_flags = NLM_F_REQUEST;
    req.r.sdiag_family = static_cast<std::uint8_t>(family);
    req.r.sdiag_protocol = static_cast<std::uint8_t>(protocol);
    req.r.idiag_states = ~0u;
    req.r.id.idiag_sport = htons(sport);
    req.r.id.idiag_dport = htons(dport);
    std::memcpy(req.r.id.idiag_src, src.data(), family == AF_INET ? 4 : 16);
    std::memcpy(req.r.id.idiag_dst, dst.data(), family == AF_INET ? 4 : 16);
    req.r.id.idiag_cookie[0] = req.r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(_fd, &req, sizeof req, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return 0;
    alignas(nlmsghdr) char buf[4096];
    const ssize_t n = ::recv(_fd, buf, sizeof buf, 0);
    if (n <= 0)
        return 0;
    int len = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len))
        if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return static_cast<const inet_diag_msg*>(NLMSG_DATA(h))->idiag_inode;
    return 0;  // NLMSG_ERROR: no such socket
}

std::uint64_t socket_owner_t::find_inode(int family, int protocol, const addr_t& local, std::uint16_t lport,
                                         const addr_t& remote, std::uint16_t rport)
{
    if (_fd < 0 || (protocol != IPPROTO_TCP && protocol != IPPROTO_UDP))
        return 0;
    // TCP takes the local end first; UDP's look-up is the receive path's, from the
    // remote end to the local one, and so also finds unconnected sockets.
    const std::uint64_t one = protocol == IPPROTO_TCP ? exact(family, protocol, local, lport, remote, rport)
                                                      : exact(family, protocol, remote, rport, local, lport);
    if (one)
        return one;
    std::vector<sock_t> socks;
    dump(family, protocol, socks);
    const std::size_t own = socks.size();
    // IPv4 connections may belong to dual-stack IPv6 sockets.
    if (family == AF_INET)
        dump(AF_INET6, protocol, socks);
    // Best first: the connected socket, one bound to the local address, one bound to
    // the port on every address.
    std::uint64_t bound = 0, wildcard = 0;
    for (std::size_t i = 0; i < socks.size(); ++i) {
        const sock_t& s = socks[i];
        if (s.lport != lport || s.inode == 0)
            continue;
        const addr_t l = i < own || family != AF_INET ? local : v4_mapped(local);
        const addr_t r = i < own || family != AF_INET ? remote : v4_mapped(remote);
        if (i >= own && !is_zero(s.local) && !is_v4_mapped(s.local))
            continue;
        const bool local_eq = s.local == l, local_any = is_zero(s.local);
        if ((local_eq || local_any) && s.rport == rport && s.remote == r)
            return s.inode;
        if (s.rport != 0 || !is_zero(s.remote))
            continue;
        if (local_eq && !bound)
            bound = s.inode;
        else if (local_any && !wildcard)
            wildcard = s.inode;
    }
    return bound ? bound : wildcard;
}

bool socket_owner_t::holds(std::uint64_t pid, std::uint64_t inode) const
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return false;
    bool found = false;
    char link[64];
    while (const dirent* f = ::readdir(d)) {
        if (f->d_name[0] == '.')
            continue;
        const ssize_t n = ::readlinkat(::dirfd(d), f->d_name, link, sizeof link - 1);
        if (n <= 0)
            continue;
        link[n] = 0;
        if (socket_inode_of(link) == inode) {
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

std::uint64_t socket_owner_t::pid_of_inode(std::uint64_t inode)
{
    if (inode == 0)
        return 0;
    std::uint64_t found = 0;
    for (std::uint64_t pid : _hints)
        if (holds(pid, inode)) {
            found = pid;
            break;
        }
    if (!found) {
        DIR* proc = ::opendir("/proc");
        if (!proc)
            return 0;
        while (const dirent* d = ::readdir(proc)) {
            char* end = nullptr;
            const unsigned long long pid = std::strtoull(d->d_name, &end, 10);
            if (!end || *end || pid == 0)
                continue;
            if (holds(pid, inode)) {
                found = pid;
                break;
            }
        }
        ::closedir(proc);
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
