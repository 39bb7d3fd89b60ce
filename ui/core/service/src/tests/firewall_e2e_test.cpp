// ZvWarden of this build enforcing its firewall in a network namespace of its own, on
// both ways of deciding (eBPF programs where they load, the verdict queue alone when
// told to learn socket owners from conntrack), attacked by an unprivileged user's own
// programs: a program that sends and exits at once, then ask to connect with a program
// never seen (TCP, UDP, UDP-Lite, echo); a blocked program's socket used across a fork;
// connections open when their program is blocked, sockets made while it was blocked
// used once it is allowed, and a program's own routing mark (a VPN's) in every mode.
#include <tests/support/warden_env.h>

#include <libcore/text.h>
#include <libpkt/proto/network/network.pb.h>
#include <libplatform/testing/netns.h>
#include <main_mng/network_mng/tests/client_proc.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <filesystem>
#include <fstream>
#include <sstream>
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
constexpr int tcp_port = 7331, udp_port = 7332, tcp_echo_port = 7333;
constexpr int blocked_ms = 600, passing_ms = 5000;

// Answers every TCP connection's bytes, on sockets made in the namespace of the thread
// that calls open().
class tcp_echo_t {
public:
    bool open(const std::string& addr, int port)
    {
        sockaddr_in a = address(addr.c_str(), static_cast<std::uint16_t>(port));
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0)
            return false;
        if (::pipe2(wake_, O_CLOEXEC) != 0)
            return false;
        thread_ = std::thread([this] { serve(); });
        return true;
    }
    ~tcp_echo_t()
    {
        if (thread_.joinable()) {
            (void)!::write(wake_[1], "x", 1);
            thread_.join();
        }
        for (int fd : {listener_, wake_[0], wake_[1]})
            if (fd >= 0)
                ::close(fd);
    }

private:
    void serve()
    {
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        while (::poll(fds.data(), fds.size(), -1) >= 0 && !fds[0].revents) {
            if (fds[1].revents)
                if (const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); c >= 0)
                    fds.push_back({c, POLLIN, 0});
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (!fds[i].revents)
                    continue;
                char buf[256];
                const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
                if (n > 0 && ::send(fds[i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n)
                    continue;
                ::close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i--));
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i)
            ::close(fds[i].fd);
    }

    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

// A program run as user nobody in a namespace, talked to through its input and output
// while it runs. Killed at destruction if still running.
class held_t {
public:
    bool start(const std::string& ns, const std::vector<std::string>& argv)
    {
        std::vector<std::string> full{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        full.insert(full.end(), argv.begin(), argv.end());
        std::vector<char*> args;
        for (auto& a : full)
            args.push_back(a.data());
        args.push_back(nullptr);
        const int nsfd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        int in[2], out[2];
        if (nsfd < 0 || ::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return false;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            if (::setns(nsfd, CLONE_NEWNET) == 0)
                ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(nsfd);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
        return pid_ > 0;
    }
    ~held_t()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {to_, from_})
            if (fd >= 0)
                ::close(fd);
    }

    // The next line it writes; empty when none comes within `timeout_ms` (real time,
    // bounded: another process writes it) or it ended.
    std::string line(int timeout_ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            if (const auto nl = buf_.find('\n'); nl != std::string::npos) {
                std::string l = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return l;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{from_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1)
                return {};
            char b[512];
            const ssize_t n = ::read(from_, b, sizeof b);
            if (n <= 0)
                return {};
            buf_.append(b, static_cast<std::size_t>(n));
        }
    }
    void go() { (void)!::write(to_, "go\n", 3); }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string buf_;
};

