// The Linux device end to end: real traffic between two namespaces the test makes,
// read back through the pulls as the service reads it.
#include "netns_device.h"

#include <libplatform/testing/netns.h>

#include <libcore/text.h>
#include <libcore/time/clock.h>
#include <libio/io.h>
#include <libplatform/device/device.h>
#include <libproto/dns/chain.h>
#include <libproto/dns/parser.h>
#include <libplatform/device/records.h>
#include <libplatform/device/registration.h>
#include <libplatform/socket_owners/socket_owners.h>

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace libplatform = zorvane::libplatform;
namespace dev = zorvane::libplatform::device;
namespace io = zorvane::libio;
namespace so = zorvane::libplatform::socket_owners;
namespace clk = zorvane::libcore::clock;
using namespace zorvane::libplatform::testing;
using zorvane::libio::testing::netns_device_t;

// The numbers only have to differ within one protocol. The payload test below derives its own TCP
// ports from tcp_port, 5002 and 5003, and the first of these equals udp_port, which is harmless
// because UDP and TCP ports are separate spaces.
constexpr std::uint16_t tcp_port = 5001;
constexpr std::uint16_t udp_port = 5002;
constexpr std::uint16_t inbound_port = 6001;
// Payload sizes are large next to the tolerance of near() and near_tcp(), so that a wrong counter
// stands out. For UDP, 20 datagrams of 500 bytes are 10000 bytes; counting the 28 bytes of IP and
// UDP headers on each would give 10560, outside the 2% allowed.
constexpr std::size_t tcp_up = 200000, tcp_down = 300000, inbound_up = 150000;
constexpr int udp_count = 20;
constexpr std::size_t udp_up = 500, udp_down = 700;

