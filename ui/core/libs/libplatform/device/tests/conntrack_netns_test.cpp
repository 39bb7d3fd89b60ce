// The conntrack table read over netlink in a namespace of the test's own (loopback
// only, so no packet moves unless the test sends it): a pull over links that moved no
// packet leaves the dump out; traffic, an entry's time-out or the dump's age brings it
// back, and an entry removed meanwhile still ends its flow.
#include <libplatform/device/linux/conntrack.h>
#include <libplatform/device/linux/conntrack_setup.h>

#include <libcore/time/clock.h>
#include <libplatform/testing/netns.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace clk = zorvane::libcore::clock;
namespace dev = zorvane::libplatform::device;
using namespace zorvane::libplatform::device::lnx;
using zorvane::libplatform::testing::in_netns_t;
using zorvane::libplatform::testing::ip_tool;
using zorvane::libplatform::testing::run;
using zorvane::libplatform::testing::write_sysctl;

const flow_table_t::is_local_fn loopback = [](int l3, const dev::address_t& a) { return l3 == AF_INET && a[0] == 127; };

// Makes the namespace `ns`, enters it on this thread with loopback up and conntrack's
// accounting set to `acct`; `made` says there is a namespace to remove.
void enter_new_netns(const std::string& ns, bool& made, std::unique_ptr<in_netns_t>& in, const char* acct)
{
    ASSERT_TRUE(run({ip_tool(), "netns", "add", ns}));
    made = true;
    in = std::make_unique<in_netns_t>(ns);
    ASSERT_TRUE(in->ok);
    ASSERT_TRUE(run({ip_tool(), "link", "set", "lo", "up"}));
    ASSERT_TRUE(write_sysctl("/proc/sys/net/netfilter/nf_conntrack_acct", acct));
}

class conntrack_netns_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: a network namespace and conntrack";
        if (!conntrack_available())
            GTEST_SKIP() << "no conntrack in this kernel";
        enter_new_netns(ns, made, in, "1");
        if (HasFatalFailure())
            return;
        // A ct rule makes the kernel track this namespace.
        std::string message;
        ASSERT_TRUE(conntrack_setup_t::run_nft(
            R"({"nftables":[{"add":{"table":{"family":"inet","name":"t"}}},)"
            R"({"add":{"chain":{"family":"inet","table":"t","name":"out","type":"filter","hook":"output",)"
            R"("prio":0,"policy":"accept"}}},)"
            R"({"add":{"rule":{"family":"inet","table":"t","chain":"out","expr":[{"match":{"op":"in",)"
            R"("left":{"ct":{"key":"state"}},"right":["established","new"]}},{"accept":null}]}}}]})",
            message))
            << message;
        zorvane::libplatform::error_t error;
        ASSERT_TRUE(ct.open(error)) << error.text();
    }

    void TearDown() override
    {
        for (int fd : {client, server, listener})
            if (fd >= 0)
                ::close(fd);
        ct.close();
        in.reset();
        if (made)
            run({ip_tool(), "netns", "del", ns});
    }

    // One TCP connection over loopback, accepted; from `client_port` when given.
    void connect_pair(std::uint16_t client_port = 0)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(7411);
        if (listener < 0) {
            listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            ASSERT_EQ(::listen(listener, 4), 0);
        }
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client_port) {
            const int one = 1;
            ::setsockopt(client, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in c = a;
            c.sin_port = htons(client_port);
            ASSERT_EQ(::bind(client, reinterpret_cast<sockaddr*>(&c), sizeof c), 0);
        }
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(server, 0);
    }

    std::uint16_t client_port() const
    {
        sockaddr_in c{};
        socklen_t len = sizeof c;
        ::getsockname(client, reinterpret_cast<sockaddr*>(&c), &len);
        return ntohs(c.sin_port);
    }

    // Both ends closed, the server first (as a web server does): its side waits in
    // TIME_WAIT, the client's port is free again.
    void close_pair()
    {
        ::close(server);
        server = -1;
        char byte;
        ASSERT_EQ(::recv(client, &byte, 1, 0), 0) << "the server's FIN";
        ::close(client);
        client = -1;
    }

    static dev::address_t lo()
    {
        dev::address_t a{};
        a[0] = 127;
        a[3] = 1;
        return a;
    }

    // Pulls once; the reads of the table it made (whole dumps or look-ups).
    std::uint64_t pull()
    {
        const std::uint64_t before = ct.reads();
        zorvane::libplatform::error_t error;
        EXPECT_TRUE(ct.pull(table, loopback, error)) << error.text();
        return ct.reads() - before;
    }

    // Pulls until one leaves the dump out (a late ACK may still be on its way); false
    // when none does.
    bool settle()
    {
        for (int i = 0; i < 10; ++i)
            if (pull() == 0)
                return true;
        return false;
    }

    // Sends `n` bytes and reads them on the other end, so they are on the wire.
    void send_bytes(std::size_t n)
    {
        std::string data(n, 'x');
        ASSERT_EQ(::send(client, data.data(), n, 0), static_cast<ssize_t>(n));
        std::string got(n, '\0');
        ASSERT_EQ(::recv(server, got.data(), n, MSG_WAITALL), static_cast<ssize_t>(n));
    }

    // The written records; flows that ended are gone from the table afterwards.
    std::uint32_t take_records()
    {
        std::vector<std::uint8_t> buf(1 << 16);
        return table.write(buf.data(), static_cast<std::uint32_t>(buf.size()));
    }

    struct rec_t {
        std::uint64_t flow_id = 0;
        std::uint32_t state = 0;
        std::uint64_t received = 0, sent = 0;
    };
    // The written records' ids, states and counters.
    std::vector<rec_t> take_parsed()
    {
        std::vector<std::uint8_t> buf(1 << 16);
        const std::uint32_t n = table.write(buf.data(), static_cast<std::uint32_t>(buf.size()));
        std::vector<rec_t> out;
        for (std::uint32_t off = 0; off < n;) {
            const std::uint8_t* r = buf.data() + off;
            std::uint32_t len = 0;
            std::memcpy(&len, r, 4);
            rec_t x;
            std::memcpy(&x.flow_id, r + 4, 8);
            std::memcpy(&x.state, r + 27, 4);
            std::memcpy(&x.received, r + 67, 8);
            std::memcpy(&x.sent, r + 75, 8);
            out.push_back(x);
            off += len;
        }
        return out;
    }

    const std::string ns = "zvct" + std::to_string(::getpid());
    bool made = false;
    std::unique_ptr<in_netns_t> in;
    clk::manual_clock_t clock;
    conntrack_t ct;
    flow_table_t table;
    int listener = -1, client = -1, server = -1;
};

