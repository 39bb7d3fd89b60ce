#include <libplatform/device/linux/dns_capture.h>

#include <libcore/log/log_mng.h>
#include <libcore/time/clock.h>
#include <libplatform/device/records.h>
#include <libplatform/os/ip_header.h>

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <libnftnl/chain.h>
#include <libnftnl/common.h>
#include <libnftnl/expr.h>
#include <libnftnl/rule.h>
#include <libnftnl/table.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_log.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>

namespace zorvane::libplatform::device::lnx {
namespace {

namespace log = zorvane::libcore::log;

constexpr const char* open_fn = "zorvane::libplatform::device::lnx::dns_capture_t::open";
constexpr const char* drain_fn = "zorvane::libplatform::device::lnx::dns_capture_t::drain";

int netlink_socket()
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_NETFILTER);
    if (fd < 0)
        return -1;
    sockaddr_nl sa{};
    sa.nl_family = AF_NETLINK;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

std::uint32_t portid_of(int fd)
{
    sockaddr_nl sa{};
    socklen_t len = sizeof sa;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0 ? sa.nl_pid : 0;
}

// Sends `data` and reads the kernel's answers: each of `acks` messages asked for one,
// and the kernel answers within the send. 0 or the first error.
int send_and_ack(int fd, const void* data, std::size_t size, int acks)
{
    if (::send(fd, data, size, 0) < 0)
        return errno;
    std::vector<char> rb(MNL_SOCKET_BUFFER_SIZE);
    while (acks > 0) {
        const ssize_t n = ::recv(fd, rb.data(), rb.size(), MSG_DONTWAIT);
        if (n < 0)
            return errno == EAGAIN ? ETIMEDOUT : errno;
        int left = static_cast<int>(n);
        for (auto* h = reinterpret_cast<const nlmsghdr*>(rb.data()); mnl_nlmsg_ok(h, left);
             h = mnl_nlmsg_next(h, &left)) {
            if (h->nlmsg_type != NLMSG_ERROR)
                continue;
            const auto* e = static_cast<const nlmsgerr*>(mnl_nlmsg_get_payload(h));
            if (e->error)
                return -e->error;
            --acks;
        }
    }
    return 0;
}

using table_ptr = std::unique_ptr<nftnl_table, decltype(&nftnl_table_free)>;
using chain_ptr = std::unique_ptr<nftnl_chain, decltype(&nftnl_chain_free)>;
using rule_ptr = std::unique_ptr<nftnl_rule, decltype(&nftnl_rule_free)>;

// `th <port> 53 log group <group>`: a transport header's port alone, so a packet that
// is not DNS costs one load and one compare (the rare ICMP or SCTP packet that matches
// is dropped in user space with the rest of what is not DNS).
rule_ptr port_rule(const char* chain, std::uint32_t port_offset, std::uint16_t group)
{
    rule_ptr r(nftnl_rule_alloc(), &nftnl_rule_free);
    nftnl_rule_set_u32(r.get(), NFTNL_RULE_FAMILY, NFPROTO_INET);
    nftnl_rule_set_str(r.get(), NFTNL_RULE_TABLE, dns_capture_t::table_name);
    nftnl_rule_set_str(r.get(), NFTNL_RULE_CHAIN, chain);
    nftnl_expr* e = nftnl_expr_alloc("payload");
    nftnl_expr_set_u32(e, NFTNL_EXPR_PAYLOAD_BASE, NFT_PAYLOAD_TRANSPORT_HEADER);
    nftnl_expr_set_u32(e, NFTNL_EXPR_PAYLOAD_OFFSET, port_offset);
    nftnl_expr_set_u32(e, NFTNL_EXPR_PAYLOAD_LEN, 2);
    nftnl_expr_set_u32(e, NFTNL_EXPR_PAYLOAD_DREG, NFT_REG_1);
    nftnl_rule_add_expr(r.get(), e);
    e = nftnl_expr_alloc("cmp");
    nftnl_expr_set_u32(e, NFTNL_EXPR_CMP_SREG, NFT_REG_1);
    nftnl_expr_set_u32(e, NFTNL_EXPR_CMP_OP, NFT_CMP_EQ);
    const std::uint16_t port = htons(53);
    nftnl_expr_set(e, NFTNL_EXPR_CMP_DATA, &port, sizeof port);
    nftnl_rule_add_expr(r.get(), e);
    e = nftnl_expr_alloc("log");
    nftnl_expr_set_u16(e, NFTNL_EXPR_LOG_GROUP, group);
    nftnl_rule_add_expr(r.get(), e);
    return r;
}

chain_ptr base_chain(const char* name, std::uint32_t hook, std::int32_t priority)
{
    chain_ptr c(nftnl_chain_alloc(), &nftnl_chain_free);
    nftnl_chain_set_u32(c.get(), NFTNL_CHAIN_FAMILY, NFPROTO_INET);
    nftnl_chain_set_str(c.get(), NFTNL_CHAIN_TABLE, dns_capture_t::table_name);
    nftnl_chain_set_str(c.get(), NFTNL_CHAIN_NAME, name);
    nftnl_chain_set_str(c.get(), NFTNL_CHAIN_TYPE, "filter");
    nftnl_chain_set_u32(c.get(), NFTNL_CHAIN_HOOKNUM, hook);
    nftnl_chain_set_s32(c.get(), NFTNL_CHAIN_PRIO, priority);
    nftnl_chain_set_u32(c.get(), NFTNL_CHAIN_POLICY, NF_ACCEPT);
    return c;
}

// Queries are logged as they leave, after source NAT; replies as they arrive, after
// reassembly and before anything (the firewall's rules, destination NAT) acts on them.
constexpr const char* queries_chain = "queries";
constexpr const char* replies_chain = "replies";
constexpr std::int32_t queries_priority = 300;
constexpr std::int32_t replies_priority = -300;

std::uint16_t id_of(const std::vector<std::uint8_t>& m)
{
    return static_cast<std::uint16_t>((m[0] << 8) | m[1]);
}

}  // namespace

