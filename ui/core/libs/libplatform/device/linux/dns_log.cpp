#include <libplatform/device/linux/dns_log.h>

#include <libcore/log/log_mng.h>

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <libnftnl/chain.h>
#include <libnftnl/common.h>
#include <libnftnl/expr.h>
#include <libnftnl/rule.h>
#include <libnftnl/set.h>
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
using set_ptr = std::unique_ptr<nftnl_set, decltype(&nftnl_set_free)>;

constexpr const char* queries_chain = "queries";
constexpr const char* replies_chain = "replies";
constexpr std::int32_t queries_priority = 300;
constexpr std::int32_t replies_priority = -300;

// Each sender has a share of the log, so one that floods it cannot leave the others'
// names unrecorded. A sender is the socket's user for this host's own packets, the link
// a routed one came in by. Its queries are logged up to a packet rate, copied no
// further than a query can reach; a reply is logged only on a flow whose query was,
// and each such flow only up to a few answers' bytes. (A flow's replies are not counted
// against its sender: nft cannot list a set keyed by what a map gives.) Root's own
// flows have no budget: root could end the service as well.
// The service reads the log every few seconds, and a sender's most in that time stays
// well within the buffer.
constexpr const char* senders_set = "senders";
constexpr const char* root_set[2] = {"root_asked4", "root_asked6"};
constexpr const char* asked_set[2] = {"asked4", "asked6"};
constexpr const char* answered_set[2] = {"answered4", "answered6"};
constexpr std::uint64_t query_rate = 100, query_burst = 200;   // packets a second
constexpr std::uint64_t reply_rate = 128, reply_burst = 4608;  // bytes a second, a flow: a 4 KiB answer
constexpr std::uint32_t query_snaplen = 600;                   // IPv6 and TCP headers, the longest question
constexpr std::uint64_t sender_timeout_ms = 60'000;
constexpr std::uint64_t asked_timeout_ms = 10'000;   // a stub resolver's retry
constexpr std::uint32_t forwarded_tag = 0xFF000000;  // a link's index as a sender
// Set ids within the table's batch.
constexpr std::uint32_t senders_id = 1, root_id = 2, asked_id = 4, answered_id = 6;

// Registers: the flow's key from the first, the sender in the last 32-bit one.
constexpr std::uint32_t reg_key = NFT_REG_1;
constexpr std::uint32_t reg_sender = NFT_REG32_15;

void add(nftnl_rule* r, nftnl_expr* e) { nftnl_rule_add_expr(r, e); }

nftnl_expr* payload(std::uint32_t base, std::uint32_t offset, std::uint32_t len, std::uint32_t dreg)
{
    nftnl_expr* e = nftnl_expr_alloc("payload");
    nftnl_expr_set_u32(e, NFTNL_EXPR_PAYLOAD_BASE, base);
    nftnl_expr_set_u32(e, NFTNL_EXPR_PAYLOAD_OFFSET, offset);
    nftnl_expr_set_u32(e, NFTNL_EXPR_PAYLOAD_LEN, len);
    nftnl_expr_set_u32(e, NFTNL_EXPR_PAYLOAD_DREG, dreg);
    return e;
}

nftnl_expr* meta(std::uint32_t key, std::uint32_t dreg)
{
    nftnl_expr* e = nftnl_expr_alloc("meta");
    nftnl_expr_set_u32(e, NFTNL_EXPR_META_KEY, key);
    nftnl_expr_set_u32(e, NFTNL_EXPR_META_DREG, dreg);
    return e;
}

nftnl_expr* cmp(std::uint32_t sreg, std::uint32_t op, const void* data, std::uint32_t len)
{
    nftnl_expr* e = nftnl_expr_alloc("cmp");
    nftnl_expr_set_u32(e, NFTNL_EXPR_CMP_SREG, sreg);
    nftnl_expr_set_u32(e, NFTNL_EXPR_CMP_OP, op);
    nftnl_expr_set(e, NFTNL_EXPR_CMP_DATA, data, len);
    return e;
}