TEST_F(conntrack_netns_test, quiet_links_leave_the_dump_out_until_something_moves)
{
    connect_pair();
    EXPECT_EQ(pull(), 1u) << "the first pull dumps";
    EXPECT_EQ(table.live_count(), 1u);
    EXPECT_GT(take_records(), 0u);

    ASSERT_TRUE(settle()) << "nothing moved: the table is as the last dump left it";
    take_records();
    EXPECT_EQ(table.live_count(), 1u);

    send_bytes(1000);
    EXPECT_EQ(pull(), 1u) << "traffic: the counters moved";
    EXPECT_EQ(table.pending_count(), 1u) << "the flow's new counters are queued";
    ASSERT_TRUE(settle());
    take_records();
    EXPECT_EQ(pull(), 0u);

    // The established entry's time-out is days away: only the dump's age brings it back.
    clock.step(conntrack_t::quiet_dump_ms - 1);
    EXPECT_EQ(pull(), 0u);
    clock.step(1);
    EXPECT_EQ(pull(), 1u) << "a quiet table is still dumped now and then";
    EXPECT_EQ(table.live_count(), 1u);
}

// A TCP entry is asked for by the tuple its key makes; an entry the key cannot name
// (ICMP's id, type and code) by the tuple the kernel sent.
TEST_F(conntrack_netns_test, entries_are_looked_up_by_their_tuple_made_or_kept)
{
    connect_pair();
    const int icmp = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    ASSERT_GE(icmp, 0);
    auto ping = [&](std::uint16_t seq) {
        std::array<std::uint8_t, 40> m{
            8, 0, 0, 0, 0x12, 0x34, static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq)};
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < m.size(); i += 2)
            sum += static_cast<std::uint32_t>(m[i] << 8 | m[i + 1]);
        while (sum >> 16)
            sum = (sum & 0xffff) + (sum >> 16);
        m[2] = static_cast<std::uint8_t>(~sum >> 8);
        m[3] = static_cast<std::uint8_t>(~sum);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::sendto(icmp, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
                  static_cast<ssize_t>(m.size()));
    };
    ping(1);
    EXPECT_EQ(pull(), 1u);
    EXPECT_EQ(table.live_count(), 2u);
    EXPECT_EQ(ct.watched(), 2u);
    EXPECT_EQ(ct.watched_odd(), 1u) << "only the ICMP entry keeps the kernel's bytes";
    take_records();
    ASSERT_TRUE(settle());
    take_records();

    const std::uint64_t dumps = ct.dumps(), lookups = ct.lookups();
    ping(2);
    send_bytes(1000);
    EXPECT_EQ(pull(), 1u);
    EXPECT_EQ(ct.dumps(), dumps) << "looked up, not dumped";
    EXPECT_EQ(ct.lookups(), lookups + 2);
    EXPECT_EQ(take_parsed().size(), 2u) << "both entries were found, their counters moved";
    EXPECT_EQ(ct.watched(), 2u);
    ::close(icmp);
}

