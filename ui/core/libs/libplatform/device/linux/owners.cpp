#include <libplatform/device/linux/owners.h>

#include <libplatform/os/proc_fds.h>

#include <netinet/in.h>
#include <sys/socket.h>

namespace zorvane::libplatform::device::lnx {

bool owners_t::open(std::uint32_t& error)
{
    return diag.open(error);
}

void owners_t::dump(int family, std::uint8_t protocol, std::vector<os::diag_socket_t>& out)
{
    // Sockets waiting out TIME_WAIT and half-open requests have no inode and so no
    // owner; at a thousand connections a second they are tens of thousands.
    constexpr unsigned syn_recv = 3, time_wait = 6, new_syn_recv = 12;
    constexpr std::uint32_t with_owner = ~((1u << syn_recv) | (1u << time_wait) | (1u << new_syn_recv));
    std::uint32_t error = 0;
    diag.dump(family, protocol, with_owner,
               [&](const os::diag_socket_t& d) { os::add_flow_forms(d, out); }, error);
}

std::vector<owner_t> owners_t::resolve(const std::vector<owner_query_t>& queries)
{
    std::vector<owner_t> out(queries.size());
    if (queries.empty() || !diag.is_open())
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
    std::vector<os::diag_socket_t> socks;
    for (int v6 = 0; v6 < 2; ++v6)
        for (int udp = 0; udp < 2; ++udp)
            if (need[v6][udp])
                dump(v6 ? AF_INET6 : AF_INET, udp ? IPPROTO_UDP : IPPROTO_TCP, socks);

    std::vector<std::uint64_t> inodes(queries.size(), 0);
    for (std::size_t i = 0; i < queries.size(); ++i)
        if (queries[i].l4 == IPPROTO_TCP || queries[i].l4 == IPPROTO_UDP)
            inodes[i] = os::best_owner(socks, queries[i].l3, queries[i].l4, queries[i].local, queries[i].local_port,
                                       queries[i].remote, queries[i].remote_port);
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