// "key=value" of a probe's report line; empty when it has none.
std::string field(const std::string& line, const std::string& key)
{
    const auto at = line.find(key + "=");
    if (at == std::string::npos)
        return {};
    const auto from = at + key.size() + 1;
    return line.substr(from, line.find(' ', from) - from);
}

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
            ASSERT_TRUE(tcp_echo.open(env.peer_addr(), tcp_echo_port));
        }
        dir = fs::path(env.root()) / "programs";
        fs::create_directories(dir);
        const auto open_to_all = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec;
        fs::permissions(env.root(), open_to_all);
        fs::permissions(dir, open_to_all);
        for (const char* n : {"a", "b", "c", "d", "m", "x"}) {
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
        run_program(
            {"ip", "netns", "exec", env.ns_service(), "sysctl", "-qw", "net.ipv4.ping_group_range=0 2147483647"});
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
        return run({path(prog), proto, env.peer_addr(),
                    std::to_string(proto == std::string("tcp") ? tcp_port : udp_port), std::to_string(wait_ms)})
            .first;
    }
    int ping(const char* prog, int wait_ms)
    {
        return run({path(prog), "ping", env.peer_addr(), std::to_string(wait_ms)}).first;
    }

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
        ASSERT_FALSE(replies.back().has_failed())
            << "mode " << mode << " refused, error " << replies.back().failed().error();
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

    void block(std::uint32_t id, bool on = true)
    {
        pp::filter_rules_list_modify_request_t m;
        m.set_request_id(950);
        auto* a = m.add_actions();
        a->set_action(on ? pd::filter_rule_action_t::add_k : pd::filter_rule_action_t::remove_k);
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
        return replies.empty()
                   ? std::vector<pd::filter_rule_t>{}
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
    // The id of `prog` once it has sent a datagram in click to block.
    std::uint32_t known(const char* prog)
    {
        run({path(prog), "send", "udp", env.peer_addr(), std::to_string(udp_port), "1500"});
        return app_id(prog);
    }

    warden_env_t env{"zvfe", 207};
    zorvane::libplatform::testing::echo_peer_t peer;
    tcp_echo_t tcp_echo;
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
        const bool kept =
            std::any_of(rules.begin(), rules.end(), [&](const auto& r) { return r.app_rule().app_id() == id; });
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
               "last_seen_timestamp) VALUES (" +
               std::to_string(id) + ", '/opt/zv-e2e/app" + std::to_string(i) + "', '/opt/zv-e2e/app" +
               std::to_string(i) + "', 'app" + std::to_string(i) + "', 0, " + std::to_string(900000 + i) +
               ", 0, 0, 0);";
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
        const bool faulty = out.find("corrupted") != std::string::npos ||
                            out.find("nftables helper ended") != std::string::npos ||
                            out.find("double free") != std::string::npos;
        if (code == 0 && !faulty)
            ++clean;
        else if (first_fault.empty())
            first_fault = "round " + std::to_string(round) + ", exit " + std::to_string(code) + ":\n" +
                          out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
    }
    EXPECT_EQ(clean, rounds) << first_fault;
}

// The blocked program's socket is held, when the verdict looks, by its child alone,
// which runs an allowed program: the one that made and connected it is judged.
TEST_P(firewall_e2e_test, a_blocked_programs_socket_gets_out_through_no_handoff)
{
    set_mode(2);
    const std::uint32_t b = known("b");
    ASSERT_NE(b, 0u);
    block(b);
    for (const char* proto : {"tcp", "udp"}) {
        int refused = 0;
        for (int i = 0; i < 20; ++i) {
            const auto r = run({path("b"), "handoff", proto, env.peer_addr(),
                                std::to_string(proto == std::string("tcp") ? tcp_port : udp_port), "1500", path("a"),
                                "hold", "2000"});
            refused += r.second.find("back 1") != std::string::npos;
        }
        EXPECT_EQ(refused, 20) << proto;
        EXPECT_EQ(probe("a", proto, passing_ms), 0) << proto << ": the allowed program still passes";
    }
}

TEST_P(firewall_e2e_test, a_block_ends_the_programs_open_connections)
{
    set_mode(2);
    const std::uint32_t b = known("b");
    ASSERT_NE(b, 0u);
    held_t open;
    ASSERT_TRUE(open.start(env.ns_service(), {path("b"), "stay", env.peer_addr(), std::to_string(tcp_echo_port),
                                              std::to_string(udp_port), "3"}));
    ASSERT_EQ(open.line(15000), "ready");
    block(b);
    ASSERT_TRUE(env.service->wait_for("connections of programs now blocked ended", 10000));
    open.go();
    // The ended sockets tell their program at once (an error, or the reset's close);
    // nothing any of them sends is answered after the block.
    for (int round = 1; round <= 3; ++round) {
        const std::string l = open.line(10000);
        ASSERT_FALSE(l.empty()) << "round " << round;
        for (const char* sock : {"tcp", "cudp", "udp"}) {
            EXPECT_NE(field(l, sock), "ok") << l;
            if (round == 1) {
                EXPECT_NE(field(l, sock), "no") << sock << " was not ended: " << l;
            }
        }
    }
    EXPECT_EQ(probe("a", "tcp", passing_ms), 0) << "another program's connections stay";
    EXPECT_EQ(probe("a", "udp", passing_ms), 0);
}

TEST_P(firewall_e2e_test, sockets_made_while_blocked_work_once_the_program_is_allowed)
{
    set_mode(2);
    const std::uint32_t b = known("b");
    ASSERT_NE(b, 0u);
    block(b);
    held_t early;
    ASSERT_TRUE(early.start(env.ns_service(), {path("b"), "later", env.peer_addr(), std::to_string(tcp_echo_port),
                                               std::to_string(udp_port), std::to_string(passing_ms)}));
    ASSERT_EQ(early.line(15000), "sent");
    block(b, false);
    early.go();
    // The connection under way completes, the connected socket's next datagram and the
    // unconnected one's first after the change are answered: nothing reconnects.
    const std::string l = early.line(3 * passing_ms + 5000);
    EXPECT_EQ(field(l, "tcp"), "ok") << l;
    EXPECT_EQ(field(l, "cudp"), "ok") << l;
    EXPECT_EQ(field(l, "udp"), "ok") << l;
}