// Takes the port in host order and a dotted IPv4 address. The struct starts zeroed, so the padding
// is zero too.
sockaddr_in addr(const char* ip, std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// Returns a bound socket, or -1 if the bind fails. Only a stream socket is put into the listening
// state; a datagram socket can receive as soon as it is bound. Once this returns, a client can
// connect even before accept() is called, because the kernel completes the handshake and queues
// the connection.
int listen_on(int type, const char* ip, std::uint16_t port)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = addr(ip, port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return -1;
    if (type == SOCK_STREAM)
        ::listen(fd, 4);
    return fd;
}

// For a datagram socket connect() sends nothing: it fixes the peer, so plain send() and recv()
// work, and it makes the kernel choose the local port. That is why local_port() can be asked
// before the first datagram leaves.
int connect_to(const char* ip, std::uint16_t port, int type = SOCK_STREAM)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a = addr(ip, port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// send() may take only part of the buffer, so the loop moves on by what was accepted. MSG_NOSIGNAL
// turns a connection closed by the other end into a false result; without it SIGPIPE would kill
// the test process.
bool send_all(int fd, const void* p, std::size_t n)
{
    const auto* b = static_cast<const char*>(p);
    while (n) {
        const ssize_t w = ::send(fd, b, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        b += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Sends n filler bytes in pieces of at most 16384. For 200000 bytes that is twelve full pieces,
// 196608 bytes, and a last one of 3392.
bool send_bytes(int fd, std::size_t n)
{
    std::vector<char> chunk(16384, 'z');
    while (n) {
        const std::size_t k = std::min(n, chunk.size());
        if (!send_all(fd, chunk.data(), k))
            return false;
        n -= k;
    }
    return true;
}

// Reads exactly n bytes (n == SIZE_MAX: until the end of the stream); returns the count.
std::size_t recv_bytes(int fd, std::size_t n, std::vector<std::uint8_t>* keep = nullptr)
{
    std::vector<std::uint8_t> buf(65536);
    std::size_t got = 0;
    while (got < n) {
        // Asking for no more than n - got leaves later bytes in the socket for the next call. With
        // n at SIZE_MAX the buffer size is always the smaller value.
        const ssize_t r = ::recv(fd, buf.data(), std::min(buf.size(), n - got), 0);
        // End of stream and an error both end the loop, so a short count is the only sign of
        // trouble and callers compare it with what they expected.
        if (r <= 0)
            break;
        if (keep)
            keep->insert(keep->end(), buf.begin(), buf.begin() + r);
        got += static_cast<std::size_t>(r);
    }
    return got;
}

// The local port is how the tests find their own flow among the records. It has to be read while
// the socket is open.
std::uint16_t local_port(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// A DNS reply for example.test with `answers` A records; big ones span TCP segments.
std::vector<std::uint8_t> dns_reply(std::uint16_t id, int answers)
{
    // The 12-byte header: the id with its high byte first, flags 0x8180 for a response with
    // recursion desired and available, one question, then the answer count in two bytes.
    std::vector<std::uint8_t> m = {std::uint8_t(id >> 8),      std::uint8_t(id),      0x81, 0x80, 0, 1,
                                   std::uint8_t(answers >> 8), std::uint8_t(answers), 0,    0,    0, 0};
    // A name on the wire is a run of labels, each led by its length, closed by a zero byte. Type 1
    // and class 1 follow, which makes this question 18 bytes long.
    const std::uint8_t q[] = {7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 4, 't', 'e', 's', 't', 0, 0, 1, 0, 1};
    m.insert(m.end(), q, q + sizeof q);
    for (int i = 0; i < answers; ++i) {
        // 0xC00C is a compression pointer to offset 12, where the question's name starts right
        // after the header. Each record takes 16 bytes: pointer, type A, class IN, a TTL of 60,
        // data length 4 and the address 10.200.x.y, whose last two bytes carry the record's index
        // so that no two of them are alike.
        const std::uint8_t a[] = {0xC0,           0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 10, 200, std::uint8_t(i >> 8),
                                  std::uint8_t(i)};
        m.insert(m.end(), a, a + sizeof a);
    }
    return m;
}

// The same question as in dns_reply(), with flags 0x0100 for a query. It comes to 12 + 18 = 30
// bytes, the length the TCP server in the capture test reads.
std::vector<std::uint8_t> dns_query(std::uint16_t id)
{
    std::vector<std::uint8_t> m = {std::uint8_t(id >> 8), std::uint8_t(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    const std::uint8_t q[] = {7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 4, 't', 'e', 's', 't', 0, 0, 1, 0, 1};
    m.insert(m.end(), q, q + sizeof q);
    return m;
}

// Gives each test its own namespaces and an open device. Derived fixtures choose the backend by
// overriding owners() and counts_from_sockets(), which SetUp() reads before it opens the device.
// Tests then make traffic, call pull_until() to gather records in seen_, and look them up with
// last().
class linux_backend_t : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: network namespaces, conntrack and packet capture";
        if (const std::string why = netns_device_t::missing(); !why.empty())
            GTEST_SKIP() << why;
        // The name holds at most nine characters, since the process id is cut to five digits.
        // Entering comes before the sysctl writes because conntrack's timeouts belong to a network
        // namespace and not to the whole host.
        ASSERT_TRUE(dev_.enter("/tmp/zv-libio-XXXXXX", "zvio" + std::to_string(::getpid() % 100000)))
            << "network namespaces cannot be made";
        // Closed flows leave the table within a second instead of two minutes.
        write_sysctl("/proc/sys/net/netfilter/nf_conntrack_tcp_timeout_time_wait", "1");
        // UDP has no close, so only silence ends its conntrack entry. The stream value is the one
        // that applies once traffic has been seen both ways, so both are shortened.
        write_sysctl("/proc/sys/net/netfilter/nf_conntrack_udp_timeout", "1");
        write_sysctl("/proc/sys/net/netfilter/nf_conntrack_udp_timeout_stream", "1");
        std::uint32_t error = 0;
        // The virtual calls reach the derived fixture because SetUp() runs after construction; in
        // a constructor they would give the base answers. Both choices have to be in place before
        // open().
        dev_.socket_owners = owners();
        dev_.tcp_counts_from_sockets = counts_from_sockets();
        ASSERT_TRUE(dev_.open(error)) << "error " << error;
        // Flow records hold application paths as UTF-16, so the path is converted once here and
        // compared directly later.
        self = zorvane::libcore::str_to_wstr(self_exe());
    }

    // GoogleTest calls this also when SetUp() skipped or failed an assertion, so close() has to
    // cope with a device that was never opened.
    void TearDown() override { dev_.close(); }

    // Where the device takes its socket owners from as connections start.
    virtual std::string owners() const { return "auto"; }
    virtual bool counts_from_sockets() const { return true; }

    static std::string self_exe()
    {
        char buf[4096];
        // readlink() writes no terminating zero, so the string takes its length from the return
        // value. A failure gives an empty string.
        const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }

    // Pulls until `done` holds for the records seen so far, at most ten seconds of
    // kernel time (conntrack's timers are real).
    bool pull_until(const std::function<bool()>& done)
    {
        // 200 rounds of 50 ms make the ten seconds. The condition is tested after each pull, so at
        // least one pull happens even if it would hold already.
        for (int i = 0; i < 200; ++i) {
            std::vector<io::flow_info_t> batch;
            EXPECT_EQ(io::get_flows(batch), io::result_ok);
            // Records are only ever added, so `done` can look at the whole history and not just
            // the newest batch. Adding may move the vector's storage, which leaves pointers from
            // an earlier last() dangling.
            for (auto& f : batch)
                seen_.push_back(std::move(f));
            if (done())
                return true;
            clk::sleep_for(50);
        }
        return false;
    }

    // Returns the newest matching record, as the loop runs on to the end and keeps the last match,
    // or null. A state of zero accepts any state, while protocol and both ports must match
    // exactly. The pointer is into seen_ and holds only until the next pull.
    const io::flow_info_t* last(std::uint8_t proto, std::uint16_t lport, std::uint16_t rport,
                                std::uint32_t state = 0) const
    {
        const io::flow_info_t* r = nullptr;
        for (const auto& f : seen_)
            if (f.ip_protocol == proto && f.local_port == lport && f.remote_port == rport &&
                (state == 0 || f.flow_state == state))
                r = &f;
        return r;
    }

    // Allows 2% either way: for 10000 expected bytes, 9800 to 10200. An expected value of zero
    // accepts only zero.
    static bool near(std::uint64_t got, std::uint64_t want)
    {
        return std::fabs(double(got) - double(want)) <= 0.02 * double(want);
    }

    // The device takes the headers' minimum size off each packet; TCP timestamps add 12
    // bytes to every packet after the SYN (which carries 20), so a sender whose data went
    // as many small packets shows that much more. `segments`: TCP's own count of the
    // segments that carried it (at least conntrack's packets, which may be offloaded ones).
    static bool near_tcp(std::uint64_t got, std::uint64_t want, std::uint32_t segments)
    {
        // The floor has no header allowance, since options can only add bytes. For 200000 bytes
        // carried in 150 segments the range is 196000 to 204000 + 20 + 1800 = 205820.
        return double(got) >= 0.98 * double(want) && double(got) <= 1.02 * double(want) + 20 + 12.0 * segments;
    }

    // Has to be called before the socket is closed. The struct starts zeroed, so a failed
    // getsockopt() reports no segments and makes near_tcp() stricter, not looser.
    static tcp_info info_of(int fd)
    {
        tcp_info i{};
        socklen_t len = sizeof i;
        ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &i, &len);
        return i;
    }

    netns_device_t dev_;
    // All records pulled during this test, in the order they came. GoogleTest builds a new fixture
    // for each test, so it starts empty.
    std::vector<io::flow_info_t> seen_;
    std::u16string self;
};

// The flows with each source of socket owners: eBPF (where new flows come from its
// reports, and TCP flows are counted by their sockets or, "ebpf_ct", by conntrack) and
// conntrack's events.
class linux_backend_owners_t : public linux_backend_t, public ::testing::WithParamInterface<const char*> {
protected:
    // "ebpf_ct" is a name of this test, not of a backend: it becomes "auto" here and turns socket
    // counting off in the next method. The other two values are passed on as they are, with socket
    // counting on.
    std::string owners() const override { return std::string(GetParam()) == "ebpf_ct" ? "auto" : GetParam(); }
    bool counts_from_sockets() const override { return std::string(GetParam()) != "ebpf_ct"; }
};

// Runs an outbound TCP, an outbound UDP and an inbound TCP exchange and checks their records while
// the sockets are still open, then closes everything and waits for the TCP flow's ended record.
// The order matters: closing earlier would mix the live counters with those of the end.
TEST_P(linux_backend_owners_t, flows_with_tuples_owner_counters_and_end)
{
    // Listening starts before any peer does, so the inbound client can connect at once without
    // retrying.
    const int in_listener = listen_on(SOCK_STREAM, "10.200.0.1", inbound_port);
    ASSERT_GE(in_listener, 0);
    peer_t tcp_server(dev_.ns->b, [](const std::function<void()>& ready) {
        const int l = listen_on(SOCK_STREAM, "10.200.0.2", tcp_port);
        // Signals only after the socket listens. A connect() from the test before that would be
        // refused.
        ready();
        const int c = ::accept(l, nullptr, nullptr);
        // The server takes the whole upload before it answers, so the two directions do not
        // overlap. A short transfer ends the peer with a nonzero status.
        if (recv_bytes(c, tcp_up) != tcp_up || !send_bytes(c, tcp_down))
            ::_exit(3);
        // Waits for the test to close its end. Without this the peer would close first and the
        // flow could end while its live record is still being checked.
        recv_bytes(c, SIZE_MAX);
        ::close(c);
    });
    peer_t udp_peer(dev_.ns->b, [](const std::function<void()>& ready) {
        const int s = listen_on(SOCK_DGRAM, "10.200.0.2", udp_port);
        ready();
        std::vector<char> in(2048), out(udp_down, 'u');
        for (int i = 0; i < udp_count; ++i) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            if (::recvfrom(s, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from), &len) <= 0)
                ::_exit(3);
            ::sendto(s, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    });
    ASSERT_TRUE(tcp_server.ready && udp_peer.ready);

    peer_t inbound_client(dev_.ns->b, [](const std::function<void()>& ready) {
        ready();
        const int c = connect_to("10.200.0.1", inbound_port);
        if (c < 0 || !send_bytes(c, inbound_up))
            ::_exit(3);
        ::shutdown(c, SHUT_WR);
        // The shutdown above ends only the sending side, which gives the test its end of stream
        // while the connection itself stays up until the accepted socket is closed.
        recv_bytes(c, SIZE_MAX);
    });
    const int accepted = ::accept(in_listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(recv_bytes(accepted, SIZE_MAX), inbound_up);

    // Read once the whole upload has arrived, so the count covers every segment that carried it.
    const tcp_info in_info = info_of(accepted);

    const int tcp = connect_to("10.200.0.2", tcp_port);
    ASSERT_GE(tcp, 0);
    ASSERT_TRUE(send_bytes(tcp, tcp_up));
    ASSERT_EQ(recv_bytes(tcp, tcp_down), tcp_down);
    const std::uint16_t tcp_local = local_port(tcp);
    // Read again at the end: the last ACKs and FINs add their own.
    tcp_info tcp_segs = info_of(tcp);

    const int udp = connect_to("10.200.0.2", udp_port, SOCK_DGRAM);
    ASSERT_GE(udp, 0);
    const std::uint16_t udp_local = local_port(udp);
    std::vector<char> payload(udp_up, 'q'), reply(2048);
    // Each datagram waits for its reply before the next is sent, so none can pile up and overflow
    // a socket buffer. The totals are 10000 bytes out and 14000 back.
    for (int i = 0; i < udp_count; ++i) {
        ASSERT_EQ(::send(udp, payload.data(), payload.size(), 0), ssize_t(udp_up));
        ASSERT_EQ(::recv(udp, reply.data(), reply.size(), 0), ssize_t(udp_down));
    }

    ASSERT_TRUE(pull_until([&] {
        // Looked up again on each round, since the pull just before may have moved the records.
        // Counters can lag behind the traffic, so finding the flow is not enough and the byte
        // counts are waited for as well.
        const auto* t = last(6, tcp_local, tcp_port);
        const auto* u = last(17, udp_local, udp_port);
        const auto* in = last(6, inbound_port, 0) ? last(6, inbound_port, 0) : nullptr;
        (void)in;
        return t && near_tcp(t->bytes_sent, tcp_up, tcp_segs.tcpi_segs_out) &&
               near_tcp(t->bytes_received, tcp_down, tcp_segs.tcpi_segs_in) && u &&
               near(u->bytes_sent, udp_count * udp_up);
    })) << "the flows did not show with their counters";

    // An IPv4 address is compared as its first four bytes, in network order.
    const std::uint8_t local_ip[4] = {10, 200, 0, 1}, remote_ip[4] = {10, 200, 0, 2};
    const auto* t = last(6, tcp_local, tcp_port);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->address_family, dev::family_ipv4);
    EXPECT_EQ(t->direction, dev::direction_outbound);
    EXPECT_EQ(std::memcmp(t->local_address.data(), local_ip, 4), 0);
    EXPECT_EQ(std::memcmp(t->remote_address.data(), remote_ip, 4), 0);
    EXPECT_EQ(t->process_id, std::uint64_t(::getpid()));
    EXPECT_EQ(t->application_path, self);
    EXPECT_TRUE(near_tcp(t->bytes_sent, tcp_up, tcp_segs.tcpi_segs_out)) << t->bytes_sent;
    EXPECT_TRUE(near_tcp(t->bytes_received, tcp_down, tcp_segs.tcpi_segs_in)) << t->bytes_received;

    const auto* u = last(17, udp_local, udp_port);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->direction, dev::direction_outbound);
    EXPECT_EQ(u->application_path, self);
    EXPECT_TRUE(near(u->bytes_sent, udp_count * udp_up)) << u->bytes_sent;
    EXPECT_TRUE(near(u->bytes_received, udp_count * udp_down)) << u->bytes_received;

    // The inbound client's port was chosen by the kernel in the other namespace and is not known
    // here, so the search goes by the local port alone and keeps the newest match.
    const io::flow_info_t* in = nullptr;
    for (const auto& f : seen_)
        if (f.ip_protocol == 6 && f.local_port == inbound_port)
            in = &f;
    ASSERT_NE(in, nullptr) << "the inbound connection did not show";
    EXPECT_EQ(in->direction, dev::direction_inbound);
    EXPECT_EQ(std::memcmp(in->local_address.data(), local_ip, 4), 0);
    EXPECT_EQ(std::memcmp(in->remote_address.data(), remote_ip, 4), 0);
    EXPECT_EQ(in->application_path, self);
    EXPECT_TRUE(near_tcp(in->bytes_received, inbound_up, in_info.tcpi_segs_in))
        << in->bytes_received << " in " << in_info.tcpi_segs_in << " segments";

    // Every record of one flow carries the same id.
    for (const auto& f : seen_) {
        if (f.ip_protocol == 6 && f.local_port == tcp_local) {
            EXPECT_EQ(f.flow_id, t->flow_id);
        }
    }
    // Copied out because the next pull_until() adds to seen_ and may leave `t` dangling.
    const std::uint64_t tcp_id = t->flow_id;

    // The last chance to read the count, as the descriptor is closed next. Segments of the close
    // itself still come after it.
    tcp_segs = info_of(tcp);
    ::close(tcp);
    ::close(udp);
    ::close(accepted);
    ::close(in_listener);
    EXPECT_TRUE(tcp_server.join());
    EXPECT_TRUE(udp_peer.join());
    EXPECT_TRUE(inbound_client.join());
    // Asking for the ended state skips the earlier records of the same connection, which are still
    // in seen_.
    ASSERT_TRUE(pull_until([&] { return last(6, tcp_local, tcp_port, dev::flow_state_ended) != nullptr; }))
        << "no ended record after the connection closed";
    const auto* ended = last(6, tcp_local, tcp_port, dev::flow_state_ended);
    EXPECT_EQ(ended->flow_id, tcp_id);
    // Two more segments each way leave room for the FIN and the last ACK, sent after the count was
    // read. They widen the upper limit by 24 bytes.
    EXPECT_TRUE(near_tcp(ended->bytes_sent, tcp_up, tcp_segs.tcpi_segs_out + 2));
    EXPECT_TRUE(near_tcp(ended->bytes_received, tcp_down, tcp_segs.tcpi_segs_in + 2));
    EXPECT_EQ(ended->application_path, self);
}

INSTANTIATE_TEST_SUITE_P(backends, linux_backend_owners_t, ::testing::Values("auto", "ebpf_ct", "conntrack"),
                         [](const auto& info) {
                             // Test names show "ebpf" where the parameter is "auto", so the report
                             // says which backend the case is meant for.
                             return std::string(info.param) == "auto" ? std::string("ebpf") : std::string(info.param);
                         });

// With TCP connections counted by their sockets (the eBPF programs, or on the fallback
// sock_diag's counters and the kernel's word of each close), a flow shows the payload its
// socket sent and received, exactly, open and at its end. Over a lossy link too, whose
// retransmissions conntrack counts again: every fourth large packet from the peer is
// dropped here after conntrack has counted it.
struct counted_case_t {
    const char* owners;
    bool lossy;
};
// GoogleTest finds this by argument-dependent lookup and prints the case in words; without it a
// failure would show the struct's raw bytes.
void PrintTo(const counted_case_t& c, std::ostream* os) { *os << c.owners << (c.lossy ? ", lossy link" : ""); }

class linux_backend_counts_t : public linux_backend_t, public ::testing::WithParamInterface<counted_case_t> {
protected:
    // counts_from_sockets() is left at the base's true, as exact payload counts are the point of
    // these cases.
    std::string owners() const override { return GetParam().owners; }
};

TEST_P(linux_backend_counts_t, a_tcp_flow_counted_by_its_socket_shows_its_payload_exactly)
{
    {
        // A separate source of owners is started only to ask whether it can count TCP here. It is
        // stopped before any traffic, so the flows below are seen by the fixture's device alone.
        // The conntrack case does not skip when it cannot count; it goes on and fails.
        so::options_t opt;
        opt.backend = GetParam().owners;
        auto probe = so::make_linux_socket_owners(opt);
        zorvane::libplatform::error_t error;
        ASSERT_TRUE(probe->start(error)) << error.text();
        // The fallback's counters come from sock_diag, which every kernel it runs on has.
        if (!probe->counts_tcp() && GetParam().owners != std::string("conntrack"))
            GTEST_SKIP() << "the eBPF programs cannot count TCP connections here";
        probe->stop();
    }
    const bool lossy = GetParam().lossy;
    // 5002 for the plain link and 5003 for the lossy one.
    const std::uint16_t port = tcp_port + (lossy ? 2 : 1);
    if (lossy) {
        if (!have_program("nft"))
            GTEST_SKIP() << "needs the nft program for the lossy link";
        const std::string table = "zvloss";
        ASSERT_TRUE(run({"nft", "add", "table", "inet", table}));
        // Conntrack hooks in at priority -200, ahead of this chain at 0, so a packet dropped here
        // has already been counted there.
        ASSERT_TRUE(run({"nft", "add", "chain", "inet", table, "in", "{ type filter hook input priority 0; }"}));
        // The length limit spares the handshake, bare ACKs and FINs, so only data is lost. The
        // rule's own counter is what the test reads later to know that drops really happened.
        ASSERT_TRUE(run({"nft",     "add",    "rule", "inet", table,    "in",  "tcp", "sport", std::to_string(port),
                         "meta",    "length", "gt",   "1000", "numgen", "inc", "mod", "4",     "0",
                         "counter", "drop"}));
    }
    // Odd totals do not fall on a round number of segments, so a count by packets could not match
    // them by chance. The lossy download is much longer to give the one-in-four rule many large
    // packets to hit.
    const std::size_t up = 30'000, down = lossy ? 2'000'003 : 70'001;
    peer_t server(dev_.ns->b, [port, up, down](const std::function<void()>& ready) {
        const int l = listen_on(SOCK_STREAM, "10.200.0.2", port);
        ready();
        const int c = ::accept(l, nullptr, nullptr);
        if (recv_bytes(c, up) != up || !send_bytes(c, down))
            ::_exit(3);
        recv_bytes(c, SIZE_MAX);
        ::close(c);
    });
    ASSERT_TRUE(server.ready);
    const int tcp = connect_to("10.200.0.2", port);
    ASSERT_GE(tcp, 0);
    ASSERT_TRUE(send_bytes(tcp, up));
    ASSERT_EQ(recv_bytes(tcp, down), down);
    const std::uint16_t local = local_port(tcp);
    if (lossy) {
        std::string rule;
        ASSERT_EQ(run_program({"nft", "list", "chain", "inet", "zvloss", "in"}, &rule), 0);
        // nft prints "packets 0 bytes 0" for a rule that never matched. The trailing space ties
        // the search to exactly zero, and without this check the lossy case could pass on a link
        // that dropped nothing.
        EXPECT_EQ(rule.find("packets 0 "), std::string::npos) << "the link lost nothing: " << rule;
    }
    ASSERT_TRUE(pull_until([&] {
        const auto* t = last(6, local, port);
        // Exact equality, with no tolerance. A counter that ran past the payload would never match
        // again, and the wait would time out with the values shown below.
        return t && t->bytes_sent == up && t->bytes_received == down;
    })) << "open: "
        << (last(6, local, port) ? last(6, local, port)->bytes_sent : 0) << "/"
        << (last(6, local, port) ? last(6, local, port)->bytes_received : 0);
    ::close(tcp);
    EXPECT_TRUE(server.join());
    ASSERT_TRUE(pull_until([&] { return last(6, local, port, dev::flow_state_ended) != nullptr; }));
    const auto* ended = last(6, local, port, dev::flow_state_ended);
    EXPECT_EQ(ended->bytes_sent, up) << "the FINs count no byte";
    EXPECT_EQ(ended->bytes_received, down);
    EXPECT_EQ(ended->application_path, self);
    // Goes over every record of the connection and not just the newest, so a count that overshot
    // for a while and was corrected later still fails.
    for (const auto& f : seen_)
        if (f.ip_protocol == 6 && f.local_port == local) {
            EXPECT_TRUE(f.bytes_sent <= up && f.bytes_received <= down) << "never above what was sent";
        }
}

INSTANTIATE_TEST_SUITE_P(backends, linux_backend_counts_t,
                         ::testing::Values(counted_case_t{"auto", false}, counted_case_t{"conntrack", false},
                                           counted_case_t{"auto", true}, counted_case_t{"conntrack", true}),
                         [](const auto& info) {
                             // The parameter is a plain char pointer; wrapping one side in
                             // std::string compares the text and not the addresses.
                             return std::string(info.param.owners == std::string("auto") ? "ebpf" : "conntrack") +
                                    (info.param.lossy ? "_lossy_link" : "");
                         });

TEST_F(linux_backend_t, dns_replies_captured_byte_for_byte)
{
    const auto udp_answer = dns_reply(0x1234, 1);
    // The exact size is 12 + 18 + 150 * 16 = 2430 bytes.
    const auto tcp_answer = dns_reply(0x4321, 150);  // about 2.4 KB: several segments
    peer_t dns(dev_.ns->b, [&](const std::function<void()>& ready) {
        const int u = listen_on(SOCK_DGRAM, "10.200.0.2", 53);
        const int t = listen_on(SOCK_STREAM, "10.200.0.2", 53);
        ready();
        std::vector<char> q(512);
        sockaddr_in from{};
        socklen_t len = sizeof from;
        // The sender's address is kept because the kernel picked the client's port, and both
        // datagrams below must go back to it.
        if (::recvfrom(u, q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&from), &len) <= 0)
            ::_exit(3);
        // Not DNS at all, from port 53: must not reach the queue.
        const char junk[] = "hello";
        ::sendto(u, junk, sizeof junk, 0, reinterpret_cast<sockaddr*>(&from), len);
        ::sendto(u, udp_answer.data(), udp_answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        const int c = ::accept(t, nullptr, nullptr);
        // Without TCP_NODELAY the kernel may hold back a small write until earlier data is
        // acknowledged and join it with the next, and the message would not arrive cut where the
        // test wants it.
        int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // DNS over TCP puts a two-byte length before each message; the query after it is 30 bytes.
        recv_bytes(c, 2 + 30);
        const std::uint8_t prefix[2] = {std::uint8_t(tcp_answer.size() >> 8), std::uint8_t(tcp_answer.size())};
        // The length prefix and the message in separate segments.
        send_all(c, prefix, 2);
        // The cut falls inside a record: 700 less the 30 bytes of header and question is 670,
        // which is 41 whole records and 14 bytes of the next. The reader therefore has to join
        // segments before it can parse.
        send_all(c, tcp_answer.data(), 700);
        send_all(c, tcp_answer.data() + 700, tcp_answer.size() - 700);
        recv_bytes(c, SIZE_MAX);
    });
    ASSERT_TRUE(dns.ready);

    const int u = connect_to("10.200.0.2", 53, SOCK_DGRAM);
    const auto query = dns_query(0x1234);
    ASSERT_EQ(::send(u, query.data(), query.size(), 0), ssize_t(query.size()));
    std::vector<char> buf(4096);
    ASSERT_GT(::recv(u, buf.data(), buf.size(), 0), 0);  // the junk
    ASSERT_EQ(::recv(u, buf.data(), buf.size(), 0), ssize_t(udp_answer.size()));

    const int t = connect_to("10.200.0.2", 53);
    ASSERT_GE(t, 0);
    auto tq = dns_query(0x4321);
    // The query is 30 bytes, so the high byte of its length is zero.
    std::vector<std::uint8_t> framed = {0, std::uint8_t(tq.size())};
    framed.insert(framed.end(), tq.begin(), tq.end());
    ASSERT_TRUE(send_all(t, framed.data(), framed.size()));
    std::vector<std::uint8_t> got;
    ASSERT_EQ(recv_bytes(t, 2 + tcp_answer.size(), &got), 2 + tcp_answer.size());
    ::close(t);
    ::close(u);
    EXPECT_TRUE(dns.join());

    std::vector<std::vector<std::uint8_t>> msgs;
    // Up to 100 tries of 50 ms, five seconds in all. The two answers may become available at
    // different times, and result_not_delivered is accepted as an answer while waiting.
    for (int i = 0; i < 100 && msgs.size() < 2; ++i) {
        const std::uint8_t r = io::get_dns_packets(msgs);
        EXPECT_TRUE(r == io::result_ok || r == io::result_not_delivered);
        if (msgs.size() < 2)
            clk::sleep_for(50);
    }
    ASSERT_EQ(msgs.size(), 2u);
    // The junk left port 53 before this answer, so had it been queued it would stand here first.
    // The TCP answer is expected without its length prefix, exactly as the server built it.
    EXPECT_EQ(msgs[0], udp_answer);
    EXPECT_EQ(msgs[1], tcp_answer);
}

// A reply to one question: `answers` as (owner, last address byte) A records, and
// CNAME records as (owner, target) before them.
std::vector<std::uint8_t> dns_answer(std::uint16_t id, const std::string& question,
                                     const std::vector<std::pair<std::string, std::string>>& cnames,
                                     const std::vector<std::pair<std::string, int>>& answers)
{
    auto name = [](const std::string& dotted) {
        std::vector<std::uint8_t> out;
        std::size_t start = 0;
        // Runs one step past the last character so that the final label is closed too:
        // "example.test" becomes 7, "example", 4, "test", 0. Names must be non-empty and have no
        // trailing dot, or an extra empty label is written. No compression is used.
        for (std::size_t i = 0; i <= dotted.size(); ++i)
            if (i == dotted.size() || dotted[i] == '.') {
                out.push_back(std::uint8_t(i - start));
                out.insert(out.end(), dotted.begin() + long(start), dotted.begin() + long(i));
                start = i + 1;
            }
        out.push_back(0);
        return out;
    };
    const std::size_t count = cnames.size() + answers.size();
    // The record count goes into one byte with a zero above it, so at most 255 records fit.
    std::vector<std::uint8_t> m = {
        std::uint8_t(id >> 8), std::uint8_t(id), 0x81, 0x80, 0, 1, 0, std::uint8_t(count), 0, 0, 0, 0};
    auto q = name(question);
    m.insert(m.end(), q.begin(), q.end());
    m.insert(m.end(), {0, 1, 0, 1});
    for (const auto& [owner, target] : cnames) {
        auto o = name(owner), d = name(target);
        m.insert(m.end(), o.begin(), o.end());
        // Type 5 is CNAME, class 1, TTL 60. The data is the encoded target name, whose length has
        // to fit the single low byte.
        m.insert(m.end(), {0, 5, 0, 1, 0, 0, 0, 60, 0, std::uint8_t(d.size())});
        m.insert(m.end(), d.begin(), d.end());
    }
    for (const auto& [owner, last] : answers) {
        auto o = name(owner);
        m.insert(m.end(), o.begin(), o.end());
        // An A record for 10.200.7.x. Only the last byte varies, and it is what the test uses to
        // tell addresses apart.
        m.insert(m.end(), {0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 10, 200, 7, std::uint8_t(last)});
    }
    return m;
}

std::vector<std::uint8_t> dns_query_for(std::uint16_t id, const std::string& question)
{
    // A reply without records has the same layout as a query, so only the flags need changing,
    // from 0x8180 to 0x0100, which also clears the response bit.
    auto m = dns_answer(id, question, {}, {});
    m[2] = 0x01;
    m[3] = 0x00;
    return m;
}

// The peer answers one query with a mix of replies, and only names and addresses that belong to
// the query may come out. Last byte 66 marks each address that must not appear; 1 and 2 mark the
// two that must.
TEST_F(linux_backend_t, only_replies_to_this_hosts_queries_name_hosts)
{
    peer_t dns(dev_.ns->b, [&](const std::function<void()>& ready) {
        const int u = listen_on(SOCK_DGRAM, "10.200.0.2", 53);
        ready();
        std::vector<char> q(512);
        sockaddr_in from{};
        socklen_t len = sizeof from;
        if (::recvfrom(u, q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&from), &len) <= 0)
            ::_exit(3);
        auto send = [&](const std::vector<std::uint8_t>& m, const sockaddr_in& to) {
            ::sendto(u, m.data(), m.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        };
        // A reply to a port that asked nothing, one with a wrong id, the real reply with
        // records outside its chain, then a second "reply" to the answered query.
        sockaddr_in elsewhere = from;
        // The next port up, where this client has no socket. The datagram still crosses the link
        // and can be captured, but the client never receives it.
        elsewhere.sin_port = htons(std::uint16_t(ntohs(from.sin_port) + 1));
        send(dns_answer(0x1111, "example.test", {}, {{"example.test", 66}}), elsewhere);
        send(dns_answer(0x1112, "example.test", {}, {{"example.test", 66}}), from);
        // The question is example.test, and neither the CNAME from evil.test nor the records of
        // bank.test and other.test are linked to it. Of the three addresses only the first may be
        // used.
        send(dns_answer(0x1111, "example.test", {{"evil.test", "bank.test"}},
                        {{"example.test", 1}, {"bank.test", 66}, {"other.test", 66}}),
             from);
        send(dns_answer(0x1111, "example.test", {}, {{"example.test", 66}}), from);
        // The second query's reply tells the test that all of the above went by.
        if (::recvfrom(u, q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&from), &len) <= 0)
            ::_exit(4);
        // Here the CNAME does start at the question, so the address of its target counts. It is
        // reported under edge.marker.test, the owner of the A record.
        send(dns_answer(0x2222, "marker.test", {{"marker.test", "edge.marker.test"}}, {{"edge.marker.test", 2}}), from);
    });
    ASSERT_TRUE(dns.ready);

    const int u = connect_to("10.200.0.2", 53, SOCK_DGRAM);
    // A missing reply fails the recv() after five seconds; without the timeout the test would
    // hang.
    timeval tv{5, 0};
    ::setsockopt(u, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const auto q1 = dns_query_for(0x1111, "example.test");
    ASSERT_EQ(::send(u, q1.data(), q1.size(), 0), ssize_t(q1.size()));
    std::vector<char> buf(4096);
    // Four replies were sent but one went to the other port, so three arrive here. The socket
    // knows nothing of DNS ids, so it also receives the wrong one and the repeated one.
    for (int i = 0; i < 3; ++i)
        ASSERT_GT(::recv(u, buf.data(), buf.size(), 0), 0);
    const auto q2 = dns_query_for(0x2222, "marker.test");
    ASSERT_EQ(::send(u, q2.data(), q2.size(), 0), ssize_t(q2.size()));
    ASSERT_GT(::recv(u, buf.data(), buf.size(), 0), 0);
    ::close(u);
    EXPECT_TRUE(dns.join());

    std::vector<std::vector<std::uint8_t>> msgs;
    for (int i = 0; i < 100 && msgs.size() < 2; ++i) {
        io::get_dns_packets(msgs);
        if (msgs.size() < 2)
            clk::sleep_for(50);
    }
    // The names the service takes from what the device delivered.
    std::vector<std::string> names;
    for (const auto& m : msgs) {
        zorvane::libproto::dns::message_view_t reply;
        ASSERT_TRUE(zorvane::libproto::dns::parser_t().parse(m.data(), std::uint32_t(m.size()), reply));
        ASSERT_TRUE(reply.is_response());
        for (const auto& a : zorvane::libproto::dns::chain_addresses(reply))
            names.push_back(a.name + "=" + std::to_string(a.address & 0xFF));
    }
    // The whole list is compared, so one address too many fails just as a missing one does.
    EXPECT_EQ(names, (std::vector<std::string>{"example.test=1", "edge.marker.test=2"}));
}

TEST_F(linux_backend_t, a_second_service_cannot_open_the_device)
{
    dev::linux_options_t opt;
    // The same runtime directory as the fixture's open device, so the two compete for it.
    opt.runtime_dir = dev_.runtime;
    auto second = dev::make_linux_device(opt);
    libplatform::error_t error;
    EXPECT_FALSE(second->open(error));
    EXPECT_EQ(error.code, EBUSY);
    // Once the first is closed, the same object that was refused must be able to open, so the
    // failed attempt may not leave it unusable.
    io::close_driver();
    EXPECT_TRUE(second->open(error));
    second->close();
}

TEST_F(linux_backend_t, without_privileges_open_fails_cleanly)
{
    // A child without capabilities stands for a service not run as root.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Version 3 describes capabilities as two 32-bit halves, hence the array of two; all zeros
        // drop every one of them. A pid of 0 means the calling process. The user id stays root, so
        // this tests the capabilities and not the id.
        __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (::syscall(SYS_capset, &hdr, data) != 0)
            ::_exit(10);
        // The child uses a directory of its own. In the fixture's, the parent's open device would
        // get in the way and the error could be EBUSY in place of EPERM.
        char tmpl[] = "/tmp/zv-libio-nocap-XXXXXX";
        if (!::mkdtemp(tmpl))
            ::_exit(11);
        dev::linux_options_t opt;
        opt.runtime_dir = tmpl;
        auto d = dev::make_linux_device(opt);
        libplatform::error_t error;
        const bool opened = d->open(error);
        auto reg = dev::make_linux_registration(opt);
        libplatform::error_t reg_error;
        // The lock file is removed next, as rmdir() works only on an empty directory. This happens
        // before the results are judged, because the exits below would skip it. They use _exit()
        // so that the child does not go on into GoogleTest's code or the parent's TearDown().
        const bool started = reg->start(reg_error);
        ::unlink((std::string(tmpl) + "/zvcallout.lock").c_str());
        ::rmdir(tmpl);
        if (opened || error.code != EPERM)
            ::_exit(12);
        if (started || reg_error.code != EPERM)
            ::_exit(13);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal has no exit code, so this is checked before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10/11: test set-up, 12: device open, 13: set-up start";
}

TEST_F(linux_backend_t, setup_survives_a_crashed_run)
{
    // A run that died left its table and saved value behind; a new start cleans up
    // and stop restores the value from before the crashed run.
    dev_.reg->stop();
    // The fixture's own set-up was stopped first, or its stop would later remove what is planted
    // here. Accounting is on, as a running set-up leaves it, and the saved file says it was off
    // before.
    ASSERT_TRUE(write_sysctl("/proc/sys/net/netfilter/nf_conntrack_acct", "1"));
    ASSERT_TRUE(write_sysctl(dev_.runtime + "/conntrack_acct.saved", "0"));
    ASSERT_TRUE(run({"nft", "add", "table", "inet", "zorvane_ct"}));
    // The new start makes a table of the same name, so the table alone would not show whether it
    // was replaced. This extra chain does.
    ASSERT_TRUE(run({"nft", "add", "chain", "inet", "zorvane_ct", "stale"}));
    dev::linux_options_t opt;
    opt.runtime_dir = dev_.runtime;
    auto next = dev::make_linux_registration(opt);
    libplatform::error_t error;
    ASSERT_TRUE(next->start(error));
    EXPECT_FALSE(run({"nft", "list", "chain", "inet", "zorvane_ct", "stale"})) << "the old table was kept";
    std::ifstream acct("/proc/sys/net/netfilter/nf_conntrack_acct");
    std::string v;
    acct >> v;
    EXPECT_EQ(v, "1");
    next->stop();
    // A fresh stream reads the file again. The expected 0 comes from the saved file; had start()
    // saved the 1 it found, stop() would put back 1.
    std::ifstream after("/proc/sys/net/netfilter/nf_conntrack_acct");
    after >> v;
    EXPECT_EQ(v, "0");
    // nft fails when asked to list a table that does not exist, so false means it is gone.
    EXPECT_FALSE(run({"nft", "list", "table", "inet", "zorvane_ct"})) << "the table is still there";
    EXPECT_FALSE(run({"nft", "list", "chain", "inet", "zorvane_ct", "stale"}));
    EXPECT_NE(::access((dev_.runtime + "/conntrack_acct.saved").c_str(), F_OK), 0);
}

}  // namespace
