// The nftables backend enforcing for real, inside two network namespaces the test
// makes: programs told apart by their paths, block-all with its exempt rules, the
// log record of a dropped connection, restart from the model and removal on stop.
#include <libplatform/firewall/linux/linux_firewall.h>
#include <libplatform/firewall/linux/nflog_source.h>
#include <libplatform/firewall/linux/nft_session.h>
#include <libplatform/os/bpf_programs.h>
#include <libplatform/os/nftables_lib.h>

#include <libcore/log/log_mng.h>
#include <libcore/log/log_mng_cfg.h>
#include <libcore/text.h>

#include <libplatform/testing/netns.h>
#include <libplatform/firewall/tests/nft_support.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/capability.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using zorvane::libplatform::firewall::testing::has_table;
using zorvane::libplatform::firewall::testing::kernel_support;
using namespace zorvane::libplatform;
using namespace zorvane::libplatform::firewall;
using firewall::lnx::linux_firewall_t;
using zorvane::libplatform::testing::echo_peer_t;
using zorvane::libplatform::testing::netns_pair_t;

constexpr int tcp_port = 7311;
constexpr int udp_port = 7312;
constexpr int blocked_wait_ms = 600;
// A connection that should pass returns as soon as it does; the margin is for a
// loaded machine, where the first owner look-up walks every process.
constexpr int passing_wait_ms = 5000;

// The events the log source delivers, rendered at once.
class records_t {
public:
    explicit records_t(audit::blocked_source_t& src) : src_(src) {}
    audit::blocked_source_t::callback_t callback()
    {
        return [this](audit::notify_e action, std::uint32_t, audit::event_handle_t h) -> std::uint32_t {
            if (action != audit::notify_e::deliver)
                return 0;
            audit::blocked_event_t e;
            const std::uint32_t r = src_.render(h, e);
            std::lock_guard g(lock_);
            if (r == 0)
                events_.push_back(std::move(e));
            cv_.notify_all();
            return r;
        };
    }
    // Real time: the kernel's delivery, not a clock the test steps.
    bool wait_for(std::size_t n, int ms = 3000)
    {
        std::unique_lock g(lock_);
        return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return events_.size() >= n; });
    }
    std::vector<audit::blocked_event_t> events()
    {
        std::lock_guard g(lock_);
        return events_;
    }

private:
    audit::blocked_source_t& src_;
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<audit::blocked_event_t> events_;
};

std::string field(const audit::blocked_event_t& e, const std::string& name)
{
    for (const auto& d : e.data)
        if (d.name == name)
            return d.text;
    return "<none>";
}

rule_t app_rule(const std::string& name, const std::string& path, direction_e dir, action_e action)
{
    rule_t r;
    r.name = zorvane::libcore::str_to_wstr(name);
    r.application_name = zorvane::libcore::str_to_wstr(path);
    r.direction = dir;
    r.action = action;
    r.enabled = true;
    return r;
}

rule_t proto_rule(int protocol, direction_e dir, action_e action)
{
    rule_t r;
    r.name = u"proto " + zorvane::libcore::str_to_wstr(std::to_string(protocol));
    r.protocol = protocol;
    r.direction = dir;
    r.action = action;
    r.enabled = true;
    return r;
}

class firewall_netns_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        lnx::nft_session_t::set_helper_program({ZV_NFT_HELPER});
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: makes network namespaces and nftables tables";
        static int counter = 0;
        ns_ = std::make_unique<netns_pair_t>(
            "zvfw" + std::to_string(::getpid()) + "n" + std::to_string(counter++) + "-", "zv77", 77);
        ASSERT_TRUE(ns_->create()) << ns_->error();
        ASSERT_TRUE(ns_->enter(false));
        ASSERT_TRUE(peer_.open(ns_->addr_b(), tcp_port, udp_port));
        ASSERT_TRUE(ns_->enter(true));
        if (!kernel_support("zvfw_probe", why))
            GTEST_SKIP() << "kernel lacks " << why;

        dir_ = fs::temp_directory_path() / ("zvfw-" + std::to_string(::getpid()) + "-" + std::to_string(counter));
        fs::create_directories(dir_);
        for (const char* n : {"a", "b", "c"}) {
            fs::copy_file(ZV_FIREWALL_PROBE, dir_ / n, fs::copy_options::overwrite_existing);
            fs::permissions(dir_ / n, fs::perms::owner_all);
        }
    }
    void TearDown() override
    {
        fw_.reset();
        ns_.reset();
        if (!dir_.empty())
            fs::remove_all(dir_);
    }

    std::string path(const char* n) const { return (dir_ / n).string(); }

    // Exit 0: the connection was made (TCP) or answered (UDP).
    zorvane::libplatform::testing::run_result_t probe(const char* prog, const char* proto,
                                                      int wait_ms = blocked_wait_ms)
    {
        return ns_->run_in_a({path(prog), proto, ns_->addr_b(),
                              std::to_string(std::string(proto) == "tcp" ? tcp_port : udp_port),
                              std::to_string(wait_ms)});
    }
    bool passes(const char* prog, const char* proto) { return probe(prog, proto, passing_wait_ms).exit_code == 0; }

    void start(const model_t& m)
    {
        fw_ = std::make_unique<linux_firewall_t>();
        zorvane::libplatform::error_t error;
        ASSERT_TRUE(fw_->start(m, error)) << error.text();
    }

    std::unique_ptr<netns_pair_t> ns_;
    echo_peer_t peer_;
    fs::path dir_;
    std::string why;
    std::unique_ptr<linux_firewall_t> fw_;
};

TEST_F(firewall_netns_test, blocked_program_is_cut_off_by_path_and_logged_once)
{
    model_t m;  // click to block: inbound blocked, outbound allowed by default
    m.rules.push_back(app_rule("@{Zorvane.application_1}", path("a"), direction_e::out, action_e::block));
    m.rules.push_back(app_rule("@{Zorvane.application_1}", path("a"), direction_e::in, action_e::block));
    start(m);
    lnx::nflog_source_t source(lnx::linux_options_t{}.log_group, fw_->owner_cache());
    records_t records(source);
    zorvane::libplatform::error_t err;
    ASSERT_TRUE(source.subscribe(records.callback(), err)) << err.text();
    ASSERT_TRUE(source.set_policy(audit::policy_failure));

    // Long enough for the kernel to retry the SYN: still one record.
    const auto blocked = probe("a", "tcp", 1400);
    EXPECT_NE(blocked.exit_code, 0) << blocked.output;
    EXPECT_NE(probe("a", "udp").exit_code, 0);
    EXPECT_TRUE(passes("b", "tcp"));
    EXPECT_TRUE(passes("b", "udp"));

    ASSERT_TRUE(records.wait_for(2));
    const auto events = records.events();
    ASSERT_EQ(events.size(), 2u);
    const auto& tcp = events[0];
    EXPECT_EQ(tcp.event_id, "5157");
    EXPECT_EQ(field(tcp, "Application"), path("a"));
    EXPECT_EQ(field(tcp, "Direction"), "%%14593");
    EXPECT_EQ(field(tcp, "Protocol"), "6");
    EXPECT_EQ(field(tcp, "SourceAddress"), ns_->addr_a());
    EXPECT_EQ("port " + field(tcp, "SourcePort") + "\n", blocked.output);
    EXPECT_EQ(field(tcp, "DestAddress"), ns_->addr_b());
    EXPECT_EQ(field(tcp, "DestPort"), std::to_string(tcp_port));
    EXPECT_NE(field(tcp, "ProcessID"), "<none>");
    EXPECT_EQ(field(events[1], "Protocol"), "17");
    EXPECT_EQ(field(events[1], "Application"), path("a"));

    source.unsubscribe();
    fw_->stop();
    EXPECT_FALSE(has_table("zorvane_fw"));
    EXPECT_TRUE(passes("a", "tcp"));
    EXPECT_TRUE(passes("a", "udp"));
}

