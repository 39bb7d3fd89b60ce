// Every byte once, under the program that made it, across the ordinary events of a
// service's life: ZvWarden of this build in a network namespace, on both ways of
// learning socket owners (eBPF programs, conntrack events), with generators that count
// every byte they receive, against what the service stored per program: a SIGTERM
// restart with connections alive, ten kill -9 while traffic flows, a hundred programs
// that each download 1 MiB and exit, a program that connects and then runs another.
// Each test prints its row: bytes received, bytes stored under the program, under the
// system.
#include <tests/support/warden_env.h>

#include <libcore/text.h>
#include <libpkt/proto/network/network.pb.h>
#include <libplatform/testing/netns.h>
#include <libtools/packer/packer.h>
#include <main_mng/network_mng/tests/client_proc.h>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;
using namespace zorvane::service::testing;
using zorvane::service::manager::test::client_t;

const std::string exe = ZV_WARDEN_EXE;
const std::string client_exe = ZV_TEST_CLIENT;
const std::string storage_db = ZV_STORAGE_DB;
constexpr int subnet = 202;
const char* const peer_ip = "10.202.0.2";
constexpr std::uint16_t stream_port = 9100;
constexpr std::uint32_t system_app = 1;

// A server in the peer namespace that sends `bytes` to every client, each on a thread of
// its own, then closes.
class stream_peer_t {
public:
    stream_peer_t(const std::string& ns, std::uint16_t port, std::size_t bytes) : bytes_(bytes)
    {
        in_namespace(ns, [&] {
            fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int on = 1;
            ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            auto a = address(peer_ip, port);
            ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 512) == 0;
        });
        timeval tv{0, 100'000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        accepter_ = std::thread([this] {
            while (!stop_) {
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0)
                    continue;
                senders_.emplace_back([this, c] {
                    std::vector<char> buf(65536, 'z');
                    std::size_t sent = 0;
                    while (sent < bytes_ && !stop_) {
                        const ssize_t k = ::send(c, buf.data(), std::min(buf.size(), bytes_ - sent), MSG_NOSIGNAL);
                        if (k <= 0)
                            break;
                        sent += static_cast<std::size_t>(k);
                    }
                    ::close(c);
                });
            }
        });
    }
    ~stream_peer_t()
    {
        stop_ = true;
        accepter_.join();
        for (auto& t : senders_)
            t.join();
        ::close(fd_);
    }
    bool ok() const { return ok_; }

private:
    std::size_t bytes_;
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread accepter_;
    std::vector<std::thread> senders_;
};

