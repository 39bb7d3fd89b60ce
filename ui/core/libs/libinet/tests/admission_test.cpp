// Connections waiting for sign-in: caps per address and overall with early drop,
// the shared buffer budget, and a listener that outlives failing accepts.
#include "support.h"

#include <libinet/server/admission.h>

#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <sys/resource.h>

#include <deque>
#include <memory>

namespace zorvane::libinet::test {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::tcp;

TEST(admission_table, caps_per_address_and_overall_with_early_drop_between)
{
    std::deque<std::uint32_t> draws;
    admission_limits_t lim;
    lim.start = 4;
    lim.rate = 30;
    lim.full = 8;
    lim.per_addr = 3;
    admission_t table(lim, [&] {
        const std::uint32_t d = draws.front();
        draws.pop_front();
        return d;
    });
    const auto a = make_address("10.0.0.1");
    const auto b = make_address("10.0.0.2");
    const auto a6 = make_address("::ffff:10.0.0.1");

    // Below start nothing is drawn; the fourth from one address is refused outright.
    EXPECT_TRUE(table.admit(a));
    EXPECT_TRUE(table.admit(a));
    EXPECT_TRUE(table.admit(a6));  // the same peer as `a`
    EXPECT_FALSE(table.admit(a));
    EXPECT_EQ(table.count(a), 3u);
    EXPECT_TRUE(table.admit(b));
    EXPECT_EQ(table.total(), 4u);

    // At start 30 % are refused, rising by 70 / (8 - 4) points per connection.
    struct step_t {
        std::uint32_t draw;
        bool admitted;
    };
    const auto c = make_address("10.0.0.3");
    const auto d = make_address("10.0.0.4");
    const step_t steps[] = {{29, false}, {30, true}, {46, false}, {47, true},
                            {64, false}, {65, true}, {81, false}, {82, true}};
    const boost::asio::ip::address from[] = {c, c, c, c, d, d, d, d};
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        draws.push_back(steps[i].draw);
        EXPECT_EQ(table.admit(from[i]), steps[i].admitted) << "step " << i;
    }
    EXPECT_EQ(table.total(), 8u);
    // Full: refused whatever the draw.
    EXPECT_FALSE(table.admit(make_address("10.0.0.9")));
    EXPECT_TRUE(draws.empty());

    table.release(a6);
    EXPECT_EQ(table.count(a), 2u);
    EXPECT_EQ(table.total(), 7u);
    // Releasing an address never admitted changes nothing.
    table.release(make_address("10.9.9.9"));
    EXPECT_EQ(table.total(), 7u);
}

TEST(admission_table, a_local_user_counts_once_whatever_its_addresses_and_the_trusted_take_no_slot)
{
    admission_limits_t lim;
    lim.start = 100;
    lim.full = 100;
    lim.per_addr = 2;
    admission_t table(lim, [] { return 0u; });
    using key_t = admission_key_t;
    const auto user = key_t::of_user(1000);
    const auto other = key_t::of_user(1001);

    EXPECT_TRUE(table.admit(user));
    EXPECT_TRUE(table.admit(user));
    EXPECT_FALSE(table.admit(user)) << "a third of one user";
    EXPECT_TRUE(table.admit(other)) << "another user has slots of its own";
    // The address 127.0.0.1 is a peer of its own, not any user's.
    EXPECT_TRUE(table.admit(make_address("127.0.0.1")));
    EXPECT_EQ(table.count(user), 2u);
    EXPECT_EQ(table.total(), 4u);

    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(table.admit(key_t::exempt())) << i;
    EXPECT_EQ(table.total(), 4u);
    EXPECT_EQ(table.count(key_t::exempt()), 0u);
    table.release(key_t::exempt());
    EXPECT_EQ(table.total(), 4u);

    table.release(user);
    EXPECT_EQ(table.count(user), 1u);
    EXPECT_TRUE(table.admit(user));
    EXPECT_EQ(table.total(), 4u);
}

// A TCP peer from a loopback address of its own choosing (all of 127/8 is local).
struct peer_t {
    explicit peer_t(const std::string& from) : sock(io)
    {
        sock.open(tcp::v4());
        sock.bind({make_address(from), 0});
        timeval tv{5, 0};
        ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    peer_t(const std::string& from, std::uint16_t port) : peer_t(from) { connect(port); }
    void connect(std::uint16_t port) { sock.connect({make_address("127.0.0.1"), port}); }
    bool sees_close()
    {
        char buf[256];
        boost::system::error_code ec;
        while (!ec)
            sock.read_some(boost::asio::buffer(buf), ec);
        return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
    }
    void send(const std::string& bytes) { boost::asio::write(sock, boost::asio::buffer(bytes)); }
    boost::asio::io_context io;
    tcp::socket sock;
};

// Keeps what arrives, as a parser waiting for the rest of a frame does.
class holding_mng_t : public test_mng_t {
public:
    void on_data_received(const conn_ptr_t& c) override
    {
        std::lock_guard lk(m);
        received[c->cid] = c->trnsp->recv_data();
    }
    std::uint64_t failed_accepts()
    {
        return on_asio([this] { return accept_failures; });
    }
};

class admission_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        admission_limits_t lim;
        lim.start = 4;
        lim.full = 4;
        lim.per_addr = 2;
        lim.buffer_budget = 10'000;
        mng.set_admission_limits(lim);
        mng.startup();
        mng.create_conn(listener_cfg("Main listener"));
        ASSERT_TRUE(eventually([&] { return (listener = mng.opened_with(conn_t::listener_k)) != nullptr; }));
        port = port_of(listener);
    }
    // The manager's own table, read on its thread.
    std::size_t conns_open()
    {
        return mng.on_asio([&] {
            std::size_t n = 0;
            for (auto& c : mng.opened_conns())
                n += (c->flags & conn_t::incoming_k) && c->trnsp->is_open();
            return n;
        });
    }

    log_capture_t log;
    holding_mng_t mng;
    conn_ptr_t listener;
    std::uint16_t port = 0;
};