dns_capture_t::~dns_capture_t()
{
    close();
}

bool dns_capture_t::open(error_t& error)
{
    close();
    fd_ = netlink_socket();
    if (fd_ < 0) {
        error = {"netfilter netlink socket", errno};
        log::logger.log_msg(log::ERROR, "%s: netfilter netlink socket cannot be opened (%d: %s)", open_fn, error.code,
                            std::strerror(error.code));
        return false;
    }
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer_bytes_, sizeof buffer_bytes_) != 0)
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer_bytes_, sizeof buffer_bytes_);
    // Bind the group, copy whole packets up to the range, one packet a message: the
    // pull reads them whenever it comes, and a batch held back would come late.
    std::vector<char> mb(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* nlh = mnl_nlmsg_put_header(mb.data());
    nlh->nlmsg_type = (NFNL_SUBSYS_ULOG << 8) | NFULNL_MSG_CONFIG;
    nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    auto* g = static_cast<nfgenmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(nfgenmsg)));
    g->nfgen_family = AF_UNSPEC;
    g->version = NFNETLINK_V0;
    g->res_id = htons(group_);
    nfulnl_msg_config_cmd cmd{NFULNL_CFG_CMD_BIND};
    mnl_attr_put(nlh, NFULA_CFG_CMD, sizeof cmd, &cmd);
    nfulnl_msg_config_mode mode{};
    mode.copy_range = htonl(std::min<std::uint32_t>(copy_range_, 0xFFFF));
    mode.copy_mode = NFULNL_COPY_PACKET;
    mnl_attr_put(nlh, NFULA_CFG_MODE, sizeof mode, &mode);
    mnl_attr_put_u32(nlh, NFULA_CFG_QTHRESH, htonl(1));
    if (const int e = send_and_ack(fd_, nlh, nlh->nlmsg_len, 1)) {
        error = {"DNS log group " + std::to_string(group_), e};
        log::logger.log_msg(log::ERROR, "%s: log group %u cannot be bound (%d: %s)%s", open_fn, unsigned(group_), e,
                            std::strerror(e),
                            e == EPERM ? ", the service needs CAP_NET_ADMIN"
                                       : (e == EBUSY ? ", another process reads it" : ""));
        close();
        return false;
    }
    if (!add_table(error)) {
        close();
        return false;
    }
    buf_.resize(0x20000);
    return true;
}

