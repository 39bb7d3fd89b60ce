// Socket owners on real sockets between two namespaces the test makes, with each
// backend, and the choice of backend when eBPF cannot be used.
#include <libplatform/os/local_addrs.h>
#include <libplatform/os/bpf_programs.h>
#include <libplatform/socket_owners/linux/bpf/socket_owners_abi.h>
#include <libplatform/socket_owners/linux/linux_socket_owners.h>
#include <libplatform/socket_owners/linux/proc_cache.h>
#include <libplatform/socket_owners/socket_owners.h>
#include <libplatform/testing/netns.h>

#include <libcore/log/log_mng.h>
#include <libcore/log/log_mng_cfg.h>
#include <libcore/time/clock.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace so = zorvane::libplatform::socket_owners;
namespace os = zorvane::libplatform::os;
namespace clk = zorvane::libcore::clock;
using namespace zorvane::libplatform::testing;

std::string data_file(const char* name)
{
    const char* dir = std::getenv("ZV_TEST_DATA");
    return std::string(dir ? dir : "tests/data") + "/" + name;
}

TEST(cgroup2_root, found_in_mountinfo)
{
    struct case_t {
        const char* file;
        const char* want;
    } cases[] = {
        {"mountinfo_hybrid", "/sys/fs/cgroup/unified"},  // v1 and v2 side by side
        {"mountinfo_subtree", "/mnt/cg two"},            // a bind of a sub-folder is no root; escapes read
        {"mountinfo_v1", ""},                            // no v2 hierarchy at all
        {"no_such_file", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(os::find_cgroup2_root(data_file(c.file)), c.want) << c.file;
}

sockaddr_in addr(const char* ip, std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// A listener on the peer's address in namespace `netns`, opened from a thread of its
// own; `fd` is -1 when it could not be made.
bool listen_in(const std::string& netns, std::uint16_t port, int& fd)
{
    bool opened = false;
    std::thread([&] {
        if (!enter_netns(netns))
            return;
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = addr("10.200.0.2", port);
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        opened = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 256) == 0;
    }).join();
    return opened;
}

std::uint16_t port_of(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// The peer's end of one connection on `port`: takes `up` bytes, sends `down`, then holds
// the connection until the client closes it. The listener is open when this returns; the
// exchange runs in the thread returned, which is joinable at once when none could be made.
std::thread serve_up_then_down(const std::string& netns, std::uint16_t port, std::size_t up, std::size_t down)
{
    int l = -1;
    if (!listen_in(netns, port, l)) {
        if (l >= 0)
            ::close(l);
        return std::thread([] {});
    }
    return std::thread([l, up, down] {
        const int c = ::accept(l, nullptr, nullptr);
        std::vector<char> buf(65536, 'd');
        std::size_t got = 0, sent = 0;
        while (c >= 0 && got < up) {
            const ssize_t k = ::recv(c, buf.data(), buf.size(), 0);
            if (k <= 0)
                break;
            got += static_cast<std::size_t>(k);
        }
        while (c >= 0 && sent < down) {
            const ssize_t k = ::send(c, buf.data(), std::min(buf.size(), down - sent), MSG_NOSIGNAL);
            if (k <= 0)
                break;
            sent += static_cast<std::size_t>(k);
        }
        // Until the client's close.
        while (c >= 0 && ::recv(c, buf.data(), buf.size(), 0) > 0) {}
        if (c >= 0)
            ::close(c);
        ::close(l);
    });
}

// The client's end: sends `up` bytes on connected `fd`, then reads until `down` came; what
// came.
std::size_t send_up_take_down(int fd, std::size_t up, std::size_t down)
{
    std::vector<char> buf(65536, 'u');
    std::size_t got = 0;
    if (::send(fd, buf.data(), up, MSG_NOSIGNAL) != static_cast<ssize_t>(up))
        return 0;
    while (got < down) {
        const ssize_t k = ::recv(fd, buf.data(), buf.size(), 0);
        if (k <= 0)
            break;
        got += static_cast<std::size_t>(k);
    }
    return got;
}

std::string self_exe()
{
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

class socket_owners_netns_t : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: network namespaces, eBPF and conntrack";
        if (!have_program("ip"))
            GTEST_SKIP() << "needs the ip program (iproute2)";
        ns = std::make_unique<netns_pair_t>("zvso" + std::to_string(::getpid() % 100000));
        ASSERT_TRUE(ns->create()) << ns->error();
        inside = std::make_unique<in_netns_t>(ns->a);
        ASSERT_TRUE(inside->ok);
        // conntrack tracks a namespace once a rule needs it.
        ASSERT_TRUE(run({"nft", "add", "table", "inet", "zvso"}));
        ASSERT_TRUE(run({"nft", "add", "chain", "inet", "zvso", "out", "{ type filter hook output priority 0; }"}));
        ASSERT_TRUE(run({"nft", "add", "rule", "inet", "zvso", "out", "ct", "state", "new", "counter"}));
        ASSERT_TRUE(run({"nft", "add", "chain", "inet", "zvso", "in", "{ type filter hook input priority 0; }"}));
        ASSERT_TRUE(run({"nft", "add", "rule", "inet", "zvso", "in", "ct", "state", "new", "counter"}));
        owners = std::make_unique<so::lnx::linux_socket_owners_t>(options());
        zorvane::libplatform::error_t error;
        ASSERT_TRUE(owners->start(error)) << error.text() << " " << owners->ebpf_failure();
        ASSERT_EQ(std::string(so::backend_name(owners->backend())), is_ebpf() ? "eBPF" : "conntrack");
    }

    // "ebpf_map": the eBPF backend as on kernels whose sock_ops cannot read the process.
    bool is_ebpf() const { return std::string(GetParam()).rfind("ebpf", 0) == 0; }
    so::options_t options() const
    {
        so::options_t opt;
        opt.backend = is_ebpf() ? "ebpf" : GetParam();
        opt.ebpf_owner_in_sockops = std::string(GetParam()) != "ebpf_map";
        return opt;
    }

    void TearDown() override
    {
        if (owners)
            owners->stop();
        inside.reset();
        ns.reset();
    }

    // Takes reports until one matches, for at most five seconds.
    bool wait_for(const std::function<bool(const so::socket_owner_t&)>& match, so::socket_owner_t* found = nullptr)
    {
        for (int i = 0; i < 500; ++i) {
            std::vector<so::socket_owner_t> got;
            owners->take(got);
            for (const auto& o : got) {
                seen.push_back(o);
                if (match(o)) {
                    if (found)
                        *found = o;
                    return true;
                }
            }
            clk::sleep_for(10);
        }
        return false;
    }

    std::unique_ptr<netns_pair_t> ns;
    std::unique_ptr<in_netns_t> inside;
    std::unique_ptr<so::lnx::linux_socket_owners_t> owners;
    std::vector<so::socket_owner_t> seen;
};

TEST_P(socket_owners_netns_t, outgoing_incoming_and_udp_named_with_their_process)
{
    const std::uint8_t local_ip[4] = {10, 200, 0, 1}, remote_ip[4] = {10, 200, 0, 2};
    // A peer in b: a TCP server for our connect, a UDP echo, then a client of our listener.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in la = addr("10.200.0.1", 7001);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&la), sizeof la), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    peer_t peer(ns->b, [&](const std::function<void()>& ready) {
        const int t = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int u = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(t, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in ta = addr("10.200.0.2", 7002), ua = addr("10.200.0.2", 7003);
        if (::bind(t, reinterpret_cast<sockaddr*>(&ta), sizeof ta) || ::listen(t, 4) ||
            ::bind(u, reinterpret_cast<sockaddr*>(&ua), sizeof ua))
            ::_exit(2);
        ready();
        const int c = ::accept(t, nullptr, nullptr);
        char buf[64];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(u, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        ::sendto(u, buf, n > 0 ? n : 0, 0, reinterpret_cast<sockaddr*>(&from), len);
        char g = 0;
        if (::read(go[0], &g, 1) != 1)
            ::_exit(3);
        const int in = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in back = addr("10.200.0.1", 7001);
        if (::connect(in, reinterpret_cast<sockaddr*>(&back), sizeof back) != 0)
            ::_exit(4);
        ::read(go[0], &g, 1);
        ::close(in);
        ::close(c);
    });
    ASSERT_TRUE(peer.ready);
    const auto me = static_cast<std::uint64_t>(::getpid());
    const std::string exe = self_exe();

    const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in ta = addr("10.200.0.2", 7002);
    ASSERT_EQ(::connect(tcp, reinterpret_cast<sockaddr*>(&ta), sizeof ta), 0);
    const std::uint16_t tcp_port = port_of(tcp);
    so::socket_owner_t o;
    ASSERT_TRUE(wait_for([&](const so::socket_owner_t& r) { return r.l4 == 6 && r.local_port == tcp_port; }, &o))
        << "no report of the outgoing connection";
    EXPECT_EQ(o.l3, AF_INET);
    EXPECT_FALSE(o.inbound);
    EXPECT_EQ(o.remote_port, 7002);
    EXPECT_EQ(std::memcmp(o.local.data(), local_ip, 4), 0);
    EXPECT_EQ(std::memcmp(o.remote.data(), remote_ip, 4), 0);
    EXPECT_EQ(o.pid, me);
    EXPECT_EQ(o.path, exe);

    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in ua = addr("10.200.0.2", 7003);
    ASSERT_EQ(::connect(udp, reinterpret_cast<sockaddr*>(&ua), sizeof ua), 0);
    ASSERT_EQ(::send(udp, "ping", 4, 0), 4);
    char buf[16];
    ASSERT_EQ(::recv(udp, buf, sizeof buf, 0), 4);
    const std::uint16_t udp_port = port_of(udp);
    ASSERT_TRUE(wait_for([&](const so::socket_owner_t& r) { return r.l4 == 17 && r.local_port == udp_port; }, &o))
        << "no report of the UDP socket";
    EXPECT_EQ(o.remote_port, 7003);
    EXPECT_EQ(std::memcmp(o.local.data(), local_ip, 4), 0);
    EXPECT_EQ(o.pid, me);
    EXPECT_EQ(o.path, exe);

    ASSERT_EQ(::write(go[1], "g", 1), 1);
    const int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    ASSERT_TRUE(wait_for([&](const so::socket_owner_t& r) { return r.l4 == 6 && r.local_port == 7001; }, &o))
        << "no report of the accepted connection";
    EXPECT_TRUE(o.inbound);
    EXPECT_EQ(o.pid, me) << "the listener's process";
    EXPECT_EQ(std::memcmp(o.remote.data(), remote_ip, 4), 0);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(accepted);
    ::close(tcp);
    ::close(udp);
    ::close(listener);
    EXPECT_TRUE(peer.join());
    // Nothing of other namespaces: every report is of this namespace's addresses.
    for (const auto& r : seen)
        EXPECT_EQ(std::memcmp(r.local.data(), local_ip, 4), 0);
}

// The owner is the process that connects, not the one that made the socket, whether
// the socket was bound first or not; and a process's listener bound before listen
// names the connections it accepts (above).
TEST_P(socket_owners_netns_t, a_connection_belongs_to_the_process_that_connects)
{
    echo_peer_t server;
    bool opened = false;
    std::thread([&] { opened = enter_netns(ns->b) && server.open("10.200.0.2", 7010, 7011); }).join();
    ASSERT_TRUE(opened);
    struct case_t {
        const char* name;
        bool bound;
    };
    for (const case_t c : {case_t{"unbound", false}, case_t{"bound first", true}}) {
        SCOPED_TRACE(c.name);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (c.bound) {
            sockaddr_in any = addr("10.200.0.1", 0);
            ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
        }
        int port_pipe[2], done_pipe[2], go_pipe[2];
        ASSERT_EQ(::pipe(port_pipe), 0);
        ASSERT_EQ(::pipe(done_pipe), 0);
        ASSERT_EQ(::pipe(go_pipe), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            char g = 0;
            // Only the child holds the socket once it connects: while both hold it,
            // no backend that reads the fd tables could tell them apart.
            if (::read(go_pipe[0], &g, 1) != 1)
                ::_exit(4);
            sockaddr_in to = addr("10.200.0.2", 7010);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
                ::_exit(2);
            const std::uint16_t port = port_of(fd);
            if (::write(port_pipe[1], &port, sizeof port) != sizeof port || ::read(done_pipe[0], &g, 1) != 1)
                ::_exit(3);
            ::_exit(0);
        }
        ::close(fd);
        ASSERT_EQ(::write(go_pipe[1], "g", 1), 1);
        std::uint16_t port = 0;
        ASSERT_EQ(::read(port_pipe[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
        so::socket_owner_t o;
        const bool found = wait_for([&](const so::socket_owner_t& r) { return r.l4 == 6 && r.local_port == port; }, &o);
        ASSERT_EQ(::write(done_pipe[1], "d", 1), 1);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        for (int p : {port_pipe[0], port_pipe[1], done_pipe[0], done_pipe[1], go_pipe[0], go_pipe[1]})
            ::close(p);
        ASSERT_TRUE(found) << "no report of the connection";
        EXPECT_FALSE(o.inbound);
        EXPECT_EQ(o.pid, static_cast<std::uint64_t>(child));
        EXPECT_EQ(o.remote_port, 7010);
    }
}

// A UDP socket is named by the process that sends from it, however it sends and
// whoever made it: the eBPF programs take the owner at the connect or at a send with
// an address, never at the socket's making.
TEST_P(socket_owners_netns_t, a_udp_socket_is_named_by_the_process_that_sends_however_it_sends)
{
    enum how_t { connect_then_send, send_to, send_msg };
    struct case_t {
        const char* name;
        int family;
        how_t how;
        bool child_sends;  // the socket made here, the datagram sent by a child
    } cases[] = {
        {"connected, then sent", AF_INET, connect_then_send, false},
        {"sendto on an unconnected socket", AF_INET, send_to, false},
        {"sendmsg with an address", AF_INET, send_msg, false},
        {"made here, connected and sent by a child", AF_INET, connect_then_send, true},
        {"made here, sent to by a child", AF_INET, send_to, true},
        {"IPv6 sendto on loopback", AF_INET6, send_to, false},
    };
    std::uint16_t to_port = 7060;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++to_port;
        sockaddr_storage to{};
        socklen_t to_len = 0;
        if (c.family == AF_INET) {
            auto a = addr("10.200.0.2", to_port);
            std::memcpy(&to, &a, sizeof a);
            to_len = sizeof a;
        } else {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(to_port);
            a.sin6_addr = in6addr_loopback;
            std::memcpy(&to, &a, sizeof a);
            to_len = sizeof a;
        }
        const int s = ::socket(c.family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(s, 0);
        auto send_once = [&]() -> bool {
            auto* peer = reinterpret_cast<sockaddr*>(&to);
            switch (c.how) {
            case connect_then_send:
                return ::connect(s, peer, to_len) == 0 && ::send(s, "x", 1, 0) == 1;
            case send_to:
                return ::sendto(s, "x", 1, 0, peer, to_len) == 1;
            case send_msg: {
                iovec iov{const_cast<char*>("x"), 1};
                msghdr m{};
                m.msg_name = peer;
                m.msg_namelen = to_len;
                m.msg_iov = &iov;
                m.msg_iovlen = 1;
                return ::sendmsg(s, &m, 0) == 1;
            }
            }
            return false;
        };
        auto port_of_socket = [&] {
            sockaddr_storage local{};
            socklen_t local_len = sizeof local;
            if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &local_len) != 0)
                return std::uint16_t(0);
            return ntohs(c.family == AF_INET ? reinterpret_cast<sockaddr_in&>(local).sin_port
                                             : reinterpret_cast<sockaddr_in6&>(local).sin6_port);
        };
        std::uint64_t sender = static_cast<std::uint64_t>(::getpid());
        std::uint16_t port = 0;
        pid_t child = -1;
        int up[2], done[2], go[2];
        ASSERT_EQ(::pipe(up), 0);
        ASSERT_EQ(::pipe(done), 0);
        ASSERT_EQ(::pipe(go), 0);
        if (c.child_sends) {
            child = ::fork();
            if (child == 0) {
                // The child alone holds the socket from its send until its report is seen:
                // while both hold it, no backend that reads the fd tables could tell them
                // apart. It sends once this process has let the socket go.
                char g = 0;
                if (::read(go[0], &g, 1) != 1 || !send_once())
                    ::_exit(2);
                const std::uint16_t p = port_of_socket();
                if (::write(up[1], &p, sizeof p) != sizeof p || ::read(done[0], &g, 1) != 1)
                    ::_exit(3);
                ::_exit(0);
            }
            ASSERT_GT(child, 0);
            ::close(s);
            ASSERT_EQ(::write(go[1], "g", 1), 1);
            ASSERT_EQ(::read(up[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
            sender = static_cast<std::uint64_t>(child);
        } else {
            ASSERT_TRUE(send_once());
            port = port_of_socket();
        }
        so::socket_owner_t o;
        ASSERT_TRUE(wait_for([&](const so::socket_owner_t& r) { return r.l4 == 17 && r.local_port == port; }, &o))
            << "no report of the datagram";
        EXPECT_EQ(o.l3, c.family);
        EXPECT_EQ(o.remote_port, to_port);
        EXPECT_EQ(o.pid, sender);
        if (c.family == AF_INET6) {
            EXPECT_EQ(std::memcmp(o.remote.data(), &in6addr_loopback, 16), 0);
        }
        if (child > 0) {
            ASSERT_EQ(::write(done[1], "d", 1), 1);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        } else {
            ::close(s);
        }
        for (int p : {up[0], up[1], done[0], done[1], go[0], go[1]})
            ::close(p);
    }
}

// An unconnected socket that goes back and forth between peers is reported once per
// peer, however often it comes back to one.
TEST_P(socket_owners_netns_t, a_udp_socket_is_reported_once_for_each_of_its_peers)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in from = addr("10.200.0.1", 7080);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    for (const std::uint16_t to_port : {7081, 7082, 7081, 7082, 7083, 7081, 7083, 7082}) {
        sockaddr_in to = addr("10.200.0.2", to_port);
        ASSERT_EQ(::sendto(s, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 1);
    }
    // A datagram of another socket after them: once its report is in, theirs are.
    const int marker = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in mark_to = addr("10.200.0.2", 7089);
    ASSERT_EQ(::sendto(marker, "m", 1, 0, reinterpret_cast<sockaddr*>(&mark_to), sizeof mark_to), 1);
    ASSERT_TRUE(wait_for([&](const so::socket_owner_t& r) { return r.l4 == 17 && r.remote_port == 7089; }))
        << "no report of the marker";
    std::vector<std::uint16_t> peers;
    for (const auto& r : seen)
        if (r.l4 == 17 && r.local_port == 7080) {
            peers.push_back(r.remote_port);
            EXPECT_EQ(r.pid, static_cast<std::uint64_t>(::getpid()));
        }
    std::sort(peers.begin(), peers.end());
    EXPECT_EQ(peers, (std::vector<std::uint16_t>{7081, 7082, 7083}));
    ::close(marker);
    ::close(s);
}

// Where the kernel lets the programs read sockets, a TCP connection is counted by its
// socket from its SYN or its accept: the payload the application sent (once the peer
// acknowledged it) and received, read while it is open, and its last counters once as
// it closes, after which the reads no longer show it.
TEST_P(socket_owners_netns_t, a_tcp_connection_is_counted_by_its_socket_to_its_close)
{
    if (!is_ebpf())
        GTEST_SKIP() << "the fallback counts no socket";
    if (!owners->counts_tcp())
        GTEST_SKIP() << "this kernel lets the programs read no socket: " << owners->counting_failure();
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in la = addr("10.200.0.1", 7011);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&la), sizeof la), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    auto read_all = [](int fd, std::size_t n) {
        char buf[4096];
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - got));
            if (r <= 0)
                return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    };
    const std::string out(5000, 'o'), back(700, 'b'), in(1234, 'i'), reply(4321, 'r');
    peer_t peer(ns->b, [&](const std::function<void()>& ready) {
        const int t = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(t, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in ta = addr("10.200.0.2", 7012);
        if (::bind(t, reinterpret_cast<sockaddr*>(&ta), sizeof ta) || ::listen(t, 4))
            ::_exit(2);
        ready();
        const int c = ::accept(t, nullptr, nullptr);
        if (!read_all(c, out.size()) || ::write(c, back.data(), back.size()) != ssize_t(back.size()))
            ::_exit(3);
        const int to = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in ours = addr("10.200.0.1", 7011);
        if (::connect(to, reinterpret_cast<sockaddr*>(&ours), sizeof ours) != 0 ||
            ::write(to, in.data(), in.size()) != ssize_t(in.size()) || !read_all(to, reply.size()))
            ::_exit(4);
        char g = 0;
        if (::read(go[0], &g, 1) != 1)
            ::_exit(5);
        ::close(to);
        ::close(c);
    });
    ASSERT_TRUE(peer.ready);
    const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in ta = addr("10.200.0.2", 7012);
    ASSERT_EQ(::connect(tcp, reinterpret_cast<sockaddr*>(&ta), sizeof ta), 0);
    ASSERT_EQ(::write(tcp, out.data(), out.size()), ssize_t(out.size()));
    ASSERT_TRUE(read_all(tcp, back.size()));
    const int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    ASSERT_TRUE(read_all(accepted, in.size()));
    ASSERT_EQ(::write(accepted, reply.data(), reply.size()), ssize_t(reply.size()));
    const std::uint16_t out_port = port_of(tcp);

    struct want_t {
        std::uint16_t local_port, remote_port;
        std::uint64_t sent, received;
    };
    const want_t outgoing{out_port, 7012, out.size(), back.size()};
    const want_t incoming{7011, 0, reply.size(), in.size()};
    auto is = [](const so::socket_counts_t& c, const want_t& w) {
        return c.l3 == AF_INET && c.l4 == 6 && c.local_port == w.local_port &&
               (w.remote_port == 0 || c.remote_port == w.remote_port);
    };
    // Reads until both show `closed` with the counters wanted, for at most five seconds;
    // the records of each connection in order.
    std::vector<so::socket_counts_t> of_out, of_in;
    auto read_until = [&](bool closed) {
        for (int i = 0; i < 500; ++i) {
            std::vector<so::socket_counts_t> got;
            zorvane::libplatform::error_t error;
            EXPECT_TRUE(owners->read_counts(got, error)) << error.text();
            for (const auto& c : got) {
                if (is(c, outgoing))
                    of_out.push_back(c);
                else if (is(c, incoming))
                    of_in.push_back(c);
            }
            auto done = [&](const std::vector<so::socket_counts_t>& v, const want_t& w) {
                return !v.empty() && v.back().closed == closed && v.back().sent == w.sent &&
                       v.back().received == w.received;
            };
            if (done(of_out, outgoing) && done(of_in, incoming))
                return true;
            clk::sleep_for(10);
        }
        return false;
    };
    ASSERT_TRUE(read_until(false)) << "open: " << (of_out.empty() ? 0 : of_out.back().sent) << "/"
                                   << (of_out.empty() ? 0 : of_out.back().received) << " and "
                                   << (of_in.empty() ? 0 : of_in.back().sent) << "/"
                                   << (of_in.empty() ? 0 : of_in.back().received);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ASSERT_TRUE(peer.join());
    char c = 0;
    EXPECT_EQ(::read(tcp, &c, 1), 0);
    EXPECT_EQ(::read(accepted, &c, 1), 0);
    ::close(tcp);
    ::close(accepted);
    of_out.clear();
    of_in.clear();
    ASSERT_TRUE(read_until(true)) << "closed: " << (of_out.empty() ? 0 : of_out.back().sent) << "/"
                                  << (of_out.empty() ? 0 : of_out.back().received) << " and "
                                  << (of_in.empty() ? 0 : of_in.back().sent) << "/"
                                  << (of_in.empty() ? 0 : of_in.back().received);
    // Once closed, counted no more.
    std::vector<so::socket_counts_t> after;
    zorvane::libplatform::error_t error;
    EXPECT_TRUE(owners->read_counts(after, error));
    for (const auto& a : after)
        EXPECT_FALSE(is(a, outgoing) || is(a, incoming)) << a.local_port << " still read";
    ::close(listener);
}

// More connections at once than there are counter slots: the slots all go, the rest
// is left to conntrack, and every close gives its slot back, so connections made after
// are counted again.
TEST_P(socket_owners_netns_t, counter_slots_run_out_and_come_back)
{
    if (!is_ebpf())
        GTEST_SKIP() << "the fallback counts no socket";
    if (!owners->counts_tcp())
        GTEST_SKIP() << "this kernel lets the programs count no socket: " << owners->counting_failure();
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    const rlimit saved = files;
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 16384);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    // Each loopback connection is two counted sockets, its connecting and its accepted one.
    constexpr std::size_t slots = ZV_TCP_SLOTS, connections = slots / 2 + 50;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in la = addr("127.0.0.1", 7040);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&la), sizeof la), 0);
    ASSERT_EQ(::listen(listener, 4096), 0);
    std::vector<int> fds;
    for (std::size_t i = 0; i < connections; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&la), sizeof la), 0) << i;
        const int a = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(a, 0);
        fds.push_back(c);
        fds.push_back(a);
    }
    auto open_counted = [&] {
        std::vector<so::socket_counts_t> got;
        zorvane::libplatform::error_t error;
        EXPECT_TRUE(owners->read_counts(got, error));
        return static_cast<std::size_t>(std::count_if(got.begin(), got.end(), [](const auto& c) { return !c.closed; }));
    };
    EXPECT_EQ(open_counted(), slots) << "every slot taken, the rest left to conntrack";
    for (const int fd : fds)
        ::close(fd);
    std::size_t left = slots;
    for (int i = 0; i < 500 && left > 0; ++i) {
        clk::sleep_for(10);
        left = open_counted();
    }
    EXPECT_EQ(left, 0u) << "slots still taken after every connection closed";
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&la), sizeof la), 0);
    const int a = ::accept(listener, nullptr, nullptr);
    EXPECT_EQ(open_counted(), 2u) << "a connection made after is counted again";
    ::close(a);
    ::close(c);
    ::close(listener);
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

