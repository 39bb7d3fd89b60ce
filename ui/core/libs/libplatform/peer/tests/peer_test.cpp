/*
 * Checks the lookup from make_peer_lookup() against real loopback connections, and the fake
 * against what a test puts into it. loopback_pair_t opens a listener, a client and the accepted
 * socket in one process, and its client and server ends go to socket_owner as the peer's end and
 * ours. Besides the owner found, the tests cover refusals, after which the caller's uid must be
 * unchanged, and group membership from the machine's user database. One test forks a child that
 * connects as another user, so it needs root and is skipped otherwise.
 */
#include <libplatform/peer/fake/fake_peer.h>
#include <libplatform/peer/peer.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace zorvane::libplatform::peer {
namespace {

// A connected loopback pair made here: client end, accepted end.
struct loopback_pair_t {
    // Returns at the first failed step and leaves `ok` false, so a test has to check `ok` before
    // it uses the ends. Sockets opened up to then are still closed by the destructor.
    explicit loopback_pair_t(int family)
    {
        const bool v6 = family == AF_INET6;
        sockaddr_storage ss{};
        socklen_t len = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        if (v6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        }
        listener = ::socket(family, SOCK_STREAM, 0);
        // The port is still 0 here, so the system picks a free one; getsockname then reads it back
        // into the address that connect uses.
        if (::bind(listener, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(listener, 1) != 0)
            return;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&ss), &len);
        client = ::socket(family, SOCK_STREAM, 0);
        // The kernel completes the connection through the listener's queue before accept is
        // called, so one thread can do both steps in turn without blocking.
        if (::connect(client, reinterpret_cast<sockaddr*>(&ss), len) != 0)
            return;
        accepted = ::accept(listener, nullptr, nullptr);
        // Both ends are read from the client socket: its own address is the peer's end in a
        // lookup, and its far address is ours.
        client_end = end_of(client, false);
        server_end = end_of(client, true);
        ok = accepted >= 0;
    }
    ~loopback_pair_t()
    {
        // The value -1 marks a socket that was not opened. A test that closes one itself has to
        // set it back to -1, or its number would be closed a second time here and might by then
        // belong to another file.
        for (int fd : {client, accepted, listener})
            if (fd >= 0)
                ::close(fd);
    }
    static tcp_end_t end_of(int fd, bool far)
    {
        sockaddr_storage ss{};
        socklen_t len = sizeof(ss);
        far ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
            : ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
        char text[INET6_ADDRSTRLEN] = {};
        tcp_end_t e;
        if (ss.ss_family == AF_INET6) {
            const auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof(text));
            // Socket addresses hold the port in network byte order, while tcp_end_t carries it in
            // host order.
            e.port = ntohs(a->sin6_port);
        } else {
            const auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof(text));
            e.port = ntohs(a->sin_port);
        }
        e.addr = text;
        return e;
    }

    int listener = -1, client = -1, accepted = -1;
    tcp_end_t client_end, server_end;
    bool ok = false;
};

TEST(libplatform_peer, the_owner_of_a_loopback_client_socket_is_found_on_both_families)
{
    auto lookup = make_peer_lookup();
    for (int family : {AF_INET, AF_INET6}) {
        loopback_pair_t pair(family);
        if (!pair.ok && family == AF_INET6)
            continue;  // no IPv6 loopback on this machine
        ASSERT_TRUE(pair.ok) << family;
        std::uint32_t uid = 12345;
        ASSERT_TRUE(lookup->socket_owner(pair.client_end, pair.server_end, uid)) << pair.client_end.addr;
        // The client socket was made by this process, so its owner is the user running the test.
        EXPECT_EQ(uid, ::getuid());
    }
}

TEST(libplatform_peer, a_socket_opened_by_another_user_is_told_by_that_user)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to open a socket as another user";
    int lst = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    ASSERT_EQ(::bind(lst, reinterpret_cast<sockaddr*>(&a), len), 0);
    ASSERT_EQ(::listen(lst, 1), 0);
    timeval tv{5, 0};  // accept gives up if the child could not connect
    ::setsockopt(lst, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    ::getsockname(lst, reinterpret_cast<sockaddr*>(&a), &len);
    // The pipe keeps the child's socket open during the lookup: the child blocks in read until the
    // parent closes the writing end. Each side closes the end it does not use; if the child kept
    // its copy of the writing end, its read would not see the end of the pipe.
    int hold[2];
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(hold[1]);
        int c = -1;
        // The user is changed before the socket is made, because a socket belongs to the user that
        // created it. If a step fails the child exits at once, and the parent's accept gives up
        // after five seconds.
        if (::setuid(65534) == 0 && (c = ::socket(AF_INET, SOCK_STREAM, 0)) >= 0 &&
            ::connect(c, reinterpret_cast<sockaddr*>(&a), len) == 0) {
            char b;
            (void)::read(hold[0], &b, 1);  // keeps the socket until the parent is done
        }
        ::_exit(0);
    }
    ::close(hold[0]);
    const int acc = ::accept(lst, nullptr, nullptr);
    if (acc < 0) {
        ::close(hold[1]);
        ::waitpid(child, nullptr, 0);
        ::close(lst);
        FAIL() << "the child did not connect";
    }
    std::uint32_t uid = 0;
    // Seen from the accepted socket the far end is the child's, so it goes first as the peer;
    // loopback_pair_t reads its ends from the client's side instead.
    const bool found =
        make_peer_lookup()->socket_owner(loopback_pair_t::end_of(acc, true), loopback_pair_t::end_of(acc, false), uid);
    ::close(hold[1]);
    ::waitpid(child, nullptr, 0);
    ::close(acc);
    ::close(lst);
    // Checked only after the child is reaped and the sockets are closed, because a failing ASSERT
    // leaves the function at once.
    ASSERT_TRUE(found);
    EXPECT_EQ(uid, 65534u);
}

