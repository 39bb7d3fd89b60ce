/*
 * Ends the connections of programs that the caller's judge blocks. end_blocked_flows() lists the
 * TCP and UDP sockets, finds their holders through /proc, has each judged, and asks the kernel to
 * destroy the sockets with a blocked holder. The same pass collects the flows of those sockets,
 * which the conntrack dump is then matched against to delete their entries. Both kinds of request
 * go through acked(), and only those the kernel acknowledges are counted.
 */
#include <libplatform/firewall/linux/flow_ender.h>

#include <libplatform/os/ct_message.h>
#include <libplatform/os/netlink.h>
#include <libplatform/os/proc_fds.h>
#include <libplatform/os/sock_diag.h>

#include <linux/inet_diag.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zorvane::libplatform::firewall::lnx {
namespace {

using os::diag_socket_t;
using os::ip_address_t;

bool is_zero(const ip_address_t& a)
{
    for (std::uint8_t b : a)
        if (b)
            return false;
    return true;
}

bool is_loopback(int family, const ip_address_t& a)
{
    if (family == AF_INET)
        return a[0] == 127;
    static const std::uint8_t one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(a.data(), one, 16) == 0 || (std::memcmp(a.data(), mapped, 12) == 0 && a[12] == 127);
}

// A request answered by an acknowledgement: the kernel's errno, 0 when it took it, or
// the failed call's.
int acked(os::netlink_t& nl, nlmsghdr* req, std::uint32_t length, std::uint32_t seq)
{
    req->nlmsg_len = length;
    req->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    req->nlmsg_seq = seq;
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    if (::sendto(nl.fd(), req, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
        return errno;
    alignas(nlmsghdr) char buf[4096];
    // Answers with another sequence number are skipped, and the bound keeps a stream of them from
    // holding the caller forever.
    for (int tries = 0; tries < 16; ++tries) {
        const ssize_t got = ::recv(nl.fd(), buf, sizeof buf, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        auto left = static_cast<std::uint32_t>(got);
        for (auto* h = reinterpret_cast<const nlmsghdr*>(buf); os::nlmsg_ok(h, left); h = os::nlmsg_next(h, left)) {
            if (h->nlmsg_seq != seq || h->nlmsg_type != NLMSG_ERROR || h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
                continue;  // a late answer to an earlier request
            // The kernel sends a negated errno: -2 becomes 2 (ENOENT), and the 0 of an
            // acknowledgement stays 0.
            return -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
        }
    }
    return ETIMEDOUT;
}

// The socket by its ends as dumped (local first, for TCP and UDP alike).
int destroy(os::netlink_t& nl, const diag_socket_t& s, std::uint32_t seq)
{
    struct {
        nlmsghdr h;
        inet_diag_req_v2 r;
    } req{};
    req.h.nlmsg_type = SOCK_DESTROY;
    req.r.sdiag_family = static_cast<std::uint8_t>(s.family);
    req.r.sdiag_protocol = s.protocol;
    req.r.idiag_states = ~0u;
    // Without a cookie the kernel finds the socket by its addresses and ports alone.
    req.r.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    req.r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    // An IPv4 address fills four of the sixteen bytes; the rest stay zero from the initialisation.
    const std::size_t n = s.family == AF_INET ? 4 : 16;
    std::memcpy(req.r.id.idiag_src, s.local.data(), n);
    std::memcpy(req.r.id.idiag_dst, s.remote.data(), n);
    req.r.id.idiag_sport = htons(s.local_port);
    req.r.id.idiag_dport = htons(s.remote_port);
    return acked(nl, &req.h, sizeof req, seq);
}

// One form of a destroyed socket's flow. The direction tells which end of a conntrack tuple must
// be the local one.
struct ended_t {
    diag_socket_t s;  // in flow form
    direction_e dir = direction_e::out;
};

// Whether the conntrack entry (its original tuple) is a flow of the ended socket.
bool flow_of(const ended_t& e, int family, std::uint8_t l4, const ip_address_t& src, std::uint16_t sport,
             const ip_address_t& dst, std::uint16_t dport)
{
    if (family != e.s.family || l4 != e.s.protocol)
        return false;
    // A UDP socket that never called connect has no peer, so the remote end cannot be compared.
    const bool unconnected = e.s.remote_port == 0 && is_zero(e.s.remote);
    auto local_end = [&](const ip_address_t& a, std::uint16_t port, const ip_address_t& peer, std::uint16_t peer_port) {
        return port == e.s.local_port && (is_zero(e.s.local) || a == e.s.local) &&
               (unconnected || (peer_port == e.s.remote_port && peer == e.s.remote));
    };
    // The original tuple runs from the side that sent first, so the local end is its source for an
    // outbound flow and its destination for an inbound one.
    const bool out = local_end(src, sport, dst, dport), in = local_end(dst, dport, src, sport);
    // An unconnected socket may have sent first or been sent to first, so either orientation
    // counts.
    if (unconnected)
        return out || in;
    return e.dir == direction_e::out ? out : in;
}

}  // namespace

// Adds to the counts in out without resetting them. On false, sockets destroyed before the failing
// step stay destroyed and counted.
bool end_blocked_flows(const flow_judge_fn& blocked, ended_flows_t& out, error_t& error)
{
    os::sock_diag_t diag;
    if (!diag.open(error, 1000))
        return false;
    std::vector<diag_socket_t> socks;
    std::unordered_set<std::uint32_t> listening;  // TCP ports with a listener
    for (int family : {AF_INET, AF_INET6})
        for (int protocol : {IPPROTO_TCP, IPPROTO_UDP}) {
            const bool ok = diag.dump(
                family, protocol, os::sock_diag_t::all_states,
                [&](const diag_socket_t& s) {
                    if (protocol == IPPROTO_TCP && s.state == TCP_LISTEN) {
                        // Listeners are noted, not ended. Directions are worked out only after all
                        // the dumps, since a listener may be listed after the connections it
                        // accepted.
                        listening.insert(s.local_port);
                        return;
                    }
                    // Inode 0 means no process holds the socket. The state test is for TCP alone,
                    // because an unconnected UDP socket is also reported as TCP_CLOSE.
                    if (s.inode == 0 || (protocol == IPPROTO_TCP && (s.state == TCP_TIME_WAIT || s.state == TCP_CLOSE)))
                        return;
                    if (is_loopback(s.family, s.local) || is_loopback(s.family, s.remote))
                        return;
                    socks.push_back(s);
                },
                error);
            if (!ok)
                return false;
        }
    if (socks.empty())
        return true;

    // One walk of /proc for every holder.
    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> holders;
    // Only the inodes of interest get an entry, so the walk below ignores all other sockets.
    for (const auto& s : socks)
        holders.emplace(s.inode, std::vector<std::uint64_t>{});
    for (std::uint64_t pid : os::list_pids())
        os::for_each_socket(pid, [&](std::uint64_t inode, int) {
            if (auto it = holders.find(inode); it != holders.end())
                it->second.push_back(pid);
            return true;
        });
    std::unordered_map<std::uint64_t, owner_t> programs;
    auto program_of = [&](std::uint64_t pid) -> const owner_t& {
        // Each process is read from /proc once, however many sockets it holds. The returned
        // reference survives later insertions, as unordered_map does not move its elements.
        auto [it, fresh] = programs.try_emplace(pid);
        if (fresh) {
            it->second.pid = pid;
            it->second.path = os::read_exe(pid);
            it->second.file = file_id_of("/proc/" + std::to_string(pid) + "/exe");
        }
        return it->second;
    };

    std::vector<ended_t> ended;
    os::netlink_t destroyer;
    std::uint32_t seq = 0x60000000;
    for (const auto& s : socks) {
        const auto& pids = holders[s.inode];
        if (pids.empty())
            continue;
        // With a listener on TCP port 8080, a connection whose local port is 8080 is inbound,
        // while one from local port 51000 with no listener there is outbound. UDP sockets are
        // always taken as outbound.
        const direction_e dir =
            s.protocol == IPPROTO_TCP && listening.count(s.local_port) ? direction_e::in : direction_e::out;
        bool end = false;
        // One blocked holder is enough; after it the remaining holders are neither judged nor
        // read.
        for (std::uint64_t pid : pids)
            end = end || blocked(dir, s.protocol, program_of(pid));
        if (!end)
            continue;
        if (!destroyer.is_open() && !destroyer.open(NETLINK_SOCK_DIAG, error, 1000))
            return false;
        // A refused destroy only leaves the count alone: the flows are still collected below, so
        // their conntrack entries go all the same.
        if (destroy(destroyer, s, ++seq) == 0)
            ++out.sockets;
        std::vector<diag_socket_t> forms;
        os::add_flow_forms(s, forms);
        for (const auto& f : forms)
            ended.push_back({f, dir});
    }
    if (ended.empty())
        return true;

    // Each entry of an ended socket, deleted by its original tuple and id as dumped.
    os::netlink_t ct;
    if (!ct.open(NETLINK_NETFILTER, error, 1000))
        return false;
    // The deletions are built during the dump and sent after it, because both use the same socket
    // and acked() would discard dump messages while waiting for its answer.
    std::vector<std::vector<char>> doomed;
    nfgenmsg all{};
    all.nfgen_family = AF_UNSPEC;
    all.version = NFNETLINK_V0;
    const bool dumped = ct.dump(
        (NFNL_SUBSYS_CTNETLINK << 8) | IPCTNL_MSG_CT_GET, all,
        [&](const nlmsghdr* h) {
            bool destroyed = false;
            int family = 0, left = 0;
            const void* first = nullptr;
            if (!os::ct_entry_attrs(h, destroyed, family, first, left))
                return;
            const nlattr* orig = nullptr;
            const nlattr* id = nullptr;
            for (auto* a = static_cast<const nlattr*>(first); os::attr_ok(a, left); a = os::attr_next(a, left)) {
                const int type = a->nla_type & NLA_TYPE_MASK;
                if (type == CTA_TUPLE_ORIG)
                    orig = a;
                else if (type == CTA_ID)
                    id = a;
            }
            if (!orig)
                return;
            ip_address_t src{}, dst{};
            std::uint16_t sport = 0, dport = 0;
            std::uint8_t l4 = 0;
            // The tuple's payload follows the attribute's own header, so the header's size is
            // taken off the length.
            os::parse_tuple(orig + 1, static_cast<int>(orig->nla_len - sizeof(nlattr)), src, dst, sport, dport, l4);
            bool match = false;
            for (const auto& e : ended)
                match = match || flow_of(e, family, l4, src, sport, dst, dport);
            if (!match)
                return;
            std::vector<char> msg(NLMSG_LENGTH(sizeof(nfgenmsg)));
            auto* g = reinterpret_cast<nfgenmsg*>(msg.data() + NLMSG_HDRLEN);
            g->nfgen_family = static_cast<std::uint8_t>(family);
            g->version = NFNETLINK_V0;
            // The id ties the deletion to the dumped entry: if a new one has taken the same tuple
            // since, the kernel refuses. An entry dumped without an id is deleted by its tuple
            // alone.
            for (const nlattr* a : {orig, id}) {
                if (!a)
                    continue;
                // Attributes start on four-byte boundaries while nla_len leaves out the padding: a
                // length of 13 takes 16 bytes, the last three zeroed by resize.
                const std::size_t at = NLMSG_ALIGN(msg.size());
                msg.resize(at + NLA_ALIGN(a->nla_len));
                std::memcpy(msg.data() + at, a, a->nla_len);
            }
            doomed.push_back(std::move(msg));
        },
        nullptr /* an entry handed twice is deleted once, the second answer an error */, error);
    // Runs even when the dump broke off, so the entries seen until then are still deleted while
    // the result reports the failure.
    for (auto& msg : doomed) {
        auto* h = reinterpret_cast<nlmsghdr*>(msg.data());
        h->nlmsg_type = (NFNL_SUBSYS_CTNETLINK << 8) | IPCTNL_MSG_CT_DELETE;
        // An entry that expired since the dump answers with an error and is not counted.
        if (acked(ct, h, static_cast<std::uint32_t>(msg.size()), ++seq) == 0)
            ++out.entries;
    }
    return dumped;
}

}  // namespace zorvane::libplatform::firewall::lnx