// 10,000 connections in about a second: the queue stays at its cap, the rest is
// counted, and taking the reports does not wait for the source.
TEST_P(socket_owners_netns_t, a_flood_of_short_connections_is_capped_and_counted)
{
    constexpr std::size_t cap = 500;
    constexpr int connections = 10'000;
    owners->stop();
    so::options_t opt = options();
    opt.queue_max = cap;
    owners = std::make_unique<so::lnx::linux_socket_owners_t>(opt);
    zorvane::libplatform::error_t error;
    ASSERT_TRUE(owners->start(error)) << error.text();
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in la = addr("127.0.0.1", 7010);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&la), sizeof la), 0);
    ASSERT_EQ(::listen(listener, 4096), 0);
    std::thread acceptor([&] {
        for (int i = 0; i < connections; ++i) {
            const int c = ::accept(listener, nullptr, nullptr);
            if (c < 0)
                break;
            ::close(c);
        }
    });
    int made = 0;
    for (int i = 0; i < connections; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Closed with a reset, so the ports come free at once.
        linger l{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        made += ::connect(c, reinterpret_cast<sockaddr*>(&la), sizeof la) == 0;
        ::close(c);
    }
    acceptor.join();
    ::close(listener);
    EXPECT_GT(made, connections * 9 / 10);
    // Reports still on their way arrive within a moment; none may pass the cap.
    clk::sleep_for(500);
    std::vector<so::socket_owner_t> got;
    const auto t0 = std::chrono::steady_clock::now();
    owners->take(got);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LE(got.size(), cap);
    EXPECT_LT(took, std::chrono::milliseconds(50)) << "taking waits for nothing";
    const auto c = owners->counters();
    if (is_ebpf()) {
        EXPECT_GE(c.dropped, std::uint64_t(made) - cap) << "every report that found no room is counted";
    } else {
        // The fallback loses the sockets that closed before it looked: counted too.
        EXPECT_GE(c.dropped + c.unresolved + c.reported, std::uint64_t(made) / 2);
    }
}