TEST_F(conntrack_netns_test, an_entry_near_its_time_out_is_dumped_again)
{
    // An unanswered UDP datagram's entry lives this long, in whole seconds.
    ASSERT_TRUE(write_sysctl("/proc/sys/net/netfilter/nf_conntrack_udp_timeout", "3"));
    const int u = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(7412);
    ASSERT_EQ(::sendto(u, "q", 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 1);
    ::close(u);
    EXPECT_EQ(pull(), 1u);
    ASSERT_TRUE(settle());
    // Its time-out is under the dump's age limit: the pull past it dumps.
    clock.step(3000);
    EXPECT_EQ(pull(), 1u);
}

TEST_F(conntrack_netns_test, a_closed_connection_ends_with_its_bytes_and_stays_ended)
{
    connect_pair();
    const std::uint16_t port = client_port();
    pull();
    auto recs = take_parsed();
    ASSERT_EQ(recs.size(), 1u);
    const std::uint64_t first = recs[0].flow_id;
    EXPECT_NE(recs[0].state, dev::flow_state_ended);

    send_bytes(5000);
    close_pair();
    // Within a pull or two the flow ends with everything sent, while conntrack still
    // keeps the entry for its time-out.
    std::vector<rec_t> got;
    for (int i = 0; i < 2 && (got.empty() || got.back().state != dev::flow_state_ended); ++i) {
        pull();
        for (const auto& r : take_parsed())
            got.push_back(r);
    }
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().flow_id, first);
    EXPECT_EQ(got.back().state, dev::flow_state_ended);
    EXPECT_GE(got.back().sent, 5000u);
    EXPECT_LT(got.back().sent, 5000u * 103 / 100);
    EXPECT_EQ(table.live_count(), 0u);

    // Later dumps still show the entry; its flow does not come back.
    for (int i = 0; i < 6; ++i) {
        clock.step(conntrack_t::quiet_dump_ms);
        EXPECT_EQ(pull(), 1u);
        EXPECT_TRUE(take_parsed().empty()) << "dump " << i;
        EXPECT_EQ(table.live_count(), 0u);
    }

    // A new connection on the same ends is a new flow.
    connect_pair(port);
    ASSERT_EQ(client_port(), port);
    pull();
    recs = take_parsed();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_NE(recs[0].flow_id, first);
    EXPECT_NE(recs[0].state, dev::flow_state_ended);
    EXPECT_EQ(table.live_count(), 1u);
}

