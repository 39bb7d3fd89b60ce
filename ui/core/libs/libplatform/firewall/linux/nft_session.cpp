#include <libplatform/firewall/linux/nft_session.h>
#include <libplatform/os/nftables_lib.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libmnl/libmnl.h>
#include <libnftnl/common.h>
#include <libnftnl/expr.h>
#include <libnftnl/gen.h>
#include <libnftnl/rule.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/xt_NFQUEUE.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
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

constexpr std::size_t max_batch_bytes = 64u << 20;
constexpr std::size_t max_reply_bytes = 256u << 20;

bool write_all(int fd, const void* data, std::size_t n)
{
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// Reads exactly `n` bytes; false at end of stream, on error or past `deadline`.
bool read_all(int fd, void* data, std::size_t n,
              std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max())
{
    auto* p = static_cast<char*>(data);
    while (n > 0) {
        if (deadline != std::chrono::steady_clock::time_point::max()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd pfd{fd, POLLIN, 0};
            const int r = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 1'000'000)));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
        }
        const ssize_t k = ::recv(fd, p, n, 0);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// One NEWRULE message in its own batch; the kernel's answer decides.
bool send_rule(nftnl_rule* rule, error_t& error)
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
        error = {"netfilter socket", errno};
        if (nl)
            mnl_socket_close(nl);
        mnl_nlmsg_batch_stop(batch);
        return false;
    }
    bool done = false;
    if (mnl_socket_sendto(nl, mnl_nlmsg_batch_head(batch), mnl_nlmsg_batch_size(batch)) < 0) {
        error = {"queue rule", errno};
    } else {
        std::vector<char> rb(MNL_SOCKET_BUFFER_SIZE);
        const int n = static_cast<int>(mnl_socket_recvfrom(nl, rb.data(), rb.size()));
        if (n < 0 || mnl_cb_run(rb.data(), n, rule_seq, mnl_socket_get_portid(nl), nullptr, nullptr) < 0)
            error = {"queue rule", errno};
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

namespace {

std::atomic<nft_session_t::helper_hook_t> helper_hook{nullptr};

// The helper's side: its one batch in a fresh context.
[[noreturn]] void serve_batch(int sock, const os::nftables_api_t& nft)
{
    {
        std::uint32_t n = 0;
        if (!read_all(sock, &n, sizeof n) || n > max_batch_bytes)
            ::_exit(0);
        std::string json(n, '\0');
        if (!read_all(sock, json.data(), n))
            ::_exit(0);
        std::string out, err;
        std::uint8_t ok = 0;
        nft_ctx* ctx = nft.ctx_new(NFT_CTX_DEFAULT);
        if (!ctx) {
            err = "nftables context cannot be made";
        } else {
            nft.ctx_output_set_flags(ctx, NFT_CTX_OUTPUT_JSON);
            nft.ctx_buffer_output(ctx);
            nft.ctx_buffer_error(ctx);
            ok = nft.run_cmd_from_buffer(ctx, json.c_str()) == 0;
            const char* o = nft.ctx_get_output_buffer(ctx);
            out = o ? o : "";
            if (!ok)
                err = trimmed(nft.ctx_get_error_buffer(ctx), "nftables refused the batch");
            nft.ctx_free(ctx);
        }
        const auto out_n = static_cast<std::uint32_t>(out.size());
        const auto err_n = static_cast<std::uint32_t>(err.size());
        if (!write_all(sock, &ok, 1) || !write_all(sock, &out_n, 4) || !write_all(sock, out.data(), out_n) ||
            !write_all(sock, &err_n, 4) || !write_all(sock, err.data(), err_n))
            ::_exit(0);
    }
    ::_exit(0);
}

// Set in the helper alone, after the fork.
volatile sig_atomic_t in_helper = 0;

// An exit() inside libnftables must not run the service's exit handlers and
// destructors in this copy of it: it ends the helper with the same code at once.
// Registered once in the service, not in the helper: registering takes a lock of
// libc's that another thread may have held at the fork, and the helper would wait
// on it for ever. In the service itself it does nothing.
void end_helper_now(int status, void*)
{
    if (in_helper)
        ::_exit(status);
}

}  // namespace

nft_session_t::~nft_session_t() { close(); }

void nft_session_t::set_helper_hook(helper_hook_t hook)
{
    helper_hook = hook;
}

bool nft_session_t::open(error_t& error)
{
    close();
    netns = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (netns < 0) {
        error = {"network namespace", errno};
        return false;
    }
    struct stat st {};
    netns_id_ = ::fstat(netns, &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
    // Without it every stamp() fails and callers list the ruleset instead.
    gen_sock_ = mnl_socket_open2(NETLINK_NETFILTER, SOCK_CLOEXEC);
    if (gen_sock_ && mnl_socket_bind(gen_sock_, 0, MNL_SOCKET_AUTOPID) < 0) {
        mnl_socket_close(gen_sock_);
        gen_sock_ = nullptr;
    }
    open_ = true;
    return true;
}

bool nft_session_t::stamp(ruleset_stamp_t& out)
{
    if (!open_ || !gen_sock_ || netns_id_ == 0)
        return false;
    std::vector<char>& buf = gen_buf_;
    buf.resize(MNL_SOCKET_BUFFER_SIZE);
    const std::uint32_t seq = ++gen_seq_;
    nlmsghdr* nlh = nftnl_nlmsg_build_hdr(buf.data(), NFT_MSG_GETGEN, AF_UNSPEC, 0, seq);
    if (mnl_socket_sendto(gen_sock_, nlh, nlh->nlmsg_len) < 0)
        return false;
    const ssize_t n = mnl_socket_recvfrom(gen_sock_, buf.data(), buf.size());
    if (n <= 0)
        return false;
    struct parsed_t {
        bool got = false;
        std::uint32_t id = 0;
    } parsed;
    auto on_msg = [](const nlmsghdr* m, void* data) -> int {
        auto* p = static_cast<parsed_t*>(data);
        std::unique_ptr<nftnl_gen, decltype(&nftnl_gen_free)> gen(nftnl_gen_alloc(), &nftnl_gen_free);
        if (gen && nftnl_gen_nlmsg_parse(m, gen.get()) == 0 && nftnl_gen_is_set(gen.get(), NFTNL_GEN_ID)) {
            p->id = nftnl_gen_get_u32(gen.get(), NFTNL_GEN_ID);
            p->got = true;
        }
        return MNL_CB_OK;
    };
    if (mnl_cb_run(buf.data(), static_cast<std::size_t>(n), seq, mnl_socket_get_portid(gen_sock_), on_msg, &parsed) <
            0 ||
        !parsed.got)
        return false;
    out = {netns_id_, parsed.id};
    return true;
}

bool nft_session_t::spawn(error_t& error)
{
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        error = {"nftables helper", errno};
        return false;
    }
    // Mapped for the helper's sake: the fork copies it, and the service lets it go again
    // as soon as the helper is started.
    auto nft = std::make_unique<os::nftables_lib_t>();
    if (!nft->loaded()) {
        error = {"nftables helper: " + nft->error(), 0};
        ::close(sv[0]);
        ::close(sv[1]);
        return false;
    }
    static std::once_flag end_registered;
    std::call_once(end_registered, [] { ::on_exit(&end_helper_now, nullptr); });
    const pid_t pid = ::fork();
    if (pid < 0) {
        error = {"nftables helper", errno};
        ::close(sv[0]);
        ::close(sv[1]);
        return false;
    }
    if (pid == 0) {
        in_helper = 1;
        // A helper started from another thread still works in the opener's namespace.
        if (netns >= 0)
            (void)::setns(netns, CLONE_NEWNET);
        if (sv[1] != 3)
            ::dup2(sv[1], 3);
        // Nothing of the service's (listeners, sockets, files) stays open here.
        ::close_range(4, ~0u, 0);
        (void)process::reset_signals();
        if (auto hook = helper_hook.load())
            hook();
        serve_batch(3, nft->api());
    }
    nft.reset();
    ::close(sv[1]);
    sock_ = sv[0];
    helper_ = std::make_unique<process::child_t>(pid);
    return true;
}

std::string nft_session_t::reap(bool kill_now)
{
    if (sock_ >= 0)
        ::close(sock_);
    sock_ = -1;
    if (!helper_)
        return "not running";
    if (kill_now)
        helper_->signal(SIGKILL);
    // Its socket is closed: an idle helper ends at once; one inside a batch is killed.
    if (!helper_->wait_for(helper_end_ms)) {
        helper_->signal(SIGKILL);
        helper_->wait();
    }
    const int status = helper_->status();
    helper_.reset();
    if (WIFEXITED(status))
        return "ended with exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "ended by signal " + std::to_string(WTERMSIG(status));
    return "ended";
}

void nft_session_t::close()
{
    if (helper_)
        reap(false);
    if (netns >= 0)
        ::close(netns);
    netns = -1;
    if (gen_sock_)
        mnl_socket_close(gen_sock_);
    gen_sock_ = nullptr;
    netns_id_ = 0;
    open_ = false;
}

bool nft_session_t::run(const std::string& json, error_t& error, std::string* output)
{
    if (!open_) {
        error = {"nftables context not open", 0};
        return false;
    }
    if (json.size() > max_batch_bytes) {
        error = {"nftables batch too large", 0};
        return false;
    }
    const auto n = static_cast<std::uint32_t>(json.size());
    if (!spawn(error))
        return false;
    if (!write_all(sock_, &n, sizeof n) || !write_all(sock_, json.data(), n)) {
        error = {"nftables helper " + reap(true), 0};
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(batch_timeout_ms);
    std::uint8_t ok = 0;
    std::uint32_t out_n = 0, err_n = 0;
    std::string out, err;
    bool got = read_all(sock_, &ok, 1, deadline) && read_all(sock_, &out_n, 4, deadline) &&
               out_n <= max_reply_bytes;
    if (got) {
        out.resize(out_n);
        got = read_all(sock_, out.data(), out_n, deadline) && read_all(sock_, &err_n, 4, deadline) &&
              err_n <= max_reply_bytes;
    }
    if (got) {
        err.resize(err_n);
        got = read_all(sock_, err.data(), err_n, deadline);
    }
    if (!got) {
        // Whatever ended it (exit() inside libnftables, a signal, the time limit),
        // the batch failed and nothing else did.
        error = {"nftables helper " + reap(true), 0};
        return false;
    }
    reap(false);
    if (output)
        *output = std::move(out);
    if (!ok) {
        error = {std::move(err), 0};
        return false;
    }
    return true;
}

bool nft_session_t::add_queue_rule(const std::string& table, const std::string& chain, std::uint16_t queue,
                                   error_t& error)
{
    // The packet's own mark waits on its connection (ct mark set meta mark): the
    // verdict comes back as the packet's mark, and the table puts the program's back
    // before the packet goes on, so its route stays the one its mark chose.
    auto keep_mark = [](nftnl_rule* r) {
        nftnl_expr* load = nftnl_expr_alloc("meta");
        nftnl_expr_set_u32(load, NFTNL_EXPR_META_KEY, NFT_META_MARK);
        nftnl_expr_set_u32(load, NFTNL_EXPR_META_DREG, NFT_REG_1);
        nftnl_rule_add_expr(r, load);
        nftnl_expr* store = nftnl_expr_alloc("ct");
        nftnl_expr_set_u32(store, NFTNL_EXPR_CT_KEY, NFT_CT_MARK);
        nftnl_expr_set_u32(store, NFTNL_EXPR_CT_SREG, NFT_REG_1);
        nftnl_rule_add_expr(r, store);
    };
    // No bypass: a connection is queued only where a rule may block it, so with no
    // verdict process (a crashed service's table) it is dropped, not let through.
    {
        rule_ptr r = make_rule(table, chain);
        keep_mark(r.get());
        nftnl_expr* e = nftnl_expr_alloc("queue");
        nftnl_expr_set_u16(e, NFTNL_EXPR_QUEUE_NUM, queue);
        nftnl_expr_set_u16(e, NFTNL_EXPR_QUEUE_TOTAL, 1);
        nftnl_rule_add_expr(r.get(), e);
        error_t native_error;
        if (send_rule(r.get(), native_error))
            return true;
    }
    // Kernels built without the queue expression still queue through xtables.
    rule_ptr r = make_rule(table, chain);
    keep_mark(r.get());
    nftnl_expr* e = nftnl_expr_alloc("target");
    nftnl_expr_set_str(e, NFTNL_EXPR_TG_NAME, "NFQUEUE");
    nftnl_expr_set_u32(e, NFTNL_EXPR_TG_REV, 3);
    auto* info = static_cast<xt_NFQ_info_v3*>(std::calloc(1, sizeof(xt_NFQ_info_v3)));
    info->queuenum = queue;
    info->queues_total = 1;
    nftnl_expr_set(e, NFTNL_EXPR_TG_INFO, info, sizeof *info);  // the expression owns it now
    nftnl_rule_add_expr(r.get(), e);
    return send_rule(r.get(), error);
}

}  // namespace zorvane::libplatform::firewall::lnx