bool dns_capture_t::add_table(error_t& error)
{
    table_fd_ = netlink_socket();
    if (table_fd_ < 0) {
        error = {"netfilter netlink socket", errno};
        log::logger.log_msg(log::ERROR, "%s: netfilter netlink socket cannot be opened (%d: %s)", open_fn, error.code,
                            std::strerror(error.code));
        return false;
    }
    table_portid_ = portid_of(table_fd_);
    std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE);
    mnl_nlmsg_batch* batch = mnl_nlmsg_batch_start(buf.data(), buf.size());
    std::uint32_t seq = 1;
    nftnl_batch_begin(static_cast<char*>(mnl_nlmsg_batch_current(batch)), seq++);
    mnl_nlmsg_batch_next(batch);
    int acks = 0;
    auto put = [&](std::uint16_t type, auto build) {
        nlmsghdr* h = nftnl_nlmsg_build_hdr(static_cast<char*>(mnl_nlmsg_batch_current(batch)), type, NFPROTO_INET,
                                            NLM_F_CREATE | NLM_F_ACK, seq++);
        build(h);
        mnl_nlmsg_batch_next(batch);
        ++acks;
    };
    {
        table_ptr t(nftnl_table_alloc(), &nftnl_table_free);
        nftnl_table_set_u32(t.get(), NFTNL_TABLE_FAMILY, NFPROTO_INET);
        nftnl_table_set_str(t.get(), NFTNL_TABLE_NAME, table_name);
        // Owned by this socket: the kernel removes the table when the socket closes.
        nftnl_table_set_u32(t.get(), NFTNL_TABLE_FLAGS, NFT_TABLE_F_OWNER);
        put(NFT_MSG_NEWTABLE, [&](nlmsghdr* h) { nftnl_table_nlmsg_build_payload(h, t.get()); });
    }
    for (const auto& [name, hook, priority, offset] :
         {std::tuple{queries_chain, std::uint32_t(NF_INET_POST_ROUTING), queries_priority, 2u},
          std::tuple{replies_chain, std::uint32_t(NF_INET_PRE_ROUTING), replies_priority, 0u}}) {
        chain_ptr c = base_chain(name, hook, priority);
        put(NFT_MSG_NEWCHAIN, [&](nlmsghdr* h) { nftnl_chain_nlmsg_build_payload(h, c.get()); });
        rule_ptr r = port_rule(name, offset, group_);
        put(NFT_MSG_NEWRULE, [&](nlmsghdr* h) { nftnl_rule_nlmsg_build_payload(h, r.get()); });
    }
    nftnl_batch_end(static_cast<char*>(mnl_nlmsg_batch_current(batch)), seq++);
    mnl_nlmsg_batch_next(batch);
    const int e = send_and_ack(table_fd_, mnl_nlmsg_batch_head(batch), mnl_nlmsg_batch_size(batch), acks);
    mnl_nlmsg_batch_stop(batch);
    if (e) {
        error = {"DNS log table", e};
        log::logger.log_msg(log::ERROR, "%s: nftables table %s cannot be added (%d: %s)", open_fn, table_name, e,
                            std::strerror(e));
        return false;
    }
    return true;
}

