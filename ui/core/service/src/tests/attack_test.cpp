// ZvWarden under attack from peers that never sign in, in a network namespace of its
// own: unfinished large frames, thousands of idle connections, a process short of
// descriptors. Meanwhile well-behaved consoles sign in.
#include <tests/support/warden_env.h>

#include <main_mng/network_mng/tests/client_proc.h>

#include <libpkt/proto/network/network.pb.h>

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;
using zorvane::service::manager::test::client_t;

namespace {

using namespace zorvane::service::testing;

const std::string exe = ZV_WARDEN_EXE;
const std::string client_exe = ZV_TEST_CLIENT;
const std::string storage_db = ZV_STORAGE_DB;

const char* const service_addr = "10.203.0.1";
// The peer's addresses: .2 to .21.
std::string peer_addr(int i) { return "10.203.0." + std::to_string(2 + i); }
constexpr int peer_addrs = 20;

// Resident memory of a process in KiB.
long rss_kib(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

bool alive(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("State:", 0) == 0)
            return line.find('Z') == std::string::npos;
    return false;
}

// A TCP connection made in namespace `ns` from `from`; -1 when it could not be made.
int tcp_connect(const std::string& ns, const std::string& from, const char* to, std::uint16_t port,
                bool nonblocking = false)
{
    int fd = -1;
    in_namespace(ns, [&] {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
        auto local = address(from.c_str(), 0);
        auto remote = address(to, port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 && errno != EINPROGRESS)) {
            ::close(fd);
            fd = -1;
        }
    });
    return fd;
}

