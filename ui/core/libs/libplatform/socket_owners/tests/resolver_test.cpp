// The owner resolver on real loopback sockets of this process (and of a child that
// shares one): who holds a socket, by either search, and a socket nobody holds.
#include <libplatform/socket_owners/resolver.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace {

namespace so = zorvane::libplatform::socket_owners;
namespace os = zorvane::libplatform::os;

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// The port in host order, as diag queries take it; if the call fails, the zeroed address gives 0.
std::uint16_t port_of(int fd, bool peer = false)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (peer)
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len);
    else
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

std::string self_exe() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Builds an IPv4 loopback query. With remote_port 0 the remote address is left as it was made too,
// which is how the test asks for a listener with no peer.
os::diag_query_t ends(int protocol, std::uint16_t local_port, std::uint16_t remote_port)
{
    os::diag_query_t q;
    q.family = AF_INET;
    q.protocol = protocol;
    const std::uint32_t lo = htonl(INADDR_LOOPBACK);
    std::memcpy(q.local.data(), &lo, 4);
    q.local_port = local_port;
    if (remote_port) {
        std::memcpy(q.remote.data(), &lo, 4);
        q.remote_port = remote_port;
    }
    return q;
}

// A listener, a connection to it (both ends) and a bound UDP socket, all held here.
struct sockets_t {
    // Descriptors start at -1 so that ok() and the destructor can tell which were made.
    int listener = -1, client = -1, server = -1, udp = -1, gone_port = 0;

    sockets_t()
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(0);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 4);
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The listener was bound to port 0, so the port the kernel chose has to be read back
        // before the client can connect to it.
        a = loopback(port_of(listener));
        ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // The loopback connect has already completed against the backlog, so this accept has a
        // connection waiting.
        server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Back to port 0. bind does not write the chosen port into `a`, so the socket bound after
        // this one gets a port of its own, different from the one `udp` still holds.
        a = loopback(0);
        ::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // A port that was bound and let go: nothing holds it now.
        const int gone = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ::bind(gone, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // Read before the close, as the port can no longer be asked for afterwards.
        gone_port = port_of(gone);
        ::close(gone);
    }
    ~sockets_t()
    {
        for (int fd : {listener, client, server, udp})
            if (fd >= 0)
                ::close(fd);
    }
    bool ok() const { return listener >= 0 && client >= 0 && server >= 0 && udp >= 0; }
};

struct case_t {
    const char* name;
    // A function rather than a ready query, because the ports are known only once the sockets
    // exist.
    std::function<os::diag_query_t(const sockets_t&)> ends;
    bool held;  // by this process
};

TEST(owner_resolver, names_the_process_holding_each_socket_by_either_search)
{
    sockets_t s;
    ASSERT_TRUE(s.ok());
    // An accepted socket shares its listener's local port, so the second and third cases differ
    // only in the remote end: the client's port picks the accepted socket, 0 the listener. GRE is
    // turned down by find_socket's protocol check, whichever search is asked for.
    const case_t cases[] = {
        {"the connecting end",
         [](const sockets_t& s) { return ends(IPPROTO_TCP, port_of(s.client), port_of(s.listener)); }, true},
        {"the accepted end", [](const sockets_t& s) { return ends(IPPROTO_TCP, port_of(s.server), port_of(s.client)); },
         true},
        {"the listener, for a peer not connected",
         [](const sockets_t& s) { return ends(IPPROTO_TCP, port_of(s.listener), 0); }, true},
        {"an unconnected UDP socket, for any peer",
         [](const sockets_t& s) { return ends(IPPROTO_UDP, port_of(s.udp), 4242); }, true},
        {"a port nobody holds", [](const sockets_t& s) { return ends(IPPROTO_UDP, s.gone_port, 4242); }, false},
        {"a protocol without sockets to look for", [](const sockets_t& s) { return ends(IPPROTO_GRE, 1, 1); }, false},
    };
    // Each search gets a new resolver, so the dump round starts without the hints of the exact
    // round. Within a round, the first case finds this process by the walk through /proc and
    // leaves it as a hint for the later ones.
    for (const so::search_e search : {so::search_e::exact, so::search_e::dump}) {
        so::owner_resolver_t resolver;
        zorvane::libplatform::error_t error;
        ASSERT_TRUE(resolver.open(error, 1000)) << error.text();
        for (const case_t& c : cases) {
            const char* how = search == so::search_e::exact ? "exact" : "dump";
            const so::owner_t o = resolver.owner_of(c.ends(s), search);
            if (c.held) {
                EXPECT_EQ(o.pid, std::uint64_t(::getpid())) << c.name << ", " << how;
                EXPECT_EQ(o.path, self_exe()) << c.name << ", " << how;
            } else {
                // The miss has to come back as pid 0 with no path, since owner_of reads an
                // executable only for a pid it found.
                EXPECT_EQ(o.pid, 0u) << c.name << ", " << how;
                EXPECT_TRUE(o.path.empty()) << c.name << ", " << how;
            }
        }
    }
}

// A socket made before a fork is held by both sides; the uid limits the search.
TEST(owner_resolver, every_holder_of_a_shared_socket_is_named)
{
    sockets_t s;
    ASSERT_TRUE(s.ok());
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    // The child does not exec, so close-on-exec has no effect and it keeps a copy of every
    // descriptor in `s`.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Holds the inherited descriptors until killed.
        ::close(ready[0]);
        (void)!::write(ready[1], "x", 1);
        // The child must not return from here, or it would run the rest of the test as a second
        // copy.
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    // Blocks until the child runs. The parent closed its own write end first, so a child that dies
    // early gives end of file and a failed assertion, not a hang.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);

    so::owner_resolver_t resolver;
    zorvane::libplatform::error_t error;
    ASSERT_TRUE(resolver.open(error, 1000)) << error.text();
    os::diag_socket_t found;
    // Port 4242 is arbitrary: the UDP socket is not connected, so it matches any peer.
    ASSERT_TRUE(resolver.find_socket(ends(IPPROTO_UDP, port_of(s.udp), 4242), so::search_e::exact, found));
    ASSERT_NE(found.inode, 0u);
    EXPECT_EQ(found.uid, ::getuid());
    auto holders = resolver.holders_of(found.inode, so::owner_resolver_t::any_uid);
    // Both lists are sorted because the order of the pids found in /proc is not part of what is
    // tested.
    std::sort(holders.begin(), holders.end());
    std::vector<std::uint64_t> want{std::uint64_t(::getpid()), std::uint64_t(child)};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(holders, want);
    // Both holders run under this uid, so asking for the next uid up filters them out and leaves
    // an empty list.
    EXPECT_EQ(resolver.holders_of(found.inode, ::getuid() + 1), std::vector<std::uint64_t>{});
    // Either holder is a right answer here. Whichever is returned goes to the front of the hints,
    // so if it is the child, the last look-up of this test meets a hint whose process is gone and
    // must pass over it.
    const std::uint64_t one = resolver.holder_of(found.inode);
    EXPECT_TRUE(one == std::uint64_t(::getpid()) || one == std::uint64_t(child)) << one;

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child's hint is stale now; the look-up goes on to the holder left.
    EXPECT_EQ(resolver.holder_of(found.inode), std::uint64_t(::getpid()));
}

}  // namespace
