#include <libplatform/device/linux/owners.h>

#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <set>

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

std::string read_link(const std::string& path)
{
    char buf[4096];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf)
        return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

bool owners_t::open(std::uint32_t& error)
{
    return _nl.open(NETLINK_SOCK_DIAG, error);
}

void owners_t::dump(int family, std::uint8_t protocol, std::vector<sock_t>& out)
{
    struct {
        nlmsghdr h;
        inet_diag_req_v2 r;
    } req{};
    req.h.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    req.r.sdiag_family = static_cast<std::uint8_t>(family);
    req.r.sdiag_protocol = protocol;
    // Sockets waiting out TIME_WAIT and half-open requests have no inode and so no
    // owner; at a thousand connections a second they are tens of thousands.
    constexpr unsigned syn_recv = 3, time_wait = 6, new_syn_recv = 12;
    req.r.idiag_states = ~((1u << syn_recv) | (1u << time_wait) | (1u << new_syn_recv));
    std::uint32_t error = 0;
    _nl.dump(&req, sizeof req, [&](const nlmsghdr* h) {
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return;
        const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        sock_t s;
        s.l3 = m->idiag_family;
        s.l4 = protocol;
        std::memcpy(s.local.data(), m->id.idiag_src, 16);
        std::memcpy(s.remote.data(), m->id.idiag_dst, 16);
        s.local_port = ntohs(m->id.idiag_sport);
        s.remote_port = ntohs(m->id.idiag_dport);
        s.inode = m->idiag_inode;
        if (s.l3 == AF_INET) {
            std::memset(s.local.data() + 4, 0, 12);
            std::memset(s.remote.data() + 4, 0, 12);
        } else if (is_v4_mapped(s.local)) {
            // A dual-stack socket serves IPv4 flows with mapped addresses.
            s.l3 = AF_INET;
            std::memmove(s.local.data(), s.local.data() + 12, 4);
            std::memset(s.local.data() + 4, 0, 12);
            std::memmove(s.remote.data(), s.remote.data() + 12, 4);
            std::memset(s.remote.data() + 4, 0, 12);
        } else if (is_zero(s.local, AF_INET6)) {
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

std::unordered_map<std::uint64_t, std::uint64_t> owners_t::processes_of(
    const std::vector<std::uint64_t>& inodes, const std::string& proc_root)
{
    std::unordered_map<std::uint64_t, std::uint64_t> found;
    std::set<std::uint64_t> wanted(inodes.begin(), inodes.end());
    wanted.erase(0);
    DIR* proc = ::opendir(proc_root.c_str());
    if (!proc)
        return found;
    while (!wanted.empty()) {
        const dirent* d = ::readdir(proc);
        if (!d)
            break;
        char* end = nullptr;
        const unsigned long long pid = std::strtoull(d->d_name, &end, 10);
        if (!end || *end || pid == 0)
            continue;
        const std::string fd_dir = proc_root + "/" + d->d_name + "/fd";
        DIR* fds = ::opendir(fd_dir.c_str());
        if (!fds)
            continue;
        while (const dirent* f = ::readdir(fds)) {
            if (f->d_name[0] == '.')
                continue;
            const std::string link = read_link(fd_dir + "/" + f->d_name);
            if (link.size() < 10 || link.compare(0, 8, "socket:[") != 0)
                continue;
            const std::uint64_t inode = std::strtoull(link.c_str() + 8, nullptr, 10);
            auto w = wanted.find(inode);
            if (w == wanted.end())
                continue;
            found.emplace(inode, pid);
            wanted.erase(w);
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return found;
}

std::vector<owner_t> owners_t::resolve(const std::vector<owner_query_t>& queries)
{
    std::vector<owner_t> out(queries.size());
    if (queries.empty() || !_nl.is_open())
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
    const auto pids = processes_of(inodes);
    std::unordered_map<std::uint64_t, std::u16string> paths;
    for (std::size_t i = 0; i < queries.size(); ++i) {
        auto p = pids.find(inodes[i]);
        if (p == pids.end())
            continue;
        auto c = paths.find(p->second);
        if (c == paths.end())
            c = paths.emplace(p->second, utf8_to_utf16(read_link("/proc/" + std::to_string(p->second) + "/exe")))
                    .first;
        out[i].pid = p->second;
        out[i].path = c->second;
    }
    return out;
}

}  // namespace zorvane::libplatform::device::lnx