// A VPN's way: its socket's mark picks the tunnel's routing table. The tunnel is a
// second link to the peer; the peer counts the datagrams that come in on each link.
TEST_P(firewall_e2e_test, a_programs_own_mark_keeps_its_route_in_every_mode)
{
    const std::string ip = zorvane::libplatform::testing::ip_tool();
    const std::string tun = "zvm" + std::to_string(::getpid()), subnet = "10.207.1.";
    for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
             {ip, "-n", env.ns_service(), "link", "add", tun + "a", "type", "veth", "peer", "name", tun + "b", "netns",
              env.ns_peer()},
             {ip, "-n", env.ns_service(), "addr", "add", subnet + "1/24", "dev", tun + "a"},
             {ip, "-n", env.ns_peer(), "addr", "add", subnet + "2/24", "dev", tun + "b"},
             {ip, "-n", env.ns_service(), "link", "set", tun + "a", "up"},
             {ip, "-n", env.ns_peer(), "link", "set", tun + "b", "up"},
             {ip, "-n", env.ns_service(), "route", "add", env.peer_addr() + "/32", "via", subnet + "2", "table", "100"},
             {ip, "-n", env.ns_service(), "rule", "add", "fwmark", "0x77", "lookup", "100"},
             {"nft", "add", "table", "inet", "zvcount"},
             {"nft", "add", "chain", "inet", "zvcount", "pre", "{ type filter hook prerouting priority -300; }"}}) {
        std::vector<std::string> argv = step;
        if (argv[0] == "nft")
            argv.insert(argv.begin(), {"ip", "netns", "exec", env.ns_peer()});
        std::string out;
        ASSERT_EQ(run_program(argv, &out), 0) << argv[argv.size() > 5 ? 5 : 0] << ": " << out;
    }
    const std::string main_b = env.service_link().substr(0, env.service_link().size() - 1) + "b";
    for (const std::string& link : {main_b, tun + "b"}) {
        std::string out;
        ASSERT_EQ(run_program({"ip", "netns", "exec", env.ns_peer(), "nft", "add", "rule", "inet", "zvcount", "pre",
                               "iifname", link, "udp", "dport", std::to_string(udp_port), "counter"},
                              &out),
                  0)
            << out;
    }
    // The datagrams counted on each link so far: main, tunnel.
    auto counts = [&] {
        std::string out;
        run_program({"ip", "netns", "exec", env.ns_peer(), "nft", "list", "chain", "inet", "zvcount", "pre"}, &out);
        std::pair<long, long> c{-1, -1};
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);) {
            const auto at = l.find("packets ");
            if (at == std::string::npos)
                continue;
            const long n = std::stol(l.substr(at + 8));
            (l.find("\"" + tun + "b\"") != std::string::npos ? c.second : c.first) = n;
        }
        return c;
    };
    // As user nobody, with the one capability a mark needs.
    auto send_marked = [&](int count, bool flip) {
        std::vector<std::string> argv{"setpriv",
                                      "--reuid=65534",
                                      "--regid=65534",
                                      "--clear-groups",
                                      "--inh-caps=+net_admin",
                                      "--ambient-caps=+net_admin",
                                      "--",
                                      path("m"),
                                      "mark",
                                      "0x77",
                                      env.peer_addr(),
                                      std::to_string(udp_port),
                                      std::to_string(count)};
        if (flip)
            argv.push_back("flip");
        std::string out;
        return std::make_pair(run_program(argv, &out, env.ns_service()), out);
    };

    set_mode(2);
    const std::uint32_t b = known("b");
    ASSERT_NE(b, 0u);
    ASSERT_NE(known("m"), 0u) << "the service never announced m";
    block(b);  // click to block now sends connections to the queue
    struct case_t {
        int mode;
        bool allowed;
    };
    for (const case_t& c : {case_t{2, true}, case_t{4, true}, case_t{1, true}, case_t{3, false}}) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        set_mode(c.mode);
        for (bool flip : {false, true}) {
            const auto before = counts();
            const auto sent = send_marked(7, flip);
            ASSERT_EQ(sent.first, 0) << sent.second;
            // Counted by the peer when they arrive: asked until the last is in.
            const long want = c.allowed ? (flip ? 4 : 7) : 0;
            auto now = counts();
            for (int i = 0; i < 50 && c.allowed && now.second - before.second < want; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                now = counts();
            }
            EXPECT_EQ(now.second - before.second, want) << "by the tunnel" << (flip ? ", mark set and cleared" : "");
            // Sent without the mark, the flip's odd datagrams take the main link.
            EXPECT_EQ(now.first - before.first, c.allowed && flip ? 3 : 0)
                << "by the main link" << (flip ? ", mark set and cleared" : "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(backends, firewall_e2e_test, ::testing::Values("auto", "conntrack"),
                         [](const auto& info) { return std::string(info.param) == "auto" ? "ebpf" : "conntrack"; });

}  // namespace