TEST_F(conntrack_netns_test, closed_connections_are_read_once_and_stay_ended_with_their_bytes)
{
    EXPECT_EQ(pull(), 1u) << "the first read is a whole dump";
    const std::uint64_t dumps = ct.dumps();
    take_records();

    // Closed connections wait out their time-out in conntrack; each is read once, as
    // it ended, with everything it sent.
    constexpr int closed = 40;
    std::uint16_t first_port = 0;
    for (int i = 0; i < closed; ++i) {
        connect_pair();
        if (i == 0)
            first_port = client_port();
        send_bytes(1000 + static_cast<std::size_t>(i));
        close_pair();
    }
    std::uint64_t looked_up = ct.lookups();
    EXPECT_EQ(pull(), 1u);
    EXPECT_GE(ct.lookups() - looked_up, std::uint64_t{closed}) << "the new entries were looked up";
    auto recs = take_parsed();
    ASSERT_EQ(recs.size(), std::size_t{closed});
    std::sort(recs.begin(), recs.end(), [](const rec_t& a, const rec_t& b) { return a.sent < b.sent; });
    for (int i = 0; i < closed; ++i) {
        EXPECT_EQ(recs[i].state, dev::flow_state_ended) << i;
        EXPECT_GE(recs[i].sent, 1000u + i) << i;
        EXPECT_LT(recs[i].sent, 1000u + i + 200) << i;
    }
    EXPECT_EQ(ct.watched(), 0u) << "ended flows are not read again";

    // Traffic on an open connection: only its entry is looked up.
    connect_pair();
    pull();
    take_records();
    send_bytes(500);
    looked_up = ct.lookups();
    EXPECT_EQ(pull(), 1u);
    EXPECT_EQ(ct.lookups() - looked_up, 1u);
    recs = take_parsed();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_GE(recs[0].sent, 500u);
    EXPECT_EQ(ct.dumps(), dumps) << "no whole dump while the events are whole";

    // The events told of every entry: no whole dump comes, also long after, and the
    // closed ones stay ended.
    clock.step(conntrack_t::whole_dump_ms);
    send_bytes(10);
    EXPECT_EQ(pull(), 1u);
    EXPECT_EQ(ct.dumps(), dumps);
    recs = take_parsed();
    ASSERT_EQ(recs.size(), 1u) << "only the open flow moved";
    EXPECT_NE(recs[0].state, dev::flow_state_ended);
    close_pair();
    pull();
    take_records();

    // A new connection on the ends of a closed one is a new flow and counts.
    connect_pair(first_port);
    ASSERT_EQ(client_port(), first_port);
    send_bytes(300);
    pull();
    recs = take_parsed();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_NE(recs[0].state, dev::flow_state_ended);
    EXPECT_GE(recs[0].sent, 300u);
    EXPECT_EQ(table.live_count(), 1u);
}

// Following reports: a connection a report names is looked up at the next read (by
// either direction's tuple, one flow), ends with its bytes when it closes, and an entry
// no report named is found by the whole dump that comes while traffic moves.
TEST_F(conntrack_netns_test, flows_start_from_reports_and_end_with_their_bytes)
{
    ct.follow_reports();
    EXPECT_EQ(pull(), 1u) << "the first read is a whole dump";
    const std::uint64_t dumps = ct.dumps();
    connect_pair();
    send_bytes(100);
    const std::uint16_t port = client_port();
    dev::address_t lo{};
    lo[0] = 127;
    lo[3] = 1;
    ct.expect(AF_INET, IPPROTO_TCP, lo, lo, port, 7411);
    // The accepted end's report names the same entry from the other side.
    ct.expect(AF_INET, IPPROTO_TCP, lo, lo, 7411, port);
    EXPECT_EQ(pull(), 1u);
    EXPECT_EQ(ct.dumps(), dumps) << "looked up, not dumped";
    EXPECT_EQ(ct.lookups(), 2u);
    auto recs = take_parsed();
    ASSERT_EQ(recs.size(), 1u) << "one flow for both reports";
    const std::uint64_t flow = recs[0].flow_id;
    EXPECT_EQ(table.live_count(), 1u);
    EXPECT_EQ(ct.watched(), 1u) << "watched under the entry's own key";

    // An entry no report named.
    const int first_client = client, first_server = server;
    client = server = -1;
    connect_pair();
    send_bytes(100);
    pull();
    EXPECT_EQ(table.live_count(), 1u);
    clock.step(conntrack_t::whole_dump_ms);
    send_bytes(100);
    EXPECT_EQ(pull(), 1u);
    EXPECT_EQ(ct.dumps(), dumps + 1);
    EXPECT_EQ(table.live_count(), 2u) << "the whole dump found it";
    take_records();
    ::close(client);
    ::close(server);
    client = first_client;
    server = first_server;

    send_bytes(5000);
    close_pair();
    std::vector<rec_t> got;
    for (int i = 0; i < 3 && (got.empty() || got.back().state != dev::flow_state_ended); ++i) {
        pull();
        for (const auto& r : take_parsed())
            if (r.flow_id == flow)
                got.push_back(r);
    }
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().state, dev::flow_state_ended);
    EXPECT_GE(got.back().sent, 5100u);
    EXPECT_LT(got.back().sent, 5100u * 103 / 100);
}

