// Keep-alive and the authorisation limit on real loopback sessions, with the
// clock seam stepped by the test and the manager's tick run on demand.
#include "parser_fixture.h"
#include "session_support.h"

#include <libsess/manager/session_mng.h>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <future>

namespace zorvane::libsess::test {
namespace {

namespace p = libpkt::proto;
namespace clock = libcore::clock;
using strings = std::vector<std::string>;

class test_mng_t : public manager::session_mng_t {
public:
    explicit test_mng_t(std::shared_ptr<events::event_mng_t> em)
        : session_mng_t(boost::make_shared<manager::session_mng_cfg_t>(), std::move(em))
    {}
    ~test_mng_t() override { cleanup(); }

    // One pass of the once-a-second step at the clock's present reading.
    void tick()
    {
        std::packaged_task<void()> task([this] { on_tick(); });
        auto done = task.get_future();
        boost::asio::post(get_io_service(), [&task] { task(); });
        done.get();
    }
};

class session_timer_test : public ::testing::Test {
protected:
    // Starts from the real readings, so certificates and sockets see a sane time.
    clock::manual_clock_t manual{clock::wall_ms(), clock::mono_ms()};
    cert_dir_t certs;
    log_capture_t log;
    recorder_t rec;
    std::shared_ptr<events::event_mng_t> events = std::make_shared<events::event_mng_t>(rec.handlers());
    std::unique_ptr<test_mng_t> mng;

    void SetUp() override
    {
        ASSERT_TRUE(certs.ok);
        events->startup();
        mng = std::make_unique<test_mng_t>(events);
        mng->startup();
    }
    void TearDown() override
    {
        mng.reset();
        events->cleanup();
    }
    // Lets the events thread run one round when it waits for the clock.
    void pump()
    {
        if (clock::sleepers() >= 1)
            manual.step(100);
    }
    bool wait_event(int sid, const std::string& what)
    {
        return eventually([&] { return rec.has(sid, what); }, [&] { pump(); });
    }
    session_ptr_t handle(int sid)
    {
        for (const auto& e : rec.all())
            if (e.what == "created" && e.sid == sid)
                return e.session;
        return nullptr;
    }
};

TEST_F(session_timer_test, silent_client_pings_after_sixty_seconds)
{
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    mng->post_open_session(sess_cfg(2), console_info(), client_cfg(certs.cert, acceptor.local_endpoint().port()),
                           nullptr);
    ASSERT_TRUE(wait_event(0, "created"));
    auto client = handle(0);
    auto server = raw_tls_peer_t::accept_one(acceptor, certs);
    ASSERT_TRUE(server);

    p::ready_to_start_t rts;
    rts.set_value(1);
    ASSERT_TRUE(server->write(frame_of(1, rts)));
    const std::string req = server->read_frame();
    ASSERT_GT(req.size(), 5u);
    EXPECT_EQ(static_cast<unsigned char>(req[6]), 2u);  // auth_request
    p::auth_reply_t ok;
    ok.mutable_status()->set_error(libpkt::data::error_type_t::success_k);
    ASSERT_TRUE(server->write(frame_of(3, ok)));
    // Polled, not pumped: the clock must stand still from the last send on.
    ASSERT_TRUE(eventually([&] { return client->get_state() == session::established_k; }));

    manual.step(59'000);
    mng->tick();
    EXPECT_EQ(server->read(1, 300), "");
    manual.step(1'000);
    mng->tick();
    EXPECT_EQ(hex(server->read_frame()), "0A 06 00 00 00 08 06 1A 02 08 01");
    // The ping was a send: the next one is a whole interval later.
    manual.step(30'000);
    mng->tick();
    EXPECT_EQ(server->read(1, 300), "");
    manual.step(30'000);
    mng->tick();
    EXPECT_EQ(hex(server->read_frame()), "0A 06 00 00 00 08 06 1A 02 08 01");
}

TEST_F(session_timer_test, accepted_session_is_closed_sixty_seconds_after_accept)
{
    mng->post_open_session(sess_cfg(1), service_info(), listener_cfg(certs), nullptr);
    ASSERT_TRUE(wait_event(0, "state 4"));
    std::uint16_t port = 0;
    for (const auto& e : rec.all())
        if (e.sid == 0 && e.what == "state")
            port = e.endpoint.port();

    // Completes TLS, then never asks to be admitted.
    raw_tls_peer_t raw;
    ASSERT_TRUE(raw.connect(port));
    EXPECT_EQ(hex(raw.read_frame()), "0A 06 00 00 00 08 01 1A 02 08 01");
    ASSERT_TRUE(wait_event(1, "state 2"));
    auto accepted = handle(1);

    const std::uint64_t since = accepted->get_state_time();
    const std::uint64_t now = libcore::clock::mono_ms();
    ASSERT_LT(now - since, 59'900u);
    manual.step(59'900 - (now - since));
    mng->tick();
    EXPECT_FALSE(raw.closed_by_peer(300));
    EXPECT_FALSE(log.has("Closing session: non authorized timeout"));

    // Ticks run at most every 60 ms; the next one after the limit closes.
    manual.step(100);
    mng->tick();
    EXPECT_EQ(log.count("Closing session: non authorized timeout"), 1u);
    manual.step(1'000);
    mng->tick();  // reaps the connection
    EXPECT_TRUE(raw.closed_by_peer());
    ASSERT_TRUE(wait_event(1, "removed"));
    EXPECT_EQ(rec.of(1), (strings{"created", "state 1", "state 2", "state 0", "removed"}));
    EXPECT_EQ(rec.of(0), (strings{"created", "state 1", "state 4"}));
}

TEST_F(session_timer_test, established_sessions_are_never_timed_out)
{
    mng->post_open_session(sess_cfg(1), service_info(), listener_cfg(certs), nullptr);
    ASSERT_TRUE(wait_event(0, "state 4"));
    std::uint16_t port = 0;
    for (const auto& e : rec.all())
        if (e.sid == 0 && e.what == "state")
            port = e.endpoint.port();
    mng->post_open_session(sess_cfg(2), console_info(), client_cfg(certs.cert, port), nullptr);
    ASSERT_TRUE(wait_event(1, "state 4"));
    ASSERT_TRUE(wait_event(2, "state 4"));
    // Pings keep both ends alive well past the authorisation limit and the receive lifetime.
    for (int i = 0; i < 8; ++i) {
        manual.step(30'000);
        mng->tick();
    }
    ASSERT_TRUE(eventually([&] { return clock::sleepers() >= 1; }));
    manual.step(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rec.of(1), (strings{"created", "state 1", "state 2", "state 4"}));
    EXPECT_EQ(rec.of(2), (strings{"created", "state 1", "state 2", "state 4"}));
    EXPECT_FALSE(log.has("Closing session: non authorized timeout"));
}

}  // namespace
}  // namespace zorvane::libsess::test
