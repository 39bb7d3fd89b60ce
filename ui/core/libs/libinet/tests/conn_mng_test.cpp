// Plain TCP through the connection manager over loopback; time through the clock seam.
#include "support.h"

#include <libcore/time/clock.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <random>

namespace zorvane::libinet::test {
namespace {

using boost::asio::ip::tcp;
using ::testing::HasSubstr;
namespace clk = libcore::clock;

// Ports this test holds so that a listener must look further.
struct port_block_t {
    // Opens, binds and listens step by step, because the asio constructor that takes an endpoint
    // would also turn on address reuse. The port stays held until the block is destroyed.
    explicit port_block_t(std::uint16_t port) : acc(io)
    {
        tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"), port);
        acc.open(ep.protocol());
        acc.bind(ep);
        acc.listen();
    }
    // Declared before acc, which is built on it and has to be destroyed first.
    boost::asio::io_context io;
    tcp::acceptor acc;
};

// Tries a real bind and lets the port go on return. The answer is therefore only a snapshot:
// another process may take the port before the test does.
bool port_free(std::uint16_t port)
{
    boost::asio::io_context io;
    tcp::acceptor acc(io);
    boost::system::error_code ec;
    tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"), port);
    acc.open(ep.protocol(), ec);
    acc.bind(ep, ec);
    // The code of the bind decides; after a failed open the bind fails too.
    return !ec;
}

// A base port with `n` free ports above it, below the ephemeral range.
std::uint16_t free_run(int n)
{
    std::mt19937 rng(std::random_device{}());
    for (;;) {
        // The base is 20000 to 29999, so a run of 12 ends at 30010 at the latest. A random start
        // makes it unlikely that parallel test runs pick the same ports.
        auto base = static_cast<std::uint16_t>(20000 + rng() % 10000);
        bool ok = true;
        for (int i = 0; i < n && ok; ++i)
            ok = port_free(static_cast<std::uint16_t>(base + i));
        if (ok)
            return base;
    }
}

// Starts a manager on a manual clock for each test. Connections are opened through real loopback
// sockets, so tests wait for those with eventually, while timeouts and retries move only when a
// test steps the clock and ticks.
class conn_mng_test : public ::testing::Test {
protected:
    void SetUp() override { mng.startup(); }

    // Returns null if no listener opens in time, so callers must assert on the result before they
    // use it.
    conn_ptr_t open_listener(const boost::shared_ptr<ssl_srv_conn_cfg_t>& cfg)
    {
        mng.create_conn(cfg);
        conn_ptr_t l;
        eventually([&] { return (l = mng.opened_with(conn_t::listener_k)) != nullptr; });
        return l;
    }