// A ring of one page, read only by the takes, fills at once under connections from
// four threads: no connect waits for room, every report either arrives with its own process and ends or is
// counted as lost, and none is given to another connection.
TEST_P(socket_owners_netns_t, a_full_ring_loses_reports_counted_never_a_wrong_one)
{
    if (!is_ebpf())
        GTEST_SKIP() << "the ring is the eBPF backend's";
    owners->stop();
    so::options_t opt = options();
    opt.ebpf_ring_bytes = 4096;
    opt.ebpf_wake_bytes = std::size_t(1) << 30;  // read by the takes alone
    owners = std::make_unique<so::lnx::linux_socket_owners_t>(opt);
    zorvane::libplatform::error_t error;
    ASSERT_TRUE(owners->start(error)) << error.text();
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in la = addr("127.0.0.1", 7030);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&la), sizeof la), 0);
    ASSERT_EQ(::listen(listener, 4096), 0);
    constexpr int threads = 4, each = 500;
    std::atomic<int> accepted{0};
    std::thread acceptor([&] {
        for (int i = 0; i < threads * each; ++i) {
            const int c = ::accept(listener, nullptr, nullptr);
            if (c < 0)
                break;
            ++accepted;
            ::close(c);
        }
    });
    std::vector<std::vector<std::uint16_t>> ports(threads);
    std::vector<std::thread> clients;
    for (int t = 0; t < threads; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; i < each; ++i) {
                const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                linger l{1, 0};
                ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                if (::connect(c, reinterpret_cast<sockaddr*>(&la), sizeof la) == 0)
                    ports[t].push_back(port_of(c));
                ::close(c);
            }
        });
    }
    for (auto& c : clients)
        c.join();
    acceptor.join();
    ::close(listener);
    std::vector<std::uint16_t> made;
    for (const auto& p : ports)
        made.insert(made.end(), p.begin(), p.end());
    std::sort(made.begin(), made.end());
    ASSERT_EQ(made.size(), std::size_t(threads * each)) << "no connect waits for the ring";
    // Each connection and each accept make one report, taken or lost.
    const std::uint64_t expected = made.size() + std::uint64_t(accepted);
    const auto me = static_cast<std::uint64_t>(::getpid());
    std::vector<so::socket_owner_t> got;
    // The loss is said once however many takes see it.
    static const auto log_cfg = [] {
        auto cfg = std::make_shared<zorvane::libcore::log::log_mng_cfg_t>();
        cfg->log_enable_chache = false;
        zorvane::libcore::log::logger.startup(cfg);
        return cfg;
    }();
    log_cfg->log_level_screen = zorvane::libcore::log::ERROR;
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 500; ++i) {
        owners->take(got);
        const auto c = owners->counters();
        if (c.reported + c.dropped >= expected && i >= 3)
            break;
        clk::sleep_for(10);
    }
    std::fflush(stdout);
    const std::string logged = ::testing::internal::GetCapturedStdout();
    log_cfg->log_level_screen = 0;
    const auto c = owners->counters();
    EXPECT_EQ(c.reported + c.dropped, expected);
    EXPECT_GT(c.dropped, 0u) << "one page holds 64 reports";
    std::size_t said = 0;
    for (auto at = logged.find("socket owner reports were lost"); at != std::string::npos;
         at = logged.find("socket owner reports were lost", at + 1))
        ++said;
    EXPECT_EQ(said, 1u) << logged;
    for (const auto& r : got) {
        EXPECT_EQ(r.pid, me);
        const std::uint16_t port = r.inbound ? r.remote_port : r.local_port;
        EXPECT_TRUE(std::binary_search(made.begin(), made.end(), port)) << port << " is no connection made here";
        EXPECT_EQ(r.inbound ? r.local_port : r.remote_port, 7030);
    }
}

