#include <libplatform/device/linux/owners.h>

#include <libplatform/os/proc_fds.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace zorvane::libplatform::device::lnx {
namespace {

bool is_v4_mapped(const address_t& a)
{
    static const std::uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(a.data(), prefix, 12) == 0;
}

bool is_zero(const address_t& a, int l3)
{
    for (int i = 0; i < (l3 == AF_INET ? 4 : 16); ++i)
        if (a[i])
            return false;
    return true;
}

}  // namespace

bool owners_t::open(std::uint32_t& error)
{
    return _diag.open(error);
}

void owners_t::dump(int family, std::uint8_t protocol, std::vector<sock_t>& out)
{
    std::uint32_t error = 0;
    _diag.dump(family, protocol, os::sock_diag_t::all_states, [&](const os::diag_socket_t& d) {
        sock_t s;
        s.l3 = d.family;
        s.l4 = protocol;
        s.local = d.local;
        s.remote = d.remote;
        s.local_port = d.local_port;
        s.remote_port = d.remote_port;
        s.inode = d.inode;
        if (s.l3 == AF_INET6 && is_v4_mapped(s.local)) {
            // A dual-stack socket serves IPv4 flows with mapped addresses.
            s.l3 = AF_INET;
            std::memmove(s.local.data(), s.local.data() + 12, 4);
            std::memset(s.local.data() + 4, 0, 12);
            std::memmove(s.remote.data(), s.remote.data() + 12, 4);
            std::memset(s.remote.data() + 4, 0, 12);
        } else if (s.l3 == AF_INET6 && is_zero(s.local, AF_INET6)) {
            // An unbound-address IPv6 socket may take IPv4 too; keep both forms.
            sock_t v4 = s;
            v4.l3 = AF_INET;
            out.push_back(v4);
        }
        out.push_back(s);
    }, error);
}

std::uint64_t owners_t::match(const std::vector<sock_t>& socks, const owner_query_t& q)
{
    // Best match first: the connected socket, then one bound to the local address,
    // then one bound to the port on every address (listeners, unconnected UDP).
    std::uint64_t bound = 0, wildcard = 0;
    for (const sock_t& s : socks) {
        if (s.l4 != q.l4 || s.local_port != q.local_port || s.inode == 0)
            continue;
        if (s.l3 != q.l3)
            continue;
        const bool local_eq = std::memcmp(s.local.data(), q.local.data(), 16) == 0;
        const bool local_any = is_zero(s.local, s.l3);
        const bool remote_eq = s.remote_port == q.remote_port &&
                               std::memcmp(s.remote.data(), q.remote.data(), 16) == 0;
        const bool remote_any = s.remote_port == 0 && is_zero(s.remote, s.l3);
        if ((local_eq || local_any) && remote_eq)
            return s.inode;
        if (!remote_any)
            continue;
        if (local_eq && !bound)
            bound = s.inode;
        else if (local_any && !wildcard)
            wildcard = s.inode;
    }
    return bound ? bound : wildcard;
}

std::vector<owner_t> owners_t::resolve(const std::vector<owner_query_t>& queries)
{
    std::vector<owner_t> out(queries.size());
    if (queries.empty() || !_diag.is_open())
        return out;
    bool need[2][2] = {};  // [v6][udp]
    for (const auto& q : queries) {
        if (q.l4 != IPPROTO_TCP && q.l4 != IPPROTO_UDP)
            continue;
        need[q.l3 == AF_INET6][q.l4 == IPPROTO_UDP] = true;
        // IPv4 flows may belong to dual-stack IPv6 sockets.
        if (q.l3 == AF_INET)
            need[1][q.l4 == IPPROTO_UDP] = true;
    }
    std::vector<sock_t> socks;
    for (int v6 = 0; v6 < 2; ++v6)
        for (int udp = 0; udp < 2; ++udp)
            if (need[v6][udp])
                dump(v6 ? AF_INET6 : AF_INET, udp ? IPPROTO_UDP : IPPROTO_TCP, socks);

    std::vector<std::uint64_t> inodes(queries.size(), 0);
    for (std::size_t i = 0; i < queries.size(); ++i)
        if (queries[i].l4 == IPPROTO_TCP || queries[i].l4 == IPPROTO_UDP)
            inodes[i] = match(socks, queries[i]);
    const auto pids = os::processes_of(inodes);
    std::unordered_map<std::uint64_t, std::u16string> paths;
    for (std::size_t i = 0; i < queries.size(); ++i) {
        auto p = pids.find(inodes[i]);
        if (p == pids.end())
            continue;
        auto c = paths.find(p->second);
        if (c == paths.end())
            c = paths.emplace(p->second, utf8_to_utf16(os::read_exe(p->second)))
                    .first;
        out[i].pid = p->second;
        out[i].path = c->second;
    }
    return out;
}

}  // namespace zorvane::libplatform::device::lnx