nftnl_expr* limit(std::uint64_t rate, std::uint64_t burst, std::uint32_t type)
{
    nftnl_expr* e = nftnl_expr_alloc("limit");
    nftnl_expr_set_u64(e, NFTNL_EXPR_LIMIT_RATE, rate);
    nftnl_expr_set_u64(e, NFTNL_EXPR_LIMIT_UNIT, 1);
    nftnl_expr_set_u32(e, NFTNL_EXPR_LIMIT_BURST, static_cast<std::uint32_t>(burst));
    nftnl_expr_set_u32(e, NFTNL_EXPR_LIMIT_TYPE, type);
    nftnl_expr_set_u32(e, NFTNL_EXPR_LIMIT_FLAGS, 0);
    return e;
}

// `update @set { key [stateful] }`: the rule goes on only while the element's
// stateful expression lets it.
nftnl_expr* dynset(const char* set, std::uint32_t set_id, std::uint32_t sreg, nftnl_expr* stateful)
{
    nftnl_expr* e = nftnl_expr_alloc("dynset");
    nftnl_expr_set_u32(e, NFTNL_EXPR_DYNSET_SREG_KEY, sreg);
    nftnl_expr_set_u32(e, NFTNL_EXPR_DYNSET_OP, NFT_DYNSET_OP_UPDATE);
    nftnl_expr_set_str(e, NFTNL_EXPR_DYNSET_SET_NAME, set);
    nftnl_expr_set_u32(e, NFTNL_EXPR_DYNSET_SET_ID, set_id);
    if (stateful)
        nftnl_expr_set(e, NFTNL_EXPR_DYNSET_EXPR, stateful, 0);
    return e;
}

rule_ptr new_rule(const char* chain)
{
    rule_ptr r(nftnl_rule_alloc(), &nftnl_rule_free);
    nftnl_rule_set_u32(r.get(), NFTNL_RULE_FAMILY, NFPROTO_INET);
    nftnl_rule_set_str(r.get(), NFTNL_RULE_TABLE, dns_log_t::table_name);
    nftnl_rule_set_str(r.get(), NFTNL_RULE_CHAIN, chain);
    return r;
}

// `th <port> 53`: a transport header's port alone (the rare ICMP or SCTP packet that
// matches is dropped in user space with the rest of what is not DNS).
void port_53(nftnl_rule* r, std::uint32_t port_offset, std::uint32_t op = NFT_CMP_EQ)
{
    add(r, payload(NFT_PAYLOAD_TRANSPORT_HEADER, port_offset, 2, NFT_REG_1));
    const std::uint16_t port = htons(53);
    add(r, cmp(NFT_REG_1, op, &port, sizeof port));
}

void family(nftnl_rule* r, int v6)
{
    add(r, meta(NFT_META_NFPROTO, NFT_REG_1));
    const std::uint8_t proto = v6 ? NFPROTO_IPV6 : NFPROTO_IPV4;
    add(r, cmp(NFT_REG_1, NFT_CMP_EQ, &proto, sizeof proto));
}

// The flow's addresses and ports into the key registers, the client's first.
void flow_key(nftnl_rule* r, int v6, bool reply)
{
    const std::uint32_t addr = v6 ? 16 : 4, src = v6 ? 8 : 12, dst = v6 ? 24 : 16;
    const std::uint32_t slots = addr / 4;
    // Named as nft names them (the first by its 16-byte register), so `nft list` reads
    // the concatenation back.
    add(r, payload(NFT_PAYLOAD_NETWORK_HEADER, reply ? dst : src, addr, NFT_REG_1));
    std::uint32_t reg = NFT_REG32_00 + slots;
    add(r, payload(NFT_PAYLOAD_TRANSPORT_HEADER, reply ? 2 : 0, 2, reg++));
    add(r, payload(NFT_PAYLOAD_NETWORK_HEADER, reply ? src : dst, addr, reg));
    reg += slots;
    add(r, payload(NFT_PAYLOAD_TRANSPORT_HEADER, reply ? 0 : 2, 2, reg));
}