    // Declared first, so it catches lines from the start of the manager and is still there while
    // the manager is destroyed.
    log_capture_t log;
    // Set before the manager exists, so that its first tick reads the same clock.
    clk::manual_clock_t clock;
    // Must stay the last member: it is then destroyed before the clock and the log it works with.
    test_mng_t mng;
};

TEST_F(conn_mng_test, first_listener_is_cid_0_and_its_first_accepted_connection_cid_1)
{
    auto l = open_listener(listener_cfg("Local listener"));
    ASSERT_TRUE(l);
    const auto port = port_of(l);
    raw_peer_t peer(port);
    conn_ptr_t in;
    ASSERT_TRUE(eventually([&] { return (in = mng.opened_with(conn_t::incoming_k)) != nullptr; }));

    // Listeners and accepted connections draw their cids from one sequence, so other tests here
    // can expect the first accepted connection to be conn 1.
    EXPECT_EQ(l->cid, 0);
    EXPECT_EQ(in->cid, 1);
    const std::string p = std::to_string(port);
    EXPECT_TRUE(log.has("Started listener: name='Local listener', bound_ip_addr='127.0.0.1:" + p + "', cid=0\n"));
    EXPECT_TRUE(log.has("New connection: type='incoming', name='Local listener', bound_ip_addr='127.0.0.1:" + p +
                        "', remote_ip_addr='127.0.0.1:" + std::to_string(peer.local_port()) + "', cid=1\n"));
    // A listener has no peer, so its remote address is the fixed any-address with port 0.
    EXPECT_EQ(l->trnsp->remote_addr_str(), "0.0.0.0:0");
}

// Ports are offsets from a base chosen at run time. With base 21000, a bind of 1 and a range of 0
// to 10 mean port 21001 and 21000 to 21010.
struct range_case_t {
    const char* name;
    std::vector<int> taken;  // offsets from the base port held by the test
    int bind;                // offset of bind_addr_port
    int low, high;           // offsets of the range
    bool select;
    std::optional<int> expect;  // offset the listener opens on; none: not opened
};
// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const range_case_t& c, std::ostream* os) { *os << c.name; }

class port_range_test : public conn_mng_test, public ::testing::WithParamInterface<range_case_t> {};

TEST_P(port_range_test, listener_port)
{
    const auto& tc = GetParam();
    // Twelve ports cover offsets 0 to 11, and the cases use none above 10.
    const std::uint16_t base = free_run(12);
    std::vector<std::unique_ptr<port_block_t>> blocks;
    for (int off : tc.taken)
        blocks.push_back(std::make_unique<port_block_t>(base + off));

    auto cfg = listener_cfg("Main listener");
    cfg->bind_addr_port = base + tc.bind;
    cfg->port_range_low = base + tc.low;
    cfg->port_range_high = base + tc.high;
    cfg->port_range_select = tc.select;
    mng.create_conn(cfg);

    if (tc.expect) {
        conn_ptr_t l;
        ASSERT_TRUE(eventually([&] { return (l = mng.opened_with(conn_t::listener_k)) != nullptr; }));
        EXPECT_EQ(port_of(l), base + *tc.expect);
        // A taken port that the range made up for does not count as a failure.
        EXPECT_EQ(mng.locked(mng.server_failures), 0);
    } else {
        // The failure hook is the signal to wait for; only after it do the missing listener and
        // the log line mean anything.
        ASSERT_TRUE(eventually([&] { return mng.locked(mng.server_failures) == 1; }));
        EXPECT_EQ(mng.listener_count(), 0u);
        // 98 is EADDRINUSE on Linux, so the number ties this check to that platform.
        EXPECT_THAT(log.text(), HasSubstr("Unable to create server conn: 98: 'Address already in use'"));
        // Nothing is retried.
        mng.tick();
        EXPECT_EQ(mng.pending_recoveries(), 0u);
    }
}

// In the first case offset 1 is configured but held, and so is offset 0, the low end of the range,
// so the listener opens on offset 2. A range is searched only if low is below high: 4 to 4 is not
// tried although that port was free, nor is 6 to 2.
INSTANTIATE_TEST_SUITE_P(
    cases, port_range_test,
    ::testing::Values(range_case_t{"taken_port_falls_back_to_first_free_port_of_range", {0, 1}, 1, 0, 10, true, 2},
                      range_case_t{"free_configured_port_is_used", {0}, 3, 0, 10, true, 3},
                      range_case_t{"range_of_one_port_is_not_tried", {0}, 0, 4, 4, true, std::nullopt},
                      range_case_t{"low_above_high_tries_only_the_configured_port", {0}, 0, 6, 2, true, std::nullopt},
                      range_case_t{
                          "range_select_off_tries_only_the_configured_port", {0}, 0, 1, 10, false, std::nullopt},
                      range_case_t{"whole_range_taken", {0, 1, 2}, 0, 1, 2, true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(conn_mng_test, unresolvable_bind_address_fails_once_without_retry)
{
    auto cfg = listener_cfg("Main listener");
    // The invalid top-level domain is reserved and never resolves, so the failure comes from name
    // resolution, before any bind.
    cfg->bind_addr_ip = "no-such-host.invalid";
    cfg->bind_addr_port = 7;
    mng.create_conn(cfg);
    ASSERT_TRUE(eventually([&] { return mng.locked(mng.server_failures) == 1; }));
    // A tick is where a retry would start; the counts below must still be one after it.
    mng.tick();
    EXPECT_EQ(log.count("Unable to create client conn: "), 1u);
    EXPECT_EQ(log.count("Unable to create server conn: 0: '"), 1u);
    EXPECT_EQ(mng.listener_count(), 0u);
    EXPECT_EQ(mng.pending_recoveries(), 0u);
    EXPECT_EQ(mng.locked(mng.server_failures), 1);
}

TEST_F(conn_mng_test, invalid_configuration_type_is_refused)
{
    // A plain conn_cfg_t has type none_k, neither client nor server. The second call passes no
    // configuration at all.
    auto cfg = boost::make_shared<conn_cfg_t>();
    mng.create_conn(cfg);
    mng.create_conn(nullptr);
    EXPECT_TRUE(eventually(
        [&] { return log.has("zorvane::libinet::server::conn_mng_t::create_conn:108: invalid connection type"); }));
}

// Each case steps the clock (or sets the wall clock) and ticks, then says
// whether the idle connection has been closed for inactivity.
struct idle_case_t {
    // Steps run in order on one connection and their times add up, so expired tells the state
    // after all steps so far.
    const char* name;
    struct step_t {
        std::int64_t advance_s;    // step of both clocks
        std::int64_t wall_back_s;  // then the wall clock set back (on, when negative) by this much
        bool peer_sends;           // the peer sends a byte before the tick
        bool expired;              // "lifetime expired" logged by now
    };
    std::vector<step_t> steps;
};
void PrintTo(const idle_case_t& c, std::ostream* os) { *os << c.name; }

// Runs each list of steps against one accepted connection, which counts as silent unless a step
// makes the peer send.
class idle_test : public conn_mng_test, public ::testing::WithParamInterface<idle_case_t> {};

TEST_P(idle_test, receive_lifetime)
{
    auto l = open_listener(listener_cfg("L"));
    ASSERT_TRUE(l);
    raw_peer_t peer(port_of(l));
    conn_ptr_t in;
    ASSERT_TRUE(eventually([&] { return (in = mng.opened_with(conn_t::incoming_k)) != nullptr; }));

    for (const auto& st : GetParam().steps) {
        // Steps are given in seconds, the clock moves in milliseconds.
        clock.step(static_cast<std::uint64_t>(st.advance_s) * 1000);
        // A value of 3600 puts the wall clock back an hour, and -86400 puts it on by a day. The
        // monotonic clock keeps its value.
        if (st.wall_back_s)
            clk::set_wall(clk::wall_ms() - st.wall_back_s * 1000);
        if (st.peer_sends) {
            const auto before = mng.received_on(in->cid).size();
            boost::asio::write(peer.sock, boost::asio::buffer("x", 1));
            // The byte must have reached the manager before the tick. Otherwise the tick in the
            // second case would see 190 s of silence and close the connection.
            ASSERT_TRUE(eventually([&] { return mng.received_on(in->cid).size() > before; }));
        }
        mng.tick();
        // The log keeps its lines, so once a step has expired the later ones would find the
        // message too.
        EXPECT_EQ(log.has("Closing conn 1: lifetime expired\n"), st.expired) << "after +" << st.advance_s << " s";
    }
    const bool expired = GetParam().steps.back().expired;
    if (expired) {
        mng.tick();  // reaps it
        EXPECT_TRUE(
            log.has("Closing connection: type='incoming', bound_ip_addr='127.0.0.1:" + std::to_string(port_of(l)) +
                    "', remote_ip_addr='127.0.0.1:" + std::to_string(peer.local_port()) + "', cid=1\n"));
        // The listener is still open here, so conn_count leaves listeners out.
        EXPECT_EQ(mng.conn_count(), 0u);
        EXPECT_TRUE(peer.sees_close());
    } else {
        EXPECT_EQ(mng.conn_count(), 1u);
    }
}

// In the second case the byte arrives at 190 s, before that step's tick, and restarts the count:
// 170 s later the connection still lives, and 10 s more make 180 and close it. After the
// ten-minute jump the count also starts anew, so 179 s pass and the next second expires.
INSTANTIATE_TEST_SUITE_P(
    cases, idle_test,
    ::testing::Values(idle_case_t{"silent_peer_expires_at_180_s", {{179, 0, false, false}, {1, 0, false, true}}},
                      idle_case_t{
                          "data_restarts_the_count",
                          {{170, 0, false, false}, {20, 0, true, false}, {170, 0, false, false}, {10, 0, false, true}}},
                      // The lifetime counts on the monotonic clock: a wall clock changed meanwhile
                      // neither stalls nor hurries it.
                      idle_case_t{"wall_clock_set_back_expires_at_180_s",
                                  {{100, 3600, false, false}, {79, 0, false, false}, {1, 0, false, true}}},
                      idle_case_t{"wall_clock_set_on_expires_at_180_s",
                                  {{100, -86400, false, false}, {79, 0, false, false}, {1, 0, false, true}}},
                      // A tick 10 minutes after the last one means the machine slept: nobody is blamed.
                      idle_case_t{"sleep_of_ten_minutes_refreshes_times",
                                  {{600, 0, false, false}, {179, 0, false, false}, {1, 0, false, true}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(conn_mng_test, closed_incoming_is_not_recovered_closed_outgoing_is_after_a_wait)
{
    auto l = open_listener(listener_cfg("L"));
    ASSERT_TRUE(l);
    auto ccfg = client_cfg(port_of(l));
    // Set explicitly, because recovery of the outgoing connection is what this test is about.
    ccfg->recover_conn = true;
    mng.create_conn(ccfg);
    conn_ptr_t in, out;
    // Both ends live in the same manager, so the test must wait until the accepted and the
    // connecting side are both open.
    ASSERT_TRUE(eventually([&] {
        in = mng.opened_with(conn_t::incoming_k);
        out = mng.opened_with(conn_t::outgoing_k);
        return in && out;
    }));

    // The service end hangs up; the client's read then fails.
    mng.on_asio([&] { in->trnsp->close(); });
    ASSERT_TRUE(eventually([&] { return mng.on_asio([&] { return !out->trnsp->is_open(); }); }));
    // One tick reaps both ends, but only the outgoing one is put up for recovery: an accepted
    // connection is for its peer to open again.
    mng.tick();
    EXPECT_TRUE(log.has("Closing connection: type='incoming'"));
    EXPECT_TRUE(log.has("Closing connection: type='outgoing'"));
    EXPECT_EQ(log.count("Recovering connection '"), 1u);
    EXPECT_TRUE(log.has("Recovering connection 'client': type='client', bind_ip_addr='127.0.0.1:"));
    EXPECT_EQ(mng.pending_recoveries(), 1u);

    mng.tick();  // not yet: the first wait is one second
    EXPECT_EQ(mng.opened_with(conn_t::outgoing_k, 1), nullptr);
    clock.step(1000);
    mng.tick();
    EXPECT_TRUE(eventually([&] { return mng.opened_with(conn_t::outgoing_k, 1) != nullptr; }));
    EXPECT_TRUE(eventually([&] { return mng.opened_with(conn_t::incoming_k, 1) != nullptr; }));
}

TEST_F(conn_mng_test, closed_listener_is_opened_again_after_a_wait)
{
    auto l = open_listener(listener_cfg("L"));
    ASSERT_TRUE(l);
    // Closing the acceptor also ends its pending accept, whose handler logs the reset awaited
    // below.
    mng.on_asio([&] { l->trnsp->close(); });
    EXPECT_TRUE(eventually([&] { return log.has("Reset incoming connection: listener is closed\n"); }));
    mng.tick();
    EXPECT_TRUE(log.has("Closing connection: type='listening', bound_ip_addr='127.0.0.1:"));
    EXPECT_TRUE(log.has("Recovering connection 'L': type='server', bind_ip_addr='127.0.0.1:"));
    EXPECT_EQ(mng.listener_count(), 0u);
    // The first wait is one second, so this step makes the recovery due at the next tick.
    clock.step(1000);
    mng.tick();
    conn_ptr_t again;
    ASSERT_TRUE(eventually([&] { return (again = mng.opened_with(conn_t::listener_k, 1)) != nullptr; }));
    // The reopened listener is a new connection with the next cid, not the old one revived.
    EXPECT_EQ(again->cid, 1);
    EXPECT_EQ(mng.listener_count(), 1u);
}

TEST_F(conn_mng_test, failing_connect_is_retried_with_doubling_waits_up_to_a_minute)
{
    // Connecting to a free loopback port is refused at once, so each attempt fails quickly and in
    // real time.
    const std::uint16_t port = free_run(1);  // nobody listens there
    auto ccfg = client_cfg(port);
    ccfg->recover_conn = true;
    mng.create_conn(ccfg);
    ASSERT_TRUE(eventually([&] { return mng.locked(mng.client_failures) == 1; }));
    // The failure hook runs before the retry is scheduled, in the same step:
    // let that step end before the clock moves.
    mng.on_asio([] {});
    EXPECT_TRUE(log.has("Unable to open connection: bound: 127.0.0.1:"));
    EXPECT_TRUE(log.has("Recovering connection: bound: "));

    // Counts the first attempt, which has already failed; each round below adds exactly one.
    int failures = 1;
    // The wait doubles from 1 s to 32 s. The next would be 64 s but is held at 60, and the second
    // 60 shows that it stays there.
    for (std::uint64_t wait_s : {1, 2, 4, 8, 16, 32, 60, 60}) {
        // Stops one millisecond short of the wait, so a retry that came early would be caught; the
        // step of 1 below completes it.
        clock.step(wait_s * 1000 - 1);
        mng.tick();
        mng.on_asio([] {});  // anything the tick posted has run
        EXPECT_EQ(mng.locked(mng.client_failures), failures) << "retried before " << wait_s << " s";
        clock.step(1);
        mng.tick();
        ++failures;
        ASSERT_TRUE(eventually([&] { return mng.locked(mng.client_failures) == failures; }))
            << "no retry after " << wait_s << " s";
        // As before the loop, lets the failing step finish scheduling its retry before the clock
        // moves again.
        mng.on_asio([] {});
    }
}

TEST_F(conn_mng_test, sends_are_written_one_at_a_time_in_order)
{
    auto l = open_listener(listener_cfg("L"));
    ASSERT_TRUE(l);
    raw_peer_t peer(port_of(l));
    conn_ptr_t in;
    ASSERT_TRUE(eventually([&] { return (in = mng.opened_with(conn_t::incoming_k)) != nullptr; }));

    // One MiB, large enough that a write may take several rounds, so a second write running
    // alongside could mix its bytes in.
    std::string big(1 << 20, 'a');
    // The three sends share one call on the manager's thread, so no completion handler can run
    // between them and shorten the queue before it is checked.
    mng.on_asio([&] {
        std::string first = big, second = "tail", empty;
        mng.send(in, first);
        mng.send(in, empty);
        mng.send(in, second);
        EXPECT_TRUE(first.empty());  // moved into the queue
        // Two, not three: the empty string is not queued, and the buffer being written stays in
        // the queue until its write ends.
        EXPECT_EQ(in->trnsp->send_queue().size(), 2u);
    });
    // Reads 1048576 + 4 bytes; any gap, swap or mixing of the two buffers would break the
    // comparison.
    EXPECT_EQ(peer.read_exactly(big.size() + 4), big + "tail");

    // On a closed transport the data stays with the caller.
    mng.on_asio([&] {
        // Only clears the open flag and leaves the socket alone, so it is the flag that makes send
        // refuse.
        in->trnsp->set_closed();
        std::string late = "late";
        mng.send(in, late);
        EXPECT_EQ(late, "late");
    });
}

TEST_F(conn_mng_test, peer_that_does_not_read_is_closed_past_the_queue_bound)
{
    auto l = open_listener(listener_cfg("L"));
    ASSERT_TRUE(l);
    raw_peer_t peer(port_of(l));
    conn_ptr_t in;
    ASSERT_TRUE(eventually([&] { return (in = mng.opened_with(conn_t::incoming_k)) != nullptr; }));

    // 24 MiB a piece: two make 48 MiB, which must still be accepted, and the third brings 72 MiB,
    // which must not. A new queue bound has to stay between these, or the chunk must change with
    // it.
    const std::size_t chunk = 24u << 20;
    // Queued in one call on the manager's thread, so no finished write can free room between the
    // sends.
    mng.on_asio([&] {
        for (int i = 0; i < 2; ++i) {
            std::string data(chunk, 'z');
            mng.send(in, data);
        }
        EXPECT_TRUE(in->trnsp->is_open());
        std::string data(chunk, 'z');
        mng.send(in, data);
        // The transport is closed within send itself, without waiting for a tick.
        EXPECT_FALSE(in->trnsp->is_open());
    });
    EXPECT_TRUE(log.has("Send queue limit exceeded: cid=1"));
}

// Records what reverse lookups return. The hook writes under the mutex because the test thread
// polls the same map through locked.
class lookup_mng_t : public test_mng_t {
public:
    void on_nslookup_done(const address_t& addr, const resolver_t::results_type& results) override
    {
        std::lock_guard lk(m);
        names[addr.to_string()] = results.begin()->host_name();
    }
    std::map<std::string, std::string> names;
};

TEST(conn_mng_lookup_test, reverse_lookup_of_loopback_finds_its_name)
{
    lookup_mng_t mng;
    mng.startup();
    // The lookup is started on the manager's thread and answers later through the hook, so the
    // test waits for the map entry.
    mng.on_asio([&] { mng.nslookup(boost::asio::ip::make_address("127.0.0.1")); });
    ASSERT_TRUE(eventually([&] { return mng.locked(mng.names).count("127.0.0.1") == 1; }));
    EXPECT_EQ(mng.locked(mng.names)["127.0.0.1"], "localhost");
}

}  // namespace
}  // namespace zorvane::libinet::test
