// The traffic limit in the whole service: ZvWarden runs in one network namespace, a
// server in another; a console switches the monitor on with a small limit (type 153),
// a download through the service's namespace passes it, and the alert is pushed to the
// console (type 142) and kept in the database (type 140 reads it back).
#include <tests/support/download_peer.h>
#include <tests/support/warden_env.h>

#include <main_mng/network_mng/tests/client_proc.h>

#include <libpkt/proto/alerts/alerts.pb.h>
#include <libpkt/proto/alerts/settings/settings.pb.h>
#include <libpkt/proto/network/network.pb.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;
namespace pa = zorvane::libpkt::alerts;
using zorvane::service::manager::test::client_t;

namespace {

using namespace zorvane::service::testing;

// The download is nearly three times the limit (3,000,000 against 1,048,576 bytes), so the limit
// is passed by payload alone, whatever headers add to the count.
constexpr std::uint16_t server_port = 8081;
constexpr std::size_t download_bytes = 3'000'000;
constexpr std::uint64_t limit_bytes = 1u << 20;

class traffic_limit_e2e_test : public ::testing::Test {
protected:
    // A machine that can't run the test skips it with the reason given, while a failure to build
    // the environment on a capable one is an error.
    void SetUp() override
    {
        if (const std::string why = cannot_run(); !why.empty())
            GTEST_SKIP() << why;
        ASSERT_TRUE(env.create(ZV_STORAGE_DB)) << env.error();
        ns_service = env.ns_service();
        ns_peer = env.ns_peer();
    }

    // The console client is ended while the environment it is connected through still stands.
    void TearDown() override { console.reset(); }

    void start_service()
    {
        ASSERT_TRUE(env.start_service(ZV_WARDEN_EXE)) << env.error();
        console = env.local_console(ZV_TEST_CLIENT);
        ASSERT_TRUE(console) << "the console did not sign in";
    }

    // The alerts of handler 8 pushed to the console so far.
    std::vector<pd::alert_data_t> pushed()
    {
        // Rebuilt on each call from the type 142 messages the console holds. One message may carry
        // several actions, so each is looked at, and alerts of other handlers or other actions are
        // left out.
        std::vector<pd::alert_data_t> out;
        for (const auto& u : console->messages<pp::alerts_data_update_t>(142))
            for (const auto& a : u.actions())
                if (a.action() == pd::alert_data_action_t::action_new_alert_k &&
                    a.alert().hid() == pd::alert_handler_t::hid_overall_traffic_mntr_k)
                    out.push_back(a.alert());
        return out;
    }

    warden_env_t env{"zvtl", 202};
    std::string ns_service;
    std::string ns_peer;
    std::unique_ptr<client_t> console;
};

TEST_F(traffic_limit_e2e_test, a_download_past_a_small_limit_is_alerted_pushed_and_stored)
{
    // The server listens before the service starts, so a failure here is told apart from one of
    // the service.
    download_peer_t server(ns_peer, "10.202.0.2", server_port, download_bytes, false);
    ASSERT_TRUE(server.ok());
    start_service();

    pp::alert_handlers_modify_request_t on;
    on.set_request_id(5);
    auto* action = on.add_actions();
    action->set_action(pd::alert_handler_action_t::action_update_handler_k);
    action->mutable_handler()->set_id(pd::alert_handler_t::hid_overall_traffic_mntr_k);
    action->mutable_handler()->set_state(pd::alert_handler_t::state_on_k);
    pa::settings::overall_traffic_settings_t limit;
    limit.set_limit(limit_bytes);
    // A handler's settings travel as serialized bytes inside the handler's message, which is why
    // the reply's settings are parsed again below.
    action->mutable_handler()->set_settings(limit.SerializeAsString());
    console->send(153, on);
    ASSERT_TRUE(console->wait("msg 154"));
    const auto reply = console->messages<pp::alert_handlers_modify_reply_t>(154).at(0);
    ASSERT_EQ(reply.applied_size(), 1);
    EXPECT_EQ(reply.rejected_size(), 0);
    pa::settings::overall_traffic_settings_t applied;
    ASSERT_TRUE(applied.ParseFromString(reply.applied(0).handler().settings()));
    // The limit is read back from the reply, so the service has taken this value before a byte is
    // downloaded.
    EXPECT_EQ(applied.limit(), limit_bytes);

    // A transfer cut short fails here, not later as an alert that did not come.
    ASSERT_EQ(download(ns_service, "10.202.0.2", server_port), download_bytes);

    // Levels are checked every ten seconds; a quarter left may come first.
    auto reached = [&] {
        // An alert counts only when its payload parses and has the reached level, so an earlier
        // warning does not end the wait.
        for (const auto& a : pushed()) {
            pa::overall_traffic_mntr_t p;
            if (p.ParseFromString(a.data()) && p.level() == pa::overall_traffic_mntr_t::level_reached_k)
                return true;
        }
        return false;
    };
    // At most 300 waits of 100 ms, 30 seconds in all: room for about three of the ten-second
    // checks. The loop ends as soon as the alert is seen.
    for (int i = 0; i < 300 && !reached(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto alerts = pushed();
    ASSERT_FALSE(alerts.empty()) << console->count("msg 142") << " alert updates";
    // One warning and one reached alert at most: a third would mean that a level was alerted
    // twice.
    ASSERT_LE(alerts.size(), 2u);
    pa::overall_traffic_mntr_t payload;
    ASSERT_TRUE(payload.ParseFromString(alerts.back().data()));
    EXPECT_EQ(payload.limit(), limit_bytes);
    EXPECT_EQ(payload.level(), pa::overall_traffic_mntr_t::level_reached_k);
    // The pushed alert has to carry its id, since the database's copy is recognised by it below.
    EXPECT_TRUE(alerts.back().has_id());

    pp::alerts_data_request_t request;
    request.set_request_id(9);
    const auto now = static_cast<std::uint32_t>(::time(nullptr));
    // The window runs from ten minutes back to one minute ahead, wide enough for the whole test
    // and a timestamp slightly past `now`.
    request.set_start(now - 600);
    request.set_stop(now + 60);
    console->send(140, request);
    ASSERT_TRUE(console->wait("msg 141"));
    bool stored = false;
    // Handler and id must both match, so another handler's alert in the same window does not pass
    // for this one.
    for (const auto& r : console->messages<pp::alerts_data_reply_t>(141))
        for (const auto& a : r.alerts())
            stored |= a.hid() == pd::alert_handler_t::hid_overall_traffic_mntr_k && a.id() == alerts.back().id();
    EXPECT_TRUE(stored);
}

}  // namespace
