/*
 * Asks the kernel about sockets over sock_diag and matches the answers to flows. Requests come
 * from make_request or make_exact, and the answers of look-ups, batches, dumps and close events
 * all pass through read_socket, which gives host-order ports and 16-byte addresses with IPv4 in
 * the first four bytes. sock_diag_t sends everything over one socket, so answers are told apart by
 * sequence number; sock_diag_closes_t listens on a socket of its own. The functions at the end
 * work on sockets already read: add_flow_forms lists them in the form best_owner searches.
 */
#include <libplatform/os/sock_diag.h>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zorvane::libplatform::os {
namespace {

struct diag_request_t {
    nlmsghdr h;
    inet_diag_req_v2 r;
};

// Length, flags and sequence stay zero for the sender to complete. `states` is a bit mask with one
// bit for each TCP state number.
diag_request_t make_request(int family, int protocol, std::uint32_t states)
{
    diag_request_t req{};
    req.h.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    req.r.sdiag_family = static_cast<std::uint8_t>(family);
    req.r.sdiag_protocol = static_cast<std::uint8_t>(protocol);
    req.r.idiag_states = states;
    return req;
}

// The one socket with these ends. UDP's look-up is the receive path's: from the
// remote end to the local one.
diag_request_t make_exact(int family, int protocol, std::uint32_t states, const ip_address_t& local,
                          std::uint16_t local_port, const ip_address_t& remote, std::uint16_t remote_port)
{
    diag_request_t req = make_request(family, protocol, states);
    // No cookie is known for the socket, so the kernel is told to match by addresses and ports
    // alone.
    req.r.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    req.r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    // For IPv4 the other 12 bytes stay zero from the request's initialiser.
    const std::size_t n = family == AF_INET ? 4 : 16;
    const bool swapped = protocol == IPPROTO_UDP || protocol == IPPROTO_UDPLITE;
    std::memcpy(swapped ? req.r.id.idiag_dst : req.r.id.idiag_src, local.data(), n);
    std::memcpy(swapped ? req.r.id.idiag_src : req.r.id.idiag_dst, remote.data(), n);
    (swapped ? req.r.id.idiag_dport : req.r.id.idiag_sport) = htons(local_port);
    (swapped ? req.r.id.idiag_sport : req.r.id.idiag_dport) = htons(remote_port);
    return req;
}

bool is_zero(const ip_address_t& a)
{
    for (std::uint8_t b : a)
        if (b)
            return false;
    return true;
}

// True for the IPv6 form ::ffff:a.b.c.d, in which a dual-stack socket shows an IPv4 peer.
bool is_v4_mapped(const ip_address_t& a)
{
    static const std::uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(a.data(), prefix, 12) == 0;
}

void to_v4(ip_address_t& a)
{
    std::memmove(a.data(), a.data() + 12, 4);
    std::memset(a.data() + 4, 0, 12);
}

// False, with `s` untouched, for another type (such as an error answer) or a message too short.
// The protocol comes from the caller, as the kernel's message does not carry it. The byte counts
// are written only when a long enough TCP information attribute came.
bool read_socket(const nlmsghdr* h, int protocol, diag_socket_t& s)
{
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return false;
    const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    s.family = m->idiag_family;
    s.protocol = static_cast<std::uint8_t>(protocol);
    s.state = m->idiag_state;
    std::memcpy(s.local.data(), m->id.idiag_src, 16);
    std::memcpy(s.remote.data(), m->id.idiag_dst, 16);
    // best_owner and is_zero compare all 16 bytes, so nothing may be left behind an IPv4 address.
    if (s.family == AF_INET) {
        std::memset(s.local.data() + 4, 0, 12);
        std::memset(s.remote.data() + 4, 0, 12);
    }
    s.local_port = ntohs(m->id.idiag_sport);
    s.remote_port = ntohs(m->id.idiag_dport);
    s.inode = m->idiag_inode;
    s.uid = m->idiag_uid;
    // The attributes: the TCP information, when it was asked for.
    const std::size_t start = NLMSG_LENGTH(NLMSG_ALIGN(sizeof(inet_diag_msg)));
    for (std::size_t at = start; at + sizeof(nlattr) <= h->nlmsg_len;) {
        const auto* a = reinterpret_cast<const nlattr*>(reinterpret_cast<const std::uint8_t*>(h) + at);
        // A length below the header's would make the step too small, with zero never moving on;
        // one past the message would read beyond it.
        if (a->nla_len < sizeof(nlattr) || at + a->nla_len > h->nlmsg_len)
            break;
        const std::size_t len = a->nla_len - NLA_HDRLEN;
        // The kernel's tcp_info may be shorter or longer than this header's. It must reach the
        // last field used, and the copy takes no more than both sides have.
        constexpr std::size_t need = offsetof(tcp_info, tcpi_bytes_retrans) + sizeof(std::uint64_t);
        if (a->nla_type == INET_DIAG_INFO && protocol == IPPROTO_TCP && len >= need) {
            tcp_info info{};
            std::memcpy(&info, reinterpret_cast<const std::uint8_t*>(a) + NLA_HDRLEN, std::min(len, sizeof info));
            s.counted = true;
            // Bytes sent again are taken off: 5000 sent with 1200 of them retransmitted gives
            // 3800. The comparison keeps the unsigned difference from wrapping.
            s.bytes_sent =
                info.tcpi_bytes_sent > info.tcpi_bytes_retrans ? info.tcpi_bytes_sent - info.tcpi_bytes_retrans : 0;
            s.bytes_received = info.tcpi_bytes_received;
        }
        // Attributes start on 4-byte borders, so one of length 6 is stepped over by 8.
        at += NLA_ALIGN(a->nla_len);
    }
    return true;
}

}  // namespace

