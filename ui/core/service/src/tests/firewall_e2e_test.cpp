// ZvWarden of this build enforcing its firewall in a network namespace of its own, on
// both ways of deciding (eBPF programs where they load, the verdict queue alone when
// told to learn socket owners from conntrack), attacked by an unprivileged user's own
// programs: a program that sends and exits at once, then ask to connect with a program
// never seen (TCP, UDP, UDP-Lite, echo); a blocked program's socket used across a fork.
#include <tests/support/warden_env.h>

#include <libcore/text.h>
#include <libpkt/proto/network/network.pb.h>
#include <libplatform/testing/netns.h>
#include <main_mng/network_mng/tests/client_proc.h>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;
using namespace zorvane::service::testing;
using zorvane::libplatform::testing::run_program;

const std::string exe = ZV_WARDEN_EXE;
const std::string client_exe = ZV_TEST_CLIENT;
const std::string storage_db = ZV_STORAGE_DB;
constexpr int tcp_port = 7331, udp_port = 7332;
constexpr int blocked_ms = 600, passing_ms = 5000;

class firewall_e2e_test : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        if (const std::string why = cannot_run(); !why.empty())
            GTEST_SKIP() << why;
        if (!zorvane::libplatform::testing::have_program("setpriv"))
            GTEST_SKIP() << "needs setpriv to run the attacks as another user";
        ASSERT_TRUE(env.create(storage_db)) << env.error();
        std::ofstream(env.data() + "zorvane.conf") << "socket_owners=" << GetParam() << "\n";
        {
            zorvane::libplatform::testing::in_netns_t in_peer(env.ns_peer());
            ASSERT_TRUE(in_peer.ok);
            ASSERT_TRUE(peer.open(env.peer_addr(), tcp_port, udp_port));
        }
        dir = fs::path(env.root()) / "programs";
        fs::create_directories(dir);
        const auto open_to_all = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec;
        fs::permissions(env.root(), open_to_all);
        fs::permissions(dir, open_to_all);
        for (const char* n : {"a", "b", "c", "d", "x"}) {
            fs::copy_file(ZV_FIREWALL_PROBE, dir / n);
            fs::permissions(dir / n, open_to_all);
        }
        // "ip netns exec" gives the service a /sys of the namespace's own, without the
        // cgroup v2 mount the eBPF programs attach to: the machine's mounts are kept.
        std::vector<std::string> wrapper;
        if (GetParam() == std::string("auto") && zorvane::libplatform::testing::have_program("nsenter"))
            wrapper = {"nsenter", "--mount=/proc/" + std::to_string(::getpid()) + "/ns/mnt", "--"};
        ASSERT_TRUE(env.start_service(exe, wrapper)) << env.error();
        console = env.local_console(client_exe);
        ASSERT_TRUE(console);
        // Signed in, the firewall has started: which way it decides is in its log.
        const bool queue_only = GetParam() == std::string("conntrack");
        ASSERT_TRUE(env.service->wait_for("table zorvane_fw enforced", 5000));
        if (queue_only || fs::exists("/sys/kernel/btf/vmlinux")) {
            ASSERT_EQ(env.service->count("decided programs are decided in the kernel (eBPF)"), queue_only ? 0 : 1);
        }
        // Pings by the unprivileged user, in the service's namespace only.
        run_program({"ip", "netns", "exec", env.ns_service(), "sysctl", "-qw", "net.ipv4.ping_group_range=0 2147483647"});
    }

    std::string path(const char* n) const { return (dir / n).string(); }

    // `argv` as user nobody in the service's namespace: its exit code and output.
    std::pair<int, std::string> run(std::vector<std::string> argv)
    {
        std::vector<std::string> full{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        full.insert(full.end(), argv.begin(), argv.end());
        std::string out;
        const int rc = run_program(full, &out, env.ns_service());
        return {rc, out};
    }
    int probe(const char* prog, const char* proto, int wait_ms)
    {
        return run({path(prog), proto, env.peer_addr(), std::to_string(proto == std::string("tcp") ? tcp_port : udp_port),
                    std::to_string(wait_ms)}).first;
    }
    int ping(const char* prog, int wait_ms) { return run({path(prog), "ping", env.peer_addr(), std::to_string(wait_ms)}).first; }

    void set_mode(int mode)
    {
        pp::filter_info_modify_request_t m;
        m.set_request_id(static_cast<std::uint32_t>(900 + mode));
        m.mutable_action()->mutable_info()->set_mode(static_cast<pd::filter_info_t_modes_e>(mode));
        const std::size_t before = console->count("msg 194");
        console->send(193, m);
        ASSERT_TRUE(console->wait("msg 194", before + 1));
        const auto replies = console->messages<pp::filter_info_modify_reply_t>(194);
        ASSERT_FALSE(replies.empty());
        // Nothing applied and nothing failed: the mode was in effect already.
        ASSERT_FALSE(replies.back().has_failed()) << "mode " << mode << " refused, error " << replies.back().failed().error();
    }

    // The id of the application the service announced for `prog`; 0 when none came in
    // time (real time: the device's pull).
    std::uint32_t app_id(const char* prog)
    {
        std::string want;
        for (char16_t c : zorvane::libcore::str_to_wstr(path(prog))) {
            want.push_back(static_cast<char>(c & 0xFF));
            want.push_back(static_cast<char>(c >> 8));
        }
        for (int i = 0; i < 100; ++i) {
            for (const auto& u : console->messages<pp::app_list_update_t>(102))
                for (const auto& a : u.actions())
                    if (a.info().app().path() == want)
                        return a.info().app().id();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return 0;
    }

    void block(std::uint32_t id)
    {
        pp::filter_rules_list_modify_request_t m;
        m.set_request_id(950);
        auto* a = m.add_actions();
        a->set_action(pd::filter_rule_action_t::add_k);
        a->mutable_rule()->set_type(pd::filter_rule_t::app_k);
        a->mutable_rule()->mutable_app_rule()->set_app_id(id);
        const std::size_t before = console->count("msg 204");
        console->send(203, m);
        ASSERT_TRUE(console->wait("msg 204", before + 1));
        const auto replies = console->messages<pp::filter_rules_list_modify_reply_t>(204);
        ASSERT_EQ(replies.back().applied_size(), 1);
    }

    warden_env_t env{"zvfe", 207};
    zorvane::libplatform::testing::echo_peer_t peer;
    fs::path dir;
    std::unique_ptr<console_t> console;
};

TEST_P(firewall_e2e_test, ask_to_connect_refuses_a_program_never_seen_after_one_that_exited_at_once)
{
    set_mode(2);
    // Seen in click to block: c stays a moment after it sent, x exits at once.
    ASSERT_EQ(run({path("c"), "send", "udp", env.peer_addr(), std::to_string(udp_port), "1500"}).first, 0);
    for (int i = 0; i < 5; ++i)
        run({path("x"), "send", "udp", env.peer_addr(), std::to_string(udp_port)});
    ASSERT_NE(app_id("c"), 0u) << "the service never announced c";
    set_mode(4);
    EXPECT_NE(probe("d", "tcp", blocked_ms), 0);
    EXPECT_NE(probe("d", "udp", blocked_ms), 0);
    EXPECT_NE(ping("d", blocked_ms), 0);
    EXPECT_EQ(probe("c", "tcp", passing_ms), 0) << "allowed when ask to connect began";
    EXPECT_EQ(probe("c", "udp", passing_ms), 0);
    EXPECT_EQ(ping("c", passing_ms), 0);
}

TEST_P(firewall_e2e_test, a_blocked_programs_socket_gets_out_through_no_fork)
{
    set_mode(2);
    ASSERT_EQ(run({path("b"), "send", "udp", env.peer_addr(), std::to_string(udp_port), "1500"}).first, 0);
    const std::uint32_t b = app_id("b");
    ASSERT_NE(b, 0u);
    block(b);
    ASSERT_NE(probe("b", "tcp", blocked_ms), 0);
    for (const char* proto : {"tcp", "udp"}) {
        int refused = 0;
        for (int i = 0; i < 20; ++i) {
            const auto r = run({path("b"), "fork", proto, env.peer_addr(),
                                std::to_string(proto == std::string("tcp") ? tcp_port : udp_port), "300", path("a"),
                                "hold", "400"});
            refused += r.second.find("child 1") != std::string::npos;
        }
        EXPECT_EQ(refused, 20) << proto;
        EXPECT_EQ(probe("a", proto, passing_ms), 0) << proto << ": another program still passes";
    }
    EXPECT_NE(ping("b", blocked_ms), 0) << "nor an echo request";
}

INSTANTIATE_TEST_SUITE_P(backends, firewall_e2e_test, ::testing::Values("auto", "conntrack"),
                         [](const auto& info) { return std::string(info.param) == "auto" ? "ebpf" : "conntrack"; });

}  // namespace