// A report may come before its entry (a connection reports itself before its SYN leaves)
// and a whole dump may pass before the entry is made: the next read still finds it.
TEST_F(conntrack_netns_test, a_report_before_its_entry_is_found_at_the_next_read)
{
    struct case_t {
        const char* name;
        bool dump_between;
    } cases[] = {{"looked up before the entry", false}, {"a whole dump before the entry", true}};
    std::uint16_t port = 7520;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ct.close();
        table = flow_table_t();
        zorvane::libplatform::error_t error;
        ASSERT_TRUE(ct.open(error)) << error.text();
        ct.follow_reports();
        EXPECT_EQ(pull(), 1u);
        take_records();  // the last case's connection
        ++port;
        ct.expect(AF_INET, IPPROTO_TCP, lo(), lo(), port, 7411);
        if (c.dump_between)
            ct.resync();
        const std::uint64_t dumps = ct.dumps();
        EXPECT_EQ(pull(), 1u);
        EXPECT_EQ(ct.dumps(), dumps + (c.dump_between ? 1 : 0));
        EXPECT_EQ(ct.expecting(), 1u) << "asked for again";
        connect_pair(port);
        send_bytes(100);
        EXPECT_EQ(pull(), 1u);
        EXPECT_EQ(ct.dumps(), dumps + (c.dump_between ? 1 : 0)) << "looked up, not dumped";
        EXPECT_EQ(ct.expecting(), 0u);
        EXPECT_EQ(table.live_count(), 1u);
        auto recs = take_parsed();
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_GE(recs[0].sent, 100u);
        ::close(client);
        ::close(server);
        client = server = -1;
    }
}

// A report whose entry a read found or cannot find is not asked for again: one flow for a
// connection dumped before its report and for one reported after it closed, none for a
// report conntrack never shows.
TEST_F(conntrack_netns_test, reports_are_asked_for_until_found_or_given_up)
{
    ct.follow_reports();
    EXPECT_EQ(pull(), 1u);
    ct.expect(AF_INET, IPPROTO_UDP, lo(), lo(), 7530, 7531);
    std::uint64_t looked_up = ct.lookups();
    pull();
    pull();
    EXPECT_EQ(ct.lookups() - looked_up, 2u) << "asked for twice";
    EXPECT_EQ(ct.expecting(), 0u) << "then given up";
    EXPECT_EQ(table.live_count(), 0u);

    // Dumped before its report: the dump read it, the report names it again.
    connect_pair();
    send_bytes(100);
    ct.resync();
    ct.expect(AF_INET, IPPROTO_TCP, lo(), lo(), client_port(), 7411);
    ct.expect(AF_INET, IPPROTO_TCP, lo(), lo(), 7411, client_port());
    const std::uint64_t dumps = ct.dumps();
    EXPECT_EQ(pull(), 1u);
    EXPECT_EQ(ct.dumps(), dumps + 1);
    EXPECT_EQ(ct.expecting(), 0u) << "found by the dump";
    send_bytes(100);
    pull();
    EXPECT_EQ(table.live_count(), 1u);
    auto recs = take_parsed();
    ASSERT_GE(recs.size(), 1u);
    for (const auto& r : recs)
        EXPECT_EQ(r.flow_id, recs[0].flow_id) << "one flow";
    const std::uint64_t first = recs[0].flow_id;

    // Reported after it closed: one ended flow with its bytes.
    ::close(client);
    ::close(server);
    client = server = -1;
    connect_pair();
    const std::uint16_t port = client_port();
    send_bytes(3000);
    close_pair();
    ct.expect(AF_INET, IPPROTO_TCP, lo(), lo(), port, 7411);
    pull();
    std::vector<rec_t> late;
    for (const auto& r : take_parsed())
        if (r.flow_id != first)
            late.push_back(r);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].state, dev::flow_state_ended);
    EXPECT_GE(late[0].sent, 3000u);
    EXPECT_EQ(ct.expecting(), 0u);
}