// A peer that completes TLS and then only sends what it is told to; it never signs in.
class tls_peer_t {
public:
    tls_peer_t(SSL_CTX* ctx, int fd) : fd_(fd)
    {
        if (fd_ < 0)
            return;
        timeval tv{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        ssl_ = SSL_new(ctx);
        SSL_set_fd(ssl_, fd_);
        ok_ = SSL_connect(ssl_) == 1;
    }
    ~tls_peer_t()
    {
        if (ssl_)
            SSL_free(ssl_);
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return ok_; }
    // False once the service has closed the connection.
    bool send(const std::string& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const int n = SSL_write(ssl_, bytes.data() + done,
                                    static_cast<int>(std::min<std::size_t>(bytes.size() - done, 16384)));
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // True when the service closes the connection (within 5 s), after whatever it sent.
    bool sees_close()
    {
        char buf[4096];
        for (;;) {
            const int n = SSL_read(ssl_, buf, sizeof buf);
            if (n > 0)
                continue;
            const int e = SSL_get_error(ssl_, n);
            if (e == SSL_ERROR_ZERO_RETURN)
                return true;
            if (e == SSL_ERROR_SYSCALL || e == SSL_ERROR_SSL)
                return errno != EAGAIN && errno != EWOULDBLOCK;
            return false;
        }
    }

private:
    int fd_;
    SSL* ssl_ = nullptr;
    bool ok_ = false;
};

// The header of a frame announcing `len` envelope bytes, then `have` of them.
std::string unfinished_frame(std::uint32_t len, std::size_t have)
{
    std::string f(5, '\0');
    f[0] = 0x0A;
    for (int i = 0; i < 4; ++i)
        f[1 + i] = static_cast<char>((len >> (8 * i)) & 0xFF);
    return f + std::string(have, '\x08');
}

class attack_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = cannot_run(false); !why.empty())
            GTEST_SKIP() << why;
        // Writes to a connection the service closed fail instead of ending the test.
        ::signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(env.create(storage_db)) << env.error();
        ASSERT_EQ(env.service_addr(), service_addr);
        ASSERT_EQ(env.peer_addr(), peer_addr(0));
        for (int i = 1; i < peer_addrs; ++i)
            ASSERT_TRUE(env.add_peer_address(peer_addr(i))) << env.error();
        ns_peer = env.ns_peer();
        ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    }

    void TearDown() override
    {
        if (ctx)
            SSL_CTX_free(ctx);
    }

    // ZvWarden with the usual limit of 1,024 descriptors, remote access on with a password.
    void start_service()
    {
        ASSERT_TRUE(env.start_service(exe, {"prlimit", "--nofile=1024:1024"})) << env.error();
        service = env.service.get();
        auto c = local_console();
        ASSERT_TRUE(c);
        pp::service_settings_modify_request_t m;
        m.set_request_id(500);
        m.mutable_settings()->set_remote_access(pd::ctrl_service_settings_t::enabled_k);
        zorvane::service::manager::test::set_password(*m.mutable_settings(), "correct horse");
        c->send(183, m);
        ASSERT_TRUE(c->wait("msg 184"));
        ASSERT_TRUE(service->wait_for("Started listener: name='Main listener'"));
    }

    // A console on the local listener, signed in; null when it did not sign in.
    std::unique_ptr<client_t> local_console(std::chrono::milliseconds* took = nullptr)
    {
        return env.local_console(client_exe, took);
    }

    // What the service keeps per remote address it has seen (the flows it accounts, the
    // host's name) is not what the connections cost: one connection from each address
    // first. The resident memory then, in KiB.
    long warm_up(int addrs)
    {
        const long at_start = rss_kib(service->pid());
        for (int i = 0; i < addrs; ++i)
            ::close(tcp_connect(ns_peer, peer_addr(i), service_addr, main_port));
        EXPECT_TRUE(service->wait_for("Closing connection: type='incoming'", 40'000));
        std::this_thread::sleep_for(std::chrono::seconds(2));  // settles; not a check of time
        const long now = rss_kib(service->pid());
        std::cout << "resident memory: at start " << at_start << " KiB, after one connection from each of " << addrs
                  << " addresses " << now << " KiB" << std::endl;
        return now;
    }

    // A remote console from peer address `i`, signed in with the password; null when refused.
    std::unique_ptr<client_t> remote_console(int i)
    {
        return env.remote_console(client_exe, "correct horse", peer_addr(i));
    }

    warden_env_t env{"zvat", 203};
    std::string ns_peer;
    warden_proc_t* service = nullptr;
    SSL_CTX* ctx = nullptr;
};

TEST_F(attack_test, unfinished_large_frames_cost_little_and_a_console_still_signs_in_at_once)
{
    start_service();
    const pid_t pid = service->pid();
    const long before = warm_up(4);
    ASSERT_GT(before, 0);

    // 16 sessions, two addresses: each announces a 64 MiB frame and starts sending it.
    // Past the first ten, the early drop may refuse some at once.
    int admitted = 0;
    for (int i = 0; i < 16; ++i) {
        tls_peer_t p(ctx, tcp_connect(ns_peer, peer_addr(i % 2), service_addr, main_port));
        if (!p.ok())
            continue;
        ++admitted;
        p.send(unfinished_frame(64u << 20, 1 << 20));
        EXPECT_TRUE(p.sees_close()) << "closed on its header";
    }
    EXPECT_GE(admitted, 10);

    // 16 more hold all a frame may before sign-in, less one byte.
    std::vector<std::unique_ptr<tls_peer_t>> held;
    for (int i = 0; i < 16; ++i) {
        auto p = std::make_unique<tls_peer_t>(ctx, tcp_connect(ns_peer, peer_addr(2 + i % 2), service_addr, main_port));
        if (p->ok() && p->send(unfinished_frame(64u << 10, (64u << 10) - 1)))
            held.push_back(std::move(p));
    }
    EXPECT_GE(held.size(), 10u);
    std::cout << admitted << " sessions sent 64 MiB headers, " << held.size() << " hold 64 KiB each" << std::endl;

    std::chrono::milliseconds took{};
    auto console = local_console(&took);
    ASSERT_TRUE(console);
    std::cout << "console signed in in " << took.count() << " ms" << std::endl;
    EXPECT_LT(took.count(), 1000);
    const long after = rss_kib(pid);
    std::cout << "resident memory: before " << before << " KiB, during the attack " << after << " KiB, grown by "
              << (after - before) << " KiB" << std::endl;
    EXPECT_LT(after - before, 64 * 1024);
    EXPECT_TRUE(alive(pid));
}

// A signed-in console that sends a rule list past its bound is refused whole and its
// session closed before the list is read; another console is served meanwhile and the
// service's memory does not move.
TEST_F(attack_test, a_signed_in_console_s_oversized_rule_list_is_refused_and_others_are_served)
{
    start_service();
    const pid_t pid = service->pid();
    auto greedy = local_console();
    auto other = local_console();
    ASSERT_TRUE(greedy && other);
    const long before = rss_kib(pid);

    namespace pp = zorvane::libpkt::proto;
    pp::filter_rules_list_modify_request_t rules;
    rules.set_request_id(9);
    for (int i = 0; i < 300000; ++i)
        rules.add_actions();
    greedy->send(203, rules);
    pp::app_list_request_t apps;
    apps.set_request_id(10);
    const auto asked = std::chrono::steady_clock::now();
    other->send(100, apps);
    ASSERT_TRUE(other->wait("msg 101"));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    EXPECT_TRUE(greedy->wait("removed")) << "the greedy session stays open";
    EXPECT_EQ(greedy->count("msg 204"), 0u) << "part of the list was applied";
    EXPECT_TRUE(service->wait_for("packet (203): payload over its entries cap"));
    const long after = rss_kib(pid);
    std::cout << "other console answered in " << waited.count() << " ms; resident memory " << before << " KiB before, "
              << after << " KiB after" << std::endl;
    EXPECT_LT(waited.count(), 1000);
    EXPECT_LT(after - before, 16 * 1024);
    EXPECT_TRUE(alive(pid));

    // The next console signs in and is answered as usual.
    auto next = local_console();
    ASSERT_TRUE(next);
    apps.set_request_id(11);
    next->send(100, apps);
    EXPECT_TRUE(next->wait("msg 101"));
}

TEST_F(attack_test, five_thousand_idle_connections_leave_the_local_listener_serving)
{
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_max < 6000)
        GTEST_SKIP() << "the test needs 6,000 descriptors of its own";
    const rlimit raised{lim.rlim_max, lim.rlim_max};
    ::setrlimit(RLIMIT_NOFILE, &raised);

    start_service();
    const pid_t pid = service->pid();
    const long before = warm_up(peer_addrs);

    // 5,000 connections from 20 addresses, none of which ever says a word.
    std::vector<int> idle;
    for (int i = 0; i < 5000; ++i) {
        const int fd = tcp_connect(ns_peer, peer_addr(i % peer_addrs), service_addr, main_port, true);
        if (fd >= 0)
            idle.push_back(fd);
    }
    EXPECT_EQ(idle.size(), 5000u);
    // Every connection is taken or refused by the service within a few retries of its SYN.
    std::size_t open = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        std::vector<pollfd> fds;
        for (int fd : idle)
            fds.push_back({fd, POLLOUT | POLLIN | POLLRDHUP, 0});
        ::poll(fds.data(), fds.size(), 200);
        std::size_t pending = 0;
        open = 0;
        for (const auto& p : fds) {
            if (!(p.revents & (POLLOUT | POLLERR | POLLHUP | POLLRDHUP | POLLIN)))
                ++pending;
            else if (!(p.revents & (POLLERR | POLLHUP | POLLRDHUP | POLLIN)))
                ++open;
        }
        if (pending == 0 || std::chrono::steady_clock::now() > end)
            break;
    }
    // Seen from here, connections the kernel completed but nobody accepted yet look open too;
    // what counts is what the service holds.
    std::size_t service_fds = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        ++service_fds;
    std::cout << open << " of " << idle.size() << " idle connections look open here; the service holds " << service_fds
              << " descriptors" << std::endl;
    EXPECT_LT(service_fds, 400u) << "only as many as the caps allow stay";

    std::chrono::milliseconds took{};
    auto console = local_console(&took);
    ASSERT_TRUE(console) << "the local listener serves";
    std::cout << "console signed in in " << took.count() << " ms" << std::endl;
    EXPECT_LT(took.count(), 1000);
    const long during = rss_kib(pid);
    std::cout << "resident memory: before " << before << " KiB, with 5,000 idle connections " << during
              << " KiB, grown by " << (during - before) << " KiB" << std::endl;
    EXPECT_LT(during - before, 64 * 1024);
    EXPECT_TRUE(alive(pid));
    EXPECT_EQ(service->count("Listener failed"), 0) << "no accept ran out of descriptors";
    // A refused connection never became a session: no record is left behind for it.
    const int incoming = service->count("New connection: type='incoming'");
    const int sessions = service->count("New session: sid=");
    std::cout << incoming << " connections taken, " << sessions << " sessions made" << std::endl;
    EXPECT_LE(sessions, incoming + 4) << "the listeners' own sessions aside";

    for (int fd : idle)
        ::close(fd);
    console.reset();
    ASSERT_TRUE(service->wait_for("Closing connection"));
    EXPECT_TRUE(alive(pid));
    auto again = local_console();
    EXPECT_TRUE(again);
}

TEST_F(attack_test, a_console_that_signed_in_no_longer_counts_against_its_address)
{
    start_service();
    // More consoles from one address than may wait for sign-in from it at once.
    std::vector<std::unique_ptr<client_t>> consoles;
    for (int i = 0; i < 12; ++i) {
        consoles.push_back(remote_console(0));
        ASSERT_TRUE(consoles.back()) << "console " << i;
    }
    // Those waiting for sign-in are capped: 10 from one address, the 11th refused.
    std::vector<std::unique_ptr<tls_peer_t>> waiting;
    for (int i = 0; i < 10; ++i) {
        waiting.push_back(
            std::make_unique<tls_peer_t>(ctx, tcp_connect(ns_peer, peer_addr(1), service_addr, main_port)));
        ASSERT_TRUE(waiting.back()->ok()) << "peer " << i;
    }
    tls_peer_t eleventh(ctx, tcp_connect(ns_peer, peer_addr(1), service_addr, main_port));
    EXPECT_FALSE(eleventh.ok() && !eleventh.sees_close());
    EXPECT_TRUE(
        service->wait_for("Connection refused: too many connections waiting for sign-in: remote: " + peer_addr(1)));
}

}  // namespace