// A listener bound before the programs came keeps no owner: its accepted connections
// are still reported as they start, with no owner named (pid 0), so the flow is known.
TEST_P(socket_owners_netns_t, a_listener_older_than_the_programs_reports_its_starts_without_an_owner)
{
    if (!is_ebpf())
        GTEST_SKIP() << "the fallback finds the listener by sock_diag";
    owners->stop();
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in la = addr("127.0.0.1", 7050);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&la), sizeof la), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    owners = std::make_unique<so::lnx::linux_socket_owners_t>(options());
    zorvane::libplatform::error_t error;
    ASSERT_TRUE(owners->start(error)) << error.text();
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&la), sizeof la), 0);
    const int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    const std::uint16_t port = port_of(c);
    so::socket_owner_t o;
    ASSERT_TRUE(wait_for([&](const so::socket_owner_t& r) { return r.inbound && r.remote_port == port; }, &o))
        << "no report of the accepted connection";
    EXPECT_EQ(o.local_port, 7050);
    EXPECT_EQ(o.pid, 0u) << "nobody known owns the listener";
    EXPECT_TRUE(o.path.empty());
    // The connecting end's report came first, taken with the other.
    const auto out = std::find_if(seen.begin(), seen.end(),
                                  [&](const so::socket_owner_t& r) { return !r.inbound && r.local_port == port; });
    ASSERT_NE(out, seen.end());
    EXPECT_EQ(out->pid, static_cast<std::uint64_t>(::getpid())) << "the connecting end is named as ever";
    ::close(accepted);
    ::close(c);
    ::close(listener);
}

// A UDP peer whose report found the ring full is reported at its next datagram, not
// taken as reported: each round, every socket sends once more, until all are named.
TEST_P(socket_owners_netns_t, a_udp_peer_lost_to_a_full_ring_is_reported_at_its_next_datagram)
{
    if (!is_ebpf())
        GTEST_SKIP() << "the ring is the eBPF backend's";
    owners->stop();
    so::options_t opt = options();
    opt.ebpf_ring_bytes = 4096;
    opt.ebpf_wake_bytes = std::size_t(1) << 30;  // read by the takes alone
    owners = std::make_unique<so::lnx::linux_socket_owners_t>(opt);
    zorvane::libplatform::error_t error;
    ASSERT_TRUE(owners->start(error)) << error.text();
    const int sink = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = addr("127.0.0.1", 7040);
    ASSERT_EQ(::bind(sink, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    int room = 1 << 20;
    ::setsockopt(sink, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    constexpr int count = 800;
    std::vector<int> socks;
    std::vector<std::uint16_t> unnamed;
    for (int i = 0; i < count; ++i) {
        const int u = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::connect(u, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        socks.push_back(u);
        unnamed.push_back(port_of(u));
    }
    std::sort(unnamed.begin(), unnamed.end());
    char drain[64];
    for (int round = 0; round < 100 && !unnamed.empty(); ++round) {
        for (const int u : socks)
            ASSERT_EQ(::send(u, "x", 1, 0), 1);
        while (::recv(sink, drain, sizeof drain, MSG_DONTWAIT) > 0) {}
        if (round == 0) {
            ASSERT_GT(owners->counters().dropped, 0u) << "one page holds 64 reports, the round made " << count;
        }
        std::vector<so::socket_owner_t> got;
        owners->take(got);
        for (const auto& r : got) {
            EXPECT_EQ(r.pid, static_cast<std::uint64_t>(::getpid()));
            EXPECT_EQ(r.remote_port, 7040);
            const auto at = std::lower_bound(unnamed.begin(), unnamed.end(), r.local_port);
            if (at != unnamed.end() && *at == r.local_port)
                unnamed.erase(at);
        }
    }
    EXPECT_TRUE(unnamed.empty()) << unnamed.size() << " sockets never reported";
    for (const int u : socks)
        ::close(u);
    ::close(sink);
}

// Which ends are this host's tells the fallback where a connection's socket can be:
// one come in has the socket that took it, one between two local addresses the
// connecting socket; an address added after the start counts as soon as the kernel
// tells of it.
TEST_P(socket_owners_netns_t, each_connection_is_found_where_its_socket_can_be)
{
    if (std::string(GetParam()) != "conntrack")
        GTEST_SKIP() << "the fallback alone looks sockets up by their ends";
    const std::string added = "10.200.0.3";
    zorvane::libplatform::os::local_addrs_t ends;
    zorvane::libplatform::error_t error;
    ASSERT_TRUE(ends.open(error)) << error.text();
    ASSERT_TRUE(ends.refresh(error)) << error.text();
    auto v4 = [](const char* ip) {
        so::address_t a{};
        ::inet_pton(AF_INET, ip, a.data());
        return a;
    };
    EXPECT_TRUE(ends.is_local(AF_INET, v4("10.200.0.1")));
    EXPECT_TRUE(ends.is_local(AF_INET, v4("127.0.0.9")));
    EXPECT_FALSE(ends.is_local(AF_INET, v4("10.200.0.2")));
    EXPECT_FALSE(ends.is_local(AF_INET, v4(added.c_str())));
    ASSERT_TRUE(run({ip_tool(), "addr", "add", added + "/24", "dev", ns->veth_a(), "nodad"}));
    pollfd p{ends.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "no notification of the new address";
    bool read = false;
    ASSERT_TRUE(ends.refresh(error, &read)) << error.text();
    EXPECT_TRUE(read);
    EXPECT_TRUE(ends.is_local(AF_INET, v4(added.c_str())));

    const auto me = static_cast<std::uint64_t>(::getpid());
    // A datagram from the peer to an unconnected socket here.
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in ua = addr("10.200.0.1", 7021);
    ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&ua), sizeof ua), 0);
    peer_t peer(ns->b, [&](const std::function<void()>& ready) {
        // The forked peer holds this side's socket too, and must not be its owner.
        ::close(udp);
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to = addr("10.200.0.1", 7021);
        ::sendto(s, "in", 2, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ready();
    });
    ASSERT_TRUE(peer.ready);
    char buf[8];
    ASSERT_EQ(::recv(udp, buf, sizeof buf, 0), 2);
    so::socket_owner_t o;
    ASSERT_TRUE(wait_for([&](const so::socket_owner_t& r) { return r.l4 == 17 && r.local_port == 7021; }, &o))
        << "no report of the datagram that came in";
    EXPECT_TRUE(o.inbound);
    EXPECT_EQ(o.pid, me);
    EXPECT_TRUE(peer.join());

    // From the added address to a listener on the first: the connecting socket owns it.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in la = addr("10.200.0.1", 7022);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&la), sizeof la), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from = addr(added.c_str(), 0);
    ASSERT_EQ(::bind(tcp, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    ASSERT_EQ(::connect(tcp, reinterpret_cast<sockaddr*>(&la), sizeof la), 0);
    const std::uint16_t tcp_port = port_of(tcp);
    ASSERT_TRUE(wait_for(
        [&](const so::socket_owner_t& r) { return r.l4 == 6 && (r.local_port == 7022 || r.local_port == tcp_port); },
        &o))
        << "no report of the connection between two local addresses";
    EXPECT_FALSE(o.inbound);
    EXPECT_EQ(o.local_port, tcp_port);
    EXPECT_EQ(o.remote_port, 7022);
    EXPECT_EQ(o.pid, me);
    ::close(tcp);
    ::close(listener);
    ::close(udp);
}

TEST(socket_owners_drain, the_time_to_the_next_drain)
{
    struct case_t {
        int ms;
        std::size_t found;
        int want;
    } cases[] = {
        {0, 0, 0},               // woken for nothing: sleep on the events again
        {0, 1, 2},               // the first event of a quiet spell: the next look is soon
        {0, 50, 2}, {2, 0, 0},   // a drain that finds none ends the spell
        {8, 0, 0},  {2, 1, 2},   // one a drain: as soon as before
        {8, 1, 4},               // fewer start: sooner again
        {4, 1, 2},  {2, 2, 4},   // several a drain: they are taken less often, several at a time
        {4, 3, 8},  {8, 40, 8},  // never later than the longest
    };
    for (const auto& c : cases)
        EXPECT_EQ(so::lnx::next_drain_ms(c.ms, c.found), c.want) << c.ms << " ms, " << c.found << " found";
    static_assert(so::lnx::longest_drain_ms == 8 && so::lnx::first_drain_ms == 2);
}

TEST_P(socket_owners_netns_t, a_report_below_a_batch_is_taken_at_once)
{
    if (!is_ebpf())
        GTEST_SKIP() << "the fallback reads its events on its own thread";
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in la = addr("127.0.0.1", 7020);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&la), sizeof la), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&la), sizeof la), 0);
    const std::uint16_t port = port_of(c);
    // One take, no waiting: the report sits in the ring, far below the batch that
    // wakes the reader, and the take reads it there.
    std::vector<so::socket_owner_t> got;
    owners->take(got);
    EXPECT_TRUE(std::any_of(got.begin(), got.end(),
                            [&](const so::socket_owner_t& r) { return r.l4 == 6 && r.local_port == port; }));
    ::close(c);
    ::close(listener);
}