// A burst of reports whose entries never came: given up, they leave no buckets behind.
TEST_F(conntrack_netns_test, a_burst_of_watched_entries_leaves_no_buckets_behind)
{
    ct.follow_reports();
    pull();
    const std::size_t quiet = ct.watched_buckets();
    for (std::uint16_t port = 20000; port < 21000; ++port)
        ct.expect(AF_INET, IPPROTO_UDP, lo(), lo(), port, 7531);
    EXPECT_EQ(ct.watched(), 1000u);
    EXPECT_GE(ct.watched_buckets(), 1000u);
    pull();
    pull();
    EXPECT_EQ(ct.expecting(), 0u) << "given up";
    EXPECT_EQ(ct.watched(), 0u);
    pull();
    EXPECT_LE(ct.watched_buckets(), std::max<std::size_t>(quiet, 64));
    // Watched again as before.
    ct.expect(AF_INET, IPPROTO_UDP, lo(), lo(), 7530, 7531);
    EXPECT_EQ(ct.watched(), 1u);
}

// A UDP socket that speaks on after its entry went reports no second start: the look-up
// of the old entry's tuple finds the new one (under a new id, or under the old one when
// the kernel made it in the old one's memory), which is a new flow at once.
TEST_F(conntrack_netns_test, a_new_entry_on_a_watched_tuple_is_a_new_flow)
{
    if (!zorvane::libplatform::testing::have_program("conntrack"))
        GTEST_SKIP() << "no conntrack program to remove the entry";
    ct.follow_reports();
    EXPECT_EQ(pull(), 1u);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(7540);
    server = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    client = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string data(200, 'u');
    // Two datagrams in the old entry, one in the new: counters that go back tell an entry
    // made again under the old id.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(::send(client, data.data(), data.size(), 0), ssize_t(data.size()));
    ct.expect(AF_INET, IPPROTO_UDP, lo(), lo(), client_port(), 7540);
    pull();
    auto recs = take_parsed();
    ASSERT_EQ(recs.size(), 1u);
    const std::uint64_t first = recs[0].flow_id;

    ASSERT_TRUE(run({"conntrack", "-D", "-p", "udp", "--dport", "7540"}));
    ASSERT_EQ(::send(client, data.data(), data.size(), 0), ssize_t(data.size()));
    pull();
    recs = take_parsed();
    ASSERT_EQ(recs.size(), 2u);
    const auto old = std::find_if(recs.begin(), recs.end(), [&](const rec_t& r) { return r.flow_id == first; });
    const auto fresh = std::find_if(recs.begin(), recs.end(), [&](const rec_t& r) { return r.flow_id != first; });
    ASSERT_NE(old, recs.end());
    ASSERT_NE(fresh, recs.end());
    EXPECT_EQ(old->state, dev::flow_state_ended);
    EXPECT_GE(old->sent, 400u);
    EXPECT_NE(fresh->state, dev::flow_state_ended);
    EXPECT_EQ(fresh->sent, 200u);
    EXPECT_EQ(table.live_count(), 1u);
}

TEST_F(conntrack_netns_test, entries_without_events_are_read_by_whole_dumps_and_end_when_gone)
{
    const std::string events = "/proc/sys/net/netfilter/nf_conntrack_events";
    if (!write_sysctl(events, "0"))
        GTEST_SKIP() << "conntrack events cannot be switched in this namespace";
    EXPECT_EQ(pull(), 1u);
    const std::uint64_t dumps = ct.dumps();
    // Made while events are off: no event will ever tell of this entry.
    connect_pair();
    send_bytes(100);
    EXPECT_EQ(pull(), 1u);
    EXPECT_EQ(ct.dumps(), dumps + 1) << "without events every read is a whole dump";
    EXPECT_EQ(table.live_count(), 1u);
    take_records();

    ASSERT_TRUE(write_sysctl(events, "1"));
    send_bytes(100);
    std::uint64_t looked_up = ct.lookups();
    EXPECT_EQ(pull(), 1u);
    EXPECT_EQ(ct.dumps(), dumps + 1);
    EXPECT_EQ(ct.lookups() - looked_up, 1u) << "the entry the dump showed is looked up";
    auto recs = take_parsed();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_GE(recs[0].sent, 200u);

    // Another one made without events, beside the first: the reads look up what they
    // know, and the namespace's count tells the next whole dump to find it.
    ASSERT_TRUE(write_sysctl(events, "0"));
    const int first_client = client, first_server = server;
    client = server = -1;
    connect_pair();
    ASSERT_TRUE(write_sysctl(events, "1"));
    send_bytes(100);
    looked_up = ct.lookups();
    pull();
    EXPECT_EQ(ct.lookups() - looked_up, 1u) << "only the known entry";
    EXPECT_EQ(table.live_count(), 1u);
    clock.step(conntrack_t::whole_dump_ms);
    send_bytes(100);
    EXPECT_EQ(pull(), 1u);
    EXPECT_EQ(ct.dumps(), dumps + 2);
    EXPECT_EQ(table.live_count(), 2u) << "the whole dump found it";
    take_records();
    ::close(client);
    ::close(server);
    client = first_client;
    server = first_server;

    if (!zorvane::libplatform::testing::have_program("conntrack"))
        GTEST_SKIP() << "no conntrack program to remove the entry";
    ASSERT_TRUE(settle());
    take_records();
    // Removed without a destroy event: the look-up at the read's age limit ends it.
    ASSERT_TRUE(run({"conntrack", "-D", "-p", "tcp", "--dport", "7411"}));
    clock.step(conntrack_t::quiet_dump_ms);
    EXPECT_EQ(pull(), 1u);
    recs = take_parsed();
    ASSERT_GE(recs.size(), 1u);
    for (const auto& r : recs)
        EXPECT_EQ(r.state, dev::flow_state_ended);
    EXPECT_EQ(table.live_count(), 0u);
}

