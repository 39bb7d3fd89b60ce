#include "sock_diag_peer.h"

#include <arpa/inet.h>
#include <grp.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace zorvane::libplatform::peer {

namespace {

// Fills `out` (four 32-bit words, network order) and the family from text.
bool parse_addr(const std::string& text, std::uint8_t& family, std::uint32_t (&out)[4])
{
    std::memset(out, 0, sizeof(out));
    if (::inet_pton(AF_INET, text.c_str(), out) == 1) {
        family = AF_INET;
        return true;
    }
    if (::inet_pton(AF_INET6, text.c_str(), out) == 1) {
        family = AF_INET6;
        return true;
    }
    return false;
}

struct fd_t {
    int fd;
    ~fd_t()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

bool sock_diag_peer_t::socket_owner(const tcp_end_t& peer_end, const tcp_end_t& our_end, std::uint32_t& uid)
{
    struct {
        nlmsghdr nlh;
        inet_diag_req_v2 req;
    } msg{};
    std::uint8_t fam_src = 0, fam_dst = 0;
    if (!parse_addr(peer_end.addr, fam_src, msg.req.id.idiag_src) ||
        !parse_addr(our_end.addr, fam_dst, msg.req.id.idiag_dst) || fam_src != fam_dst)
        return false;

    fd_t sock{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
    if (sock.fd < 0)
        return false;
    timeval tv{1, 0};
    ::setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));

    msg.nlh.nlmsg_len = sizeof(msg);
    msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.nlh.nlmsg_flags = NLM_F_REQUEST;
    msg.nlh.nlmsg_seq = 1;
    msg.req.sdiag_family = fam_src;
    msg.req.sdiag_protocol = IPPROTO_TCP;
    msg.req.idiag_states = 1u << TCP_ESTABLISHED;
    msg.req.id.idiag_sport = htons(peer_end.port);
    msg.req.id.idiag_dport = htons(our_end.port);
    msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(sock.fd, &msg, sizeof(msg), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0)
        return false;

    // An exact query answers for the one socket with this 4-tuple in whatever
    // state it is, time-wait and orphaned sockets included, so the answer is
    // judged here: only a full socket, established, still held by a process
    // (non-zero inode), with both ends as asked, has an owner worth trusting.
    std::vector<char> buf(8192);
    const ssize_t n = ::recv(sock.fd, buf.data(), buf.size(), 0);
    if (n <= 0)
        return false;
    int len = static_cast<int>(n);
    const std::size_t addr_len = fam_src == AF_INET ? 4 : 16;
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_seq != msg.nlh.nlmsg_seq)
            return false;  // an error (no such socket) or something unexpected
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return false;
        const auto* d = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        if (d->idiag_family != fam_src || d->idiag_state != TCP_ESTABLISHED || d->idiag_inode == 0)
            return false;
        if (d->id.idiag_sport != msg.req.id.idiag_sport || d->id.idiag_dport != msg.req.id.idiag_dport ||
            std::memcmp(d->id.idiag_src, msg.req.id.idiag_src, addr_len) != 0 ||
            std::memcmp(d->id.idiag_dst, msg.req.id.idiag_dst, addr_len) != 0)
            return false;
        uid = d->idiag_uid;
        return true;
    }
    return false;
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
    struct group gr{};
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

std::unique_ptr<peer_lookup_t> make_peer_lookup()
{
    return std::make_unique<sock_diag_peer_t>();
}

}  // namespace zorvane::libplatform::peer