TEST_F(admission_test, connections_past_the_caps_are_closed_at_accept_until_a_slot_frees)
{
    std::vector<std::unique_ptr<peer_t>> kept;
    kept.push_back(std::make_unique<peer_t>("127.0.0.1", port));
    kept.push_back(std::make_unique<peer_t>("127.0.0.1", port));
    ASSERT_TRUE(eventually([&] { return conns_open() == 2; }));
    peer_t third("127.0.0.1", port);
    EXPECT_TRUE(third.sees_close()) << "a third from one address";

    kept.push_back(std::make_unique<peer_t>("127.0.0.2", port));
    kept.push_back(std::make_unique<peer_t>("127.0.0.2", port));
    ASSERT_TRUE(eventually([&] { return conns_open() == 4; }));
    peer_t fifth("127.0.0.3", port);
    EXPECT_TRUE(fifth.sees_close()) << "a fifth overall";
    EXPECT_TRUE(log.has("Connection refused: too many connections waiting for sign-in: remote: 127.0.0.1"));

    // A connection that signed in leaves the caps: another may come.
    auto first = mng.opened_with(conn_t::incoming_k, 0);
    mng.on_asio([&] { mng.set_signed_in(first); });
    kept.push_back(std::make_unique<peer_t>("127.0.0.1", port));
    ASSERT_TRUE(eventually([&] { return conns_open() == 5; }));

    // One that ends frees its slot once it is reaped.
    kept[3].reset();
    ASSERT_TRUE(eventually([&] {
        mng.tick();
        return mng.conn_count() == 4;
    }));
    kept.push_back(std::make_unique<peer_t>("127.0.0.3", port));
    ASSERT_TRUE(eventually([&] { return conns_open() == 5; }));
    // The listener itself never faltered.
    EXPECT_EQ(mng.listener_count(), 1u);
    EXPECT_EQ(mng.locked(mng.server_failures), 0);
}

TEST_F(admission_test, bytes_held_before_sign_in_share_one_budget)
{
    peer_t a("127.0.0.1", port);
    peer_t b("127.0.0.2", port);
    ASSERT_TRUE(eventually([&] { return conns_open() == 2; }));
    a.send(std::string(6000, 'a'));
    ASSERT_TRUE(eventually([&] { return mng.on_asio([&] { return mng.unsigned_held_bytes(); }) == 6000; }));
    b.send(std::string(6000, 'b'));
    EXPECT_TRUE(b.sees_close()) << "the one that broke the budget";
    EXPECT_TRUE(log.has("buffers before sign-in over budget"));
    EXPECT_EQ(mng.on_asio([&] { return mng.unsigned_held_bytes(); }), 6000u);

    // Signed in, a connection's bytes no longer count.
    auto in_a = mng.opened_with(conn_t::incoming_k, 0);
    mng.on_asio([&] { mng.set_signed_in(in_a); });
    EXPECT_EQ(mng.on_asio([&] { return mng.unsigned_held_bytes(); }), 0u);
    a.send(std::string(20'000, 'a'));
    ASSERT_TRUE(eventually([&] { return mng.received_on(in_a->cid).size() == 26'000; }));
    EXPECT_TRUE(in_a->trnsp->is_open());
}

// Takes every descriptor left under a lowered limit; gives them and the limit back.
struct fd_exhaustion_t {
    fd_exhaustion_t()
    {
        ::getrlimit(RLIMIT_NOFILE, &saved);
        rlimit tight = saved;
        tight.rlim_cur = 256;
        ::setrlimit(RLIMIT_NOFILE, &tight);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            held.push_back(fd);
    }
    void release()
    {
        for (int fd : held)
            ::close(fd);
        held.clear();
        ::setrlimit(RLIMIT_NOFILE, &saved);
    }
    ~fd_exhaustion_t() { release(); }
    rlimit saved{};
    std::vector<int> held;
};

TEST_F(admission_test, a_listener_out_of_descriptors_accepts_again_once_there_are_some)
{
    peer_t p("127.0.0.1");
    fd_exhaustion_t none_left;
    ASSERT_FALSE(none_left.held.empty());
    p.connect(port);
    // Several tries, each failing, the listener kept.
    const bool failed = eventually([&] { return mng.failed_accepts() >= 3; });
    EXPECT_EQ(conns_open(), 0u);
    none_left.release();
    ASSERT_TRUE(failed);

    // The same listener takes the waiting peer on one of its next tries.
    ASSERT_TRUE(eventually([&] { return conns_open() == 1; }));
    EXPECT_EQ(mng.failed_accepts(), 0u);
    EXPECT_TRUE(log.has("Listener accepting again: bound: 127.0.0.1:" + std::to_string(port)));
    EXPECT_EQ(mng.listener_count(), 1u);
    EXPECT_EQ(mng.opened_with(conn_t::listener_k), listener);
    EXPECT_EQ(mng.pending_recoveries(), 0u);
    EXPECT_EQ(mng.locked(mng.server_failures), 0);
}

}  // namespace
}  // namespace zorvane::libinet::test