// A program once decided is decided again in the kernel: only its first connection
// of each protocol waits for the queue; a blocked one is still reported once per
// connection; a process that runs another program and a change of the rules are
// decided afresh.
TEST_F(firewall_netns_test, decided_programs_are_decided_in_the_kernel_until_they_change)
{
    model_t m;
    m.rules.push_back(app_rule("@{Zorvane.application_2}", path("b"), direction_e::out, action_e::block));
    start(m);
    // A kernel with BTF and a cgroup v2 mount must take the programs: a refusal there is ours.
    if (fs::exists("/sys/kernel/btf/vmlinux") && !os::find_cgroup2_root().empty()) {
        ASSERT_TRUE(fw_->kernel_verdicts()) << "the verifier refused the programs";
    }
    if (!fw_->kernel_verdicts())
        GTEST_SKIP() << "eBPF cannot load here; the queue decides every connection";
    lnx::nflog_source_t source(lnx::linux_options_t{}.log_group, fw_->owner_cache());
    records_t records(source);
    zorvane::libplatform::error_t err;
    ASSERT_TRUE(source.subscribe(records.callback(), err)) << err.text();
    ASSERT_TRUE(source.set_policy(audit::policy_failure));

    ASSERT_TRUE(passes("a", "tcp"));
    ASSERT_TRUE(passes("a", "udp"));
    const std::uint64_t queued = fw_->verdicts();
    const std::uint64_t in_kernel = fw_->kernel_decided();
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(passes("a", "tcp")) << i;
        EXPECT_TRUE(passes("a", "udp")) << i;
    }
    EXPECT_EQ(fw_->verdicts(), queued) << "a decided program's connections do not wait for the queue";
    EXPECT_EQ(fw_->kernel_decided(), in_kernel + 10);

    for (int i = 0; i < 3; ++i)
        EXPECT_NE(probe("b", "tcp").exit_code, 0) << i;
    EXPECT_EQ(fw_->verdicts(), queued + 1) << "only b's first connection was queued";
    ASSERT_TRUE(records.wait_for(3));
    for (const auto& e : records.events())
        EXPECT_EQ(field(e, "Application"), path("b"));

    // a connects, then the same process runs b: decided as b.
    const auto exec = ns_->run_in_a({path("a"), "tcp", ns_->addr_b(), std::to_string(tcp_port),
                                     std::to_string(passing_wait_ms), "then", path("b"), "tcp", ns_->addr_b(),
                                     std::to_string(tcp_port), std::to_string(blocked_wait_ms)});
    EXPECT_NE(exec.exit_code, 0) << exec.output;
    EXPECT_EQ(std::count(exec.output.begin(), exec.output.end(), '\n'), 2) << "both attempts made: " << exec.output;

    // Blocking a: its very next connection is blocked.
    ASSERT_EQ(fw_->add_rule(app_rule("@{Zorvane.application_1}", path("a"), direction_e::out, action_e::block)), ok);
    EXPECT_NE(probe("a", "tcp").exit_code, 0);
    ASSERT_EQ(fw_->remove_rule(u"@{Zorvane.application_1}"), ok);
    EXPECT_TRUE(passes("a", "tcp"));
    source.unsubscribe();
}