void log_and_accept(nftnl_rule* r, std::uint16_t group, std::uint32_t snaplen)
{
    nftnl_expr* e = nftnl_expr_alloc("log");
    nftnl_expr_set_u16(e, NFTNL_EXPR_LOG_GROUP, group);
    if (snaplen)
        nftnl_expr_set_u32(e, NFTNL_EXPR_LOG_SNAPLEN, snaplen);
    add(r, e);
    // Ends this table's chain only: the other tables' chains still see the packet.
    e = nftnl_expr_alloc("immediate");
    nftnl_expr_set_u32(e, NFTNL_EXPR_IMM_DREG, NFT_REG_VERDICT);
    nftnl_expr_set_u32(e, NFTNL_EXPR_IMM_VERDICT, NF_ACCEPT);
    add(r, e);
}

enum class sender_e { root, user, routed };

// A query of root's, of another user's (its socket's user is the sender) or a routed
// one (the link it came in by).
rule_ptr query_rule(int v6, sender_e sender, std::uint16_t group)
{
    rule_ptr r = new_rule(queries_chain);
    family(r.get(), v6);
    port_53(r.get(), 2);
    if (sender == sender_e::routed) {
        add(r.get(), meta(NFT_META_IIF, reg_sender));
        const std::uint32_t none = 0;
        add(r.get(), cmp(reg_sender, NFT_CMP_NEQ, &none, sizeof none));
        nftnl_expr* e = nftnl_expr_alloc("bitwise");
        nftnl_expr_set_u32(e, NFTNL_EXPR_BITWISE_SREG, reg_sender);
        nftnl_expr_set_u32(e, NFTNL_EXPR_BITWISE_DREG, reg_sender);
        nftnl_expr_set_u32(e, NFTNL_EXPR_BITWISE_LEN, 4);
        const std::uint32_t mask = 0x00FFFFFF, tag = forwarded_tag;
        nftnl_expr_set(e, NFTNL_EXPR_BITWISE_MASK, &mask, sizeof mask);
        nftnl_expr_set(e, NFTNL_EXPR_BITWISE_XOR, &tag, sizeof tag);
        add(r.get(), e);
    } else {
        // Breaks the rule for a packet without a full socket: a routed one.
        add(r.get(), meta(NFT_META_SKUID, reg_sender));
        const std::uint32_t root = 0;
        add(r.get(), cmp(reg_sender, sender == sender_e::root ? NFT_CMP_EQ : NFT_CMP_NEQ, &root, sizeof root));
    }
    if (sender != sender_e::root)
        add(r.get(), dynset(senders_set, senders_id, reg_sender, limit(query_rate, query_burst, NFT_LIMIT_PKTS)));
    flow_key(r.get(), v6, false);
    if (sender == sender_e::root)
        add(r.get(), dynset(root_set[v6], root_id + v6, reg_key, nullptr));
    else
        add(r.get(), dynset(asked_set[v6], asked_id + v6, reg_key, nullptr));
    log_and_accept(r.get(), group, query_snaplen);
    return r;
}

nftnl_expr* lookup(const char* set, std::uint32_t set_id)
{
    nftnl_expr* e = nftnl_expr_alloc("lookup");
    nftnl_expr_set_u32(e, NFTNL_EXPR_LOOKUP_SREG, reg_key);
    nftnl_expr_set_str(e, NFTNL_EXPR_LOOKUP_SET, set);
    nftnl_expr_set_u32(e, NFTNL_EXPR_LOOKUP_SET_ID, set_id);
    return e;
}

