#include <libplatform/firewall/linux/nft_session.h>

#include <netinet/in.h>

#include <libmnl/libmnl.h>
#include <libnftnl/common.h>
#include <libnftnl/expr.h>
#include <libnftnl/rule.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/xt_NFQUEUE.h>
#include <nftables/libnftables.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace zorvane::libplatform::firewall::lnx {
namespace {

std::string trimmed(const char* s, const char* fallback)
{
    std::string m = s && *s ? s : fallback;
    while (!m.empty() && (m.back() == '\n' || m.back() == ' '))
        m.pop_back();
    return m;
}

// One NEWRULE message in its own batch; the kernel's answer decides.
bool send_rule(nftnl_rule* rule, std::string& error)
{
    std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE * 2);
    std::uint32_t seq = 1;
    mnl_nlmsg_batch* batch = mnl_nlmsg_batch_start(buf.data(), buf.size());
    nftnl_batch_begin(static_cast<char*>(mnl_nlmsg_batch_current(batch)), seq++);
    mnl_nlmsg_batch_next(batch);
    const std::uint32_t rule_seq = seq++;
    nlmsghdr* nlh = nftnl_rule_nlmsg_build_hdr(static_cast<char*>(mnl_nlmsg_batch_current(batch)), NFT_MSG_NEWRULE,
                                               NFPROTO_INET, NLM_F_APPEND | NLM_F_CREATE | NLM_F_ACK, rule_seq);
    nftnl_rule_nlmsg_build_payload(nlh, rule);
    mnl_nlmsg_batch_next(batch);
    nftnl_batch_end(static_cast<char*>(mnl_nlmsg_batch_current(batch)), seq++);
    mnl_nlmsg_batch_next(batch);

    mnl_socket* nl = mnl_socket_open(NETLINK_NETFILTER);
    if (!nl || mnl_socket_bind(nl, 0, MNL_SOCKET_AUTOPID) < 0) {
        error = std::string("netfilter socket: ") + std::strerror(errno);
        if (nl)
            mnl_socket_close(nl);
        mnl_nlmsg_batch_stop(batch);
        return false;
    }
    bool done = false;
    if (mnl_socket_sendto(nl, mnl_nlmsg_batch_head(batch), mnl_nlmsg_batch_size(batch)) < 0) {
        error = std::string("queue rule: ") + std::strerror(errno);
    } else {
        std::vector<char> rb(MNL_SOCKET_BUFFER_SIZE);
        const int n = static_cast<int>(mnl_socket_recvfrom(nl, rb.data(), rb.size()));
        if (n < 0 || mnl_cb_run(rb.data(), n, rule_seq, mnl_socket_get_portid(nl), nullptr, nullptr) < 0)
            error = std::string("queue rule: ") + std::strerror(errno);
        else
            done = true;
    }
    mnl_socket_close(nl);
    mnl_nlmsg_batch_stop(batch);
    return done;
}

using rule_ptr = std::unique_ptr<nftnl_rule, decltype(&nftnl_rule_free)>;

rule_ptr make_rule(const std::string& table, const std::string& chain)
{
    rule_ptr r(nftnl_rule_alloc(), &nftnl_rule_free);
    nftnl_rule_set_u32(r.get(), NFTNL_RULE_FAMILY, NFPROTO_INET);
    nftnl_rule_set_str(r.get(), NFTNL_RULE_TABLE, table.c_str());
    nftnl_rule_set_str(r.get(), NFTNL_RULE_CHAIN, chain.c_str());
    return r;
}

}  // namespace

nft_session_t::~nft_session_t() { close(); }

bool nft_session_t::open(std::string& error)
{
    close();
    _ctx = nft_ctx_new(NFT_CTX_DEFAULT);
    if (!_ctx) {
        error = "nftables context cannot be made";
        return false;
    }
    nft_ctx_output_set_flags(_ctx, NFT_CTX_OUTPUT_JSON);
    nft_ctx_buffer_output(_ctx);
    nft_ctx_buffer_error(_ctx);
    return true;
}

void nft_session_t::close()
{
    if (_ctx)
        nft_ctx_free(_ctx);
    _ctx = nullptr;
}

bool nft_session_t::run(const std::string& json, std::string& error, std::string* output)
{
    if (!_ctx) {
        error = "nftables context not open";
        return false;
    }
    const int r = nft_run_cmd_from_buffer(_ctx, json.c_str());
    const char* out = nft_ctx_get_output_buffer(_ctx);
    if (output)
        *output = out ? out : "";
    if (r != 0) {
        error = trimmed(nft_ctx_get_error_buffer(_ctx), "nftables refused the batch");
        return false;
    }
    return true;
}

bool nft_session_t::add_queue_rule(const std::string& table, const std::string& chain, std::uint16_t queue,
                                   std::string& error)
{
    {
        rule_ptr r = make_rule(table, chain);
        nftnl_expr* e = nftnl_expr_alloc("queue");
        nftnl_expr_set_u16(e, NFTNL_EXPR_QUEUE_NUM, queue);
        nftnl_expr_set_u16(e, NFTNL_EXPR_QUEUE_TOTAL, 1);
        nftnl_expr_set_u16(e, NFTNL_EXPR_QUEUE_FLAGS, NFT_QUEUE_FLAG_BYPASS);
        nftnl_rule_add_expr(r.get(), e);
        std::string native_error;
        if (send_rule(r.get(), native_error))
            return true;
    }
    // Kernels built without the queue expression still queue through xtables.
    rule_ptr r = make_rule(table, chain);
    nftnl_expr* e = nftnl_expr_alloc("target");
    nftnl_expr_set_str(e, NFTNL_EXPR_TG_NAME, "NFQUEUE");
    nftnl_expr_set_u32(e, NFTNL_EXPR_TG_REV, 3);
    auto* info = static_cast<xt_NFQ_info_v3*>(std::calloc(1, sizeof(xt_NFQ_info_v3)));
    info->queuenum = queue;
    info->queues_total = 1;
    info->flags = NFQ_FLAG_BYPASS;
    nftnl_expr_set(e, NFTNL_EXPR_TG_INFO, info, sizeof *info);  // the expression owns it now
    nftnl_rule_add_expr(r.get(), e);
    return send_rule(r.get(), error);
}

}  // namespace zorvane::libplatform::firewall::lnx