// The fallback must reach a socket within a short exchange on a busy machine: its
// reader runs at a higher weight and with a slice shorter than ordinary work's, so a
// kernel that picks by deadlines takes it at its wake-up.
TEST_P(socket_owners_netns_t, the_fallback_reader_is_taken_ahead_of_ordinary_work)
{
    if (is_ebpf())
        GTEST_SKIP() << "the eBPF programs report in the connecting call itself";
    // The kernel's struct sched_attr, first version.
    struct sched_attr {
        std::uint32_t size;
        std::uint32_t sched_policy;
        std::uint64_t sched_flags;
        std::int32_t sched_nice;
        std::uint32_t sched_priority;
        std::uint64_t sched_runtime, sched_deadline, sched_period;
    };
    auto attr_of = [](pid_t tid, sched_attr& a) {
        a = sched_attr{};
        return ::syscall(SYS_sched_getattr, tid, &a, sizeof a, 0u) == 0;
    };
    sched_attr ordinary{};
    ASSERT_TRUE(attr_of(0, ordinary));
    if (ordinary.sched_runtime == 0)
        GTEST_SKIP() << "this kernel keeps no slice of its own per task";
    auto reader = [] {
        pid_t tid = 0;
        DIR* d = ::opendir("/proc/self/task");
        while (dirent* e = d ? ::readdir(d) : nullptr) {
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == "OWNERS")
                tid = static_cast<pid_t>(std::atoi(e->d_name));
        }
        if (d)
            ::closedir(d);
        return tid;
    };
    // The thread sets itself up as it starts: until then it keeps what it was made with.
    pid_t tid = 0;
    sched_attr got{};
    for (int i = 0; i < 200; ++i) {
        if (!tid)
            tid = reader();
        if (tid && attr_of(tid, got) && got.sched_nice == -10 && got.sched_runtime != ordinary.sched_runtime)
            break;
        ::usleep(10'000);
    }
    ASSERT_NE(tid, 0) << "no OWNERS thread";
    EXPECT_EQ(got.sched_nice, -10);
    EXPECT_LT(got.sched_runtime, ordinary.sched_runtime) << "its slice, against " << ordinary.sched_runtime << " ns";
}

// Where the backend counts TCP connections, a connection's counters are its payload to
// the byte, open and at its close: the fallback reads them from sock_diag and takes the
// last ones from the kernel's word of the socket's end.
TEST_P(socket_owners_netns_t, a_tcp_connection_is_counted_to_the_byte_until_its_close)
{
    if (!owners->counts_tcp())
        GTEST_SKIP() << "this backend counts no TCP connection here";
    constexpr std::size_t up = 5'001, down = 400'003;
    std::thread server = serve_up_then_down(ns->b, 7030, up, down);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = addr("10.200.0.2", 7030);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    const std::size_t got = connected ? send_up_take_down(fd, up, down) : 0;
    const std::uint16_t port = port_of(fd);
    // Real time, bounded: the kernel's counters, then its word of the close.
    auto wait_counts = [&](bool closed, so::socket_counts_t& found) {
        for (int i = 0; i < 500; ++i) {
            std::vector<so::socket_counts_t> counts;
            zorvane::libplatform::error_t error;
            EXPECT_TRUE(owners->read_counts(counts, error)) << error.text();
            for (const auto& c : counts) {
                if (c.l4 == IPPROTO_TCP && c.local_port == port && c.remote_port == 7030 && c.closed == closed &&
                    c.sent == up && c.received == down) {
                    found = c;
                    return true;
                }
                EXPECT_TRUE(c.local_port != port || (c.sent <= up && c.received <= down)) << "never above the payload";
            }
            clk::sleep_for(10);
        }
        return false;
    };
    so::socket_counts_t open_counts, last_counts;
    const bool open_seen = connected && got == down && wait_counts(false, open_counts);
    ::close(fd);
    server.join();
    ASSERT_TRUE(connected);
    ASSERT_EQ(got, down);
    EXPECT_TRUE(open_seen) << "the open connection's payload";
    EXPECT_TRUE(wait_counts(true, last_counts)) << "its last counters at its close";
}

// A socket whose connect was refused may connect again: its first connection's close
// must leave nothing behind, so the second one gets a slot and is counted to the byte.
TEST_P(socket_owners_netns_t, a_socket_that_connects_again_after_a_refusal_is_counted_again)
{
    if (!is_ebpf())
        GTEST_SKIP() << "the slots are the eBPF programs'";
    if (!owners->counts_tcp())
        GTEST_SKIP() << "this kernel lets the programs count no socket: " << owners->counting_failure();
    constexpr std::size_t up = 3'001, down = 70'007;
    std::thread server = serve_up_then_down(ns->b, 7051, up, down);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Nothing listens on 7050: the peer's reset closes the first connection at its SYN.
    sockaddr_in refused = addr("10.200.0.2", 7050);
    const bool was_refused =
        ::connect(fd, reinterpret_cast<sockaddr*>(&refused), sizeof refused) != 0 && errno == ECONNREFUSED;
    sockaddr_in to = addr("10.200.0.2", 7051);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    const std::size_t got = connected ? send_up_take_down(fd, up, down) : 0;
    const std::uint16_t port = port_of(fd);
    auto wait_counts = [&](bool closed) {
        for (int i = 0; i < 500; ++i) {
            std::vector<so::socket_counts_t> counts;
            zorvane::libplatform::error_t error;
            EXPECT_TRUE(owners->read_counts(counts, error)) << error.text();
            for (const auto& c : counts)
                if (c.l4 == IPPROTO_TCP && c.local_port == port && c.remote_port == 7051 && c.closed == closed &&
                    c.sent == up && c.received == down)
                    return true;
            clk::sleep_for(10);
        }
        return false;
    };
    const bool open_seen = connected && got == down && wait_counts(false);
    ::close(fd);
    server.join();
    ASSERT_TRUE(was_refused);
    ASSERT_TRUE(connected);
    ASSERT_EQ(got, down);
    EXPECT_TRUE(open_seen) << "the second connection's payload while it is open";
    EXPECT_TRUE(wait_counts(true)) << "its last counters at its close";
}

INSTANTIATE_TEST_SUITE_P(backends, socket_owners_netns_t, ::testing::Values("ebpf", "ebpf_map", "conntrack"));