TEST_F(conntrack_netns_test, an_ended_flows_key_goes_once_its_entry_is_gone_even_while_quiet)
{
    if (!zorvane::libplatform::testing::have_program("conntrack"))
        GTEST_SKIP() << "no conntrack program to remove the entry";
    // Reports followed: no destroy event comes, only whole dumps let the keys go.
    ct.follow_reports();
    EXPECT_EQ(pull(), 1u);
    connect_pair();
    const std::uint16_t port = client_port();
    ct.expect(AF_INET, IPPROTO_TCP, lo(), lo(), port, 7411);
    send_bytes(100);
    pull();
    take_records();
    close_pair();
    bool ended = false;
    for (int i = 0; i < 5 && !ended; ++i) {
        pull();
        for (const auto& r : take_parsed())
            ended = ended || r.state == dev::flow_state_ended;
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(table.ended_count(), 1u) << "kept while its closed entry waits in conntrack";

    ASSERT_TRUE(settle());
    ASSERT_TRUE(run({"conntrack", "-D", "-p", "tcp", "--dport", "7411"}));
    const std::uint64_t dumps = ct.dumps();
    for (int i = 0; i < 10 && table.ended_count() != 0; ++i) {
        clock.step(conntrack_t::whole_dump_ms);
        pull();
    }
    EXPECT_EQ(table.ended_count(), 0u) << "no packet moved, and the quiet reads still let the key go";
    EXPECT_GT(ct.dumps(), dumps);

    // None waiting: the quiet reads look up again.
    const std::uint64_t after = ct.dumps();
    clock.step(conntrack_t::whole_dump_ms);
    pull();
    EXPECT_EQ(ct.dumps(), after);
}

TEST_F(conntrack_netns_test, an_entry_removed_while_quiet_ends_its_flow)
{
    if (!zorvane::libplatform::testing::have_program("conntrack"))
        GTEST_SKIP() << "no conntrack program to remove the entry";
    connect_pair();
    EXPECT_EQ(pull(), 1u);
    ASSERT_TRUE(settle());
    take_records();
    // Removed by hand: no packet moves, only the destroy event tells.
    ASSERT_TRUE(run({"conntrack", "-D", "-p", "tcp", "--dport", "7411"}));
    EXPECT_EQ(pull(), 0u);
    EXPECT_EQ(table.live_count(), 0u) << "the destroy event ended the flow without a dump";
}

}  // namespace