TEST(libplatform_peer, sockets_that_do_not_exist_or_ends_that_do_not_parse_have_no_owner)
{
    auto lookup = make_peer_lookup();
    loopback_pair_t pair(AF_INET);
    ASSERT_TRUE(pair.ok);
    auto wrong_port = pair.client_end;
    // Only one port differs from the live connection, so a lookup that matched loosely would find
    // an owner. The cast wraps 65535 to 0.
    wrong_port.port = static_cast<std::uint16_t>(wrong_port.port + 1);
    struct case_t {
        const char* what;
        tcp_end_t peer, ours;
    } cases[] = {
        {"port nobody holds", wrong_port, pair.server_end},
        {"ends swapped to a tuple that does not exist", pair.server_end, wrong_port},
        {"address that is no address", {"127.0.0.x", pair.client_end.port}, pair.server_end},
        {"families differ", {"::1", pair.client_end.port}, pair.server_end},
    };
    for (const auto& c : cases) {
        // A refused lookup has to leave the caller's uid alone; 777 shows whether it was written.
        std::uint32_t uid = 777;
        EXPECT_FALSE(lookup->socket_owner(c.peer, c.ours, uid)) << c.what;
        EXPECT_EQ(uid, 777u) << c.what;
    }
}

TEST(libplatform_peer, a_client_that_has_closed_or_shut_down_its_end_has_no_owner)
{
    // A closed client socket lingers in FIN_WAIT2 without a process (once shown
    // as a time-wait socket of root); a half-closed one is still held but no
    // longer established. Neither tells who is at the other end.
    auto lookup = make_peer_lookup();
    struct case_t {
        const char* what;
        bool close_fd;
    } cases[] = {{"closed", true}, {"shut down for writing", false}};
    for (const auto& c : cases) {
        loopback_pair_t pair(AF_INET);
        ASSERT_TRUE(pair.ok) << c.what;
        std::uint32_t uid = 777;
        // The lookup has to succeed first, so that the refusal below can only come from the change
        // made in between.
        ASSERT_TRUE(lookup->socket_owner(pair.client_end, pair.server_end, uid)) << c.what;
        // The accepted end stays open in both rows, so the connection is left half-closed and does
        // not end fully.
        if (c.close_fd) {
            ::close(pair.client);
            pair.client = -1;
        } else {
            ::shutdown(pair.client, SHUT_WR);
        }
        uid = 777;
        EXPECT_FALSE(lookup->socket_owner(pair.client_end, pair.server_end, uid)) << c.what;
        EXPECT_EQ(uid, 777u) << c.what;
    }
}

TEST(libplatform_peer, group_membership)
{
    auto lookup = make_peer_lookup();
    struct case_t {
        const char* what;
        std::uint32_t uid;
        const char* group;
        bool member;
    } cases[] = {
        {"root in its primary group", 0, "root", true},
        {"nobody is not in root", 65534, "root", false},
        {"unknown group", 0, "no-such-group-h16", false},
        {"unknown user", 4000000000u, "root", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lookup->user_in_group(c.uid, c.group), c.member) << c.what;
}

TEST(libplatform_peer, the_fake_answers_from_its_script)
{
    fake_peer_t fake;
    fake.owners[{"127.0.0.1", 40000}] = 1000;
    fake.members.insert({1000, "zorvane"});
    std::uint32_t uid = 0;
    EXPECT_TRUE(fake.socket_owner({"127.0.0.1", 40000}, {"127.0.0.1", 26887}, uid));
    EXPECT_EQ(uid, 1000u);
    EXPECT_FALSE(fake.socket_owner({"127.0.0.1", 40001}, {"127.0.0.1", 26887}, uid));
    // The miss on port 40001 counts as well as the hit, which makes two.
    EXPECT_EQ(fake.owner_queries, 2);
    EXPECT_TRUE(fake.user_in_group(1000, "zorvane"));
    EXPECT_FALSE(fake.user_in_group(1001, "zorvane"));
}

}  // namespace
}  // namespace zorvane::libplatform::peer