rule_ptr reply_rule(int v6, bool root, std::uint16_t group)
{
    rule_ptr r = new_rule(replies_chain);
    family(r.get(), v6);
    port_53(r.get(), 0);
    flow_key(r.get(), v6, true);
    if (root) {
        add(r.get(), lookup(root_set[v6], root_id + v6));
    } else {
        add(r.get(), lookup(asked_set[v6], asked_id + v6));
        add(r.get(),
            dynset(answered_set[v6], answered_id + v6, reg_key, limit(reply_rate, reply_burst, NFT_LIMIT_PKT_BYTES)));
    }
    log_and_accept(r.get(), group, 0);
    return r;
}

// Every packet of the namespace passes the two chains: one with a transport header
// not to or from port 53 leaves at this, their first rule, with one load and one
// compare, instead of being tried by each rule below in turn (one without, a later
// fragment, goes on to them as before).
rule_ptr not_dns_rule(const char* chain, std::uint32_t port_offset)
{
    rule_ptr r = new_rule(chain);
    port_53(r.get(), port_offset, NFT_CMP_NEQ);
    nftnl_expr* e = nftnl_expr_alloc("immediate");
    nftnl_expr_set_u32(e, NFTNL_EXPR_IMM_DREG, NFT_REG_VERDICT);
    nftnl_expr_set_u32(e, NFTNL_EXPR_IMM_VERDICT, NF_ACCEPT);
    add(r.get(), e);
    return r;
}

// What the rules above left out reaches this one.
rule_ptr unlogged_rule(const char* chain, std::uint32_t port_offset)
{
    rule_ptr r = new_rule(chain);
    port_53(r.get(), port_offset);
    add(r.get(), nftnl_expr_alloc("counter"));
    return r;
}

// nft's type ids, so that `nft list` can show the sets: a mark, and the flow's
// concatenation (address . port . address . port, six bits a type).
constexpr std::uint32_t type_mark = 19;
constexpr std::uint32_t flow_type(std::uint32_t addr_type)
{
    constexpr std::uint32_t service = 13;
    return ((addr_type << 6 | service) << 6 | addr_type) << 6 | service;
}

set_ptr dynamic_set(const char* name, std::uint32_t id, std::uint32_t key_len, std::uint64_t timeout_ms)
{
    set_ptr s(nftnl_set_alloc(), &nftnl_set_free);
    nftnl_set_set_u32(s.get(), NFTNL_SET_FAMILY, NFPROTO_INET);
    nftnl_set_set_str(s.get(), NFTNL_SET_TABLE, dns_log_t::table_name);
    nftnl_set_set_str(s.get(), NFTNL_SET_NAME, name);
    nftnl_set_set_u32(s.get(), NFTNL_SET_ID, id);
    nftnl_set_set_u32(s.get(), NFTNL_SET_FLAGS, NFT_SET_TIMEOUT | NFT_SET_EVAL);
    nftnl_set_set_u32(s.get(), NFTNL_SET_KEY_LEN, key_len);
    nftnl_set_set_u32(s.get(), NFTNL_SET_KEY_TYPE, key_len == 4 ? type_mark : flow_type(key_len == 16 ? 7 : 8));
    nftnl_set_set_u64(s.get(), NFTNL_SET_TIMEOUT, timeout_ms);
    nftnl_set_set_u32(s.get(), NFTNL_SET_DESC_SIZE, 65536);
    return s;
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

}  // namespace