bool sock_diag_t::open(error_t& error, int recv_timeout_ms)
{
    return nl.open(NETLINK_SOCK_DIAG, error, recv_timeout_ms);
}

bool sock_diag_t::find(int family, int protocol, std::uint32_t states, const ip_address_t& local,
                       std::uint16_t local_port, const ip_address_t& remote, std::uint16_t remote_port,
                       diag_socket_t& out)
{
    diag_request_t req = make_exact(family, protocol, states, local, local_port, remote, remote_port);
    return nl.request(&req, sizeof req, NLM_F_REQUEST,
                      [&](const nlmsghdr* h) { return read_socket(h, protocol, out); });
}

void sock_diag_t::find_each(const std::vector<diag_query_t>& queries, std::uint32_t states,
                            std::vector<diag_socket_t>& out, bool counts)
{
    // One result for each query, in the same order; a default entry means not found, also when the
    // function returns early.
    out.assign(queries.size(), diag_socket_t{});
    // The kernel answers a write's requests in turn, each with one message (the
    // socket, or an error), so a chunk's answers fit the receive buffer.
    constexpr std::size_t chunk = 64;
    std::vector<diag_request_t> reqs;
    reqs.reserve(std::min(chunk, queries.size()));
    // With 150 queries the chunks are 64, 64 and 22.
    for (std::size_t first = 0; first < queries.size() && nl.is_open(); first += chunk) {
        const std::size_t count = std::min(chunk, queries.size() - first);
        const std::uint32_t base = seq_;
        // The chunk's numbers are used up before sending, so a chunk that fails does not lend them
        // to the next one.
        seq_ += static_cast<std::uint32_t>(count);
        reqs.clear();
        for (std::size_t i = 0; i < count; ++i) {
            const diag_query_t& q = queries[first + i];
            diag_request_t r = make_exact(q.family, q.protocol, states, q.local, q.local_port, q.remote, q.remote_port);
            // Extension N is asked for by bit N-1.
            if (counts)
                r.r.idiag_ext |= 1 << (INET_DIAG_INFO - 1);
            r.h.nlmsg_len = sizeof r;
            r.h.nlmsg_flags = NLM_F_REQUEST;
            r.h.nlmsg_seq = base + static_cast<std::uint32_t>(i);
            reqs.push_back(r);
        }
        sockaddr_nl to{};
        to.nl_family = AF_NETLINK;
        if (::sendto(nl.fd(), reqs.data(), count * sizeof(diag_request_t), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to) < 0)
            return;
        // Answers come one a datagram: taken many a call, until each request had its own.
        if (!slots_)
            slots_ = std::make_unique<netlink_slots_t>(16);
        std::size_t answered = 0;
        while (answered < count) {
            // Blocks for the first answer only, then takes what is already queued, up to 16 in a
            // call.
            const int got = slots_->receive(nl.fd(), MSG_WAITFORONE);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                return;  // no answer in time: the rest stay not found
            }
            for (int m = 0; m < got; ++m) {
                slots_->each(m, [&](const nlmsghdr* h) {
                    // Late answers to an earlier chunk or request are passed over.
                    if (h->nlmsg_seq - base >= count)
                        return;
                    // The difference is the query's place in its chunk. With base 100 and count
                    // 64, sequence 163 gives 63, while 99 wraps to a huge number and was dropped
                    // above; this also holds when the counter itself wraps.
                    const std::size_t i = first + (h->nlmsg_seq - base);
                    // An error answer counts as well, or one missing socket would keep the loop
                    // waiting for the timeout.
                    ++answered;
                    if (!read_socket(h, queries[i].protocol, out[i]))
                        out[i] = diag_socket_t{};
                });
            }
        }
    }
}

