#include "sock_diag_peer.h"

#include <libplatform/socket_owners/resolver.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>

#include <vector>

namespace zorvane::libplatform::peer {

namespace {

// Fills `out` (network order, IPv4 in the first four bytes) and the family from text.
bool parse_addr(const std::string& text, int& family, os::ip_address_t& out)
{
    out.fill(0);
    if (::inet_pton(AF_INET, text.c_str(), out.data()) == 1) {
        family = AF_INET;
        return true;
    }
    if (::inet_pton(AF_INET6, text.c_str(), out.data()) == 1) {
        family = AF_INET6;
        return true;
    }
    return false;
}

}  // namespace

bool sock_diag_peer_t::socket_owner(const tcp_end_t& peer_end, const tcp_end_t& our_end, std::uint32_t& uid)
{
    int family = 0, our_family = 0;
    os::ip_address_t peer_addr{}, our_addr{};
    if (!parse_addr(peer_end.addr, family, peer_addr) || !parse_addr(our_end.addr, our_family, our_addr) ||
        family != our_family)
        return false;
    socket_owners::owner_resolver_t sockets;
    error_t error;
    if (!sockets.open(error, 1000))
        return false;
    // An exact query answers for the one socket with this 4-tuple in whatever
    // state it is, time-wait and orphaned sockets included, so the answer is
    // judged here: only a full socket, established, still held by a process
    // (non-zero inode), with both ends as asked, has an owner worth trusting.
    // Never a dump: a socket that is not exactly this one says nothing.
    os::diag_query_t ends;
    ends.family = family;
    ends.protocol = IPPROTO_TCP;
    ends.local = peer_addr;
    ends.local_port = peer_end.port;
    ends.remote = our_addr;
    ends.remote_port = our_end.port;
    os::diag_socket_t s;
    if (!sockets.find_socket(ends, socket_owners::search_e::exact, s, 1u << TCP_ESTABLISHED))
        return false;
    if (s.family != family || s.state != TCP_ESTABLISHED || s.inode == 0)
        return false;
    if (s.local_port != peer_end.port || s.remote_port != our_end.port || s.local != peer_addr || s.remote != our_addr)
        return false;
    uid = s.uid;
    return true;
}

bool sock_diag_peer_t::user_in_group(std::uint32_t uid, const std::string& group)
{
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* pwp = nullptr;
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &pwp) != 0 || !pwp)
        return false;
    const std::string name = pw.pw_name;
    const gid_t primary = pw.pw_gid;

    std::vector<char> gbuf(65536);
    struct group gr {};
    struct group* grp = nullptr;
    if (::getgrnam_r(group.c_str(), &gr, gbuf.data(), gbuf.size(), &grp) != 0 || !grp)
        return false;
    const gid_t wanted = gr.gr_gid;

    int count = 64;
    std::vector<gid_t> groups(count);
    if (::getgrouplist(name.c_str(), primary, groups.data(), &count) < 0) {
        groups.resize(count);
        if (::getgrouplist(name.c_str(), primary, groups.data(), &count) < 0)
            return false;
    }
    groups.resize(count);
    for (gid_t g : groups)
        if (g == wanted)
            return true;
    return false;
}

std::unique_ptr<peer_lookup_t> make_peer_lookup() { return std::make_unique<sock_diag_peer_t>(); }

}  // namespace zorvane::libplatform::peer
