// The DNS capture against real traffic in two namespaces of the test's own: its table
// lives exactly as long as the capture (closed or killed), replies reach it from a
// program in another cgroup on loopback and over the link, and a full log buffer, a
// packet cut at the copy range or one over 64 KiB is counted, logged once and holds
// nothing back.
#include <libplatform/device/linux/dns_capture.h>
#include <libplatform/dns_servers/fake/fake_dns_servers.h>

#include <libcore/log/log_mng.h>
#include <libcore/log/log_mng_cfg.h>
#include <libcore/time/clock.h>
#include <libplatform/testing/netns.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace zorvane::libplatform::device::lnx;
using zorvane::libplatform::testing::netns_pair_t;
using zorvane::libplatform::testing::peer_t;
using zorvane::libplatform::testing::run_program;
using bytes_t = std::vector<std::uint8_t>;
namespace log = zorvane::libcore::log;

// A query for `name`, or its reply with `answers` A records.
bytes_t dns_msg(std::uint16_t id, bool reply, int answers = 1, const std::string& name = "example.test")
{
    bytes_t m = {std::uint8_t(id >> 8),
                 std::uint8_t(id),
                 std::uint8_t(reply ? 0x81 : 0x01),
                 0x80,
                 0,
                 1,
                 std::uint8_t(reply ? answers >> 8 : 0),
                 std::uint8_t(reply ? answers : 0),
                 0,
                 0,
                 0,
                 0};
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i)
        if (i == name.size() || name[i] == '.') {
            m.push_back(std::uint8_t(i - start));
            m.insert(m.end(), name.begin() + std::ptrdiff_t(start), name.begin() + std::ptrdiff_t(i));
            start = i + 1;
        }
    m.insert(m.end(), {0, 0, 1, 0, 1});
    for (int i = 0; reply && i < answers; ++i)
        m.insert(m.end(), {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 10, 9, std::uint8_t(i >> 8), std::uint8_t(i)});
    return m;
}

sockaddr_in addr_of(const std::string& ip, std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

int udp_bound(const std::string& ip, std::uint16_t port)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = addr_of(ip, port);
    if (s < 0 || ::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        return -1;
    return s;
}

bool readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}

