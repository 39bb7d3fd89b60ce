// The shared Linux plumbing on real parts: descriptors, sock_diag on loopback
// sockets, the sockets a process holds in /proc, and the event loop thread.
#include <libplatform/os/event_loop.h>
#include <libplatform/os/fd.h>
#include <libplatform/os/proc_fds.h>
#include <libplatform/os/shared_lib.h>
#include <libplatform/os/sock_diag.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zorvane::libplatform::os;

// F_GETFD only reads the descriptor's flags, so the probe changes nothing and fails for a closed
// number. It speaks of the number, not of what was once behind it: if the kernel has given that
// number out again, the answer is true.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

// For a socket, fstat gives the same inode that sock_diag reports and that /proc shows as
// "socket:[N]", so the tests can match a descriptor to either source. A failing fstat gives 0, the
// value the look-ups also use for no socket.
std::uint64_t inode_of(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// Gives the local port in host order, the order the look-ups take. The sockets here are bound or
// connected without a chosen port, so this is the way to learn what the kernel picked.
std::uint16_t port_of(int fd)
{
    sockaddr_in a{};
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

ip_address_t loopback()
{
    ip_address_t a{};
    a[0] = 127, a[3] = 1;
    return a;
}

// A connected pair over loopback: the client, the listener and the accepted end.
struct tcp_pair_t {
    fd_t listener, client, server;
    // One thread can build both ends because the kernel completes a loopback connect from the
    // listen backlog, before accept4 is called. So listen has to come before connect, and accept4
    // last. The server end, obtained last, is the one the fixture checks.
    tcp_pair_t()
    {
        listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener.get(), 4);
        // The port was 0 for bind, which lets the kernel choose a free one; connect needs the real
        // number, so it is read back here.
        a.sin_port = htons(port_of(listener.get()));
        client.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ::connect(client.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        server.reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }
};

TEST(fd, owner_closes_moves_and_releases)
{
    int raw = ::eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        // The number passes from a to b to c. Each move leaves its source empty, so nothing is
        // closed until c goes at the end of the block; a source that kept the number would close
        // it too early.
        fd_t a(raw);
        fd_t b(std::move(a));
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(b.get(), raw);
        fd_t c;
        c = std::move(b);
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw)) << "closed with its last owner";

    raw = ::eventfd(0, EFD_CLOEXEC);
    fd_t d(raw);
    // The new eventfd is made while the old one is still open, so the two numbers differ. Closed
    // first, the old number could be handed straight out again and is_open(raw) would be true.
    d.reset(::eventfd(0, EFD_CLOEXEC));
    EXPECT_FALSE(is_open(raw)) << "reset closes the one held";
    // After release the owner no longer closes the descriptor, so the test has to close it by
    // hand.
    const int kept = d.release();
    EXPECT_FALSE(d.valid());
    EXPECT_TRUE(is_open(kept));
    ::close(kept);
}

// A connected loopback pair and an open sock_diag socket.
class sock_diag_pair : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can take a connected
    // pair and an open diag for granted.
    void SetUp() override
    {
        ASSERT_TRUE(p.server.valid());
        ASSERT_TRUE(diag.open(error, 1000)) << error.text();
    }
    tcp_pair_t p;
    sock_diag_t diag;
    zorvane::libplatform::error_t error;
    // Members are initialised in the order they are declared, so these must stay below p, whose
    // sockets they read. The accepted end shares the listener's port, so sport is both the
    // client's remote port and the server's local one.
    const std::uint16_t cport = port_of(p.client.get()), sport = port_of(p.listener.get());
};

