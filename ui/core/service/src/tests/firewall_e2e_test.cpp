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
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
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
        wrapper_ = wrapper;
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

    // The rules the manager holds, asked for: answered once its stored rules are in force.
    std::vector<pd::filter_rule_t> listed_rules()
    {
        pp::filter_rules_list_request_t r;
        r.set_request_id(960);
        const std::size_t before = console->count("msg 201");
        console->send(200, r);
        EXPECT_TRUE(console->wait("msg 201", before + 1));
        const auto replies = console->messages<pp::filter_rules_list_reply_t>(201);
        return replies.empty() ? std::vector<pd::filter_rule_t>{}
                               : std::vector<pd::filter_rule_t>(replies.back().rules().begin(), replies.back().rules().end());
    }

    // kill -9, then a new start on the same data, signed in again and ready.
    void kill_and_restart()
    {
        env.service->signal(SIGKILL);
        env.service->wait_exit(10);
        env.stop_service();
        ASSERT_TRUE(env.start_service(exe, wrapper_)) << env.error();
        console = env.local_console(client_exe);
        ASSERT_TRUE(console);
        ASSERT_TRUE(env.service->wait_for("table zorvane_fw enforced", 5000));
    }

    std::vector<std::string> wrapper_;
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

// A block answered right before a kill -9 blocks after the restart, every time; the
// ids the killed instances gave stay their programs' in the next ones, none given twice.
TEST_P(firewall_e2e_test, a_block_answered_just_before_a_kill_still_blocks_after_the_restart)
{
    set_mode(2);
    constexpr int rounds = 20;
    std::map<std::uint32_t, std::string> given;
    int still_blocked = 0;
    for (int round = 0; round < rounds; ++round) {
        const std::string name = "k" + std::to_string(round);
        fs::copy_file(ZV_FIREWALL_PROBE, dir / name);
        fs::permissions(dir / name, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        ASSERT_EQ(run({path(name.c_str()), "send", "udp", env.peer_addr(), std::to_string(udp_port), "1500"}).first, 0);
        const std::uint32_t id = app_id(name.c_str());
        ASSERT_NE(id, 0u) << name;
        EXPECT_EQ(given.count(id), 0u) << "id " << id << " given to " << name << " was " << given[id] << "'s";
        given[id] = path(name.c_str());
        block(id);
        kill_and_restart();
        const auto rules = listed_rules();
        const bool kept = std::any_of(rules.begin(), rules.end(), [&](const auto& r) { return r.app_rule().app_id() == id; });
        EXPECT_TRUE(kept) << name;
        still_blocked += kept && probe(name.c_str(), "tcp", blocked_ms) != 0;
    }
    EXPECT_EQ(still_blocked, rounds);
    // The last instance names every id as the instance that gave it did.
    pp::app_list_request_t list;
    list.set_request_id(961);
    console->send(100, list);
    ASSERT_TRUE(console->wait("msg 101", 1));
    const auto known = console->messages<pp::app_list_reply_t>(101);
    ASSERT_FALSE(known.empty());
    for (const auto& [id, p] : given) {
        std::string want;
        for (char16_t c : zorvane::libcore::str_to_wstr(p)) {
            want.push_back(static_cast<char>(c & 0xFF));
            want.push_back(static_cast<char>(c >> 8));
        }
        bool same = false;
        for (const auto& a : known.back().apps())
            same = same || (a.id() == id && a.path() == want);
        EXPECT_TRUE(same) << "id " << id << " is no longer " << p;
    }
    EXPECT_EQ(probe("a", "tcp", passing_ms), 0) << "an unblocked program still passes";
}

// A start with a thousand stored rules: every rule in force and the manager answering
// within the start, a stored block refused; a SIGTERM in the middle of such a start is
// answered. The figures are printed (the machine is shared: they are judged in bench/rules).
TEST_P(firewall_e2e_test, a_start_with_a_thousand_stored_rules_is_quick_and_stops_on_sigterm)
{
    set_mode(2);
    ASSERT_EQ(run({path("b"), "send", "udp", env.peer_addr(), std::to_string(udp_port), "1500"}).first, 0);
    const std::uint32_t b = app_id("b");
    ASSERT_NE(b, 0u);
    block(b);
    ASSERT_EQ(env.stop_service(), 0);
    // A thousand more programs, each with its stored block, as a long-running service keeps them.
    std::string sql = "BEGIN;";
    for (int i = 0; i < 1000; ++i) {
        const int id = 5000 + i;
        char blob[16];
        std::snprintf(blob, sizeof blob, "08%02X%02X", 0x80 | (id & 0x7F), id >> 7);
        sql += "INSERT INTO applications (id, path, nt_path, filename, type, nt_path_hash, size, version, "
               "last_seen_timestamp) VALUES (" + std::to_string(id) + ", '/opt/zv-e2e/app" + std::to_string(i) +
               "', '/opt/zv-e2e/app" + std::to_string(i) + "', 'app" + std::to_string(i) + "', 0, " +
               std::to_string(900000 + i) + ", 0, 0, 0);";
        sql += "INSERT INTO filter_rules (type, data) VALUES (1, X'" + std::string(blob) + "');";
    }
    sql += "COMMIT;";
    const std::string script = env.root() + "/rules.sql";
    std::ofstream(script) << sql;
    ASSERT_EQ(run_program({"sqlite3", env.data() + "zorvane.db", ".read " + script}), 0);

    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(env.start_service(exe, wrapper_)) << env.error();
    console = env.local_console(client_exe);
    ASSERT_TRUE(console);
    const auto rules = listed_rules();
    const double ready_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(rules.size(), 1001u);
    EXPECT_NE(probe("b", "tcp", blocked_ms), 0) << "the stored block holds";
    EXPECT_EQ(probe("a", "tcp", passing_ms), 0);

    // SIGTERM while the next start applies them.
    ASSERT_EQ(env.stop_service(), 0);
    ASSERT_TRUE(env.start_service(exe, wrapper_)) << env.error();
    const auto t1 = std::chrono::steady_clock::now();
    env.service->signal(SIGTERM);
    const int code = env.service->wait_exit(15);
    const double stop_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    EXPECT_EQ(code, 0);
    env.stop_service();
    std::printf("start with 1,001 stored rules to the rules' answer: %.3f s (goal <= 3 s: %s); "
                "SIGTERM during a start answered in %.3f s (goal <= 1 s: %s)\n",
                ready_s, ready_s <= 3 ? "met" : "not met", stop_s, stop_s <= 1 ? "met" : "not met");
}

// A hundred clean starts and stops of the service, each until its firewall answers and
// every tenth past its first status check (which lists the ruleset through the nftables
// helper): every one ends with exit code 0 and no word of heap corruption or of a helper
// that died.
TEST_P(firewall_e2e_test, a_hundred_clean_starts_and_stops)
{
    if (GetParam() != std::string("auto"))
        GTEST_SKIP() << "the eBPF start is the longer one and covers the other's steps";
    constexpr int rounds = 100;
    int clean = 0;
    std::string first_fault;
    for (int round = 0; round < rounds; ++round) {
        if (round > 0) {
            ASSERT_TRUE(env.start_service(exe, wrapper_)) << env.error();
            console = env.local_console(client_exe);
            ASSERT_TRUE(console);
        }
        // Ready; every tenth round also past its first status check, which reports the
        // firewall's state.
        listed_rules();
        if (round % 10 == 0) {
            // The state is set once the first check ran; asked until it is (bounded).
            bool checked = false;
            for (int ask = 0; ask < 100 && !checked; ++ask) {
                pp::filter_info_request_t r;
                r.set_request_id(970);
                const std::size_t before = console->count("msg 191");
                console->send(190, r);
                if (!console->wait("msg 191", before + 1))
                    break;
                const auto replies = console->messages<pp::filter_info_reply_t>(191);
                checked = !replies.empty() && replies.back().info().has_state() && replies.back().info().state() != 0;
                if (!checked)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            EXPECT_TRUE(checked) << "round " << round << ": no status check";
        }
        const std::string out = env.service->output();
        const int code = env.stop_service();
        const bool faulty = out.find("corrupted") != std::string::npos || out.find("nftables helper ended") != std::string::npos ||
                            out.find("double free") != std::string::npos;
        if (code == 0 && !faulty)
            ++clean;
        else if (first_fault.empty())
            first_fault = "round " + std::to_string(round) + ", exit " + std::to_string(code) + ":\n" + out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
    }
    EXPECT_EQ(clean, rounds) << first_fault;
}

INSTANTIATE_TEST_SUITE_P(backends, firewall_e2e_test, ::testing::Values("auto", "conntrack"),
                         [](const auto& info) { return std::string(info.param) == "auto" ? "ebpf" : "conntrack"; });

}  // namespace
