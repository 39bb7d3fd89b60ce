#include <libplatform/device/linux/dns_log.h>

#include <libcore/log/log_mng.h>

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

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace zorvane::libplatform::device::lnx {
namespace {

namespace log = zorvane::libcore::log;

constexpr const char* open_fn = "zorvane::libplatform::device::lnx::dns_log_t::open";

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
    nftnl_rule_set_str(r.get(), NFTNL_RULE_TABLE, dns_log_t::table_name);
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
    nftnl_chain_set_str(c.get(), NFTNL_CHAIN_TABLE, dns_log_t::table_name);
    nftnl_chain_set_str(c.get(), NFTNL_CHAIN_NAME, name);
    nftnl_chain_set_str(c.get(), NFTNL_CHAIN_TYPE, "filter");
    nftnl_chain_set_u32(c.get(), NFTNL_CHAIN_HOOKNUM, hook);
    nftnl_chain_set_s32(c.get(), NFTNL_CHAIN_PRIO, priority);
    nftnl_chain_set_u32(c.get(), NFTNL_CHAIN_POLICY, NF_ACCEPT);
    return c;
}

constexpr const char* queries_chain = "queries";
constexpr const char* replies_chain = "replies";
constexpr std::int32_t queries_priority = 300;
constexpr std::int32_t replies_priority = -300;

}  // namespace

bool dns_log_t::outgoing(std::uint8_t hook)
{
    return hook == NF_INET_POST_ROUTING;
}

bool dns_log_t::open(const options_t& options, error_t& error)
{
    close();
    if (!group_.open(NETLINK_NETFILTER, error)) {
        log::logger.log_msg(log::ERROR, "%s: netfilter netlink socket cannot be opened (%s)", open_fn,
                            error.text().c_str());
        return false;
    }
    if (!bind_group(options, error) || !add_table(options.group, error)) {
        close();
        return false;
    }
    return true;
}

bool dns_log_t::bind_group(const options_t& options, error_t& error)
{
    if (::setsockopt(group_.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &options.buffer_bytes, sizeof options.buffer_bytes) != 0)
        ::setsockopt(group_.fd(), SOL_SOCKET, SO_RCVBUF, &options.buffer_bytes, sizeof options.buffer_bytes);
    // Bind the group, copy whole packets up to the range, one packet a message: the
    // pull reads them whenever it comes, and a batch held back would come late.
    std::vector<char> mb(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* nlh = mnl_nlmsg_put_header(mb.data());
    nlh->nlmsg_type = (NFNL_SUBSYS_ULOG << 8) | NFULNL_MSG_CONFIG;
    nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    auto* g = static_cast<nfgenmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(nfgenmsg)));
    g->nfgen_family = AF_UNSPEC;
    g->version = NFNETLINK_V0;
    g->res_id = htons(options.group);
    nfulnl_msg_config_cmd cmd{NFULNL_CFG_CMD_BIND};
    mnl_attr_put(nlh, NFULA_CFG_CMD, sizeof cmd, &cmd);
    nfulnl_msg_config_mode mode{};
    mode.copy_range = htonl(std::min<std::uint32_t>(options.copy_range, 0xFFFF));
    mode.copy_mode = NFULNL_COPY_PACKET;
    mnl_attr_put(nlh, NFULA_CFG_MODE, sizeof mode, &mode);
    mnl_attr_put_u32(nlh, NFULA_CFG_QTHRESH, htonl(1));
    if (const int e = send_and_ack(group_.fd(), nlh, nlh->nlmsg_len, 1)) {
        error = {"DNS log group " + std::to_string(options.group), e};
        log::logger.log_msg(log::ERROR, "%s: log group %u cannot be bound (%d: %s)%s", open_fn, unsigned(options.group), e,
                            std::strerror(e),
                            e == EPERM ? ", the service needs CAP_NET_ADMIN"
                                       : (e == EBUSY ? ", another process reads it" : ""));
        return false;
    }
    return true;
}

bool dns_log_t::add_table(std::uint16_t group, error_t& error)
{
    if (!table_.open(NETLINK_NETFILTER, error)) {
        log::logger.log_msg(log::ERROR, "%s: netfilter netlink socket cannot be opened (%s)", open_fn,
                            error.text().c_str());
        return false;
    }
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
        rule_ptr r = port_rule(name, offset, group);
        put(NFT_MSG_NEWRULE, [&](nlmsghdr* h) { nftnl_rule_nlmsg_build_payload(h, r.get()); });
    }
    nftnl_batch_end(static_cast<char*>(mnl_nlmsg_batch_current(batch)), seq++);
    mnl_nlmsg_batch_next(batch);
    const int e = send_and_ack(table_.fd(), mnl_nlmsg_batch_head(batch), mnl_nlmsg_batch_size(batch), acks);
    mnl_nlmsg_batch_stop(batch);
    if (e) {
        error = {"DNS log table", e};
        log::logger.log_msg(log::ERROR, "%s: nftables table %s cannot be added (%d: %s)", open_fn, table_name, e,
                            std::strerror(e));
        return false;
    }
    return true;
}

void dns_log_t::close()
{
    // The table goes with the socket that owns it.
    table_.close();
    group_.close();
}

}  // namespace zorvane::libplatform::device::lnx