TEST_F(sock_diag_pair, finds_the_socket_of_exact_ends_and_dumps_the_table)
{
    diag_socket_t s;
    // The ends are given as the client sees them. The server's socket has the same two ends
    // swapped, so the inode shows that the right side was picked.
    ASSERT_TRUE(diag.find(AF_INET, IPPROTO_TCP, sock_diag_t::all_states, loopback(), cport, loopback(), sport, s));
    EXPECT_EQ(s.inode, inode_of(p.client.get()));
    EXPECT_EQ(s.uid, ::geteuid());
    EXPECT_EQ(s.state, TCP_ESTABLISHED);
    EXPECT_EQ(s.local_port, cport);
    EXPECT_EQ(s.remote_port, sport);
    EXPECT_EQ(s.local, loopback());

    // The state mask has one bit for each TCP state number, so this admits listeners alone. A
    // listener has no peer, hence the zero address and port 0 for the remote end.
    ASSERT_TRUE(diag.find(AF_INET, IPPROTO_TCP, 1u << TCP_LISTEN, loopback(), sport, ip_address_t{}, 0, s));
    EXPECT_EQ(s.inode, inode_of(p.listener.get())) << "the listener by its local end";
    // Only the remote port differs from the client's real ends, by one, so a hit would mean that
    // the look-up had ignored part of the remote end.
    EXPECT_FALSE(diag.find(AF_INET, IPPROTO_TCP, sock_diag_t::all_states, loopback(), cport, loopback(),
                           static_cast<std::uint16_t>(sport + 1), s))
        << "no socket with these ends";

    // A UDP socket bound to a port answers for any remote end.
    fd_t udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(udp.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Nothing is connected to port 40000; any remote end would do, because the socket has no peer.
    ASSERT_TRUE(
        diag.find(AF_INET, IPPROTO_UDP, sock_diag_t::all_states, loopback(), port_of(udp.get()), loopback(), 40000, s));
    EXPECT_EQ(s.inode, inode_of(udp.get()));

    // The dump covers the whole TCP table, other processes' sockets included, so only the three
    // known inodes are counted. A socket reported twice would push the count past 3, and a missed
    // one would leave it below.
    int seen = 0;
    ASSERT_TRUE(diag.dump(
        AF_INET, IPPROTO_TCP, sock_diag_t::all_states,
        [&](const diag_socket_t& d) {
            if (d.inode == inode_of(p.client.get()) || d.inode == inode_of(p.server.get()) ||
                d.inode == inode_of(p.listener.get()))
                ++seen;
            EXPECT_EQ(d.family, AF_INET);
        },
        error))
        << error.text();
    EXPECT_EQ(seen, 3);

    // Many at once answer as each alone, in the queries' order, more than one write's worth.
    struct case_t {
        // Pairs a query with the inode it should find, 0 where no socket matches.
        diag_query_t q;
        std::uint64_t want;
    };
    auto query = [](int protocol, std::uint16_t lport, const ip_address_t& remote, std::uint16_t rport) {
        diag_query_t q;
        q.family = AF_INET;
        q.protocol = protocol;
        q.local = loopback();
        q.local_port = lport;
        q.remote = remote;
        q.remote_port = rport;
        return q;
    };
    // A miss sits among the hits and UDP among TCP, so an answer that is dropped or shifted by one
    // lands on a case with another inode.
    const case_t cases[] = {
        {query(IPPROTO_TCP, cport, loopback(), sport), inode_of(p.client.get())},
        {query(IPPROTO_TCP, sport, ip_address_t{}, 0), inode_of(p.listener.get())},
        {query(IPPROTO_TCP, cport, loopback(), static_cast<std::uint16_t>(sport + 1)), 0},
        {query(IPPROTO_UDP, port_of(udp.get()), loopback(), 40000), inode_of(udp.get())},
    };
    std::vector<diag_query_t> queries;
    // Fifty rounds of four cases make 200 queries, and query i belongs to case i % 4: query 6 is
    // case 2, the miss, and must give inode 0.
    for (int round = 0; round < 50; ++round)
        for (const auto& c : cases)
            queries.push_back(c.q);
    std::vector<diag_socket_t> found;
    // A miss still takes its place in the result, with inode 0, so sizes and positions match the
    // queries.
    diag.find_each(queries, sock_diag_t::all_states, found);
    ASSERT_EQ(found.size(), queries.size());
    for (std::size_t i = 0; i < found.size(); ++i)
        ASSERT_EQ(found[i].inode, cases[i % 4].want) << "query " << i;
    EXPECT_EQ(found[0].state, TCP_ESTABLISHED);
    EXPECT_EQ(found[0].uid, ::geteuid());
    // The single look-up still pairs with its own answer afterwards.
    ASSERT_TRUE(diag.find(AF_INET, IPPROTO_TCP, sock_diag_t::all_states, loopback(), cport, loopback(), sport, s));
    EXPECT_EQ(s.inode, inode_of(p.client.get()));

    diag.close();
    // A closed diag answers false; it does not open itself again.
    EXPECT_FALSE(diag.find(AF_INET, IPPROTO_TCP, sock_diag_t::all_states, loopback(), cport, loopback(), sport, s));
    EXPECT_FALSE(diag.dump(
        AF_INET, IPPROTO_TCP, sock_diag_t::all_states, [](const diag_socket_t&) {}, error));
}

// Asked for, a TCP socket's payload counters come with it, each byte once: what each end
// sent and the other received, without the handshake's or the close's sequence numbers.
TEST_F(sock_diag_pair, a_tcp_sockets_payload_counters_come_when_asked_for)
{
    // The two directions carry different amounts, 300000 and 1234 bytes, so swapped counters would
    // show.
    const std::string down(300'000, 'd'), up(1234, 'u');
    std::size_t got_down = 0, got_up = 0;
    ASSERT_EQ(::send(p.client.get(), up.data(), up.size(), 0), static_cast<ssize_t>(up.size()));
    std::vector<char> buf(65536);
    // One thread serves both ends, so neither call may block: a send waiting on full buffers would
    // never return, as the reader is this same loop. A call that would block gives -1 and adds
    // nothing, and the next turn tries again.
    for (std::size_t sent = 0; sent < down.size();) {
        const ssize_t k = ::send(p.server.get(), down.data() + sent, down.size() - sent, MSG_DONTWAIT);
        if (k > 0)
            sent += static_cast<std::size_t>(k);
        const ssize_t r = ::recv(p.client.get(), buf.data(), buf.size(), MSG_DONTWAIT);
        if (r > 0)
            got_down += static_cast<std::size_t>(r);
    }
    // With everything sent, the rest is on its way and a blocking read is fine. A result of 0 or
    // -1 would mean a closed or broken connection and ends the test instead of looping.
    while (got_down < down.size()) {
        const ssize_t r = ::recv(p.client.get(), buf.data(), buf.size(), 0);
        ASSERT_GT(r, 0);
        got_down += static_cast<std::size_t>(r);
    }
    while (got_up < up.size()) {
        const ssize_t r = ::recv(p.server.get(), buf.data(), buf.size(), 0);
        ASSERT_GT(r, 0);
        got_up += static_cast<std::size_t>(r);
    }
    auto query = [](std::uint16_t lport, std::uint16_t rport) {
        diag_query_t q;
        q.family = AF_INET;
        q.protocol = IPPROTO_TCP;
        q.local = loopback();
        q.local_port = lport;
        q.remote = loopback();
        q.remote_port = rport;
        return q;
    };
    std::vector<diag_socket_t> found;
    // The last argument asks for the counters. The second query swaps the ports to reach the
    // server's end of the same connection.
    diag.find_each({query(cport, sport), query(sport, cport)}, sock_diag_t::all_states, found, true);
    ASSERT_EQ(found.size(), 2u);
    ASSERT_TRUE(found[0].counted && found[1].counted);
    // The ends mirror each other: the client sent 1234 bytes and received 300000, the server the
    // reverse.
    EXPECT_EQ(found[0].bytes_sent, up.size());
    EXPECT_EQ(found[0].bytes_received, down.size());
    EXPECT_EQ(found[1].bytes_sent, down.size());
    EXPECT_EQ(found[1].bytes_received, up.size());
    // The vector is used again on purpose: had the old answers stayed in front, found[0] would
    // still be counted.
    diag.find_each({query(cport, sport)}, sock_diag_t::all_states, found);
    EXPECT_FALSE(found[0].counted) << "not asked for";
}

// A TCP socket's last counters come as the kernel frees it, after its close: what it
// moved after any look-up could still read it.
TEST_F(sock_diag_pair, a_closed_sockets_last_counters_come_as_it_is_freed)
{
    // Opened before the sockets close, because closes are reported as they happen and one from
    // before the watch would not be heard.
    sock_diag_closes_t watch;
    ASSERT_TRUE(watch.open(error)) << error.text();
    const std::string down(200'000, 'd');
    std::size_t sent = 0, got = 0;
    std::vector<char> buf(65536);
    // Runs until the client has read everything, not until all is sent, so no payload is left
    // unread when the sockets close. Both calls are non-blocking because this thread is sender and
    // reader at once.
    while (got < down.size()) {
        if (sent < down.size()) {
            const ssize_t k = ::send(p.server.get(), down.data() + sent, down.size() - sent, MSG_DONTWAIT);
            sent += k > 0 ? static_cast<std::size_t>(k) : 0;
        }
        const ssize_t r = ::recv(p.client.get(), buf.data(), buf.size(), MSG_DONTWAIT);
        got += r > 0 ? static_cast<std::size_t>(r) : 0;
    }
    p.client.reset();
    p.server.reset();
    // Freed through the kernel's work queue: soon, not at once.
    std::vector<diag_socket_t> all;
    // Up to 200 turns with 10 ms between them, about two seconds in all. A drain that finds
    // nothing waiting still has to return true; what it does find is added to all.
    for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(watch.drain([&](const diag_socket_t& s) { all.push_back(s); }));
        // Other sockets on the machine may close meanwhile, and the server's own end comes with
        // the ports swapped, so the client is picked by its exact ports and local address.
        const auto client = std::find_if(all.begin(), all.end(), [&](const diag_socket_t& s) {
            return s.local_port == cport && s.remote_port == sport && s.local == loopback();
        });
        if (client != all.end()) {
            EXPECT_EQ(client->family, AF_INET);
            EXPECT_EQ(client->bytes_sent, 0u);
            // The kernel's count takes the peer's FIN as a byte, as for an open socket after it.
            EXPECT_EQ(client->bytes_received, down.size() + 1);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no close came for the client's socket";
}

TEST(sock_diag, owner_of_a_flow_among_dumped_sockets)
{
    auto v4 = [](std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
        ip_address_t x{};
        x[0] = a, x[1] = b, x[2] = c, x[3] = d;
        return x;
    };
    auto mapped = [](const ip_address_t& a) {
        ip_address_t x{};
        x[10] = x[11] = 0xFF;
        std::copy(a.begin(), a.begin() + 4, x.begin() + 12);
        return x;
    };
    auto sock = [](int family, const ip_address_t& l, std::uint16_t lp, const ip_address_t& r, std::uint16_t rp,
                   std::uint64_t inode, std::uint8_t proto = IPPROTO_TCP) {
        diag_socket_t s;
        s.family = family;
        s.protocol = proto;
        s.local = l, s.local_port = lp, s.remote = r, s.remote_port = rp, s.inode = inode;
        return s;
    };
    // The flow under test runs from here, port 80, to there, port 5000. The all-zero address
    // stands for a socket bound to every address, or for one without a peer.
    const ip_address_t any{}, here = v4(10, 0, 0, 1), there = v4(10, 0, 0, 2);
    ip_address_t here6{};
    here6[0] = 0x20, here6[1] = 0x01, here6[15] = 1;
    // The inode in want names the expected owner and 0 means none. The first case lists its best
    // match last, so simply taking the first fitting socket would fail.
    struct case_t {
        const char* what;
        std::vector<diag_socket_t> dumped;
        std::uint64_t want;
    } cases[] = {
        {"the connected socket first",
         {sock(AF_INET, any, 80, any, 0, 1), sock(AF_INET, here, 80, any, 0, 2),
          sock(AF_INET, here, 80, there, 5000, 3)},
         3},
        {"then one bound to the address", {sock(AF_INET, any, 80, any, 0, 1), sock(AF_INET, here, 80, any, 0, 2)}, 2},
        {"then one bound to the port", {sock(AF_INET, any, 80, any, 0, 1)}, 1},
        {"a socket connected elsewhere is no owner", {sock(AF_INET, here, 80, v4(10, 0, 0, 9), 5000, 4)}, 0},
        {"another port is no owner", {sock(AF_INET, here, 81, any, 0, 5)}, 0},
        {"no inode, no owner", {sock(AF_INET, here, 80, there, 5000, 0)}, 0},
        {"another protocol is no owner", {sock(AF_INET, here, 80, there, 5000, 6, IPPROTO_UDP)}, 0},
        {"a dual-stack socket with mapped ends", {sock(AF_INET6, mapped(here), 80, mapped(there), 5000, 7)}, 7},
        {"an IPv6 socket on every address takes IPv4", {sock(AF_INET6, any, 80, any, 0, 8)}, 8},
        {"an IPv6 socket on an IPv6 address does not", {sock(AF_INET6, here6, 80, any, 0, 9)}, 0},
    };
    for (const auto& c : cases) {
        // A dumped socket is first turned into the forms a flow may match. That is how an AF_INET6
        // entry with mapped ends, or one on every address, can own a flow asked for as AF_INET.
        std::vector<diag_socket_t> forms;
        for (const auto& d : c.dumped)
            add_flow_forms(d, forms);
        EXPECT_EQ(best_owner(forms, AF_INET, IPPROTO_TCP, here, 80, there, 5000), c.want) << c.what;
    }
    // The same wildcard socket must serve IPv6 flows as well, so it yields one form for each
    // family.
    std::vector<diag_socket_t> forms;
    add_flow_forms(sock(AF_INET6, any, 80, any, 0, 8), forms);
    EXPECT_EQ(forms.size(), 2u) << "both forms of an IPv6 socket on every address";
    EXPECT_EQ(best_owner(forms, AF_INET6, IPPROTO_TCP, here6, 80, any, 0), 8u);
}

TEST(proc_fds, sockets_this_process_holds)
{
    tcp_pair_t p;
    const std::uint64_t me = static_cast<std::uint64_t>(::getpid());
    const std::uint64_t client = inode_of(p.client.get()), server = inode_of(p.server.get());
    EXPECT_TRUE(holds_socket(me, client));
    EXPECT_FALSE(holds_socket(me, 1)) << "an inode nobody holds";
    bool saw_server = false;
    // Returning false ends the walk, here as soon as the server's inode turns up. The call still
    // returns true, so stopping early does not count as failure.
    EXPECT_TRUE(for_each_socket(me, [&](std::uint64_t i, int) { return !(saw_server = i == server); }));
    EXPECT_TRUE(saw_server);
    // Cleared first so that ENOENT can only come from this call. 0x7fffffff lies above the highest
    // pid Linux hands out, so no such process can exist.
    errno = 0;
    EXPECT_FALSE(for_each_socket(0x7fffffff, [](std::uint64_t, int) { return true; }));
    EXPECT_EQ(errno, ENOENT) << "a process that is gone";

    // Inodes without a holder are left out of the map instead of getting an empty entry: four are
    // asked for and two come back.
    const auto owners = processes_of({client, server, 0, 1});
    EXPECT_EQ(owners.size(), 2u);
    EXPECT_EQ(owners.at(client), me);
    EXPECT_EQ(owners.at(server), me);
    EXPECT_TRUE(processes_of({}).empty());

    const auto pids = list_pids();
    EXPECT_NE(std::find(pids.begin(), pids.end(), me), pids.end());
    EXPECT_EQ(read_exe(me), read_link("/proc/self/exe"));
    EXPECT_TRUE(read_exe(0x7fffffff).empty());

    // Only the full form "socket:[digits]" gives a number. A pipe's inode, empty brackets and a
    // missing closing bracket all give 0.
    struct case_t {
        const char* link;
        std::uint64_t inode;
    } cases[] = {{"socket:[12345]", 12345}, {"socket:[]", 0}, {"pipe:[77]", 0}, {"/dev/null", 0}, {"socket:[9", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(socket_inode_of(c.link), c.inode) << c.link;
}

TEST(event_loop, runs_posted_work_and_its_watch_on_one_thread)
{
    event_loop_t loop;
    fd_t ev(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // loop_id and torn_down need no atomics: start returns after the setup has run on the loop
    // thread, and stop after the teardown, so this thread reads them later than they are written.
    std::thread::id loop_id;
    std::atomic<int> reads{0};
    std::promise<void> read_once;
    event_loop_t::watch_t watch;
    watch.fd = [&] { return ev.get(); };
    watch.events = [] { return short(POLLIN); };
    // Reading an eventfd resets its counter to zero; left unread, it would stay ready and wake the
    // loop again and again. The reads++ == 0 test lets only the first read set the promise, since
    // setting it twice throws.
    watch.process = [&] {
        std::uint64_t n = 0;
        if (::read(ev.get(), &n, sizeof n) == sizeof n && reads++ == 0)
            read_once.set_value();
    };
    bool torn_down = false;
    ASSERT_TRUE(loop.start(
        [&] {
            loop_id = std::this_thread::get_id();
            return true;
        },
        std::move(watch), [&] { torn_down = true; }));
    EXPECT_TRUE(loop.running());

    std::promise<std::thread::id> ran;
    ASSERT_TRUE(loop.post([&] { ran.set_value(std::this_thread::get_id()); }));
    auto ran_on = ran.get_future();
    // The waits are bounded so that a loop that never runs the work fails the test instead of
    // hanging it.
    ASSERT_EQ(ran_on.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(ran_on.get(), loop_id);

    const std::uint64_t one = 1;
    // Adding 1 to the counter makes the descriptor readable, which wakes the loop and runs the
    // watch.
    ASSERT_EQ(::write(ev.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
    ASSERT_EQ(read_once.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    loop.stop();
    EXPECT_TRUE(torn_down);
    EXPECT_FALSE(loop.running());
    EXPECT_FALSE(loop.post([] {})) << "nothing runs after the stop";
}

TEST(event_loop, several_watches_and_the_shortest_time_out)
{
    event_loop_t loop;
    // Non-blocking matters here: a read without data fails at once and is not counted, where a
    // blocking one would hold up the loop thread and the other watches with it.
    fd_t a(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), b(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    std::atomic<int> from_a{0}, from_b{0}, turns{0};
    std::promise<void> both;
    std::atomic<bool> told{false};
    // Whichever reader sees both counts above zero tells the test. The exchange lets that happen
    // once, as a second set_value would throw.
    auto reader = [&](const fd_t& fd, std::atomic<int>& count) {
        return [&] {
            std::uint64_t n = 0;
            if (::read(fd.get(), &n, sizeof n) == sizeof n)
                ++count;
            if (from_a && from_b && !told.exchange(true))
                both.set_value();
        };
    };
    std::vector<event_loop_t::watch_t> watches;
    watches.push_back(event_loop_t::watch_t::readable(a.get(), reader(a, from_a)));
    watches.push_back(event_loop_t::watch_t::readable(b.get(), reader(b, from_b)));
    // A watch without a descriptor that only wants its time-out: the loop turns on its own.
    std::promise<void> turned;
    event_loop_t::watch_t ticker;
    ticker.timeout_ms = [] { return 5; };
    ticker.process = [&] {
        // The ticker keeps running after the third turn, so the test is for exactly 3; with >= the
        // promise would be set again on turn 4.
        if (++turns == 3)
            turned.set_value();
    };
    watches.push_back(std::move(ticker));
    // Setup and teardown may be empty; the loop then starts without them.
    ASSERT_TRUE(loop.start({}, std::move(watches), {}));
    ASSERT_EQ(turned.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(b.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
    ASSERT_EQ(::write(a.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
    ASSERT_EQ(both.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // One write gives one counted read, however many turns the ticker adds in between.
    EXPECT_EQ(from_a, 1);
    EXPECT_EQ(from_b, 1);
    loop.stop();
}

TEST(event_loop, bounded_stop_leaves_a_hanging_thread_to_end_on_its_own)
{
    event_loop_t loop;
    std::promise<void> entered, ended;
    std::promise<void> release;
    auto released = release.get_future().share();
    ASSERT_TRUE(loop.start({}, event_loop_t::watch_t{}, [&] { ended.set_value(); }));
    // Holds the loop thread inside posted work until the test releases it. Waiting for entered
    // makes sure the stop below meets work already running, not work still queued.
    ASSERT_TRUE(loop.post([&] {
        entered.set_value();
        released.wait();
    }));
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Gives up after 20 ms because the work is still blocked. The loop already counts as not
    // running, though its thread is alive.
    EXPECT_FALSE(loop.stop_within(20)) << "the work still runs";
    EXPECT_FALSE(loop.running());
    release.set_value();
    // The teardown still runs on the abandoned thread. Waiting for it also keeps the promises,
    // which are locals of this test, alive while that thread needs them.
    ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "it ends on its own once the work returns";

    event_loop_t quick;
    ASSERT_TRUE(quick.start({}, event_loop_t::watch_t{}, {}));
    // An idle loop ends well before the limit; the 10000 ms are only a ceiling, not a delay.
    EXPECT_TRUE(quick.stop_within(10000));
    EXPECT_FALSE(quick.running());
}

TEST(event_loop, setup_that_fails_starts_nothing)
{
    event_loop_t loop;
    bool torn_down = false;
    // When the setup returns false, start returns false too and the teardown is not called, so a
    // setup that fails has to undo its own partial work.
    EXPECT_FALSE(loop.start([] { return false; }, event_loop_t::watch_t{}, [&] { torn_down = true; }));
    EXPECT_FALSE(loop.running());
    EXPECT_FALSE(torn_down);
}

TEST(event_loop, stop_from_its_own_thread_lets_it_run_out)
{
    auto loop = std::make_unique<event_loop_t>();
    std::promise<void> stopped;
    ASSERT_TRUE(loop->start({}, event_loop_t::watch_t{}, [&] { stopped.set_value(); }));
    // A thread cannot join itself, so a stop from inside posted work can only ask the loop to end.
    // The thread then finishes this work and runs the teardown, which is what the test waits for.
    ASSERT_TRUE(loop->post([&] { loop->stop(); }));
    ASSERT_EQ(stopped.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(loop->running());
}

TEST(shared_lib, binds_symbols_and_reports_what_is_missing)
{
    shared_lib_t libc("libc.so.6");
    ASSERT_TRUE(libc.loaded()) << libc.error();
    // The look-up gives an untyped address, so the cast must match the function's real signature;
    // calling through a wrong one is undefined.
    auto* len = reinterpret_cast<std::size_t (*)(const char*)>(libc.symbol("strlen"));
    ASSERT_NE(len, nullptr);
    EXPECT_EQ(len("zorvane"), 7u);
    // An unknown symbol gives null and leaves its name in the error text, while the library stays
    // loaded.
    EXPECT_EQ(libc.symbol("zv_no_such_symbol"), nullptr);
    EXPECT_NE(libc.error().find("zv_no_such_symbol"), std::string::npos) << libc.error();

    shared_lib_t missing("libzv-no-such-library.so.1");
    EXPECT_FALSE(missing.loaded());
    EXPECT_NE(missing.error().find("libzv-no-such-library.so.1"), std::string::npos) << missing.error();
    // A library that failed to load can still be asked for symbols: the answer is null, even for a
    // name that exists in libc.
    EXPECT_EQ(missing.symbol("strlen"), nullptr);
}

}  // namespace