// A UDP server on `ip`:53 in `netns` answering each query by its id with `answers`
// A records, `count` times.
struct dns_server_t {
    dns_server_t(const std::string& netns, const std::string& ip, int count, int answers)
        : peer(netns, [=](const std::function<void()>& ready) {
              const int s = udp_bound(ip, 53);
              if (s < 0)
                  ::_exit(3);
              ready();
              std::vector<std::uint8_t> q(512);
              for (int i = 0; i < count; ++i) {
                  sockaddr_in from{};
                  socklen_t len = sizeof from;
                  if (!readable(s, 10'000) ||
                      ::recvfrom(s, q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&from), &len) < 12)
                      ::_exit(4);
                  const bytes_t r = dns_msg(std::uint16_t((q[0] << 8) | q[1]), true, answers);
                  ::sendto(s, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
              }
              ::_exit(0);
          })
    {}
    peer_t peer;
};

// Asks `server` for ids first..first+count-1 one after another; the replies' sizes, or
// -1 where none came within five seconds.
std::vector<int> ask(const std::string& server, std::uint16_t first, int count)
{
    std::vector<int> sizes;
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = addr_of(server, 53);
    if (s < 0 || ::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        return sizes;
    std::vector<char> buf(65536);
    for (int i = 0; i < count; ++i) {
        const bytes_t q = dns_msg(std::uint16_t(first + i), false);
        ::send(s, q.data(), q.size(), 0);
        sizes.push_back(readable(s, 5000) ? int(::recv(s, buf.data(), buf.size(), 0)) : -1);
    }
    ::close(s);
    return sizes;
}

namespace ds = zorvane::libplatform::dns_servers;

// The capture takes replies from these servers alone.
void trust(dns_capture_t& cap, const std::vector<std::string>& ips)
{
    auto reader = std::make_unique<ds::fake_dns_servers_t>();
    ds::dns_adapter_t a;
    for (const auto& ip : ips) {
        ds::dns_server_t s;
        s.family = ip.find(':') == std::string::npos ? 4 : 6;
        ::inet_pton(s.family == 4 ? AF_INET : AF_INET6, ip.c_str(), s.addr.data());
        a.servers.push_back(s);
    }
    reader->set({a});
    cap.set_resolvers(std::make_unique<ds::resolver_list_t>(std::move(reader)));
}

// Runs `body` in a child as user nobody; its exit code.
int as_nobody(const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(90);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

std::vector<bytes_t> taken(dns_capture_t& cap)
{
    cap.drain();
    std::vector<std::uint8_t> out(1 << 20);
    const std::uint32_t n = cap.write(out.data(), std::uint32_t(out.size()));
    std::vector<bytes_t> msgs;
    for (std::uint32_t at = 0; at + 4 <= n;) {
        const std::uint32_t len = std::uint32_t(out[at]) | std::uint32_t(out[at + 1]) << 8 |
                                  std::uint32_t(out[at + 2]) << 16 | std::uint32_t(out[at + 3]) << 24;
        msgs.emplace_back(out.begin() + at + 4, out.begin() + at + 4 + len);
        at += 4 + len;
    }
    return msgs;
}

// Whether namespace `netns` holds the capture's table.
bool has_table(const std::string& netns)
{
    return run_program({"nft", "list", "table", "inet", dns_log_t::table_name}, nullptr, netns) == 0;
}

class dns_capture_netns_t : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: network namespaces and nftables";
        if (!zorvane::libplatform::testing::have_program("nft"))
            GTEST_SKIP() << "needs nft";
        ASSERT_TRUE(ns.create()) << ns.error();
        ASSERT_TRUE(ns.enter(true));
    }
    void TearDown() override { ns.leave(); }

    // Drains `cap` and returns what the log printed meanwhile.
    static std::string drain_logged(dns_capture_t& cap)
    {
        static const auto cfg = [] {
            auto c = std::make_shared<log::log_mng_cfg_t>();
            c->log_enable_chache = false;
            log::logger.startup(c);
            return c;
        }();
        cfg->log_level_screen = log::HINT;
        ::testing::internal::CaptureStdout();
        cap.drain();
        std::fflush(stdout);
        const std::string printed = ::testing::internal::GetCapturedStdout();
        cfg->log_level_screen = 0;
        return printed;
    }

    static std::size_t count_of(const std::string& text, const std::string& what)
    {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    netns_pair_t ns{"zvdnscap"};
};

TEST_F(dns_capture_netns_t, the_table_lives_as_long_as_the_capture)
{
    dns_capture_t cap(64);
    zorvane::libplatform::error_t error;
    EXPECT_FALSE(has_table(ns.a));
    ASSERT_TRUE(cap.open(error)) << error.code;
    EXPECT_TRUE(has_table(ns.a));
    EXPECT_FALSE(has_table(ns.b)) << "the table is made in the opener's namespace only";
    cap.close();
    EXPECT_FALSE(has_table(ns.a));

    // A capture killed with its table in place: the kernel removes the table, and DNS
    // goes on unlogged.
    int up[2];
    ASSERT_EQ(::pipe(up), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dns_capture_t c(64);
        zorvane::libplatform::error_t e;
        const char ok = c.open(e) ? 1 : 0;
        (void)!::write(up[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(up[1]);
    char ok = 0;
    ASSERT_EQ(::read(up[0], &ok, 1), 1);
    ::close(up[0]);
    EXPECT_EQ(ok, 1);
    EXPECT_TRUE(has_table(ns.a));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(has_table(ns.a));
    dns_server_t server(ns.b, ns.addr_b(), 1, 1);
    ASSERT_TRUE(server.peer.ready);
    EXPECT_EQ(ask(ns.addr_b(), 7, 1), std::vector<int>{int(dns_msg(7, true).size())});
    EXPECT_TRUE(server.peer.join());

    // The next capture opens where the killed one was.
    ASSERT_TRUE(cap.open(error)) << error.code;
}

// On loopback (the host's own namespace, each packet seen leaving and arriving) from a
// program in a cgroup of its own, and from a server across the link.
TEST_F(dns_capture_netns_t, replies_to_any_cgroup_on_loopback_and_over_the_link)
{
    dns_capture_t cap(64);
    trust(cap, {"127.0.0.1", ns.addr_b()});
    zorvane::libplatform::error_t error;
    ASSERT_TRUE(cap.open(error)) << error.code;

    const std::string cgroup = "/sys/fs/cgroup/unified/zv-dnscap-" + std::to_string(::getpid());
    const bool have_cgroup = ::mkdir(cgroup.c_str(), 0755) == 0;
    {
        dns_server_t local(ns.a, "127.0.0.1", 1, 2);
        ASSERT_TRUE(local.peer.ready);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (have_cgroup) {
                std::ofstream procs(cgroup + "/cgroup.procs");
                procs << ::getpid() << std::flush;
                if (!procs)
                    ::_exit(5);
            }
            ::_exit(ask("127.0.0.1", 0x100, 1) == std::vector<int>{int(dns_msg(0x100, true, 2).size())} ? 0 : 6);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "5: cgroup, 6: no reply";
        EXPECT_TRUE(local.peer.join());
    }
    if (have_cgroup)
        ::rmdir(cgroup.c_str());
    dns_server_t remote(ns.b, ns.addr_b(), 1, 3);
    ASSERT_TRUE(remote.peer.ready);
    EXPECT_EQ(ask(ns.addr_b(), 0x200, 1).size(), 1u);
    EXPECT_TRUE(remote.peer.join());

    EXPECT_EQ(taken(cap), (std::vector<bytes_t>{dns_msg(0x100, true, 2), dns_msg(0x200, true, 3)}));
    EXPECT_EQ(cap.unmatched(), 0u) << "a loopback reply was taken twice";
    if (!have_cgroup)
        GTEST_SKIP() << "no cgroup2 at /sys/fs/cgroup/unified: the loopback client ran in the test's cgroup";
}

// Nobody reads the log while replies pour in: the kernel drops what does not fit, every
// client still gets its answer, and the next read counts the loss in one line and takes
// the replies that come after it.
TEST_F(dns_capture_netns_t, a_full_log_buffer_is_counted_and_blocks_nothing)
{
    dns_capture_t cap(4096);
    trust(cap, {ns.addr_b()});
    cap.set_buffer_bytes(4096);
    zorvane::libplatform::error_t error;
    ASSERT_TRUE(cap.open(error)) << error.code;
    constexpr int flood = 300;
    const int answer_size = int(dns_msg(0, true, 20).size());
    std::string logged;
    for (int round = 0; round < 2; ++round) {
        dns_server_t server(ns.b, ns.addr_b(), flood, 20);
        ASSERT_TRUE(server.peer.ready);
        const auto sizes = ask(ns.addr_b(), std::uint16_t(1000 + round * flood), flood);
        EXPECT_EQ(sizes, std::vector<int>(flood, answer_size)) << "a reply was held back";
        EXPECT_TRUE(server.peer.join());
        logged += drain_logged(cap);
    }
    EXPECT_GE(cap.overruns(), 2u);
    EXPECT_LT(cap.queued(), std::size_t(2 * flood));
    EXPECT_EQ(count_of(logged, "the DNS log's buffer ran full"), 1u) << logged;

    taken(cap);
    dns_server_t server(ns.b, ns.addr_b(), 1, 1);
    ASSERT_TRUE(server.peer.ready);
    ASSERT_EQ(ask(ns.addr_b(), 0x7777, 1).size(), 1u);
    EXPECT_TRUE(server.peer.join());
    const std::string after = drain_logged(cap);
    EXPECT_EQ(taken(cap), std::vector<bytes_t>{dns_msg(0x7777, true, 1)});
    EXPECT_EQ(count_of(after, "the DNS log's buffer ran full"), 0u) << after;
}

// The copy range made small stands for a packet past 64 KiB: the log hands over its
// first bytes only. The reply is counted and dropped; the client has it whole.
TEST_F(dns_capture_netns_t, a_reply_cut_at_the_copy_range_is_counted)
{
    dns_capture_t cap(64);
    trust(cap, {ns.addr_b()});
    cap.set_copy_range(160);
    zorvane::libplatform::error_t error;
    ASSERT_TRUE(cap.open(error)) << error.code;
    const int big = 40, small = 1;  // 28 + 660 bytes, 28 + 46
    dns_server_t server(ns.b, ns.addr_b(), 2, big);
    ASSERT_TRUE(server.peer.ready);
    const auto sizes = ask(ns.addr_b(), 0x300, 2);
    EXPECT_EQ(sizes, std::vector<int>(2, int(dns_msg(0, true, big).size())));
    EXPECT_TRUE(server.peer.join());
    const std::string logged = drain_logged(cap) + drain_logged(cap);
    EXPECT_EQ(cap.cut_short(), 2u);
    EXPECT_EQ(count_of(logged, "cut short"), 1u) << logged;
    EXPECT_TRUE(taken(cap).empty());

    dns_server_t next(ns.b, ns.addr_b(), 1, small);
    ASSERT_TRUE(next.peer.ready);
    ASSERT_EQ(ask(ns.addr_b(), 0x400, 1).size(), 1u);
    EXPECT_TRUE(next.peer.join());
    EXPECT_EQ(taken(cap), std::vector<bytes_t>{dns_msg(0x400, true, small)});
}

// Loopback that sends TCP packets past 64 KiB (BIG TCP over IPv6): a DNS server's
// stream of them is counted once its packets come over, and the client has every byte.
TEST_F(dns_capture_netns_t, tcp_packets_over_64k_are_counted)
{
    if (run_program({zorvane::libplatform::testing::ip_tool(), "-n", ns.a, "link", "set", "dev", "lo", "gso_max_size",
                     "196608", "gro_max_size", "196608"}) != 0)
        GTEST_SKIP() << "this kernel or ip cannot make loopback send packets over 64 KiB";
    dns_capture_t cap(64);
    trust(cap, {"::1"});
    zorvane::libplatform::error_t error;
    ASSERT_TRUE(cap.open(error)) << error.code;
    constexpr std::size_t message = 60'000, messages = 64;
    peer_t server(ns.a, [&](const std::function<void()>& ready) {
        const int l = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(53);
        if (l < 0 || ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 1) != 0)
            ::_exit(3);
        ready();
        const int c = ::accept(l, nullptr, nullptr);
        bytes_t framed = {std::uint8_t(message >> 8), std::uint8_t(message)};
        bytes_t reply = dns_msg(0x500, true);
        reply.resize(message, 0);
        framed.insert(framed.end(), reply.begin(), reply.end());
        bytes_t all;
        for (std::size_t i = 0; i < messages; ++i)
            all.insert(all.end(), framed.begin(), framed.end());
        for (std::size_t at = 0; at < all.size();) {
            const ssize_t n = ::send(c, all.data() + at, all.size() - at, 0);
            if (n <= 0)
                ::_exit(4);
            at += std::size_t(n);
        }
        ::shutdown(c, SHUT_WR);
        // The query read whole and the client's close awaited: closed with bytes
        // unread, the socket would reset the stream and drop what it still held.
        char b[512];
        while (::recv(c, b, sizeof b, 0) > 0) {}
        ::_exit(0);
    });
    ASSERT_TRUE(server.ready);
    const int c = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int big = 8 << 20;
    ::setsockopt(c, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_addr = in6addr_loopback;
    to.sin6_port = htons(53);
    ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const bytes_t q = dns_msg(0x500, false);
    bytes_t framed = {0, std::uint8_t(q.size())};
    framed.insert(framed.end(), q.begin(), q.end());
    ASSERT_EQ(::send(c, framed.data(), framed.size(), 0), ssize_t(framed.size()));
    std::size_t got = 0;
    std::vector<char> buf(1 << 20);
    for (ssize_t n; readable(c, 5000) && (n = ::recv(c, buf.data(), buf.size(), 0)) > 0;)
        got += std::size_t(n);
    ::close(c);
    EXPECT_TRUE(server.join());
    EXPECT_EQ(got, messages * (2 + message)) << "the stream was held back";
    const std::string logged = drain_logged(cap) + drain_logged(cap);
    EXPECT_GE(cap.too_long(), 1u);
    EXPECT_EQ(count_of(logged, "over 64 KiB"), 1u) << logged;
}

// A user who asks a server of its own gets a reply matched to its query, and it names
// nothing: only the machine's resolvers (here the resolver file's, read again when it
// changes) are believed. The list changing while the capture runs takes effect.
TEST_F(dns_capture_netns_t, only_the_machines_resolvers_name_addresses)
{
    const std::string file = ::testing::TempDir() + "zv-resolv-" + std::to_string(::getpid()) + ".conf";
    const auto write_file = [&](const std::string& text) {
        // Replaced the way resolvconf and NetworkManager do: a new file moved over it.
        std::ofstream(file + ".new") << text;
        std::rename((file + ".new").c_str(), file.c_str());
    };
    write_file("nameserver " + ns.addr_b() + "\n");
    zorvane::libcore::clock::manual_clock_t clock;
    dns_capture_t cap(64);
    cap.set_resolvers(std::make_unique<ds::resolver_list_t>(
        ds::make_dns_servers_reader({.use_resolved = false, .resolv_conf = file}), file));
    zorvane::libplatform::error_t error;
    ASSERT_TRUE(cap.open(error)) << error.code;

    struct case_t {
        const char* name;
        std::string server;  // where user nobody asks
        bool named;
    };
    // The user's own server: on loopback (the address a stub would have) and a second
    // address of the far namespace's.
    const std::string own = "10.77." + std::to_string(::getpid() % 200) + ".9";
    ASSERT_EQ(run_program({zorvane::libplatform::testing::ip_tool(), "-n", ns.b, "addr", "add", own + "/32", "dev",
                           ns.veth_b()}),
              0);
    ASSERT_EQ(run_program({zorvane::libplatform::testing::ip_tool(), "-n", ns.a, "route", "add", own + "/32", "dev",
                           ns.veth_a()}),
              0);
    const case_t before[] = {
        {"the configured resolver", ns.addr_b(), true},
        {"a server of the user's own across the link", own, false},
        {"a server of the user's own on loopback", "127.0.0.1", false},
    };
    std::uint16_t id = 0x900;
    const auto run = [&](const case_t& c) {
        SCOPED_TRACE(c.name);
        const bool local = c.server == "127.0.0.1";
        dns_server_t server(local ? ns.a : ns.b, c.server, 1, 1);
        ASSERT_TRUE(server.peer.ready);
        const std::uint16_t q = id++;
        EXPECT_EQ(
            as_nobody([&] { return ask(c.server, q, 1) == std::vector<int>{int(dns_msg(q, true).size())} ? 0 : 1; }), 0)
            << "the user's look-up failed";
        EXPECT_TRUE(server.peer.join());
        const std::size_t refused = cap.not_resolver();
        const auto got = taken(cap);
        EXPECT_EQ(got, c.named ? std::vector<bytes_t>{dns_msg(q, true)} : std::vector<bytes_t>{});
        EXPECT_EQ(cap.not_resolver(), refused + (c.named ? 0 : 1));
    };
    for (const auto& c : before)
        run(c);

    // The file now names the loopback server: it is believed once the change is seen,
    // and the server taken off the list is not.
    write_file("nameserver 127.0.0.1\n");
    clock.step(ds::resolver_list_t::watch_ms);
    const case_t after[] = {
        {"the server the file names now", "127.0.0.1", true},
        {"the server taken off the list", ns.addr_b(), false},
    };
    for (const auto& c : after)
        run(c);
    std::remove(file.c_str());
}

// One user floods port 53 with large datagrams while nobody reads the log: the others'
// look-ups after it are still all logged, and what the flood lost is counted.
TEST_F(dns_capture_netns_t, a_flood_from_one_user_leaves_the_others_names_recorded)
{
    dns_capture_t cap(4096);
    trust(cap, {ns.addr_b()});
    cap.set_buffer_bytes(2 << 20);
    zorvane::libplatform::error_t error;
    ASSERT_TRUE(cap.open(error)) << error.code;

    constexpr int flood = 4000;
    EXPECT_EQ(as_nobody([&] {
                  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                  const sockaddr_in to = addr_of(ns.addr_b(), 53);
                  bytes_t big = dns_msg(1, false);
                  big.resize(16000, 0);
                  for (int i = 0; i < flood; ++i)
                      if (::sendto(s, big.data(), big.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
                          return 1;
                  return 0;
              }),
              0);

    constexpr int others = 50;
    dns_server_t server(ns.b, ns.addr_b(), others, 1);
    ASSERT_TRUE(server.peer.ready);
    EXPECT_EQ(ask(ns.addr_b(), 0x4000, others).size(), std::size_t(others));
    EXPECT_TRUE(server.peer.join());
    const std::string logged = drain_logged(cap);
    std::vector<bytes_t> expected;
    for (int i = 0; i < others; ++i)
        expected.push_back(dns_msg(std::uint16_t(0x4000 + i), true));
    EXPECT_EQ(taken(cap), expected);
    EXPECT_EQ(cap.overruns(), 0u);
    EXPECT_GT(cap.unlogged(), std::uint64_t(flood / 2));
    EXPECT_EQ(count_of(logged, "share of the log were not logged"), 1u) << logged;
}

}  // namespace