// Connections of this test program to the peer, read at a bounded pace on threads in the
// service's namespace, that can be held still: then the receive windows fill, the peer
// waits, and nothing moves.
class generator_t {
public:
    // Each connection reads 16 KiB, then waits `pace_ms`.
    generator_t(const std::string& ns, int connections, int pace_ms) : pace_ms_(pace_ms)
    {
        for (int i = 0; i < connections; ++i) {
            conns_.push_back(std::make_unique<conn_t>());
            conn_t& c = *conns_.back();
            in_namespace(ns, [&] {
                c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                auto a = address(peer_ip, stream_port);
                ok_ = ::connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ok_;
            });
        }
        for (auto& c : conns_)
            c->reader = std::thread([this, &c = *c] { read(c); });
    }
    ~generator_t()
    {
        held_ = false;
        for (auto& c : conns_) {
            c->reader.join();
            if (c->fd >= 0)
                ::close(c->fd);
        }
    }
    bool ok() const { return ok_; }
    void hold(bool on) { held_ = on; }
    // Bytes read so far by all connections.
    std::uint64_t read_bytes() const
    {
        std::uint64_t n = 0;
        for (const auto& c : conns_)
            n += c->got;
        return n;
    }
    // Bytes that have come in so far, read or waiting in the receive buffers.
    std::uint64_t arrived() const
    {
        std::uint64_t n = read_bytes();
        for (const auto& c : conns_) {
            const std::lock_guard g(c->closing);
            int waiting = 0;
            if (c->fd >= 0 && ::ioctl(c->fd, FIONREAD, &waiting) == 0 && waiting > 0)
                n += static_cast<std::uint64_t>(waiting);
        }
        return n;
    }
    // Real time, bounded: the peer's bytes.
    bool wait_done(int seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            bool all = true;
            for (const auto& c : conns_)
                all = all && c->done;
            if (all)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    struct conn_t {
        int fd = -1;
        std::atomic<std::uint64_t> got{0};
        std::atomic<bool> done{false};
        std::thread reader;
        std::mutex closing;
    };
    void read(conn_t& c)
    {
        std::vector<char> buf(16384);
        for (;;) {
            if (held_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            const ssize_t k = ::recv(c.fd, buf.data(), buf.size(), 0);
            if (k <= 0)
                break;
            c.got += static_cast<std::uint64_t>(k);
            std::this_thread::sleep_for(std::chrono::milliseconds(pace_ms_));
        }
        // Closed at once after its last byte, as a program that ends with its download:
        // the bytes since the last pull are counted at its close.
        {
            const std::lock_guard g(c.closing);
            ::close(c.fd);
            c.fd = -1;
        }
        c.done = true;
    }
    std::vector<std::unique_ptr<conn_t>> conns_;
    std::atomic<bool> held_{false};
    bool ok_ = true;
    int pace_ms_;
};

std::string u16le(const std::string& utf8)
{
    std::string out;
    for (const char16_t c : zorvane::libcore::str_to_wstr(utf8)) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

// What the service stored: bytes from the peer's stream port per application id.
struct stored_t {
    std::map<std::uint32_t, std::uint64_t> by_app;
    std::map<std::string, std::uint32_t> ids;  // application path (UTF-16LE) -> id
    std::uint64_t of(const std::string& path) const
    {
        auto id = ids.find(u16le(path));
        if (id == ids.end())
            return 0;
        auto b = by_app.find(id->second);
        return b == by_app.end() ? 0 : b->second;
    }
    std::uint64_t system() const
    {
        auto b = by_app.find(system_app);
        return b == by_app.end() ? 0 : b->second;
    }
    std::uint64_t total() const
    {
        std::uint64_t n = 0;
        for (const auto& [id, b] : by_app)
            n += b;
        return n;
    }
};

class accounting_e2e_test : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        if (const std::string why = cannot_run(); !why.empty())
            GTEST_SKIP() << why;
        ASSERT_TRUE(env.create(storage_db)) << env.error();
        std::ofstream(env.data() + "zorvane.conf") << "socket_owners=" << GetParam() << "\n";
        // "ip netns exec" gives the service a /sys of the namespace's own, without the
        // cgroup v2 mount the eBPF programs attach to: the machine's mounts are kept.
        if (ebpf() && zorvane::libplatform::testing::have_program("nsenter"))
            wrapper = {"nsenter", "--mount=/proc/" + std::to_string(::getpid()) + "/ns/mnt", "--"};
    }
    bool ebpf() const { return GetParam() == std::string("auto"); }

    void start()
    {
        ASSERT_TRUE(env.start_service(exe, wrapper)) << env.error();
        if (ebpf()) {
            ASSERT_TRUE(env.service->wait_for("socket owners from eBPF programs", 5000)) << env.service->output();
        }
    }
    // The device has read conntrack whole once: from here on every byte counts. Real
    // time, bounded: the service's first pull.
    void baselined()
    {
        ASSERT_TRUE(env.service->wait_for("connections open at start count from now on", 30'000))
            << env.service->output();
    }
    // Until the last bytes' pulls are done (real time: the service's next pulls).
    void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(3500)); }

    // Stops the service, starts it again and asks for the applications and the stored
    // one-second traffic of the last ten minutes.
    stored_t stored()
    {
        stored_t out;
        if (env.service) {
            // Its log is what tells a lost byte's story; the next start replaces it.
            const int code = env.service->stop();
            if (const char* keep = std::getenv("ZV_TEST_DATA"))
                std::ofstream(std::string(keep) + "/warden-stopped.log") << env.service->output();
            EXPECT_EQ(code, 0);
            env.stop_service();
            // The stop's last row carries the second after it. A row of the second the
            // next instance starts in is that instance's running second, which a client
            // is sent live once it is over rather than in the reply.
            const std::time_t stopped = ::time(nullptr);
            while (::time(nullptr) < stopped + 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        start();
        auto console = env.local_console(client_exe);
        EXPECT_TRUE(console);
        if (!console)
            return out;
        pp::app_list_request_t apps;
        apps.set_request_id(3);
        console->send(100, apps);
        EXPECT_TRUE(console->wait("msg 101"));
        for (const auto& r : console->messages<pp::app_list_reply_t>(101))
            for (const auto& a : r.apps())
                out.ids[a.path()] = a.id();
        pp::traffic_data_request_t request;
        request.set_request_id(7);
        const auto now = static_cast<std::uint32_t>(::time(nullptr));
        request.set_start(now - 600);
        request.set_stop(now + 60);
        request.set_types(pd::traffic_data_t::data_1sec_k);
        console->send(110, request);
        // No reply when nothing was stored (then this waits its whole time).
        console->wait("msg 111", 1, 30'000);
        const auto peer = boost::asio::ip::make_address(peer_ip);
        for (const auto& r : console->messages<pp::traffic_data_reply_t>(111)) {
            for (const auto& b : r.data()) {
                zorvane::libtools::packer::pack_cont_t<std::uint32_t> cont;
                if (!cont.unpack(reinterpret_cast<const std::uint8_t*>(b.block().data()), b.block().size()))
                    continue;
                for (const auto& [id, app] : cont._apps) {
                    const auto host = app._hosts.find(peer);
                    if (host == app._hosts.end())
                        continue;
                    for (const auto& [port, counts] : host->second._ports)
                        if (port == stream_port)
                            out.by_app[id] += counts._bytes_a + counts._bytes_b;
                }
            }
        }
        return out;
    }

    // The row of the table, and its checks: what `program` stored against `made`; with
    // `whole` at least all of it (else nothing more).
    // With `unnamed_allowed` what the program made may also be under the system (but under
    // no other program), every byte once.
    void row(const char* what, const std::string& program, std::uint64_t made, const stored_t& s, bool whole = true,
             bool unnamed_allowed = false)
    {
        const std::uint64_t got = s.of(program);
        std::printf("| %s | %s | %llu | %llu | %.3f%% | %llu | %llu |\n", GetParam(), what,
                    static_cast<unsigned long long>(made), static_cast<unsigned long long>(got),
                    made ? 100.0 * (static_cast<double>(got) - static_cast<double>(made)) / static_cast<double>(made)
                         : 0.0,
                    static_cast<unsigned long long>(s.system()), static_cast<unsigned long long>(s.total()));
        // Both backends count TCP by its sockets; only connections open at a start count
        // by conntrack, whose counters keep the TCP options of each packet (12 bytes of
        // time stamps a segment).
        const double over = 0.005;
        if (unnamed_allowed) {
            EXPECT_GE(static_cast<double>(s.total()), static_cast<double>(made) * 0.995);
            EXPECT_LE(static_cast<double>(s.total()), static_cast<double>(made) * (1 + over));
            EXPECT_EQ(s.total(), got + s.system()) << "under no other program";
            return;
        }
        EXPECT_EQ(s.system(), 0u) << "nothing of the programs' traffic under the system";
        if (whole) {
            EXPECT_GE(static_cast<double>(got), static_cast<double>(made) * 0.995) << program;
        }
        EXPECT_LE(static_cast<double>(got), static_cast<double>(made) * (1 + over)) << program;
        EXPECT_EQ(s.total(), got) << "every byte under the one program";
    }

    std::uint64_t short_downloads(int count);

    warden_env_t env{"zvac", subnet};
    std::vector<std::string> wrapper;
};

std::string self_path() { return fs::canonical("/proc/self/exe").string(); }

TEST_P(accounting_e2e_test, a_restart_with_connections_alive_counts_each_byte_once)
{
    constexpr int connections = 4;
    constexpr std::size_t each = 12 << 20;
    stream_peer_t peer(env.ns_peer(), stream_port, each);
    ASSERT_TRUE(peer.ok());
    start();
    baselined();
    // About 4 MB/s a connection: the traffic spans several pulls.
    generator_t gen(env.ns_service(), connections, 4);
    ASSERT_TRUE(gen.ok());
    // Half of it, then held still while the service restarts: the connections carry
    // their counters into the new instance.
    for (int i = 0; i < 200 && gen.read_bytes() < connections * each / 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GE(gen.read_bytes(), connections * each / 2);
    gen.hold(true);
    settle();
    ASSERT_EQ(env.stop_service(), 0);
    start();
    baselined();
    settle();
    gen.hold(false);
    ASSERT_TRUE(gen.wait_done(120)) << gen.read_bytes() << " of " << connections * each;
    settle();
    row("SIGTERM restart, 4 live connections", self_path(), gen.read_bytes(), stored());
}

TEST_P(accounting_e2e_test, ten_kills_while_traffic_flows_count_each_byte_once)
{
    constexpr int connections = 4;
    constexpr std::size_t each = 16 << 20;
    stream_peer_t peer(env.ns_peer(), stream_port, each);
    ASSERT_TRUE(peer.ok());
    start();
    baselined();
    // About 300 KB/s a connection: it flows through all ten kills. Made after the first
    // start, so every byte of it is the program's; stored once before the kills begin.
    generator_t gen(env.ns_service(), connections, 50);
    ASSERT_TRUE(gen.ok());
    settle();
    std::mt19937 random(static_cast<unsigned>(::getpid()));
    for (int kill = 0; kill < 10; ++kill) {
        // At a random moment of its first seconds, its pulls included.
        std::this_thread::sleep_for(std::chrono::milliseconds(500 + random() % 2500));
        env.service->signal(SIGKILL);
        EXPECT_EQ(env.service->wait_exit(), -1);
        env.service.reset();
        fs::remove(env.root() + "/var/lib/Zorvane/state");
        // A while with no instance: what moves then counts too.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1000));
        start();
    }
    ASSERT_TRUE(gen.wait_done(120));
    settle();
    row("ten kill -9 at random moments", self_path(), gen.read_bytes(), stored());
}

// Runs `count` copies of `script` (python3) at once in the service's namespace; the bytes
// they say they received.
std::uint64_t run_pythons(const std::string& ns, int count, const std::string& script)
{
    std::vector<pid_t> pids;
    std::vector<int> outs;
    in_namespace(ns, [&] {
        for (int i = 0; i < count; ++i) {
            int p[2];
            if (::pipe(p) != 0)
                break;
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::dup2(p[1], 1);
                ::execlp("python3", "python3", "-c", script.c_str(), static_cast<char*>(nullptr));
                ::_exit(127);
            }
            ::close(p[1]);
            pids.push_back(pid);
            outs.push_back(p[0]);
        }
    });
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        std::string text;
        char buf[64];
        ssize_t k;
        while ((k = ::read(outs[i], buf, sizeof buf)) > 0)
            text.append(buf, static_cast<std::size_t>(k));
        ::close(outs[i]);
        ::waitpid(pids[i], nullptr, 0);
        total += std::strtoull(text.c_str(), nullptr, 10);
    }
    return total;
}

std::string python_path()
{
    std::string out;
    if (zorvane::libplatform::testing::run_program(
            {"python3", "-c", "import os,sys;print(os.path.realpath(sys.executable))"}, &out) != 0)
        return {};
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

const std::string download_script = std::string("import socket\n") + "s = socket.create_connection(('" + peer_ip +
                                    "', " + std::to_string(stream_port) + "))\n" +
                                    "n = 0\n"
                                    "while True:\n"
                                    "    b = s.recv(65536)\n"
                                    "    if not b: break\n"
                                    "    n += len(b)\n";

// The service started and its baseline taken, `count` programs that each download 1 MiB
// at once and exit: the bytes they received.
std::uint64_t accounting_e2e_test::short_downloads(int count)
{
    stream_peer_t peer(env.ns_peer(), stream_port, 1 << 20);
    EXPECT_TRUE(peer.ok());
    start();
    baselined();
    const std::uint64_t made = run_pythons(env.ns_service(), count, download_script + "print(n)\n");
    EXPECT_EQ(made, std::uint64_t(count) << 20);
    return made;
}

TEST_P(accounting_e2e_test, a_hundred_programs_that_download_and_exit_at_once_are_each_named)
{
    const std::string python = python_path();
    if (python.empty())
        GTEST_SKIP() << "needs python3 for the short-lived programs";
    const std::uint64_t made = short_downloads(100);
    settle();
    // Conntrack's events name a connection by the process found at its first packet: a
    // program that ends first leaves it to the system (an open fault of that backend).
    row("100 programs, 1 MiB each, exit at once", python, made, stored(), true, !ebpf());
}

// A burst after a quiet while, the service stopped the moment it ends: no second is
// left for the pulls, so the stop itself must take what the device still holds (the next
// instance counts these connections from their counters at its start).
TEST_P(accounting_e2e_test, a_stop_right_after_a_burst_stores_every_byte)
{
    const std::string python = python_path();
    if (python.empty())
        GTEST_SKIP() << "needs python3 for the short-lived programs";
    const std::uint64_t made = short_downloads(40);
    row("40 programs, stopped as they end", python, made, stored(), true, !ebpf());
}

TEST_P(accounting_e2e_test, a_program_that_connects_then_runs_another_is_named_by_the_first)
{
    const std::string python = python_path();
    if (python.empty())
        GTEST_SKIP() << "needs python3 for the program";
    stream_peer_t peer(env.ns_peer(), stream_port, 20 << 20);
    ASSERT_TRUE(peer.ok());
    start();
    baselined();
    // The process that connects runs sleep at once; its child reads the download.
    const std::string script = std::string("import os, socket\n") + "s = socket.create_connection(('" + peer_ip +
                               "', " + std::to_string(stream_port) + "))\n" +
                               "s.set_inheritable(True)\n"
                               "if os.fork() == 0:\n"
                               "    n = 0\n"
                               "    while True:\n"
                               "        b = s.recv(65536)\n"
                               "        if not b: break\n"
                               "        n += len(b)\n"
                               "    print(n, flush=True)\n"
                               "    os._exit(0)\n"
                               "os.execv('/usr/bin/sleep', ['sleep', '3'])\n";
    const std::uint64_t made = run_pythons(env.ns_service(), 1, script);
    EXPECT_EQ(made, 20u << 20);
    settle();
    const stored_t s = stored();
    EXPECT_EQ(s.of("/usr/bin/sleep"), 0u) << "nothing under the program run after the connection";
    // An unpaced download over the namespaces' link on a busy machine is reordered now and
    // then, and the peer sends again what had come: counted by its socket, once.
    row("connects, then runs sleep; its child downloads", python, made, s);
}

INSTANTIATE_TEST_SUITE_P(backends, accounting_e2e_test, ::testing::Values("auto", "conntrack"),
                         [](const auto& info) { return std::string(info.param) == "auto" ? "ebpf" : "conntrack"; });

}  // namespace
