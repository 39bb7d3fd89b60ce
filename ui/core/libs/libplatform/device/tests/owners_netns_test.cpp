// The owner look-up at pull time, against real sockets in a namespace of the test's
// own: each socket is made and held by a forked child, so the owner found is that
// child and not the test. Connections made here, accepted ones (open, waiting to be
// accepted, closed), UDP to an unconnected socket, IPv4 through a dual-stack IPv6
// socket and IPv6.
#include <libplatform/device/linux/owners.h>

#include <libplatform/os/proc_fds.h>
#include <libplatform/testing/netns.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

namespace dev = zorvane::libplatform::device;
using namespace zorvane::libplatform::device::lnx;
using zorvane::libplatform::testing::in_netns_t;
using zorvane::libplatform::testing::ip_tool;
using zorvane::libplatform::testing::run;

using report_fn = std::function<void(std::uint16_t)>;

// A forked child that runs `body` (which reports values back, ports mostly) and then
// keeps what it made until it is released.
class child_t {
public:
    explicit child_t(const std::function<void(const report_fn&)>& body)
    {
        int up[2], down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::close(up[0]);
            ::close(down[1]);
            body([&](std::uint16_t v) {
                if (::write(up[1], &v, sizeof v) != sizeof v)
                    ::_exit(2);
            });
            char c;
            (void)!::read(down[0], &c, 1);
            ::_exit(0);
        }
        ::close(up[1]);
        ::close(down[0]);
        from = up[0];
        release = down[1];
    }
    ~child_t()
    {
        if (release >= 0)
            ::close(release);
        if (from >= 0)
            ::close(from);
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
    }
    // The next value the child reported; 0 when none came within five seconds.
    std::uint16_t next()
    {
        pollfd p{from, POLLIN, 0};
        std::uint16_t v = 0;
        if (::poll(&p, 1, 5000) != 1 || ::read(from, &v, sizeof v) != sizeof v)
            return 0;
        return v;
    }

    pid_t pid = -1;

private:
    int from = -1, release = -1;
};

std::uint16_t port_of(int fd)
{
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

// A socket of `family` bound to loopback (to every address when `any`), port chosen by
// the kernel; an IPv6 one also serves IPv4.
int bound(int family, int type, bool any = false)
{
    const int s = ::socket(family, type | SOCK_CLOEXEC, 0);
    if (family == AF_INET6) {
        const int off = 0;
        ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = any ? in6addr_any : in6addr_loopback;
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(any ? INADDR_ANY : INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (type == SOCK_STREAM)
        ::listen(s, 8);
    return s;
}

// Connects (or, for UDP, sends one datagram) from a new socket of `family` to
// loopback's `port`: IPv4's 127.0.0.1, IPv6's ::1, or 127.0.0.1 mapped when `mapped`.
int reach(int family, int type, std::uint16_t port, bool mapped = false)
{
    const int s = ::socket(family, type | SOCK_CLOEXEC, 0);
    sockaddr_storage to{};
    socklen_t len = 0;
    if (family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&to);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        if (mapped)
            ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &a->sin6_addr);
        else
            a->sin6_addr = in6addr_loopback;
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&to);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *a;
    }
    if (type == SOCK_DGRAM) {
        const char byte = 'u';
        if (::sendto(s, &byte, 1, 0, reinterpret_cast<sockaddr*>(&to), len) != 1)
            return -1;
    } else if (::connect(s, reinterpret_cast<sockaddr*>(&to), len) != 0) {
        return -1;
    }
    return s;
}

owner_query_t query(int l3, std::uint8_t l4, bool inbound, std::uint16_t local_port, std::uint16_t remote_port,
                    bool closed = false)
{
    owner_query_t q;
    q.flow_id = 1;
    q.l3 = l3;
    q.l4 = l4;
    q.inbound = inbound;
    q.closed = closed;
    if (l3 == AF_INET) {
        const std::uint8_t lo[4] = {127, 0, 0, 1};
        std::memcpy(q.local.data(), lo, 4);
        std::memcpy(q.remote.data(), lo, 4);
    } else {
        q.local[15] = 1;
        q.remote[15] = 1;
    }
    q.local_port = local_port;
    q.remote_port = remote_port;
    return q;
}

// A connection accepted by the child's listener, closed by the child first (its end
// waits out TIME_WAIT) and then by the test; `closed` as conntrack would tell it.
owner_query_t closed_by_the_server(std::unique_ptr<child_t>& child, bool closed)
{
    child = std::make_unique<child_t>([](const report_fn& report) {
        const int l = bound(AF_INET, SOCK_STREAM);
        report(port_of(l));
        ::close(::accept(l, nullptr, nullptr));
        report(1);
    });
    const std::uint16_t at = child->next();
    const int c = reach(AF_INET, SOCK_STREAM, at);
    child->next();
    char byte;
    EXPECT_EQ(::recv(c, &byte, 1, 0), 0) << "the server's FIN";
    const std::uint16_t from = port_of(c);
    ::close(c);
    return query(AF_INET, IPPROTO_TCP, true, at, from, closed);
}

class owners_netns_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: a network namespace";
        ASSERT_TRUE(run({ip_tool(), "netns", "add", ns}));
        made = true;
        in = std::make_unique<in_netns_t>(ns);
        ASSERT_TRUE(in->ok);
        ASSERT_TRUE(run({ip_tool(), "link", "set", "lo", "up"}));
        zorvane::libplatform::error_t error;
        ASSERT_TRUE(owners.open(error)) << error.text();
    }

    void TearDown() override
    {
        owners.close();
        in.reset();
        if (made)
            run({ip_tool(), "netns", "del", ns});
    }

    const std::string ns = "zvow" + std::to_string(::getpid());
    bool made = false;
    std::unique_ptr<in_netns_t> in;
    owners_t owners;
};

