#include <libplatform/firewall/linux/nft_session.h>
#include <libplatform/firewall/linux/nft_helper.h>

#include <libcore/threads/mutex.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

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
#include <vector>

namespace zorvane::libplatform::firewall::lnx {
namespace {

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
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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

std::atomic<nft_session_t::batch_hook_t> batch_hook{nullptr};

libcore::threads::mutex_t program_lock;
std::vector<std::string>& program_argv() REQUIRES(program_lock)
{
    static std::vector<std::string> argv;
    return argv;
}

std::string beside_executable(const char* name)
{
    std::string exe(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= exe.size())
        return name;
    exe.resize(static_cast<std::size_t>(n));
    const auto slash = exe.rfind('/');
    return (slash == std::string::npos ? std::string() : exe.substr(0, slash + 1)) + name;
}

constexpr const char* helper_program_name = "ZvNft";

// The calling thread's user and capabilities: a helper has those of the thread that
// started it, and a batch from a thread with others gets a helper of its own.
nft_session_t::credentials_t thread_credentials()
{
    nft_session_t::credentials_t c;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) == 0)
        for (int i = 0; i < 2; ++i)
            c.caps[i] = (static_cast<std::uint64_t>(data[i].effective) << 32) | data[i].permitted;
    c.uid = ::geteuid();
    c.gid = ::getegid();
    return c;
}
constexpr int exec_failed_code = 127;

}  // namespace

nft_session_t::~nft_session_t() { close(); }

void nft_session_t::set_helper_program(std::vector<std::string> argv)
{
    libcore::threads::lock_guard_t g(program_lock);
    program_argv() = std::move(argv);
}

void nft_session_t::set_batch_hook(batch_hook_t hook) { batch_hook = hook; }

int nft_session_t::helper_pid() const { return helper_ && !helper_->reaped() ? helper_->pid() : 0; }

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
    // Everything the child needs is made before the fork: between the fork and the
    // exec it runs system calls only.
    std::vector<std::string> argv;
    {
        libcore::threads::lock_guard_t g(program_lock);
        argv = program_argv();
    }
    if (argv.empty())
        argv.push_back(beside_executable(helper_program_name));
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    // The exec would give a root helper every capability again: it keeps only those
    // this thread has in effect, so a batch can do no more than its caller could.
    const credentials_t own = thread_credentials();
    std::vector<int> drop;
    for (int cap = 0; cap <= CAP_LAST_CAP; ++cap)
        if (!((own.caps[cap / 32] >> 32) & (1ull << (cap % 32))))
            drop.push_back(cap);
    // Entering a namespace takes CAP_SYS_ADMIN, which the unit does not give: a helper
    // started from a thread of the opener's own namespace has nothing to enter.
    int enter = netns;
    if (struct stat here{}; enter >= 0 && ::stat("/proc/thread-self/ns/net", &here) == 0 &&
                            static_cast<std::uint64_t>(here.st_ino) == netns_id_)
        enter = -1;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        error = {"nftables helper", errno};
        return false;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        error = {"nftables helper", errno};
        ::close(sv[0]);
        ::close(sv[1]);
        return false;
    }
    if (pid == 0) {
        // A helper started from another thread still works in the opener's namespace.
        if (enter >= 0 && ::setns(enter, CLONE_NEWNET) != 0)
            ::_exit(exec_failed_code);
        if (sv[1] == 3 ? ::fcntl(3, F_SETFD, 0) != 0 : ::dup2(sv[1], 3) != 3)
            ::_exit(exec_failed_code);
        // Nothing of the service's (listeners, sockets, files) reaches the helper.
        ::close_range(4, ~0u, 0);
        (void)process::reset_signals();
        for (int cap : drop)
            (void)::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
        // Out of the service's session: a terminal's signals are not the helper's.
        (void)::setsid();
        ::execv(args[0], args.data());
        ::_exit(exec_failed_code);
    }
    ::close(sv[1]);
    sock_ = sv[0];
    helper_ = std::make_unique<process::child_t>(pid);
    helper_credentials_ = thread_credentials();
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
    if (auto hook = batch_hook.load())
        hook();
    // A helper that ended since the last batch (killed, or gone by itself), or one
    // started with other rights than this thread's, is replaced.
    const credentials_t caller = thread_credentials();
    if (helper_ && (helper_->reap() || !(caller == helper_credentials_)))
        reap(false);
    if (!helper_ && !spawn(error))
        return false;
    bool idle = false;
    if (exchange(json, error, output, &idle))
        return true;
    // A helper that went for being idle as the batch came read none of it: a new one runs it.
    if (!idle || !spawn(error))
        return false;
    return exchange(json, error, output, nullptr);
}

bool nft_session_t::exchange(const std::string& json, error_t& error, std::string* output, bool* idle)
{
    const auto n = static_cast<std::uint32_t>(json.size());
    if (!write_all(sock_, &n, sizeof n) || !write_all(sock_, json.data(), n)) {
        const std::string how = reap(true);
        if (idle && how == "ended with exit code " + std::to_string(idle_exit_code))
            *idle = true;
        error = {"nftables helper " + how, 0};
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(batch_timeout_ms);
    std::uint8_t ok = 0;
    std::uint32_t out_n = 0, err_n = 0;
    std::string out, err;
    bool got = read_all(sock_, &ok, 1, deadline) && read_all(sock_, &out_n, 4, deadline) && out_n <= max_reply_bytes;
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
        // Whatever ended it (exit() inside libnftables, a signal, the time limit, a
        // program that cannot be run), the batch failed and nothing else did.
        const bool was_running = helper_ != nullptr;
        const std::string how = reap(true);
        if (idle && was_running && how == "ended with exit code " + std::to_string(idle_exit_code))
            *idle = true;
        error = {how == "ended with exit code " + std::to_string(exec_failed_code)
                     ? "nftables helper cannot be run (" + how + ")"
                     : "nftables helper " + how,
                 0};
        return false;
    }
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