// The fallback's socket counters on a connection between the two namespaces whose socket
// leaves the kernel's table with its descriptor still open: the kernel tells its close
// only when the descriptor goes, as it does, later, for a socket freed on a busy machine.
class diag_counts_netns_t : public ::testing::Test {
protected:
    static constexpr std::uint16_t port = 7041;
    static constexpr std::size_t up_first = 300, down_first = 1000, up_last = 200, down_last = 5000;

    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: network namespaces";
        if (!have_program("ip"))
            GTEST_SKIP() << "needs the ip program (iproute2)";
        ns = std::make_unique<netns_pair_t>("zvdc" + std::to_string(::getpid() % 100000));
        ASSERT_TRUE(ns->create()) << ns->error();
        inside = std::make_unique<in_netns_t>(ns->a);
        ASSERT_TRUE(inside->ok);
        zorvane::libplatform::error_t error;
        ASSERT_TRUE(counts.open(error)) << error.text();
        ASSERT_TRUE(listen_in(ns->b, port, listener));
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to = addr("10.200.0.2", port);
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        server = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(server, 0);
        cport = port_of(client);
        so::address_t local{}, remote{};
        ::inet_pton(AF_INET, "10.200.0.1", local.data());
        ::inet_pton(AF_INET, "10.200.0.2", remote.data());
        counts.watch(AF_INET, local, cport, remote, port);
        ASSERT_TRUE(move(client, server, up_first));
        ASSERT_TRUE(move(server, client, down_first));
    }

    void TearDown() override
    {
        for (const int fd : {client, server, listener})
            if (fd >= 0)
                ::close(fd);
        inside.reset();
        ns.reset();
    }

    static bool move(int from, int to, std::size_t n)
    {
        std::vector<char> buf(n, 'x');
        if (::send(from, buf.data(), n, MSG_NOSIGNAL) != static_cast<ssize_t>(n))
            return false;
        for (std::size_t got = 0; got < n;) {
            const ssize_t k = ::recv(to, buf.data(), buf.size(), 0);
            if (k <= 0)
                return false;
            got += static_cast<std::size_t>(k);
        }
        return true;
    }

    // This read's counters of the client's socket.
    std::vector<so::socket_counts_t> read_client()
    {
        std::vector<so::socket_counts_t> all, mine;
        zorvane::libplatform::error_t error;
        EXPECT_TRUE(counts.read(all, error)) << error.text();
        for (const auto& c : all)
            if (c.local_port == cport && c.remote_port == port)
                mine.push_back(c);
        return mine;
    }

    // The rest of the traffic, both FINs, and the client's socket out of the table (its
    // state closed) with its descriptor kept.
    bool end_but_keep_the_client()
    {
        if (!move(client, server, up_last) || !move(server, client, down_last) || ::shutdown(server, SHUT_WR) != 0)
            return false;
        char b = 0;
        if (::recv(client, &b, 1, 0) != 0 || ::shutdown(client, SHUT_WR) != 0)
            return false;
        for (int i = 0; i < 500; ++i) {
            tcp_info info{};
            socklen_t len = sizeof info;
            if (::getsockopt(client, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 && info.tcpi_state == TCP_CLOSE)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    static bool is(const so::socket_counts_t& c, std::size_t sent, std::size_t received, bool closed)
    {
        return c.sent == sent && c.received == received && c.closed == closed;
    }

    // Closes the client's descriptor; its close comes with all it moved, once. `shown`:
    // reads showed it open before, with the first part only.
    void close_and_expect_the_whole(bool shown)
    {
        ::close(client);
        client = -1;
        std::vector<so::socket_counts_t> closed;
        for (int i = 0; i < 500 && closed.empty(); ++i) {
            for (const auto& c : read_client())
                if (c.closed)
                    closed.push_back(c);
                else
                    EXPECT_TRUE(shown && is(c, up_first, down_first, false));
            if (closed.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(closed.size(), 1u);
        EXPECT_TRUE(is(closed[0], up_first + up_last, down_first + down_last, true))
            << closed[0].sent << " sent, " << closed[0].received << " received";
        EXPECT_TRUE(read_client().empty()) << "ended once";
        EXPECT_EQ(counts.watched(), 0u);
    }

    std::unique_ptr<netns_pair_t> ns;
    std::unique_ptr<in_netns_t> inside;
    so::lnx::diag_counts_t counts;
    int listener = -1, client = -1, server = -1;
    std::uint16_t cport = 0;
};

TEST_F(diag_counts_netns_t, a_socket_told_closed_late_ends_with_its_last_counters)
{
    clk::manual_clock_t clock;
    auto got = read_client();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(is(got[0], up_first, down_first, false));
    ASSERT_TRUE(end_but_keep_the_client());
    // Gone from the table, not told closed: held with what was shown, read after read.
    for (int i = 0; i < 3; ++i) {
        got = read_client();
        ASSERT_EQ(got.size(), 1u) << "read " << i;
        EXPECT_TRUE(is(got[0], up_first, down_first, false)) << "read " << i;
        clock.step(so::lnx::diag_counts_t::hold_ms / 4);
    }
    // Its close, with what moved after the last look-up.
    close_and_expect_the_whole(true);
}

TEST_F(diag_counts_netns_t, a_connection_gone_before_its_first_read_ends_with_its_close_after_many_reads)
{
    clk::manual_clock_t clock;
    ASSERT_TRUE(end_but_keep_the_client());
    // Reads a millisecond apart, as a drain of the device makes them: nothing to show.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(read_client().empty()) << "read " << i;
    EXPECT_EQ(counts.watched(), 1u);
    close_and_expect_the_whole(false);
}

TEST_F(diag_counts_netns_t, a_socket_never_told_closed_ends_after_the_hold_with_what_was_shown)
{
    clk::manual_clock_t clock;
    ASSERT_EQ(read_client().size(), 1u);
    ASSERT_TRUE(end_but_keep_the_client());
    auto got = read_client();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(is(got[0], up_first, down_first, false));
    // A read before a stop waits for its close a while, in vain, and keeps holding it.
    counts.stopping();
    got = read_client();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(is(got[0], up_first, down_first, false));
    clock.step(so::lnx::diag_counts_t::hold_ms - 1);
    got = read_client();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(is(got[0], up_first, down_first, false));
    clock.step(1);
    got = read_client();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(is(got[0], up_first, down_first, true)) << "ended with what was shown";
    EXPECT_EQ(counts.watched(), 0u);
    // Its close, told now, is no watched connection's: not counted again.
    os::sock_diag_closes_t told;
    zorvane::libplatform::error_t error;
    ASSERT_TRUE(told.open(error)) << error.text();
    ::close(client);
    client = -1;
    bool seen = false;
    for (int i = 0; i < 500 && !seen; ++i) {
        told.drain([&](const os::diag_socket_t& s) { seen = seen || s.local_port == cport; });
        if (!seen)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(seen);
    EXPECT_TRUE(read_client().empty());
}

// The syscall a thread of this process is in, as the kernel shows it; -1 when running.
long syscall_of(pid_t tid)
{
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long nr = -1;
    return f >> nr ? nr : -1;
}

TEST_F(diag_counts_netns_t, the_read_before_a_stop_waits_for_a_close_not_yet_told)
{
    clk::manual_clock_t clock;
    ASSERT_EQ(read_client().size(), 1u);
    ASSERT_TRUE(end_but_keep_the_client());
    ASSERT_EQ(read_client().size(), 1u);
    counts.stopping();
    std::atomic<pid_t> tid{0};
    std::vector<so::socket_counts_t> last;
    std::thread reader([&] {
        tid = ::gettid();
        last = read_client();
    });
    // The close comes while the read waits for it.
    bool waiting = false;
    for (int i = 0; i < 20000 && !waiting; ++i) {
        const long nr = tid ? syscall_of(tid) : -1;
        waiting = nr == SYS_poll || nr == SYS_ppoll;
        if (!waiting)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ::close(client);
    client = -1;
    reader.join();
    EXPECT_TRUE(waiting) << "the read waited";
    ASSERT_EQ(last.size(), 1u);
    EXPECT_TRUE(is(last[0], up_first + up_last, down_first + down_last, true))
        << last[0].sent << " sent, " << last[0].received << " received";
    EXPECT_EQ(counts.watched(), 0u);
}

// eBPF that cannot be used leaves the fallback running, with the reason kept.
std::uint64_t inode_of(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

TEST(proc_cache, a_socket_that_closed_meanwhile_reads_no_fd_folder)
{
    // The first socket makes this process a latest owner; the second sits at another
    // descriptor, so finding it needs this process's fd folder.
    so::lnx::proc_cache_t cache;
    const std::uint64_t self = static_cast<std::uint64_t>(::getpid());
    const int a = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(a, 0);
    EXPECT_EQ(cache.pid_of_inode(inode_of(a), ::getuid(), [] { return true; }), self);
    // Made after the folder was read, so the cache has not seen it.
    const int b = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(b, 0);
    // At the latest owner's last descriptor: no question asked.
    int asked = 0;
    EXPECT_EQ(cache.pid_of_inode(inode_of(a), ::getuid(), [&] { return ++asked, true; }), self);
    EXPECT_EQ(asked, 0);

    struct case_t {
        const char* name;
        bool open;
        std::uint64_t want;
    } cases[] = {
        {"closed meanwhile: not looked for", false, 0},
        {"still open: found in the owner's fd folder", true, self},
    };
    for (const auto& c : cases) {
        asked = 0;
        EXPECT_EQ(cache.pid_of_inode(inode_of(b), ::getuid(), [&] { return ++asked, c.open; }), c.want) << c.name;
        EXPECT_EQ(asked, 1) << c.name;
    }
    ::close(a);
    ::close(b);
}

// A socket seen in this process's folder, then handed to a child and closed here:
// the remembered holder is read back, and the child is named.
TEST(proc_cache, a_socket_handed_to_a_child_is_named_with_the_child)
{
    so::lnx::proc_cache_t cache;
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int t = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(t, 0);
    // Looking for one reads the folder, and the other is remembered with it.
    ASSERT_EQ(cache.pid_of_inode(inode_of(s), ::getuid()), static_cast<std::uint64_t>(::getpid()));
    int go[2], done[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        char c;
        (void)!::write(go[1], "g", 1);
        (void)!::read(done[0], &c, 1);
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    char c;
    ASSERT_EQ(::read(go[0], &c, 1), 1);
    const std::uint64_t inode = inode_of(t);
    ::close(t);
    EXPECT_EQ(cache.pid_of_inode(inode, ::getuid()), static_cast<std::uint64_t>(child));
    ASSERT_EQ(::write(done[1], "d", 1), 1);
    ::waitpid(child, nullptr, 0);
    for (int fd : {s, go[0], go[1], done[0], done[1]})
        ::close(fd);
}

// A process opens two sockets and exits with both: looking for the first read its
// folder, so the second, closed by the time it is looked for, is still named.
TEST(proc_cache, a_socket_seen_before_its_process_exited_is_named_with_it)
{
    struct case_t {
        const char* name;
        bool open;  // what sock_diag says of the second socket after the exit
        bool named;
    } cases[] = {
        {"closed with the process: named with it, no folder read", false, true},
        {"open still (handed on): the ended process is not believed", true, false},
    };
    for (const auto& c : cases) {
        so::lnx::proc_cache_t cache;
        int up[2], go[2];
        ASSERT_EQ(::pipe(up), 0);
        ASSERT_EQ(::pipe(go), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            const int a = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const int b = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const std::uint64_t inodes[2] = {inode_of(a), inode_of(b)};
            (void)!::write(up[1], inodes, sizeof inodes);
            char x;
            (void)!::read(go[0], &x, 1);
            ::_exit(0);
        }
        ASSERT_GT(child, 0);
        std::uint64_t inodes[2] = {};
        ASSERT_EQ(::read(up[0], inodes, sizeof inodes), static_cast<ssize_t>(sizeof inodes));
        ASSERT_EQ(cache.pid_of_inode(inodes[0], ::getuid(), [] { return true; }), static_cast<std::uint64_t>(child))
            << c.name;
        ASSERT_EQ(::write(go[1], "x", 1), 1);
        ASSERT_EQ(::waitpid(child, nullptr, 0), child);
        const std::uint64_t read_before = cache.folders_read();
        EXPECT_EQ(cache.pid_of_inode(inodes[1], ::getuid(), [&] { return c.open; }),
                  c.named ? static_cast<std::uint64_t>(child) : 0u)
            << c.name;
        if (c.named) {
            EXPECT_EQ(cache.folders_read(), read_before) << c.name;
        }
        for (int fd : {up[0], up[1], go[0], go[1]})
            ::close(fd);
    }
}

TEST(proc_cache, a_socket_that_closes_during_the_wide_search_ends_it)
{
    // Processes of this user with fd folders to read, none holding the socket.
    constexpr int children = 24;
    int hold[2];
    ASSERT_EQ(::pipe(hold), 0);
    std::vector<pid_t> kids;
    for (int i = 0; i < children; ++i) {
        const pid_t k = ::fork();
        if (k == 0) {
            char c;
            ::close(hold[1]);
            (void)!::read(hold[0], &c, 1);
            ::_exit(0);
        }
        ASSERT_GT(k, 0);
        kids.push_back(k);
    }
    // An inode nobody holds: the socket it named is closed.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const std::uint64_t inode = inode_of(s);
    ::close(s);

    struct case_t {
        const char* name;
        int open_answers;  // "still open" this many times, then closed
        bool every_process;
    } cases[] = {
        {"stays open: every process is read", INT_MAX, true},
        {"closes once the wide search began: it stops", 2, false},
    };
    for (const auto& c : cases) {
        so::lnx::proc_cache_t cache;
        int asked = 0;
        EXPECT_EQ(cache.pid_of_inode(inode, ::getuid(), [&] { return ++asked <= c.open_answers; }), 0u) << c.name;
        if (c.every_process)
            EXPECT_GE(cache.folders_read(), std::uint64_t(children)) << c.name;
        else
            EXPECT_LE(cache.folders_read(), std::uint64_t(so::lnx::proc_cache_t::recheck_every)) << c.name;
    }
    ::close(hold[1]);
    for (const pid_t k : kids)
        ::waitpid(k, nullptr, 0);
    ::close(hold[0]);
}

// Sockets waiting together are looked for in one search: each named with the process
// that holds it, one asked for twice answered twice, one closed meanwhile with nobody,
// and no fd folder read twice.
TEST(proc_cache, sockets_waiting_together_are_found_in_one_search)
{
    constexpr int children = 3;
    so::lnx::proc_cache_t cache;
    cache.scan();
    int hold[2];
    ASSERT_EQ(::pipe(hold), 0);
    std::vector<pid_t> kids;
    std::vector<std::uint64_t> inodes;
    for (int i = 0; i < children; ++i) {
        int up[2];
        ASSERT_EQ(::pipe(up), 0);
        const pid_t k = ::fork();
        if (k == 0) {
            ::close(hold[1]);
            const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const std::uint64_t inode = inode_of(s);
            (void)!::write(up[1], &inode, sizeof inode);
            char c;
            (void)!::read(hold[0], &c, 1);
            ::_exit(0);
        }
        ASSERT_GT(k, 0);
        ::close(up[1]);
        std::uint64_t inode = 0;
        ASSERT_EQ(::read(up[0], &inode, sizeof inode), static_cast<ssize_t>(sizeof inode));
        ::close(up[0]);
        kids.push_back(k);
        inodes.push_back(inode);
    }
    const int gone = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const std::uint64_t closed = inode_of(gone);
    ::close(gone);
    std::vector<so::lnx::proc_cache_t::lookup_t> wanted;
    for (const std::uint64_t inode : inodes)
        wanted.push_back({inode, ::getuid(), 0});
    wanted.push_back({inodes[0], ::getuid(), 0});
    wanted.push_back({closed, ::getuid(), 0});
    const std::uint64_t before = cache.folders_read();
    std::size_t asked_closed = 0;
    cache.find_owners(wanted, [&](std::size_t i) {
        asked_closed += wanted[i].inode == closed;
        return wanted[i].inode != closed;
    });
    for (int i = 0; i < children; ++i)
        EXPECT_EQ(wanted[static_cast<std::size_t>(i)].pid,
                  static_cast<std::uint64_t>(kids[static_cast<std::size_t>(i)]))
            << "child " << i;
    EXPECT_EQ(wanted[children].pid, static_cast<std::uint64_t>(kids[0])) << "asked twice, answered twice";
    EXPECT_EQ(wanted[children + 1].pid, 0u) << "closed: nobody";
    EXPECT_GE(asked_closed, 1u);
    EXPECT_LE(cache.folders_read() - before, cache.size()) << "no folder read twice";
    ::close(hold[1]);
    for (const pid_t k : kids)
        ::waitpid(k, nullptr, 0);
    ::close(hold[0]);
}

TEST(socket_owners_choice, falls_back_when_ebpf_cannot_attach)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    char dir[] = "/tmp/zv-nocgroup-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    so::options_t opt;
    opt.cgroup_root = dir;  // a plain folder, no cgroup v2 hierarchy
    so::lnx::linux_socket_owners_t owners(opt);
    zorvane::libplatform::error_t error;
    EXPECT_TRUE(owners.start(error));
    EXPECT_EQ(owners.backend(), so::backend_t::conntrack);
    EXPECT_FALSE(owners.ebpf_failure().empty());
    owners.stop();

    opt.backend = "ebpf";  // eBPF demanded: no silent fallback
    so::lnx::linux_socket_owners_t strict(opt);
    EXPECT_FALSE(strict.start(error));
    EXPECT_EQ(strict.backend(), so::backend_t::none);
    ::rmdir(dir);
}

TEST(socket_owners_choice, falls_back_without_cap_bpf)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Root without CAP_BPF, CAP_PERFMON and CAP_SYS_ADMIN: maps cannot be made.
        __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (::syscall(SYS_capget, &hdr, data) != 0)
            ::_exit(10);
        for (int cap : {CAP_BPF, CAP_PERFMON, CAP_SYS_ADMIN}) {
            data[cap / 32].effective &= ~(1u << (cap % 32));
            data[cap / 32].permitted &= ~(1u << (cap % 32));
        }
        if (::syscall(SYS_capset, &hdr, data) != 0)
            ::_exit(11);
        so::lnx::linux_socket_owners_t owners(so::options_t{});
        zorvane::libplatform::error_t error;
        if (!owners.start(error))
            ::_exit(12);
        if (owners.backend() != so::backend_t::conntrack || owners.ebpf_failure().empty())
            ::_exit(13);
        owners.stop();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10/11: set-up, 12: no backend, 13: not the fallback";
}

}  // namespace

namespace {

// Runs `program` with `args` (no shell) and waits for its end; its exit code.
int run_to_end(const std::string& program, const std::vector<std::string>& args)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool copy_file(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    out.close();
    return out.good() && ::chmod(to.c_str(), 0755) == 0;
}

}  // namespace

// The owner is named by the program it ran as it connected, whatever happens to the
// process or its file before the report is read: a program that ends at once, one that
// runs another program after connecting (in the same process), one whose file is
// removed or replaced. Each program is a copy of the shell under a name of its own,
// connecting through its /dev/tcp; the reports are read only once it has ended.
TEST_P(socket_owners_netns_t, an_owner_is_named_by_the_program_it_ran_as_it_connected)
{
    if (!is_ebpf())
        GTEST_SKIP() << "conntrack events name the process they find at the connection's first packet";
    echo_peer_t server;
    bool opened = false;
    std::thread([&] { opened = enter_netns(ns->b) && server.open("10.200.0.2", 7020, 7021); }).join();
    ASSERT_TRUE(opened);
    char tmpl[] = "/tmp/zvso_exe_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    enum class after_t { nothing, removed, replaced };
    struct case_t {
        const char* name;
        const char* script;
        after_t after;
    } cases[] = {
        {"ends at once", "exec 3<>/dev/tcp/10.200.0.2/7020", after_t::nothing},
        {"runs another program after connecting", "exec 3<>/dev/tcp/10.200.0.2/7020; exec /usr/bin/sleep 0.2",
         after_t::nothing},
        {"its file removed after connecting", "exec 3<>/dev/tcp/10.200.0.2/7020", after_t::removed},
        {"its file replaced after connecting", "exec 3<>/dev/tcp/10.200.0.2/7020", after_t::replaced},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string program = dir + "/prog" + std::to_string(++n);
        ASSERT_TRUE(copy_file("/usr/bin/bash", program));
        ASSERT_EQ(run_to_end(program, {"-c", c.script}), 0);
        if (c.after == after_t::removed) {
            ASSERT_EQ(::unlink(program.c_str()), 0);
        }
        if (c.after == after_t::replaced) {
            ASSERT_TRUE(copy_file("/usr/bin/sleep", program + ".new"));
            ASSERT_EQ(::rename((program + ".new").c_str(), program.c_str()), 0);
        }
        so::socket_owner_t o;
        ASSERT_TRUE(wait_for([&](const so::socket_owner_t& r) { return r.l4 == 6 && r.remote_port == 7020; }, &o))
            << "no report of the connection";
        EXPECT_EQ(o.path, program);
        ::unlink(program.c_str());
    }
    ::rmdir(dir.c_str());
}

// A hundred programs that each connect, read a little and exit at once, all started
// together: each connection is named with its own process and program, none with
// another one, though most have ended by the time their reports are read.
TEST_P(socket_owners_netns_t, a_hundred_programs_that_connect_and_exit_at_once_are_each_named)
{
    constexpr int programs = 100;
    constexpr std::uint16_t port = 7030;
    int listener = -1;
    const bool opened = listen_in(ns->b, port, listener);
    ASSERT_TRUE(opened);
    std::thread server([&] {
        const std::string data(4096, 'z');
        for (int i = 0; i < programs; ++i) {
            const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                break;
            (void)!::send(c, data.data(), data.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    });
    char tmpl[] = "/tmp/zvso_many_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string program = std::string(tmpl) + "/fetch";
    ASSERT_TRUE(copy_file("/usr/bin/bash", program));
    const std::string script = "exec 3<>/dev/tcp/10.200.0.2/" + std::to_string(port) + "; read -r -u 3 -N 4096 x";
    std::vector<pid_t> pids;
    for (int i = 0; i < programs; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl(program.c_str(), program.c_str(), "-c", script.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        pids.push_back(pid);
    }
    int ok = 0;
    for (const pid_t pid : pids) {
        int status = 0;
        ok += ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    server.join();
    ::close(listener);
    EXPECT_EQ(ok, programs);
    // Every report of them, until each program is named (real time, bounded: the reader).
    std::vector<std::uint64_t> named;
    int unknown = 0, wrong = 0;
    wait_for([&](const so::socket_owner_t& r) {
        if (r.l4 != 6 || r.remote_port != port)
            return false;
        const bool ours = std::find(pids.begin(), pids.end(), static_cast<pid_t>(r.pid)) != pids.end();
        if (!ours || (!r.path.empty() && r.path != program)) {
            ++wrong;
            ADD_FAILURE() << "pid " << r.pid << " named " << r.path;
        } else if (r.path.empty()) {
            ++unknown;
        } else {
            named.push_back(r.pid);
        }
        return static_cast<int>(named.size()) == programs;
    });
    std::sort(named.begin(), named.end());
    EXPECT_EQ(std::unique(named.begin(), named.end()), named.end()) << "one report a connection";
    EXPECT_EQ(wrong, 0) << "never another process or program";
    if (is_ebpf()) {
        EXPECT_EQ(named.size(), static_cast<std::size_t>(programs));
    } else {
        // The fallback asks for each socket as its first packet passes: one closed by
        // then has no owner left to find, and stays unknown.
        std::printf("conntrack: %zu of %d named, %d by their process alone, %llu not found\n", named.size(), programs,
                    unknown, static_cast<unsigned long long>(owners->counters().unresolved));
    }
    ::unlink(program.c_str());
    ::rmdir(tmpl);
}

// A hundred programs at once, each downloading 64 KiB and living on `life_ms` after its
// last byte: how many of them are named with their own program (never another one).
struct named_t {
    int named = 0, unknown = 0, wrong = 0, ran = 0;
};

std::string python_exe()
{
    std::string out;
    if (run_program({"python3", "-c", "import os,sys;print(os.path.realpath(sys.executable))"}, &out) != 0)
        return {};
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

TEST_P(socket_owners_netns_t, a_program_that_lives_50_ms_after_its_download_is_named)
{
    // The eBPF programs name the owner in the connecting call (a_hundred_programs_... holds
    // them to every program): this is the fallback's race with the program's end.
    if (is_ebpf())
        GTEST_SKIP() << "the eBPF programs name the owner as it connects";
    const std::string python = python_exe();
    if (python.empty())
        GTEST_SKIP() << "needs python3 for the short-lived programs";
    constexpr int programs = 100;
    constexpr std::size_t bytes = 64 * 1024;
    std::uint16_t port = 7040;
    auto round = [&](int life_ms) {
        named_t out;
        ++port;
        int listener = -1;
        const bool opened = listen_in(ns->b, port, listener);
        EXPECT_TRUE(opened);
        if (!opened)
            return out;
        std::thread server([&] {
            const std::string data(bytes, 'z');
            for (int i = 0; i < programs; ++i) {
                const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0)
                    break;
                (void)!::send(c, data.data(), data.size(), MSG_NOSIGNAL);
                ::close(c);
            }
        });
        const std::string script = "import socket, time\n"
                                   "s = socket.create_connection(('10.200.0.2', " +
                                   std::to_string(port) +
                                   "))\n"
                                   "while s.recv(65536): pass\n"
                                   "time.sleep(" +
                                   std::to_string(life_ms / 1000.0) + ")\n";
        // Started from a session of their own, as a user's programs are: not in the
        // reader's, whose scheduling group they would otherwise share.
        int up[2];
        EXPECT_EQ(::pipe(up), 0);
        const pid_t launcher = ::fork();
        if (launcher == 0) {
            ::close(up[0]);
            ::setsid();
            std::vector<pid_t> started;
            for (int i = 0; i < programs; ++i) {
                const pid_t pid = ::fork();
                if (pid == 0) {
                    ::execl(python.c_str(), python.c_str(), "-c", script.c_str(), static_cast<char*>(nullptr));
                    ::_exit(127);
                }
                started.push_back(pid);
            }
            (void)!::write(up[1], started.data(), started.size() * sizeof(pid_t));
            int ok = 0;
            for (const pid_t pid : started) {
                int status = 0;
                ok += ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            }
            (void)!::write(up[1], &ok, sizeof ok);
            ::_exit(0);
        }
        ::close(up[1]);
        std::vector<pid_t> pids(programs);
        const auto want = static_cast<ssize_t>(pids.size() * sizeof(pid_t));
        ssize_t got = 0;
        for (ssize_t k = 1; got < want && k > 0; got += k)
            k = ::read(up[0], reinterpret_cast<char*>(pids.data()) + got, static_cast<std::size_t>(want - got));
        EXPECT_EQ(got, want);
        EXPECT_EQ(::read(up[0], &out.ran, sizeof out.ran), static_cast<ssize_t>(sizeof out.ran));
        ::close(up[0]);
        ::waitpid(launcher, nullptr, 0);
        server.join();
        ::close(listener);
        // The reader has had each connection long since; what it found is taken.
        std::vector<std::uint64_t> named;
        wait_for([&](const so::socket_owner_t& r) {
            if (r.l4 != 6 || r.remote_port != port)
                return false;
            const bool ours = std::find(pids.begin(), pids.end(), static_cast<pid_t>(r.pid)) != pids.end();
            if (!ours || (!r.path.empty() && r.path != python)) {
                ++out.wrong;
                ADD_FAILURE() << "pid " << r.pid << " named " << r.path;
            } else if (r.path.empty()) {
                ++out.unknown;
            } else {
                named.push_back(r.pid);
            }
            return static_cast<int>(named.size()) == programs;
        });
        std::sort(named.begin(), named.end());
        EXPECT_EQ(std::unique(named.begin(), named.end()), named.end()) << "one report a connection";
        out.named = static_cast<int>(named.size());
        return out;
    };
    for (const int life_ms : {0, 10, 50, 200}) {
        const named_t n = round(life_ms);
        const so::counters_t c = owners->counters();
        std::printf("%s: living %d ms after the last byte: %d of %d named, %d without a program, %d wrong "
                    "(so far: %llu not found, %llu lost)\n",
                    GetParam(), life_ms, n.named, programs, n.unknown, n.wrong,
                    static_cast<unsigned long long>(c.unresolved), static_cast<unsigned long long>(c.dropped));
        EXPECT_EQ(n.ran, programs);
        EXPECT_EQ(n.wrong, 0) << "never another process or program";
        if (life_ms >= 50) {
            EXPECT_EQ(n.named, programs) << life_ms << " ms";
        }
    }
}

// The reader's CPU time so far (user and system), in milliseconds; -1 when not found.
long reader_cpu_ms()
{
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return -1;
    long ms = -1;
    while (const dirent* d = ::readdir(tasks)) {
        if (d->d_name[0] == '.')
            continue;
        const std::string dir = std::string("/proc/self/task/") + d->d_name;
        std::string comm;
        std::getline(std::ifstream(dir + "/comm"), comm);
        if (comm != "OWNERS")
            continue;
        std::string stat;
        std::getline(std::ifstream(dir + "/stat"), stat);
        // The fields after the name: state is the 3rd, utime the 14th, stime the 15th.
        std::istringstream rest(stat.substr(stat.rfind(')') + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14)
                utime = std::stol(field);
            if (i == 15)
                stime = std::stol(field);
        }
        ms = (utime + stime) * 1000 / ::sysconf(_SC_CLK_TCK);
    }
    ::closedir(tasks);
    return ms;
}

// A thousand short connections a second for three seconds: from one process with 20
// sockets open at any time, and from 50 processes in turn (each holds its last one, so
// most are not among the latest owners): what the reader spends on them.
TEST_P(socket_owners_netns_t, a_flood_of_a_thousand_connections_a_second_costs_the_reader_little)
{
    constexpr int per_s = 1000, seconds = 3, open_at_once = 20;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in la = addr("127.0.0.1", 7060);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&la), sizeof la), 0);
    ASSERT_EQ(::listen(listener, 4096), 0);
    // The reader names itself as it starts.
    long cpu0 = -1;
    for (int i = 0; i < 500 && (cpu0 = reader_cpu_ms()) < 0; ++i)
        clk::sleep_for(10);
    ASSERT_GE(cpu0, 0) << "the reader thread is found";
    std::atomic<bool> done{false};
    std::thread acceptor([&] {
        while (!done) {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0)
                ::close(c);
        }
    });
    auto connect_one = [&](int& slot) {
        if (slot >= 0)
            ::close(slot);
        slot = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        linger l{1, 0};
        ::setsockopt(slot, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        return ::connect(slot, reinterpret_cast<sockaddr*>(&la), sizeof la) == 0;
    };
    const std::string exe = self_exe();
    for (const int processes : {1, 50}) {
        // Each worker process connects once for each byte it reads, and says whether it did.
        std::vector<pid_t> workers;
        std::vector<int> go, said;
        for (int w = 0; w < processes && processes > 1; ++w) {
            int down[2], up[2];
            ASSERT_EQ(::pipe(down), 0);
            ASSERT_EQ(::pipe(up), 0);
            const pid_t pid = ::fork();
            if (pid == 0) {
                // Only its own pipes: the earlier workers see the end of theirs when the test closes them.
                for (const int fd : go)
                    ::close(fd);
                ::close(down[1]);
                ::close(up[0]);
                int slot = -1;
                char c;
                while (::read(down[0], &c, 1) == 1) {
                    const char ok = connect_one(slot) ? 1 : 0;
                    (void)!::write(up[1], &ok, 1);
                }
                ::_exit(0);
            }
            ::close(down[0]);
            ::close(up[1]);
            workers.push_back(pid);
            go.push_back(down[1]);
            said.push_back(up[0]);
        }
        const long before = reader_cpu_ms();
        std::vector<int> open(open_at_once, -1);
        int made = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < per_s * seconds; ++i) {
            // Paced by the real clock: this is the load, not a wait for an outcome.
            std::this_thread::sleep_until(t0 + std::chrono::microseconds(i * 1'000'000LL / per_s));
            if (processes == 1) {
                made += connect_one(open[static_cast<std::size_t>(i % open_at_once)]);
                continue;
            }
            const auto w = static_cast<std::size_t>(i % processes);
            char ok = 0;
            if (::write(go[w], "c", 1) == 1 && ::read(said[w], &ok, 1) == 1)
                made += ok;
        }
        const double took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        for (const int fd : open)
            if (fd >= 0)
                ::close(fd);
        // The last of them reported (or given up) before the reader's time is read.
        std::size_t named = 0;
        wait_for([&](const so::socket_owner_t& r) {
            named += r.remote_port == 7060 && r.path == exe;
            return named >= static_cast<std::size_t>(made);
        });
        const long cpu = reader_cpu_ms() - before;
        for (const int fd : go)
            ::close(fd);
        for (std::size_t w = 0; w < workers.size(); ++w) {
            ::waitpid(workers[w], nullptr, 0);
            ::close(said[w]);
        }
        std::printf("%s, %d process(es): %d connections in %.2f s, %zu named; the reader spent %ld ms (%.0f ms a "
                    "second)\n",
                    GetParam(), processes, made, took_s, named, cpu, static_cast<double>(cpu) / took_s);
        EXPECT_GT(made, per_s * seconds * 9 / 10) << processes;
        // Half of one core at most, on a loaded machine too (once one search each cost
        // over 800 ms a second from 50 processes).
        EXPECT_LT(static_cast<double>(cpu) / took_s, 500.0) << processes;
    }
    done = true;
    acceptor.join();
    ::close(listener);
}

// A pid that another program has by the time its report is read is never named by the
// other program: the file the kernel read at the connection is asked for, and a file
// never seen names nobody.
TEST(proc_cache, a_process_is_named_by_the_file_it_ran_never_by_another)
{
    so::lnx::proc_cache_t cache;
    cache.scan();
    struct stat self {
    }, other{};
    ASSERT_EQ(::stat("/proc/self/exe", &self), 0);
    ASSERT_EQ(::stat("/usr/bin/sleep", &other), 0);
    const auto dev = [](const struct stat& st) {
        return static_cast<std::uint32_t>((::major(st.st_dev) << 20) | ::minor(st.st_dev));
    };
    const auto me = static_cast<std::uint64_t>(::getpid());
    const std::string exe = self_exe();
    struct case_t {
        const char* name;
        std::uint64_t ino;
        std::uint32_t dev;
        std::string want;
    } cases[] = {
        {"the file it runs", self.st_ino, dev(self), exe},
        {"no identity read: the process's", 0, 0, exe},
        {"another file, never seen", other.st_ino + 0x100000000ull, dev(other), ""},
        {"the file on another device", self.st_ino, dev(self) + 1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cache.exe_at(me, c.ino, c.dev), c.want) << c.name;
    // Seen when a program started (by its start name, the process gone): named so.
    cache.on_exec(999'999'999, other.st_ino, dev(other), "/usr/bin/sleep");
    EXPECT_EQ(cache.exe_at(me, other.st_ino, dev(other)), "/usr/bin/sleep");
}

// Without process events nothing tells the cache that a child it read between its fork
// and its exec runs another program since: a running process is read again.
TEST(proc_cache, without_events_a_process_read_before_its_exec_is_read_again)
{
    so::lnx::proc_cache_t cache;
    cache.scan();
    ASSERT_LT(cache.fd(), 0);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        char g = 0;
        if (::read(go[0], &g, 1) != 1)
            ::_exit(2);
        ::execl("/usr/bin/sleep", "sleep", "5", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto pid = static_cast<std::uint64_t>(child);
    EXPECT_EQ(cache.exe_of(pid), self_exe()) << "still the parent's program";
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    std::string now;
    for (int i = 0; i < 500 && now != "/usr/bin/sleep"; ++i) {
        now = cache.exe_of(pid);
        if (now != "/usr/bin/sleep")
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(now, "/usr/bin/sleep");
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(go[0]);
    ::close(go[1]);
}