TEST_F(owners_netns_test, each_flow_finds_the_process_holding_its_socket)
{
    // Each case sets its sockets up (the child's and the test's own) and gives the
    // flow to look up and whether the child owns it (else nobody does).
    using make_fn = std::function<owner_query_t(std::unique_ptr<child_t> & child, std::vector<int> & mine)>;
    struct case_t {
        const char* name;
        make_fn make;
        bool owned;
    };
    // The test listens (or receives) on loopback, the child reaches it from a socket of
    // `family` (to IPv4 mapped when `mapped`): a flow made here, the child's.
    auto made_here = [](int listen_family, int family, int type, bool mapped, int l3) -> make_fn {
        return [=](std::unique_ptr<child_t>& child, std::vector<int>& mine) {
            const std::uint16_t to = port_of(mine.emplace_back(bound(listen_family, type)));
            child = std::make_unique<child_t>(
                [=](const report_fn& report) { report(port_of(reach(family, type, to, mapped))); });
            const std::uint8_t l4 = type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP;
            return query(l3, l4, false, child->next(), to);
        };
    };
    // The child listens (or receives) on a socket of `family`, on every address when
    // `any`; the test reaches it over IPv4 and nothing accepts: a flow come in.
    auto come_in = [](int family, int type, bool any) -> make_fn {
        return [=](std::unique_ptr<child_t>& child, std::vector<int>& mine) {
            child =
                std::make_unique<child_t>([=](const report_fn& report) { report(port_of(bound(family, type, any))); });
            const std::uint16_t at = child->next();
            const int c = mine.emplace_back(reach(AF_INET, type, at));
            const std::uint8_t l4 = type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP;
            return query(AF_INET, l4, true, at, port_of(c));
        };
    };
    const case_t cases[] = {
        {"an open connection made here", made_here(AF_INET, AF_INET, SOCK_STREAM, false, AF_INET), true},
        {"an accepted connection",
         [](auto& child, auto& mine) {
             child = std::make_unique<child_t>([](const report_fn& report) {
                 const int l = bound(AF_INET, SOCK_STREAM);
                 report(port_of(l));
                 (void)::accept(l, nullptr, nullptr);
                 report(1);
             });
             const std::uint16_t at = child->next();
             const int c = mine.emplace_back(reach(AF_INET, SOCK_STREAM, at));
             child->next();
             return query(AF_INET, IPPROTO_TCP, true, at, port_of(c));
         },
         true},
        {"a connection waiting to be accepted belongs to its listener", come_in(AF_INET, SOCK_STREAM, false), true},
        {"an accepted connection closed by the server belongs to its listener",
         [](auto& child, auto&) { return closed_by_the_server(child, false); }, true},
        {"an accepted connection conntrack saw closed belongs to its listener",
         [](auto& child, auto&) { return closed_by_the_server(child, true); }, true},
        {"a connection made here and closed has no owner left",
         [](auto& child, auto& mine) {
             const int l = mine.emplace_back(bound(AF_INET, SOCK_STREAM));
             const std::uint16_t to = port_of(l);
             child = std::make_unique<child_t>([to](const report_fn& report) {
                 const int c = reach(AF_INET, SOCK_STREAM, to);
                 report(port_of(c));
                 ::close(c);  // the child's end waits out TIME_WAIT
             });
             const std::uint16_t from = child->next();
             const int a = ::accept(l, nullptr, nullptr);
             char byte;
             EXPECT_EQ(::recv(a, &byte, 1, 0), 0) << "the client's FIN";
             ::close(a);
             return query(AF_INET, IPPROTO_TCP, false, from, to);
         },
         false},
        {"UDP sent from an unconnected socket", made_here(AF_INET, AF_INET, SOCK_DGRAM, false, AF_INET), true},
        {"UDP come in to a dual-stack socket on every address", come_in(AF_INET6, SOCK_DGRAM, true), true},
        {"IPv4 made here through a dual-stack IPv6 socket", made_here(AF_INET, AF_INET6, SOCK_STREAM, true, AF_INET),
         true},
        {"IPv4 come in to a dual-stack listener, waiting to be accepted", come_in(AF_INET6, SOCK_STREAM, true), true},
        {"IPv6 made here", made_here(AF_INET6, AF_INET6, SOCK_STREAM, false, AF_INET6), true},
    };
    const std::string self = zorvane::libplatform::os::read_exe(std::uint64_t(::getpid()));
    ASSERT_FALSE(self.empty());
    for (const case_t& c : cases) {
        std::unique_ptr<child_t> child;
        std::vector<int> mine;
        const owner_query_t q = c.make(child, mine);
        ASSERT_TRUE(child && child->pid > 0) << c.name;
        ASSERT_NE(q.local_port, 0) << c.name;
        ASSERT_NE(q.remote_port, 0) << c.name;
        // Asked alone and among others: each answer goes to its own query.
        const std::vector<owner_query_t> batch = {query(AF_INET, IPPROTO_TCP, false, 1, 1), q,
                                                  query(AF_INET, IPPROTO_UDP, true, 1, 1)};
        for (const auto& got : {owners.resolve({q}), owners.resolve(batch)}) {
            const owner_t& o = got.size() == 1 ? got[0] : got[1];
            EXPECT_EQ(o.pid, c.owned ? std::uint64_t(child->pid) : 0u) << c.name;
            EXPECT_EQ(o.path, c.owned ? self : std::string()) << c.name;
            if (got.size() == 3) {
                EXPECT_EQ(got[0].pid, 0u) << c.name << ": nothing on port 1";
                EXPECT_EQ(got[2].pid, 0u) << c.name << ": nothing on port 1";
            }
        }
        for (int fd : mine)
            ::close(fd);
    }
}

}  // namespace