bool sock_diag_t::dump(int family, int protocol, std::uint32_t states,
                       const std::function<void(const diag_socket_t&)>& on_socket, error_t& error)
{
    diag_request_t req = make_request(family, protocol, states);
    return nl.dump(
        &req, sizeof req,
        [&](const nlmsghdr* h) {
            diag_socket_t s;
            if (read_socket(h, protocol, s))
                on_socket(s);
        },
        nullptr /* a try again hands the same sockets again: callers look them up, not count them */, error);
}

bool sock_diag_closes_t::open(error_t& error)
{
    fd_.reset(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG));
    sockaddr_nl sa{};
    sa.nl_family = AF_NETLINK;
    // nl_groups is a bit mask in which group N is bit N-1.
    sa.nl_groups = (1u << (SKNLGRP_INET_TCP_DESTROY - 1)) | (1u << (SKNLGRP_INET6_TCP_DESTROY - 1));
    if (!fd_ || ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        error = {"sock_diag destroy group", errno ? errno : EPROTONOSUPPORT};
        fd_.reset();
        return false;
    }
    // A burst of closes comes at once, one message each.
    int size = 4 << 20;
    // The forced size may pass the system's limit but needs a privilege; without it the plain
    // option gives what the limit allows. A smaller queue still works, only it overflows sooner.
    if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (!slots_)
        slots_ = std::make_unique<netlink_slots_t>(64);
    return true;
}

bool sock_diag_closes_t::drain(const std::function<void(const diag_socket_t&)>& on_socket)
{
    if (!fd_)
        return true;
    // The number of rounds is bounded, so a steady stream of closes cannot hold the caller here
    // for good. False tells that closes were lost.
    return slots_->drain(fd_.get(), 1 << 12, [&](const nlmsghdr* h) {
        diag_socket_t s;
        if (read_socket(h, IPPROTO_TCP, s))
            on_socket(s);
    });
}

bool sock_diag_closes_t::wait(int timeout_ms) const
{
    if (!fd_)
        return false;
    pollfd p{fd_.get(), POLLIN, 0};
    // A timeout and a failed poll both give false.
    return ::poll(&p, 1, timeout_ms) > 0;
}

// A FIN takes one sequence number, which the kernel's count includes: 1001 received in CLOSE_WAIT
// means 1000 bytes of payload. `closed` says the same for a socket whose state no longer shows it,
// and a count of 0 stays 0.
std::uint64_t payload_received(const diag_socket_t& s, bool closed)
{
    // The kernel's TCP states after the peer's FIN (netinet/tcp.h names them, but does not
    // go with linux/tcp.h's tcp_info).
    constexpr std::uint8_t close_wait = 8, last_ack = 9, closing = 11;
    const bool fin_in = closed || s.state == close_wait || s.state == last_ack || s.state == closing;
    return s.bytes_received - (fin_in && s.bytes_received > 0 ? 1 : 0);
}

// A mapped socket carries only IPv4 and is listed once, as AF_INET. One on the IPv6 wildcard may
// take both, so it is listed twice. Any other goes in as it is.
void add_flow_forms(const diag_socket_t& s, std::vector<diag_socket_t>& out)
{
    if (s.family == AF_INET6 && is_v4_mapped(s.local)) {
        diag_socket_t v4 = s;
        v4.family = AF_INET;
        to_v4(v4.local);
        to_v4(v4.remote);
        out.push_back(v4);
        return;
    }
    if (s.family == AF_INET6 && is_zero(s.local)) {
        diag_socket_t v4 = s;
        v4.family = AF_INET;
        out.push_back(v4);
    }
    out.push_back(s);
}

std::uint64_t best_owner(const std::vector<diag_socket_t>& socks, int family, int protocol, const ip_address_t& local,
                         std::uint16_t local_port, const ip_address_t& remote, std::uint16_t remote_port)
{
    std::uint64_t bound = 0, wildcard = 0;
    for (const diag_socket_t& s : socks) {
        if (s.family != family || s.protocol != protocol || s.local_port != local_port || s.inode == 0)
            continue;
        const bool local_eq = s.local == local, local_any = is_zero(s.local);
        if ((local_eq || local_any) && s.remote_port == remote_port && s.remote == remote)
            return s.inode;
        // A socket connected to some other remote end cannot own this flow.
        if (s.remote_port != 0 || !is_zero(s.remote))
            continue;
        if (local_eq && !bound)
            bound = s.inode;
        else if (local_any && !wildcard)
            wildcard = s.inode;
    }
    return bound ? bound : wildcard;
}

}  // namespace zorvane::libplatform::os