// A change of one program's rules decides that program again and no other: the others'
// connections stay decided in the kernel, without the queue, through every change.
TEST_F(firewall_netns_test, a_change_of_one_programs_rules_leaves_the_others_decided_in_the_kernel)
{
    model_t m;
    m.rules.push_back(app_rule("@{Zorvane.application_2}", path("b"), direction_e::out, action_e::block));
    // A program that never runs keeps the queue needed whatever b's rules.
    m.rules.push_back(app_rule("@{Zorvane.application_4}", path("d"), direction_e::out, action_e::block));
    start(m);
    if (fs::exists("/sys/kernel/btf/vmlinux") && !os::find_cgroup2_root().empty()) {
        ASSERT_TRUE(fw_->kernel_verdicts()) << "the verifier refused the programs";
    }
    if (!fw_->kernel_verdicts())
        GTEST_SKIP() << "eBPF cannot load here; the queue decides every connection";
    ASSERT_TRUE(passes("a", "tcp"));
    ASSERT_TRUE(passes("a", "udp"));
    ASSERT_NE(probe("b", "tcp").exit_code, 0);
    const rule_t third = app_rule("@{Zorvane.application_3}", path("c"), direction_e::out, action_e::block);
    struct case_t {
        const char* what;
        std::function<result_t()> change;
        bool b_passes;
    } cases[] = {
        {"a third program blocked", [&] { return fw_->add_rule(third); }, false},
        {"the third program's block taken away", [&] { return fw_->remove_rule(third.name); }, false},
        {"b unblocked", [&] { return fw_->remove_rule(u"@{Zorvane.application_2}"); }, true},
        {"b blocked again",
         [&] {
             return fw_->add_rule(app_rule("@{Zorvane.application_2}", path("b"), direction_e::out, action_e::block));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint32_t generation = fw_->generation();
        ASSERT_EQ(c.change(), ok);
        EXPECT_EQ(fw_->generation(), generation + 1);
        const std::uint64_t queued = fw_->verdicts();
        const std::uint64_t in_kernel = fw_->kernel_decided();
        EXPECT_TRUE(passes("a", "tcp"));
        EXPECT_TRUE(passes("a", "udp"));
        EXPECT_EQ(fw_->verdicts(), queued) << "a's connections did not wait for the queue";
        EXPECT_EQ(fw_->kernel_decided(), in_kernel + 2);
        if (c.b_passes)
            EXPECT_TRUE(passes("b", "tcp"));
        else
            EXPECT_NE(probe("b", "tcp").exit_code, 0);
    }
}

// Where no rule sends an outbound connection to the queue, no decision can be taken and
// no mark can change a verdict: a connection gets none, and one left by rules that
// queued is taken off at its socket's next connect. Where one does, the test's own
// (undecided) connections carry the mark that names them to the queue.
TEST_F(firewall_netns_test, connections_get_no_mark_while_nothing_outbound_is_queued)
{
    start(model_t{});
    if (fs::exists("/sys/kernel/btf/vmlinux") && !os::find_cgroup2_root().empty()) {
        ASSERT_TRUE(fw_->kernel_verdicts()) << "the verifier refused the programs";
    }
    if (!fw_->kernel_verdicts())
        GTEST_SKIP() << "eBPF cannot load here; the queue decides every connection";
    sockaddr_in to{};
    to.sin_family = AF_INET;
    ::inet_pton(AF_INET, ns_->addr_b().c_str(), &to.sin_addr);
    auto mark_after_connect = [&](int s, int port) {
        to.sin_port = htons(port);
        ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
        std::uint32_t mark = 0xFFFFFFFFu;
        socklen_t len = sizeof mark;
        ::getsockopt(s, SOL_SOCKET, SO_MARK, &mark, &len);
        return mark;
    };
    struct case_t {
        const char* what;
        int type, port;
    };
    for (const case_t& c : {case_t{"tcp", SOCK_STREAM, tcp_port}, case_t{"udp", SOCK_DGRAM, udp_port}}) {
        SCOPED_TRACE(c.what);
        const int quiet = ::socket(AF_INET, c.type | SOCK_CLOEXEC, 0);
        EXPECT_EQ(mark_after_connect(quiet, c.port), 0u);
        ::close(quiet);
    }

    // b blocked: every other program's first connection goes to the queue.
    ASSERT_EQ(fw_->add_rule(app_rule("@{Zorvane.application_2}", path("b"), direction_e::out, action_e::block)), ok);
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    EXPECT_NE(mark_after_connect(udp, udp_port), 0u);
    const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_NE(mark_after_connect(tcp, tcp_port), 0u);
    ::close(tcp);
    EXPECT_TRUE(passes("a", "udp"));
    EXPECT_NE(probe("b", "tcp").exit_code, 0);

    ASSERT_EQ(fw_->remove_rule(u"@{Zorvane.application_2}"), ok);
    EXPECT_EQ(mark_after_connect(udp, udp_port), 0u) << "the mark the queued rules gave stays no longer";
    ::close(udp);
    EXPECT_TRUE(passes("a", "udp"));
    EXPECT_TRUE(passes("b", "tcp"));
}

// Inbound: a socket bound by a program decided for inbound connections carries the
// decision, so the connections it accepts are decided in the kernel (a blocked one
// still reported); one bound before the decision waits for the queue. A process that
// runs another program while holding such a socket ends its program's keys: the mark
// of the program it left counts no more, and the queue judges the program it runs.
class firewall_inbound_test : public firewall_netns_test {
protected:
    static constexpr int port = 7313;

    // Whether a socket of namespace a listens (TCP) or is bound (UDP) on `port`, from
    // its tables.
    static bool listening(bool udp)
    {
        std::ifstream in(udp ? "/proc/thread-self/net/udp" : "/proc/thread-self/net/tcp");
        std::string line;
        while (std::getline(in, line)) {
            unsigned local_port = 0, state = 0;
            if (std::sscanf(line.c_str(), " %*u: %*x:%x %*x:%*x %x", &local_port, &state) == 2 &&
                local_port == static_cast<unsigned>(port) && state == (udp ? 0x07u : 0x0Au))
                return true;
        }
        return false;
    }
    // Real time: the listener's own start, a positive signal.
    static bool wait_listening(bool udp)
    {
        for (int i = 0; i < 500; ++i) {
            if (listening(udp))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // One connection (UDP: one datagram) from the peer's namespace to namespace a.
    bool connect_in(int wait_ms, bool udp = false)
    {
        if (!ns_->enter(false))
            return false;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, ns_->addr_a().c_str(), &to.sin_addr);
        if (udp) {
            const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const bool sent = ::sendto(s, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == 1;
            ::close(s);
            return ns_->enter(true) && sent;
        }
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd p{s, POLLOUT, 0};
        int err = -1;
        socklen_t len = sizeof err;
        if (::poll(&p, 1, wait_ms) == 1)
            ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
        ::close(s);
        return ns_->enter(true) && err == 0;
    }
    // `argv` run in namespace a while the peer connects once it listens: whether the
    // connection was made, and the program's exit code.
    std::pair<bool, int> serve(const std::vector<std::string>& argv, int wait_ms,
                               const std::function<void()>& before = {})
    {
        int code = -1;
        const bool udp = argv.size() > 1 && argv[1] == "recv";
        std::thread t([&] { code = ns_->run_in_a(argv).exit_code; });
        const bool up = wait_listening(udp);
        if (up && before)
            before();
        const bool made = up && connect_in(wait_ms, udp);
        t.join();
        return {made, code};
    }
    std::vector<std::string> listen(const char* prog, int wait_ms, bool udp = false)
    {
        return {path(prog), udp ? "recv" : "listen", "0.0.0.0", std::to_string(port), std::to_string(wait_ms)};
    }
};

TEST_F(firewall_inbound_test, a_decided_programs_listener_is_decided_in_the_kernel)
{
    model_t m;  // inbound blocked by default
    m.rules.push_back(app_rule("@{Zorvane.application_1}", path("a"), direction_e::in, action_e::allow));
    m.rules.push_back(app_rule("@{Zorvane.application_2}", path("b"), direction_e::in, action_e::block));
    start(m);
    if (fs::exists("/sys/kernel/btf/vmlinux") && !os::find_cgroup2_root().empty()) {
        ASSERT_TRUE(fw_->kernel_verdicts()) << "the verifier refused the programs";
    }
    if (!fw_->kernel_verdicts())
        GTEST_SKIP() << "eBPF cannot load here; the queue decides every connection";
    lnx::nflog_source_t source(lnx::linux_options_t{}.log_group, fw_->owner_cache());
    records_t records(source);
    zorvane::libplatform::error_t err;
    ASSERT_TRUE(source.subscribe(records.callback(), err)) << err.text();
    ASSERT_TRUE(source.set_policy(audit::policy_failure));

    struct case_t {
        const char* what;
        const char* prog;
        bool udp;
        bool passes;
        bool queued;  // whether the queue judged it (each SYN the peer tries)
    } cases[] = {
        {"allowed, bound before its decision", "a", false, true, true},
        {"allowed, bound once decided", "a", false, true, false},
        {"blocked, bound before its decision", "b", false, false, true},
        {"blocked, bound once decided", "b", false, false, false},
        {"allowed, udp, bound before its decision", "a", true, true, true},
        {"allowed, udp, bound once decided", "a", true, true, false},
        {"blocked, udp, bound before its decision", "b", true, false, true},
        {"blocked, udp, bound once decided", "b", true, false, false},
    };
    std::size_t blocked = 0;
    for (const auto& c : cases) {
        const std::uint64_t verdicts = fw_->verdicts();
        // A blocked try lasts long enough for the peer to retry its SYN, and the
        // listener outlasts it.
        const auto [made, code] =
            serve(listen(c.prog, c.passes ? passing_wait_ms : 2000, c.udp), c.passes ? passing_wait_ms : 1400);
        if (!c.udp) {
            EXPECT_EQ(made, c.passes) << c.what;
        }
        EXPECT_EQ(code == 0, c.passes) << c.what;
        EXPECT_EQ(fw_->verdicts() > verdicts, c.queued) << c.what;
        if (!c.passes) {
            ++blocked;
            ASSERT_TRUE(records.wait_for(blocked)) << c.what;
            const auto e = records.events().back();
            EXPECT_EQ(field(e, "Application"), path("b")) << c.what;
            EXPECT_EQ(field(e, "Direction"), "%%14592") << c.what;
            EXPECT_EQ(field(e, "SourcePort"), std::to_string(port)) << c.what;
        }
    }
    EXPECT_EQ(fw_->kernel_listeners(), 4u);
    EXPECT_EQ(records.events().size(), blocked);

    // A change of a's rules: its listener bound under the old ones is judged again by
    // the queue (the mark it carries counts no more); that decision is kept, so one
    // bound after it carries the new decision, taken in the kernel.
    std::uint64_t verdicts = fw_->verdicts();
    const auto [made, code] = serve(listen("a", 2000), 1400, [&] {
        ASSERT_EQ(fw_->add_rule(app_rule("@{Zorvane.application_3}", path("a"), direction_e::in, action_e::block)), ok);
    });
    EXPECT_FALSE(made);
    EXPECT_NE(code, 0);
    EXPECT_GT(fw_->verdicts(), verdicts) << "the old mark counts no more: the queue judged the connection";
    verdicts = fw_->verdicts();
    const std::uint64_t listeners = fw_->kernel_listeners();
    const auto [made_after, code_after] = serve(listen("a", 2000), 1400);
    EXPECT_FALSE(made_after);
    EXPECT_NE(code_after, 0);
    EXPECT_EQ(fw_->verdicts(), verdicts) << "decided in the kernel";
    EXPECT_EQ(fw_->kernel_listeners(), listeners + 1);
    source.unsubscribe();
}

TEST_F(firewall_inbound_test, a_listener_whose_process_runs_another_program_is_judged_as_that_program)
{
    model_t m;
    m.rules.push_back(app_rule("@{Zorvane.application_1}", path("a"), direction_e::in, action_e::allow));
    m.rules.push_back(app_rule("@{Zorvane.application_2}", path("b"), direction_e::in, action_e::block));
    m.rules.push_back(app_rule("@{Zorvane.application_3}", path("c"), direction_e::in, action_e::allow));
    start(m);
    if (!fw_->kernel_verdicts())
        GTEST_SKIP() << "eBPF cannot load here; the queue decides every connection";

    struct case_t {
        const char* what;
        const char* then;  // the program the listener's process runs
        bool passes;
        std::uint64_t execs;
    } cases[] = {
        {"runs its own program again", "a", true, 0},
        {"runs a blocked program", "b", false, 1},
        {"runs an allowed program", "c", true, 1},
    };
    for (const auto& c : cases) {
        // a decided in this generation, so its next socket is marked allowed when bound.
        ASSERT_TRUE(serve(listen("a", passing_wait_ms), passing_wait_ms).first) << c.what;
        const std::uint64_t execs = fw_->kernel_listener_execs();
        const std::uint64_t listeners = fw_->kernel_listeners();
        const std::uint32_t generation = fw_->generation();
        const int wait = c.passes ? passing_wait_ms : blocked_wait_ms;
        const auto [made, code] = serve(
            {path("a"), "serve", "0.0.0.0", std::to_string(port), "then", path(c.then), "accept", std::to_string(wait)},
            wait, [&] {
                // The exec is seen, and its generation started, before the peer connects.
                if (c.execs == 0)
                    return;
                for (int i = 0; i < 500 && fw_->generation() == generation; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            });
        EXPECT_EQ(fw_->kernel_listeners() - listeners, 1u) << c.what;
        EXPECT_EQ(made, c.passes) << c.what;
        EXPECT_EQ(code == 0, c.passes) << c.what;
        EXPECT_EQ(fw_->kernel_listener_execs() - execs, c.execs) << c.what;
        EXPECT_EQ(fw_->generation() - generation, c.execs) << c.what;
    }
}

// Without the kernel's decisions every new connection takes the queue, as before.
TEST_F(firewall_netns_test, without_kernel_decisions_every_connection_is_queued)
{
    lnx::linux_options_t options;
    options.kernel_verdicts = false;
    model_t m;
    m.rules.push_back(app_rule("@{Zorvane.application_2}", path("b"), direction_e::out, action_e::block));
    fw_ = std::make_unique<linux_firewall_t>(options);
    zorvane::libplatform::error_t error;
    ASSERT_TRUE(fw_->start(m, error)) << error.text();
    EXPECT_FALSE(fw_->kernel_verdicts());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(passes("a", "tcp")) << i;
    EXPECT_NE(probe("b", "tcp").exit_code, 0);
    EXPECT_EQ(fw_->verdicts(), 4u);
    EXPECT_EQ(fw_->kernel_decided(), 0u);
}

TEST_F(firewall_netns_test, block_all_leaves_only_the_exempt_program_and_loopback)
{
    model_t m;
    m.profile.default_outbound = action_e::block;
    m.profile.block_all_inbound = true;
    for (auto dir : {direction_e::in, direction_e::out}) {
        m.rules.push_back(app_rule("Zorvane Service", path("c"), dir, action_e::allow));
        m.rules.push_back(app_rule("@{Zorvane.application_1}", path("a"), dir, action_e::block));
    }
    start(m);

    // A local listener in the firewalled namespace, for loopback and inbound tries.
    const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(tcp_port);
    ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(::listen(l, 8), 0);

    struct case_t {
        const char* what;
        const char* prog;
        const char* proto;
        bool passes;
    } cases[] = {
        {"blocked program, tcp", "a", "tcp", false}, {"blocked program, udp", "a", "udp", false},
        {"unruled program, tcp", "b", "tcp", false}, {"unruled program, udp", "b", "udp", false},
        {"exempt program, tcp", "c", "tcp", true},   {"exempt program, udp", "c", "udp", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(probe(c.prog, c.proto, c.passes ? passing_wait_ms : blocked_wait_ms).exit_code == 0, c.passes)
            << c.what;
    EXPECT_EQ(ns_->run_in_a({path("b"), "tcp", "127.0.0.1", std::to_string(tcp_port), std::to_string(passing_wait_ms)})
                  .exit_code,
              0)
        << "loopback stays open";

    // From the peer into the firewalled namespace: blocked, whatever the rules allow.
    ASSERT_TRUE(ns_->enter(false));
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(tcp_port);
    ::inet_pton(AF_INET, ns_->addr_a().c_str(), &to.sin_addr);
    ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{s, POLLOUT, 0};
    EXPECT_EQ(::poll(&p, 1, blocked_wait_ms), 0) << "inbound connection made";
    ::close(s);
    ::close(l);
    ASSERT_TRUE(ns_->enter(true));
}

TEST_F(firewall_netns_test, restart_from_the_model_enforces_the_same_rules)
{
    model_t m;
    m.rules.push_back(app_rule("@{Zorvane.application_1}", path("a"), direction_e::out, action_e::block));
    start(m);
    ASSERT_TRUE(
        succeeded(fw_->add_rule(app_rule("@{Zorvane.application_2}", path("b"), direction_e::out, action_e::block))));
    const model_t kept = fw_->snapshot();
    fw_->stop();
    EXPECT_TRUE(passes("b", "tcp")) << "nothing enforced while stopped";

    start(kept);
    EXPECT_NE(probe("a", "tcp").exit_code, 0);
    EXPECT_NE(probe("b", "udp").exit_code, 0);
    EXPECT_TRUE(passes("c", "tcp"));
    std::vector<stored_rule_t> rules;
    ASSERT_EQ(fw_->enum_rules(rules), ok);
    EXPECT_EQ(rules.size(), 2u);

    // Removing the rule opens the program again at once.
    std::vector<stored_rule_t> found;
    ASSERT_EQ(fw_->find_by_name(u"@{zorvane.APPLICATION_2}", found), ok);
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(fw_->remove_rule(found[0].id), ok);
    EXPECT_TRUE(passes("b", "tcp"));
}

// Each batch the firewall runs counts itself in this file; the second one waits until
// a byte comes through the gate, a named pipe.
std::string start_count_path;
std::string start_gate_path;

int helpers_counted()
{
    std::ifstream in(start_count_path);
    return static_cast<int>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

void hold_second_batch()
{
    std::ofstream(start_count_path, std::ios::app) << "batch\n";
    if (helpers_counted() != 2)
        return;
    const int gate = ::open(start_gate_path.c_str(), O_RDONLY | O_CLOEXEC);
    char c = 0;
    if (gate >= 0 && ::read(gate, &c, 1) == 1)
        ::close(gate);
}

// A verdict process that dies without stopping (kill -9) leaves its table behind:
// where the rules block, every new connection that waits for a verdict is dropped
// until a new start takes over; none slips through the queue unjudged.
TEST_F(firewall_netns_test, a_killed_verdict_process_leaves_new_connections_refused_until_a_new_start)
{
    model_t m;  // ask to connect: outbound blocked by default, a known program allowed
    m.profile.default_outbound = action_e::block;
    m.rules.push_back(app_rule("@{Zorvane.application_1}", path("a"), direction_e::out, action_e::allow));

    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // This thread's namespace, the firewalled one, is the child's.
        linux_firewall_t fw;
        zorvane::libplatform::error_t error;
        const char ok = fw.start(m, error) ? 1 : 0;
        if (::write(ready[1], &ok, 1) != 1 || !ok)
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char started = 0;
    const bool told = ::read(ready[0], &started, 1) == 1;
    ::close(ready[0]);
    ASSERT_TRUE(told && started == 1) << "the child's firewall did not start";
    EXPECT_EQ(probe("a", "tcp", passing_wait_ms).exit_code, 0) << "allowed while the verdicts run";
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(has_table("zorvane_fw")) << "a killed process removes nothing";

    struct case_t {
        const char* what;
        const char* prog;
        const char* proto;
    } cases[] = {
        {"new program, tcp", "b", "tcp"},
        {"new program, udp", "b", "udp"},
        {"allowed program, tcp", "a", "tcp"},
    };
    for (const auto& c : cases)
        EXPECT_NE(probe(c.prog, c.proto).exit_code, 0) << c.what << " passed with nobody to judge it";

    // The new start holds before its rules go in (its second batch waits at a gate):
    // the table it has made by then lets nothing new through either.
    const std::string tag = (fs::temp_directory_path() / ("zv_fw_start_" + std::to_string(::getpid()))).string();
    start_count_path = tag + ".count";
    start_gate_path = tag + ".gate";
    fs::remove(start_count_path);
    fs::remove(start_gate_path);
    ASSERT_EQ(::mkfifo(start_gate_path.c_str(), 0600), 0);
    fw_ = std::make_unique<linux_firewall_t>();
    lnx::nft_session_t::set_batch_hook(&hold_second_batch);
    bool started_again = false;
    zorvane::libplatform::error_t error;
    std::thread starter([&] {
        // The firewalled namespace is this test thread's, not the new thread's.
        zorvane::libplatform::testing::in_netns_t in_a(ns_->a);
        started_again = in_a.ok && fw_->start(m, error);
    });
    bool held = false;
    for (int i = 0; i < 1000 && !held; ++i) {
        held = helpers_counted() >= 2;
        if (!held)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(held) << "the start never reached its rules";
    if (held) {
        for (const auto& c : cases)
            EXPECT_NE(probe(c.prog, c.proto).exit_code, 0) << c.what << " passed while the new start made its table";
    }
    {
        const int gate = ::open(start_gate_path.c_str(), O_WRONLY | O_CLOEXEC);
        EXPECT_GE(gate, 0);
        if (gate >= 0) {
            EXPECT_EQ(::write(gate, "go", 1), 1);
            ::close(gate);
        }
    }
    starter.join();
    lnx::nft_session_t::set_batch_hook(nullptr);
    fs::remove(start_count_path);
    fs::remove(start_gate_path);
    ASSERT_TRUE(started_again) << error.text();
    EXPECT_TRUE(passes("a", "tcp")) << "judged again after the new start";
    EXPECT_TRUE(passes("a", "udp"));
    EXPECT_NE(probe("b", "tcp").exit_code, 0);
}

// Drops CAP_NET_ADMIN on the calling thread only (capset works per thread).
struct without_net_admin_t {
    without_net_admin_t()
    {
        __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
        ::syscall(SYS_capget, &h, saved);
        __user_cap_data_struct c[2] = {saved[0], saved[1]};
        c[0].effective &= ~(1u << CAP_NET_ADMIN);
        ::syscall(SYS_capset, &h, c);
    }
    ~without_net_admin_t()
    {
        __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
        ::syscall(SYS_capset, &h, saved);
    }
    __user_cap_data_struct saved[2] = {};
};

TEST_F(firewall_netns_test, refused_changes_leave_the_model_and_are_logged)
{
    const fs::path logs = dir_ / "logs";
    fs::create_directories(logs);
    auto cfg = std::make_shared<zorvane::libcore::log::log_mng_cfg_t>();
    cfg->log_level_file = 7;
    cfg->log_enable_chache = false;
    cfg->log_path = logs.string() + "/";
    zorvane::libcore::log::logger.startup(cfg);

    model_t m;
    m.rules.push_back(proto_rule(47, direction_e::out, action_e::allow));
    start(m);
    const model_t before = fw_->snapshot();

    result_t add = ok, profile = ok;
    zorvane::libplatform::error_t start_error;
    bool started = true;
    std::thread([&] {
        without_net_admin_t drop;
        add = fw_->add_rule(proto_rule(1, direction_e::out, action_e::block));
        profile = fw_->set_default_outbound_action(profile_all, action_e::block);
        linux_firewall_t other({"zorvane_fw2", 4251, 4251, "zorvane"});
        started = other.start({}, start_error);
    }).join();
    EXPECT_EQ(add, e_access_denied);
    EXPECT_EQ(profile, e_access_denied);
    EXPECT_FALSE(started);
    EXPECT_FALSE(has_table("zorvane_fw2"));
    const model_t after = fw_->snapshot();
    EXPECT_EQ(after.rules, before.rules);
    EXPECT_EQ(after.profile, before.profile);
    EXPECT_TRUE(passes("b", "tcp")) << "the old rules still hold";

    // Rules no backend can hold are refused before the kernel sees them.
    struct bad_t {
        const char* what;
        rule_t rule;
    } bad[] = {
        {"relative path", app_rule("x", "bin/a", direction_e::out, action_e::block)},
        {"protocol out of range", proto_rule(300, direction_e::out, action_e::block)},
        {"empty name", app_rule("", path("a"), direction_e::out, action_e::block)},
    };
    for (const auto& b : bad)
        EXPECT_EQ(fw_->add_rule(b.rule), e_invalid_arg) << b.what;
    // A path that does not exist is a rule that matches nothing.
    EXPECT_EQ(fw_->add_rule(app_rule("gone", path("missing"), direction_e::out, action_e::block)), ok);
    EXPECT_TRUE(passes("b", "tcp"));

    std::string text;
    for (const auto& f : fs::directory_iterator(logs)) {
        std::ifstream in(f.path());
        text.append(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(text.find("add_rule refused"), std::string::npos) << text;
    EXPECT_NE(text.find("linux_firewall_t::start"), std::string::npos) << text;
    zorvane::libcore::log::logger.startup(std::make_shared<zorvane::libcore::log::log_mng_cfg_t>());
}

// Each batch the firewall runs leaves a line in this file.
std::string helper_count_path;

void count_batch() { std::ofstream(helper_count_path, std::ios::app) << "batch\n"; }

int batches_run()
{
    std::ifstream in(helper_count_path);
    return static_cast<int>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

TEST_F(firewall_netns_test, products_name_foreign_filtering_but_not_the_projects_tables)
{
    start({});
    helper_count_path = (fs::temp_directory_path() / ("zv_fw_helpers_" + std::to_string(::getpid()))).string();
    fs::remove(helper_count_path);
    lnx::nft_session_t::set_batch_hook(&count_batch);
    std::vector<product_t> products;
    ASSERT_EQ(fw_->get_products(products), ok);
    EXPECT_TRUE(products.empty());
    EXPECT_EQ(batches_run(), 1) << "the first check lists the ruleset";
    // Asked again with the ruleset unchanged: the answer comes without a batch.
    ASSERT_EQ(fw_->get_products(products), ok);
    EXPECT_TRUE(products.empty());
    EXPECT_EQ(batches_run(), 1);
    lnx::nft_session_t::set_batch_hook(nullptr);

    lnx::nft_session_t s;
    zorvane::libplatform::error_t error;
    ASSERT_TRUE(s.open(error));
    ASSERT_TRUE(s.run(R"({"nftables":[{"add":{"table":{"family":"inet","name":"firewalld"}}},)"
                      R"({"add":{"chain":{"family":"inet","table":"firewalld","name":"filter_INPUT",)"
                      R"("type":"filter","hook":"input","prio":10,"policy":"drop"}}}]})",
                      error))
        << error.text();
    lnx::nft_session_t::set_batch_hook(&count_batch);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(fw_->get_products(products), ok);
        ASSERT_EQ(products.size(), 1u);
        EXPECT_EQ(products[0].display_name, u"firewalld");
    }
    EXPECT_EQ(batches_run(), 2) << "a changed ruleset is listed once";
    lnx::nft_session_t::set_batch_hook(nullptr);
    fs::remove(helper_count_path);
    fw_->stop();
    EXPECT_TRUE(has_table("firewalld")) << "stop removes only the project's table";
    // Stopped, the firewall still tells other firewalls apart.
    ASSERT_EQ(fw_->get_products(products), ok);
    ASSERT_EQ(products.size(), 1u);
    EXPECT_EQ(products[0].display_name, u"firewalld");
}

TEST_F(firewall_netns_test, an_exit_inside_libnftables_fails_its_batch_and_nothing_else)
{
    lnx::nft_session_t s;
    zorvane::libplatform::error_t error;
    std::string out;
    ASSERT_TRUE(s.open(error)) << error.text();
    const std::string list = R"({"nftables":[{"list":{"tables":null}}]})";

    // Out of descriptors, libnftables cannot open its netlink socket and calls exit().
    lnx::nft_session_t::set_helper_program({ZV_NFT_HOOK_HELPER, "starve"});
    EXPECT_FALSE(s.run(list, error));
    EXPECT_EQ(error.text(), "nftables helper ended with exit code 3");
    EXPECT_EQ(s.helper_pid(), 0);
    lnx::nft_session_t::set_helper_program({ZV_NFT_HOOK_HELPER, "kill"});
    EXPECT_FALSE(s.run(list, error));
    EXPECT_EQ(error.text(), "nftables helper ended by signal 9");
    lnx::nft_session_t::set_helper_program({"/nonexistent/ZvNft"});
    EXPECT_FALSE(s.run(list, error));
    EXPECT_EQ(error.text(), "nftables helper cannot be run (ended with exit code 127)");

    // The helper keeps none of this process's descriptors, whose descriptors without
    // close-on-exec neither.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    lnx::nft_session_t::set_helper_program({ZV_NFT_HOOK_HELPER, "fds"});
    EXPECT_TRUE(s.run(list, error, &out)) << error.text();
    ::close(listener);
    lnx::nft_session_t::set_helper_program({ZV_NFT_HELPER});

    // This process went on, and so does the session.
    ASSERT_TRUE(s.run(list, error, &out)) << error.text();
    EXPECT_NE(out.find("\"nftables\""), std::string::npos) << out;
}

// A thousand programs' rule pairs in one batch: one kernel commit, the rules decide as
// they did one by one, and a batch the kernel refuses leaves nothing of itself.
TEST_F(firewall_netns_test, a_batch_of_a_thousand_rules_is_one_commit_and_all_or_nothing)
{
    start({});
    const std::uint64_t before = fw_->commits();
    const auto began = std::chrono::steady_clock::now();
    fw_->begin_batch();
    for (int i = 0; i < 1000; ++i) {
        const std::string name = "@{Zorvane.application_" + std::to_string(100 + i) + "}";
        const std::string program = i == 0 ? path("b") : (dir_ / ("gone" + std::to_string(i))).string();
        for (auto dir : {direction_e::in, direction_e::out})
            ASSERT_EQ(fw_->add_rule(app_rule(name.c_str(), program, dir, action_e::block)), ok);
    }
    std::vector<stored_rule_t> pending;
    ASSERT_EQ(fw_->enum_rules(pending), ok);
    EXPECT_EQ(pending.size(), 2000u) << "the batch reads as changed";
    EXPECT_EQ(fw_->commits(), before) << "nothing reached the kernel before the end";
    ASSERT_EQ(fw_->end_batch(), ok);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_EQ(fw_->commits(), before + 1);
    std::printf("1,000 rule pairs in one batch: %.3f s\n", seconds);
    EXPECT_NE(probe("b", "tcp").exit_code, 0) << "blocked by the batch";
    EXPECT_TRUE(passes("a", "tcp"));

    // Refused by the kernel: the whole batch goes, the earlier rules stay.
    const model_t kept = fw_->snapshot();
    result_t ended = ok;
    std::thread([&] {
        without_net_admin_t drop;
        fw_->begin_batch();
        std::vector<stored_rule_t> named;
        fw_->find_by_name(u"@{Zorvane.application_100}", named);
        for (const auto& r : named)
            fw_->remove_rule(r.id);
        fw_->add_rule(app_rule("@{Zorvane.application_7}", path("a"), direction_e::out, action_e::block));
        ended = fw_->end_batch();
    }).join();
    EXPECT_EQ(ended, e_access_denied);
    const model_t after = fw_->snapshot();
    EXPECT_EQ(after.rules, kept.rules);
    EXPECT_NE(probe("b", "tcp").exit_code, 0) << "the refused batch unblocked nothing";
    EXPECT_TRUE(passes("a", "tcp")) << "the refused batch blocked nothing";
}

// A hundred starts and stops while other threads allocate and free, and run libnftables
// in this process as the service's conntrack setup does: every batch of every start
// succeeds, each session's helper is one process for all its batches, and none is left
// running after the stop.
TEST_F(firewall_netns_test, a_hundred_starts_and_stops_beside_busy_threads_all_come_clean)
{
    std::atomic<bool> done{false};
    std::vector<std::thread> busy;
    for (int t = 0; t < 2; ++t)
        busy.emplace_back([&done, t] {
            std::vector<std::unique_ptr<char[]>> held(64);
            for (unsigned i = 0; !done; ++i) {
                held[(i * 7 + static_cast<unsigned>(t)) % held.size()].reset(new char[16 + (i * 131) % 9000]);
                if (i % 512 == 0)
                    std::this_thread::yield();
            }
        });
    busy.emplace_back([&done] {
        while (!done) {
            const zorvane::libplatform::os::nftables_lib_t lib;
            if (!lib.loaded())
                return;
            nft_ctx* ctx = lib.api().ctx_new(NFT_CTX_DEFAULT);
            if (!ctx)
                continue;
            lib.api().ctx_buffer_output(ctx);
            lib.api().ctx_buffer_error(ctx);
            lib.api().run_cmd_from_buffer(ctx, R"({"nftables":[{"list":{"tables":null}}]})");
            lib.api().ctx_free(ctx);
        }
    });
    model_t m;
    m.rules.push_back(app_rule("@{Zorvane.application_1}", path("a"), direction_e::out, action_e::block));
    constexpr int rounds = 100;
    int clean = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    // The verdicts' eBPF programs take most of a start and are no part of the helper's.
    lnx::linux_options_t options;
    options.kernel_verdicts = false;
    for (int round = 0; round < rounds && std::chrono::steady_clock::now() < deadline; ++round) {
        linux_firewall_t fw(options);
        zorvane::libplatform::error_t error;
        if (!fw.start(m, error)) {
            ADD_FAILURE() << "round " << round << ": " << error.text();
            continue;
        }
        std::vector<product_t> products;
        const bool listed = fw.get_products(products) == ok;
        const bool added =
            fw.add_rule(app_rule("@{Zorvane.application_2}", path("b"), direction_e::out, action_e::block)) == ok;
        fw.stop();
        if (listed && added && !has_table("zorvane_fw"))
            ++clean;
        else
            ADD_FAILURE() << "round " << round << ": listed " << listed << ", added " << added;
    }
    done = true;
    for (auto& t : busy)
        t.join();
    EXPECT_EQ(clean, rounds);
}

// Batches share one helper; a batch the kernel refuses keeps it, one that ends it
// (a kill) gets a new one.
TEST_F(firewall_netns_test, one_helper_runs_every_batch_of_a_session)
{
    lnx::nft_session_t s;
    zorvane::libplatform::error_t error;
    ASSERT_TRUE(s.open(error)) << error.text();
    const std::string list = R"({"nftables":[{"list":{"tables":null}}]})";
    ASSERT_TRUE(s.run(list, error)) << error.text();
    const int first = s.helper_pid();
    ASSERT_GT(first, 0);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(s.run(list, error)) << error.text();
    EXPECT_EQ(s.helper_pid(), first);
    EXPECT_FALSE(s.run(R"({"nftables":[{"delete":{"table":{"family":"inet","name":"zv_none"}}}]})", error));
    EXPECT_EQ(s.helper_pid(), first) << "a refusal is an answer, not the helper's end";
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    for (int i = 0; i < 200 && ::kill(first, 0) == 0; ++i) {
        int status = 0;
        if (::waitpid(first, &status, WNOHANG) == first)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(s.run(list, error)) << error.text();
    EXPECT_NE(s.helper_pid(), first);
    EXPECT_GT(s.helper_pid(), 0);
    const int last = s.helper_pid();
    s.close();
    EXPECT_NE(::kill(last, 0), 0) << "the helper ends with its session";

    // Idle, a helper ends by itself; the next batch gets a new one and runs.
    lnx::nft_session_t::set_helper_program({ZV_NFT_HOOK_HELPER, "idle"});
    ASSERT_TRUE(s.open(error)) << error.text();
    ASSERT_TRUE(s.run(list, error)) << error.text();
    const int idle = s.helper_pid();
    auto ended = [](int pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pid_s, comm, state;
        stat >> pid_s >> comm >> state;
        return !stat || state == "Z";
    };
    for (int i = 0; i < 500 && !ended(idle); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(ended(idle)) << "the idle helper did not end";
    EXPECT_TRUE(s.run(list, error)) << error.text();
    EXPECT_NE(s.helper_pid(), idle);
    lnx::nft_session_t::set_helper_program({ZV_NFT_HELPER});
}

// The attacks below run as an unprivileged user, on both ways of deciding: in the
// kernel where eBPF loads, and by the queue alone (the fallback).
std::vector<std::string> as_nobody(std::vector<std::string> argv)
{
    std::vector<std::string> out{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

class firewall_attack_test : public firewall_netns_test {
protected:
    void SetUp() override
    {
        firewall_netns_test::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!zorvane::libplatform::testing::have_program("setpriv"))
            GTEST_SKIP() << "needs setpriv to run the attacks as another user";
        const auto open_to_all = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec;
        fs::permissions(dir_, open_to_all);
        for (const char* n : {"a", "b", "c"})
            fs::permissions(dir_ / n, open_to_all);
    }
    // Both backends, one after the other; false when this machine has only the queue.
    bool start_backend(const model_t& m, bool in_kernel)
    {
        lnx::linux_options_t options;
        options.kernel_verdicts = in_kernel;
        fw_.reset();
        fw_ = std::make_unique<linux_firewall_t>(options);
        zorvane::libplatform::error_t error;
        EXPECT_TRUE(fw_->start(m, error)) << error.text();
        // Where the kernel can take the programs, both ways are shown.
        if (in_kernel && fs::exists("/sys/kernel/btf/vmlinux")) {
            EXPECT_TRUE(fw_->kernel_verdicts()) << "the verifier refused the programs";
        }
        return fw_->kernel_verdicts() == in_kernel;
    }
    zorvane::libplatform::testing::run_result_t run(std::vector<std::string> argv)
    {
        return ns_->run_in_a(as_nobody(std::move(argv)));
    }
};

// A hard link gives a blocked program a second name: it is still that program, and it
// is decided in the kernel by its file like any other.
TEST_F(firewall_attack_test, a_second_name_of_a_blocked_program_is_blocked_and_decided_in_the_kernel)
{
    fs::create_hard_link(dir_ / "b", dir_ / "b2");
    model_t m;
    m.rules.push_back(app_rule("@{Zorvane.application_2}", path("b"), direction_e::out, action_e::block));
    for (bool in_kernel : {true, false}) {
        SCOPED_TRACE(in_kernel ? "eBPF" : "queue only");
        if (!start_backend(m, in_kernel))
            continue;
        for (const char* proto : {"tcp", "udp"}) {
            EXPECT_NE(run({path("b2"), proto, ns_->addr_b(),
                           std::to_string(proto == std::string("tcp") ? tcp_port : udp_port),
                           std::to_string(blocked_wait_ms)})
                          .exit_code,
                      0)
                << proto;
        }
        const std::uint64_t queued = fw_->verdicts();
        for (int i = 0; i < 3; ++i)
            EXPECT_NE(run({path("b2"), "tcp", ns_->addr_b(), std::to_string(tcp_port), std::to_string(blocked_wait_ms)})
                          .exit_code,
                      0)
                << i;
        if (in_kernel) {
            EXPECT_EQ(fw_->verdicts(), queued) << "decided in the kernel, not queued";
        }
        EXPECT_EQ(
            run({path("a"), "tcp", ns_->addr_b(), std::to_string(tcp_port), std::to_string(passing_wait_ms)}).exit_code,
            0)
            << "another program still passes";
    }
}

// Blocked program b makes the socket and forks; the parent runs allowed program a,
// holding the socket, while the child (still b) connects.
TEST_F(firewall_attack_test, a_socket_made_before_a_fork_passes_only_when_every_holder_may_connect)
{
    constexpr int rounds = 20;
    model_t m;
    m.rules.push_back(app_rule("@{Zorvane.application_2}", path("b"), direction_e::out, action_e::block));
    auto attempt = [&](const char* maker, const char* proto, const char* parent_runs) {
        const int port = proto == std::string("tcp") ? tcp_port : udp_port;
        const auto r = run(
            {path(maker), "fork", proto, ns_->addr_b(), std::to_string(port), "300", path(parent_runs), "hold", "400"});
        return r.output;
    };
    for (bool in_kernel : {true, false}) {
        SCOPED_TRACE(in_kernel ? "eBPF" : "queue only");
        if (!start_backend(m, in_kernel))
            continue;
        for (const char* proto : {"tcp", "udp"}) {
            int refused = 0;
            for (int i = 0; i < rounds; ++i) {
                const std::string out = attempt("b", proto, "a");
                EXPECT_NE(out.find("child "), std::string::npos) << out;
                refused += out.find("child 1") != std::string::npos;
            }
            EXPECT_EQ(refused, rounds) << proto << ": the blocked child got out";
            EXPECT_NE(attempt("a", proto, "c").find("child 0"), std::string::npos)
                << proto << ": allowed holders on both sides still pass";
        }
    }
}

// A flood of new flows from an undecided program in ask to connect: while the queue
// is full, nothing passes undecided. The hard link kept it from being decided in the
// kernel once.
TEST_F(firewall_attack_test, a_flood_that_fills_the_queue_gets_nothing_through)
{
    constexpr int count_port = 7313;
    fs::create_hard_link(dir_ / "c", dir_ / "c2");
    ASSERT_TRUE(ns_->enter(false));
    const int counter = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(count_port);
    ::inet_pton(AF_INET, ns_->addr_b().c_str(), &at.sin_addr);
    const int big = 8 << 20;
    ::setsockopt(counter, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    ASSERT_EQ(::bind(counter, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    // The allowed program's mark goes to a port of its own: sent to the flood's port from
    // an ephemeral port that a queued flood datagram also had, it would be that very flow.
    const int marks = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    at.sin_port = htons(count_port + 1);
    ASSERT_EQ(::bind(marks, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_TRUE(ns_->enter(true));

    model_t m;  // ask to connect: a is allowed, c never decided
    m.profile.default_outbound = action_e::block;
    m.rules.push_back(app_rule("@{Zorvane.application_1}", path("a"), direction_e::out, action_e::allow));
    for (bool in_kernel : {true, false}) {
        SCOPED_TRACE(in_kernel ? "eBPF" : "queue only");
        if (!start_backend(m, in_kernel))
            continue;
        const auto flood = run({path("c2"), "flood", ns_->addr_b(), std::to_string(count_port), "10000"});
        // A datagram dropped on its way out fails its send: how many were sent varies.
        EXPECT_EQ(flood.exit_code, 0) << flood.output;
        // The allowed program's datagram, queued behind the flood, marks the end: once it
        // is through, every flood datagram before it was decided.
        int flooded = 0;
        bool marked = false;
        auto take = [&](int timeout_ms) {
            pollfd p[2] = {{counter, POLLIN, 0}, {marks, POLLIN, 0}};
            while (::poll(p, 2, timeout_ms) > 0) {
                char buf[8];
                if ((p[0].revents & POLLIN) && ::recv(counter, buf, sizeof buf, MSG_DONTWAIT) == 1)
                    ++flooded;
                if ((p[1].revents & POLLIN) && ::recv(marks, buf, sizeof buf, MSG_DONTWAIT) > 0)
                    marked = true;
                if (marked && timeout_ms > 0)
                    return;
            }
        };
        for (int tries = 0; tries < 50 && !marked; ++tries) {
            run({path("a"), "udp", ns_->addr_b(), std::to_string(count_port + 1), "1"});
            take(200);
        }
        take(0);
        EXPECT_TRUE(marked) << "the allowed program gets through once the queue has drained";
        EXPECT_EQ(flooded, 0);
    }
    ::close(marks);
    ::close(counter);
}

// Datagrams of one protocol received in the peer's namespace, each named by the
// program that sent it.
class named_datagrams_t {
public:
    named_datagrams_t(zorvane::libplatform::testing::netns_pair_t& ns, int protocol, int port)
    {
        ns.enter(false);
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, ns.addr_b().c_str(), &at.sin_addr);
        ok = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
        ns.enter(true);
    }
    ~named_datagrams_t()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // The names that came before `marker`, which `send_marker` sends again until it
    // comes (bounded); "<none>" at the end when it never came.
    std::vector<std::string> before(const std::string& marker, const std::function<void()>& send_marker)
    {
        std::vector<std::string> names;
        for (int tries = 0; tries < 25; ++tries) {
            send_marker();
            pollfd p{fd_, POLLIN, 0};
            while (::poll(&p, 1, 200) == 1) {
                char buf[256];
                const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                const std::string name(buf, static_cast<std::size_t>(n));
                if (name == marker)
                    return names;
                names.push_back(name);
            }
        }
        names.push_back("<none>");
        return names;
    }
    bool ok = false;

private:
    int fd_ = -1;
};

// Every protocol a program can open is covered: a blocked program gets no UDP-Lite or
// echo request out in click to block, an undecided one none in ask to connect (ICMP
// is decided per program there), and a program that sends and exits at once is still
// judged as itself.
TEST_F(firewall_attack_test, every_protocol_a_program_can_open_is_decided_per_program)
{
    constexpr int lite_port = 7314, udp_port_2 = 7315;
    {
        // Pings by the unprivileged user, in this namespace only.
        std::ofstream range("/proc/sys/net/ipv4/ping_group_range");
        range << "0 2147483647";
    }
    named_datagrams_t lite(*ns_, IPPROTO_UDPLITE, lite_port), udp(*ns_, IPPROTO_UDP, udp_port_2);
    ASSERT_TRUE(lite.ok && udp.ok);
    model_t click;  // b is blocked
    click.rules.push_back(app_rule("@{Zorvane.application_2}", path("b"), direction_e::out, action_e::block));
    model_t ask;  // a is allowed, c never decided; ICMP allowed as a protocol, as the mode has it
    ask.profile.default_outbound = action_e::block;
    ask.rules.push_back(app_rule("@{Zorvane.application_1}", path("a"), direction_e::out, action_e::allow));
    for (int p : {1, 58})
        for (direction_e dir : {direction_e::in, direction_e::out})
            ask.rules.push_back(proto_rule(p, dir, action_e::allow));
    auto send = [&](const char* prog, const char* proto, int port) {
        return run({path(prog), "send", proto, ns_->addr_b(), std::to_string(port)});
    };
    // The marker stays a moment: without eBPF a program found gone is refused where
    // the mode or a rule blocks, and what is shown here is what a running one gets.
    auto mark_with_a = [&](const char* proto, int port) {
        run({path("a"), "send", proto, ns_->addr_b(), std::to_string(port), "300"});
    };
    struct mode_t {
        const char* name;
        const model_t* model;
        const char* refused;
    } modes[] = {{"click to block", &click, "b"}, {"ask to connect", &ask, "c"}};
    for (bool in_kernel : {true, false}) {
        for (const auto& mode : modes) {
            SCOPED_TRACE(std::string(in_kernel ? "eBPF, " : "queue only, ") + mode.name);
            if (!start_backend(*mode.model, in_kernel))
                continue;
            EXPECT_NE(run({path(mode.refused), "ping", ns_->addr_b(), std::to_string(blocked_wait_ms)}).exit_code, 0);
            EXPECT_EQ(run({path("a"), "ping", ns_->addr_b(), std::to_string(passing_wait_ms)}).exit_code, 0);
            for (int i = 0; i < 3; ++i)
                send(mode.refused, "udplite", lite_port);
            EXPECT_EQ(lite.before("a", [&] { mark_with_a("udplite", lite_port); }), std::vector<std::string>{});
            for (int i = 0; i < 3; ++i)
                send(mode.refused, "udp", udp_port_2);
            EXPECT_EQ(udp.before("a", [&] { mark_with_a("udp", udp_port_2); }), std::vector<std::string>{})
                << "a program that exits as soon as it has sent";
        }
    }
}

}  // namespace