namespace {

// Connections there when the device opens (a restart, or a start after a crash) count
// only what moves after the first read: an open one from its counters then, a closed
// one not at all, in the kernel's own table.
TEST_F(conntrack_netns_test, connections_there_at_open_count_from_the_first_read)
{
    connect_pair();
    send_bytes(300'000);
    const std::uint16_t open_port = client_port();
    const int old_client = client, old_server = server;
    connect_pair();
    send_bytes(50'000);
    close_pair();  // waits out TIME_WAIT in conntrack
    client = old_client;
    server = old_server;
    // The device opens again, as a new instance of the service would.
    ct.close();
    table = flow_table_t();
    table.take_baseline();
    zorvane::libplatform::error_t error;
    ASSERT_TRUE(ct.open(error)) << error.text();
    pull();
    EXPECT_FALSE(table.baselining());
    EXPECT_TRUE(take_parsed().empty()) << "nothing of their past";
    send_bytes(4000);
    pull();
    const auto r = take_parsed();
    ASSERT_EQ(r.size(), 1u) << "the open connection, once it moved";
    // Conntrack's counters keep the TCP options of each packet (time stamps).
    EXPECT_GE(r[0].sent, 4000u);
    EXPECT_LT(r[0].sent, 4000u + 200u);
    EXPECT_LT(r[0].received, 200u);
    EXPECT_EQ(r[0].state, dev::flow_state_open);
    EXPECT_NE(client_port(), 0);
    EXPECT_EQ(client_port(), open_port);
}

// The device's set-up in a namespace conntrack does not track yet, with a connection
// that already carries traffic: its entry is made at its first packet after the set-up,
// and counts from there.
class conntrack_setup_netns_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: a network namespace and conntrack";
        if (!conntrack_available())
            GTEST_SKIP() << "no conntrack in this kernel";
        enter_new_netns(ns, made, in, "0");
        if (HasFatalFailure())
            return;
        char dir[] = "/tmp/zvcsXXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        options.runtime_dir = dir;
    }
    void TearDown() override
    {
        in.reset();
        if (made)
            run({ip_tool(), "netns", "del", ns});
        if (!options.runtime_dir.empty())
            std::filesystem::remove_all(options.runtime_dir);
    }

    const std::string ns = "zvcs" + std::to_string(::getpid());
    bool made = false;
    std::unique_ptr<in_netns_t> in;
    dev::linux_options_t options;
};

TEST_F(conntrack_setup_netns_test, a_connection_open_before_the_set_up_is_counted_from_it)
{
    // UDP datagrams of 64 bytes from 127.0.0.1:7422 to :7421, back to back, so that one
    // follows the table's load at once.
    const int rx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int tx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{}, from{};
    to.sin_family = from.sin_family = AF_INET;
    to.sin_addr.s_addr = from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(7421);
    from.sin_port = htons(7422);
    ASSERT_EQ(::bind(rx, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ASSERT_EQ(::bind(tx, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    ASSERT_EQ(::connect(tx, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> sent{0};
    std::thread sender([&] {
        const char data[64] = {};
        while (!stop) {
            if (::send(tx, data, sizeof data, 0) == static_cast<ssize_t>(sizeof data))
                ++sent;
        }
    });
    auto sent_past = [&](std::uint64_t n) {
        for (int i = 0; i < 10'000 && sent < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return sent >= n;
    };
    EXPECT_TRUE(sent_past(1000));
    conntrack_setup_t setup(options);
    zorvane::libplatform::error_t error;
    const bool started = setup.start(error);
    const std::uint64_t at_start = sent;
    EXPECT_TRUE(sent_past(at_start + 1000));
    stop = true;
    sender.join();
    const std::uint64_t after = sent - at_start;
    ::close(tx);
    ::close(rx);
    ASSERT_TRUE(started) << error.text();

    conntrack_t ct;
    ASSERT_TRUE(ct.open(error)) << error.text();
    flow_table_t table;
    ASSERT_TRUE(ct.pull(table, loopback, error)) << error.text();
    std::vector<std::uint8_t> buf(1 << 16);
    const std::uint32_t n = table.write(buf.data(), static_cast<std::uint32_t>(buf.size()));
    std::uint64_t counted = 0;
    int flows = 0;
    for (std::uint32_t off = 0; off < n;) {
        std::uint32_t len = 0;
        std::uint16_t local_port = 0;
        std::uint64_t out = 0;
        std::memcpy(&len, buf.data() + off, 4);
        std::memcpy(&local_port, buf.data() + off + 47, 2);
        std::memcpy(&out, buf.data() + off + 75, 8);
        if (local_port == 7422) {
            ++flows;
            counted += out;
        }
        off += len;
    }
    EXPECT_EQ(flows, 1);
    // Every datagram sent since the set-up returned (one may have left before it and been
    // told of after), with those between the table's load and the return.
    EXPECT_GE(counted, 64 * (after - 1)) << "its entry carries counters";
    EXPECT_LE(counted, 64 * sent.load());
    ct.close();
    setup.stop();
    std::string acct;
    std::ifstream("/proc/sys/net/netfilter/nf_conntrack_acct") >> acct;
    EXPECT_EQ(acct, "0") << "the setting found is restored";
}

}  // namespace