void dns_capture_t::close()
{
    // The table goes with the socket that owns it.
    if (table_fd_ >= 0)
        ::close(table_fd_);
    table_fd_ = -1;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool dns_capture_t::pending_key_t::operator<(const pending_key_t& o) const
{
    static_assert(sizeof(pending_key_t) == 40, "the key has no padding to compare");
    return std::memcmp(this, &o, sizeof *this) < 0;
}

void dns_capture_t::expire(std::uint64_t now)
{
    for (auto it = pending_.begin(); it != pending_.end();)
        it = it->second.expires_ms <= now ? pending_.erase(it) : std::next(it);
}

void dns_capture_t::take_query(const dns_message_t& m)
{
    pending_t p;
    if (!read_dns_question(m.bytes.data(), m.bytes.size(), p.question))
        return;
    pending_key_t key;
    std::memset(&key, 0, sizeof key);  // the key is compared bytewise, padding included
    key.version = m.version;
    key.protocol = m.protocol;
    std::memcpy(key.client, m.src, 16);
    std::memcpy(key.server, m.dst, 16);
    key.client_port = m.sport;
    key.server_port = m.dport;
    key.id = id_of(m.bytes);
    const std::uint64_t now = libcore::clock::mono_ms();
    p.expires_ms = now + pending_timeout_ms;
    if (pending_.size() >= max_pending && !pending_.count(key)) {
        expire(now);
        if (pending_.size() >= max_pending)
            pending_.erase(std::min_element(pending_.begin(), pending_.end(), [](const auto& a, const auto& b) {
                return a.second.expires_ms < b.second.expires_ms;
            }));
    }
    pending_[key] = std::move(p);
}

bool dns_capture_t::take_reply(const dns_message_t& m)
{
    dns_question_t q;
    if (!read_dns_question(m.bytes.data(), m.bytes.size(), q))
        return false;
    pending_key_t key;
    std::memset(&key, 0, sizeof key);
    key.version = m.version;
    key.protocol = m.protocol;
    std::memcpy(key.client, m.dst, 16);
    std::memcpy(key.server, m.src, 16);
    key.client_port = m.dport;
    key.server_port = m.sport;
    key.id = id_of(m.bytes);
    const auto it = pending_.find(key);
    if (it == pending_.end())
        return false;
    const bool live = it->second.expires_ms > libcore::clock::mono_ms();
    if (!live || !(it->second.question == q))
        return false;
    // One reply per query: a second one on the same id is a guess.
    pending_.erase(it);
    return true;
}

void dns_capture_t::take_packet(const std::uint8_t* packet, std::size_t length, bool outgoing)
{
    const std::uint64_t now = libcore::clock::mono_ms();
    if (now >= next_expire_ms) {
        expire(now);
        next_expire_ms = now + 1000;
    }
    os::ip_header_t ip;
    if (packet && os::read_ip_header(packet, length, ip)) {
        // GRO's packets over 64 KiB carry a length field of 0.
        const std::size_t field = ip.family == AF_INET ? ip.total : ip.total - 40;
        if (field == 0 && length > (ip.family == AF_INET ? 20u : 40u)) {
            ++too_long_;
            return;
        }
        if (ip.total > length) {
            ++cut_short_;
            return;
        }
    }
    std::vector<dns_message_t> msgs;
    const auto r = extract.packet(packet, length, msgs, outgoing);
    not_dns_ += r.not_dns;
    for (auto& m : msgs) {
        if (m.query) {
            take_query(m);
            continue;
        }
        if (!take_reply(m)) {
            ++unmatched_;
            continue;
        }
        if (queue_.size() >= queue_max_) {
            ++dropped_;
            continue;
        }
        queue_.push_back(std::move(m.bytes));
    }
}

void dns_capture_t::receive(const std::uint8_t* data, std::size_t length)
{
    int left = static_cast<int>(length);
    for (auto* h = reinterpret_cast<const nlmsghdr*>(data); mnl_nlmsg_ok(h, left); h = mnl_nlmsg_next(h, &left)) {
        if (h->nlmsg_type != ((NFNL_SUBSYS_ULOG << 8) | NFULNL_MSG_PACKET))
            continue;
        const nlattr* attrs[NFULA_MAX + 1] = {};
        mnl_attr_parse(
            h, sizeof(nfgenmsg),
            [](const nlattr* a, void* out) {
                const int type = mnl_attr_get_type(a);
                if (type >= 0 && type <= NFULA_MAX)
                    static_cast<const nlattr**>(out)[type] = a;
                return MNL_CB_OK;
            },
            attrs);
        const nlattr* hdr = attrs[NFULA_PACKET_HDR];
        const nlattr* payload = attrs[NFULA_PAYLOAD];
        if (!hdr || !payload || mnl_attr_get_payload_len(hdr) < sizeof(nfulnl_msg_packet_hdr))
            continue;
        const auto* ph = static_cast<const nfulnl_msg_packet_hdr*>(mnl_attr_get_payload(hdr));
        // Each packet is logged once: a query as it leaves, a reply as it arrives
        // (on loopback, the same packet would be seen at both).
        take_packet(static_cast<const std::uint8_t*>(mnl_attr_get_payload(payload)), mnl_attr_get_payload_len(payload),
                    ph->hook == NF_INET_POST_ROUTING);
    }
}

void dns_capture_t::drain()
{
    if (fd_ < 0)
        return;
    const std::size_t dropped = dropped_, not_dns = not_dns_, unmatched = unmatched_, cut_short = cut_short_,
                      too_long = too_long_, overruns = overruns_;
    for (;;) {
        const ssize_t n = ::recv(fd_, buf_.data(), buf_.size(), MSG_TRUNC);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The kernel dropped what did not fit; the socket reads on after it.
            if (errno == ENOBUFS) {
                ++overruns_;
                continue;
            }
            break;
        }
        if (static_cast<std::size_t>(n) > buf_.size())
            continue;
        receive(buf_.data(), static_cast<std::size_t>(n));
    }
    // A flood goes on pull after pull: each of these is logged when it starts and ends.
    if (dropped_ != dropped)
        full_log.seen("%s: DNS queue full, %zu messages dropped",
                       drain_fn, dropped_ - dropped);
    else
        full_log.clear();
    if (unmatched_ != unmatched)
        unmatched_log.seen("%s: %zu DNS replies answer no pending query of this host, dropped",
                            drain_fn, unmatched_ - unmatched);
    else
        unmatched_log.clear();
    if (not_dns_ != not_dns)
        not_dns_log.seen("%s: %zu packets from port 53 are not DNS replies, dropped",
                          drain_fn, not_dns_ - not_dns);
    else
        not_dns_log.clear();
    if (cut_short_ != cut_short)
        cut_short_log.seen("%s: %zu DNS packets came cut short of the length their header gives, dropped", drain_fn,
                           cut_short_ - cut_short);
    else
        cut_short_log.clear();
    if (too_long_ != too_long)
        too_long_log.seen("%s: %zu DNS packets over 64 KiB, dropped", drain_fn, too_long_ - too_long);
    else
        too_long_log.clear();
    if (overruns_ != overruns)
        overrun_log.seen("%s: the DNS log's buffer ran full %zu times, the packets past it were lost", drain_fn,
                         overruns_ - overruns);
    else
        overrun_log.clear();
}

std::uint32_t dns_capture_t::write(std::uint8_t* out, std::uint32_t size)
{
    std::uint32_t used = 0;
    while (!queue_.empty()) {
        const auto& m = queue_.front();
        const std::uint64_t need = 4 + std::uint64_t(m.size());
        if (used + need > size) {
            if (used == 0 && size >= 4) {
                put_u32(out, static_cast<std::uint32_t>(need));
                return 4;
            }
            break;
        }
        put_u32(out + used, static_cast<std::uint32_t>(m.size()));
        std::memcpy(out + used + 4, m.data(), m.size());
        used += static_cast<std::uint32_t>(need);
        queue_.pop_front();
    }
    return used;
}

}  // namespace zorvane::libplatform::device::lnx