bool dns_log_t::outgoing(std::uint8_t hook) { return hook == NF_INET_POST_ROUTING; }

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
        log::logger.log_msg(log::ERROR, "%s: log group %u cannot be bound (%d: %s)%s", open_fn, unsigned(options.group),
                            e, std::strerror(e),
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
    // Room past the batch's limit for the message being built when it is reached.
    std::vector<char> buf(1 << 17);
    mnl_nlmsg_batch* batch = mnl_nlmsg_batch_start(buf.data(), buf.size() / 2);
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
    put(NFT_MSG_NEWSET, [&](nlmsghdr* h) {
        set_ptr set = dynamic_set(senders_set, senders_id, 4, sender_timeout_ms);
        nftnl_set_nlmsg_build_payload(h, set.get());
    });
    for (int v6 = 0; v6 < 2; ++v6)
        for (const auto& [name, id] : {std::pair{root_set[v6], root_id}, std::pair{asked_set[v6], asked_id},
                                       std::pair{answered_set[v6], answered_id}}) {
            set_ptr set = dynamic_set(name, id + v6, v6 ? 40 : 16, asked_timeout_ms);
            put(NFT_MSG_NEWSET, [&](nlmsghdr* h) { nftnl_set_nlmsg_build_payload(h, set.get()); });
        }
    for (const auto& [name, hook, priority] :
         {std::tuple{queries_chain, std::uint32_t(NF_INET_POST_ROUTING), queries_priority},
          std::tuple{replies_chain, std::uint32_t(NF_INET_PRE_ROUTING), replies_priority}}) {
        chain_ptr c = base_chain(name, hook, priority);
        put(NFT_MSG_NEWCHAIN, [&](nlmsghdr* h) { nftnl_chain_nlmsg_build_payload(h, c.get()); });
    }
    std::vector<rule_ptr> rules;
    rules.push_back(not_dns_rule(queries_chain, 2));
    rules.push_back(not_dns_rule(replies_chain, 0));
    for (int v6 = 0; v6 < 2; ++v6) {
        for (const auto sender : {sender_e::root, sender_e::user, sender_e::routed})
            rules.push_back(query_rule(v6, sender, group));
        rules.push_back(reply_rule(v6, true, group));
        rules.push_back(reply_rule(v6, false, group));
    }
    rules.push_back(unlogged_rule(queries_chain, 2));
    rules.push_back(unlogged_rule(replies_chain, 0));
    for (const auto& r : rules)
        put(NFT_MSG_NEWRULE, [&](nlmsghdr* h) {
            h->nlmsg_flags |= NLM_F_APPEND;  // in this order
            nftnl_rule_nlmsg_build_payload(h, r.get());
        });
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

bool dns_log_t::unlogged(std::uint64_t& packets)
{
    if (!table_.is_open())
        return false;
    std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* nlh =
        nftnl_nlmsg_build_hdr(buf.data(), NFT_MSG_GETRULE, NFPROTO_INET, NLM_F_DUMP | NLM_F_ACK, ++dump_seq_);
    {
        rule_ptr r(nftnl_rule_alloc(), &nftnl_rule_free);
        nftnl_rule_set_str(r.get(), NFTNL_RULE_TABLE, table_name);
        nftnl_rule_nlmsg_build_payload(nlh, r.get());
    }
    if (::send(table_.fd(), nlh, nlh->nlmsg_len, 0) < 0)
        return false;
    std::uint64_t total = 0;
    std::vector<char> rb(1 << 16);
    for (;;) {
        // The kernel answers a dump within the send.
        const ssize_t n = ::recv(table_.fd(), rb.data(), rb.size(), MSG_DONTWAIT);
        if (n <= 0)
            return false;
        int left = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(rb.data()); mnl_nlmsg_ok(h, left); h = mnl_nlmsg_next(h, &left)) {
            if (h->nlmsg_seq != dump_seq_)
                continue;
            if (h->nlmsg_type == NLMSG_DONE) {
                packets = total;
                return true;
            }
            if (h->nlmsg_type == NLMSG_ERROR)
                return false;
            rule_ptr r(nftnl_rule_alloc(), &nftnl_rule_free);
            if (nftnl_rule_nlmsg_parse(h, r.get()) < 0)
                continue;
            nftnl_expr_foreach(
                r.get(),
                [](nftnl_expr* e, void* out) {
                    if (std::strcmp(nftnl_expr_get_str(e, NFTNL_EXPR_NAME), "counter") == 0)
                        *static_cast<std::uint64_t*>(out) += nftnl_expr_get_u64(e, NFTNL_EXPR_CTR_PACKETS);
                    return 0;
                },
                &total);
        }
    }
}

void dns_log_t::close()
{
    // The table goes with the socket that owns it.
    table_.close();
    group_.close();
}

}  // namespace zorvane::libplatform::device::lnx
