// The engine on the service's alerts database handler and a real database
// file: first-start rows, a restart that keeps the states and the alerted
// applications, and incognito alerts kept out of the table.
#include <main_mng/alerts_mng/handlers/monitor_settings.h>
#include <main_mng/alerts_mng/alerts_mng.h>
#include <main_mng/alerts_mng/storage/db_alerts_storage.h>

#include <main_mng/db_handlers/alerts/db_alerts.h>
#include <main_mng/db_handlers/tests/support/db_fixture.h>

#include <libpkt/proto/alerts/cache/cache.pb.h>
#include <libpkt/proto/alerts/settings/settings.pb.h>

#include <gtest/gtest.h>

namespace zorvane::service::manager::alerts::testing {
namespace {

namespace pd = libpkt::data;
using strings = std::vector<std::string>;

// Runs the alerts manager on the real database handler and file, with the records announced to
// clients collected in a recorder. up() starts the database side first and the manager on top of
// it, settle() carries posted work through both down to the file, and restart() takes them down
// and brings them up on what was stored. The tests then compare the announcements with what SQL
// finds in the tables. Work is handed between the manager and the database thread, so a query or a
// check is only meaningful after settle().
class engine_on_db_test : public db::testing::db_fixture_t {
protected:
    ~engine_on_db_test() override
    {
        // The manager goes first because its storage is built on alerts, and the database closes
        // last. The null checks cover a test that ended before up() had made both.
        if (mng)
            mng->stop();
        if (alerts)
            alerts->cleanup();
        close();
    }
    void up()
    {
        alerts = std::make_unique<db::db_alerts_t>(*storage);
        auto handler = std::make_shared<db::db_alerts_t::complete_handlers_t>();
        handler->function = [this](db::db_alerts_t::actions_t& actions) {
            for (auto& a : actions)
                announced.add(a);
        };
        ASSERT_TRUE(alerts->start(handler));
        drain();
        // The monitors of the machine's state stay off the network and the machine's files.
        handlers::monitor_settings_t local;
        // These must be in place before process_events() below creates the handlers.
        local.suspicious_hosts_url = "https://127.0.0.1:1";
        local.hosts_folder = "/nonexistent-zorvane-test/";
        local.environment_file = "/nonexistent-zorvane-test/environment";
        local.environment_dir = "/nonexistent-zorvane-test/environment.d";
        handlers::set_monitor_settings(local);
        mng = std::make_unique<alerts_mng_t>(std::make_shared<db_alerts_storage_t>(*alerts));
        ASSERT_TRUE(mng->start());
        drain();  // the rows arrive on the database thread
        // The rows have to be there before this call, hence the drain() above: it is this pass
        // that takes the engine to running_k.
        mng->process_events();
        ASSERT_EQ(mng->get_core()->get_engine_state(), alerts_core_t::running_k);
        settle();
    }
    void settle()
    {
        // The manager's work comes first so that the alerts and rows it produces are in the round
        // that the database side then handles; drain() is last so that queries find them.
        mng->on_timer();
        mng->process_events();
        alerts->process();
        alerts->cleanup();
        drain();
    }
    void restart()
    {
        // Stopping comes before settle() so that what the handlers leave behind at shutdown still
        // reaches the file, and settle() needs mng, so the reset has to wait until after it.
        mng->stop();
        settle();
        mng.reset();
        alerts->cleanup();
        close();
        alerts.reset();
        open();
        up();
    }
    void new_app_activity(std::uint32_t app, std::uint64_t flow_id)
    {
        pd::application_action_t a;
        a.mutable_info()->mutable_app()->set_id(app);
        // The application, its flow and its host name are posted in one round, tied together by
        // the app and flow ids, before a single settle().
        mng->post_app_actions({a});
        pd::flow_action_t f;
        f.mutable_info()->set_app_id(app);
        f.mutable_info()->set_pid(900);
        f.mutable_info()->mutable_flow()->set_id(flow_id);
        mng->post_flow_actions({f});
        data::hostname_flows_map_t hosts;
        hosts[1].hostname.set_name("example.org");
        hosts[1].flows[flow_id] = std::make_shared<const pd::flow_info_t>(f.info());
        mng->post_hostname_flows(hosts);
        settle();
    }
    std::vector<std::uint32_t> announced_hids()
    {
        std::vector<std::uint32_t> out;
        // take() empties the recorder, so each call reports only the alerts announced since the
        // one before.
        for (const auto& a : announced.take())
            out.push_back(a.alert().hid());
        return out;
    }

    void flows(std::vector<std::pair<std::uint64_t, std::uint64_t>> id_bytes)
    {
        std::vector<pd::flow_action_t> actions;
        for (const auto& [id, bytes] : id_bytes) {
            auto& a = actions.emplace_back();
            a.mutable_info()->set_bytes_a(bytes);
            a.mutable_info()->mutable_flow()->set_id(id);
            // The port depends on the id modulo 100: ids 1 and 101 both give 1001, which lets a
            // test present one connection under a new flow id.
            a.mutable_info()->mutable_flow()->mutable_remote()->set_port(static_cast<std::uint32_t>(1000 + id % 100));
        }
        mng->post_flow_actions(actions);
        settle();
    }
    libpkt::alerts::cache::overall_traffic_cache_t traffic_cache()
    {
        const std::string hex = scalar("SELECT hex(cache) FROM alert_handlers WHERE id = 8;");
        std::string bytes;
        // Each pair of hex digits is one byte, "0A" giving 10. The bound i + 1 < size() also makes
        // an empty column yield no bytes.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        libpkt::alerts::cache::overall_traffic_cache_t cache;
        EXPECT_TRUE(cache.ParseFromString(bytes));
        return cache;
    }

    // Declared before mng, so that the manager is destroyed first and never outlives the database
    // handler under it.
    std::unique_ptr<db::db_alerts_t> alerts;
    std::unique_ptr<alerts_mng_t> mng;
    db::testing::recorder_t<pd::alert_data_action_t> announced;
};

TEST_F(engine_on_db_test, rows_states_and_alerted_apps_survive_a_restart)
{
    up();
    EXPECT_EQ(column("SELECT id || ':' || state || ':' || tray_state FROM alert_handlers ORDER BY id;"),
              (strings{"1:2:2", "2:2:2", "4:2:2", "5:2:2", "6:1:2", "7:2:2", "8:1:2", "9:2:2", "10:2:2", "11:1:2",
                       "12:2:2", "13:2:2", "14:1:2", "15:1:2", "100:2:2", "101:2:2"}));

    new_app_activity(7, 10);
    EXPECT_EQ(announced_hids(), std::vector<std::uint32_t>{1});

    // Everything off, then a restart: the handlers come back off.
    pd::alert_handler_action_t all_off;
    all_off.set_action(pd::alert_handler_action_t_action_e_action_set_all_states_k);
    all_off.mutable_handler()->set_state(pd::alert_handler_t_state_e_state_off_k);
    std::vector<pd::alert_handler_action_t> list{all_off};
    mng->post_state_update(1, list, nullptr);
    settle();
    // Switching everything off is itself announced, by the engine's own id 101, which the switch
    // does not turn off: 100 and 101 are still at 2 after the restart.
    EXPECT_EQ(announced_hids(), std::vector<std::uint32_t>{101});
    restart();
    EXPECT_EQ(column("SELECT id || ':' || state FROM alert_handlers ORDER BY id;"),
              (strings{"1:1", "2:1", "4:1", "5:1", "6:1", "7:1", "8:1", "9:1", "10:1", "11:1", "12:1", "13:1", "14:1",
                       "15:1", "100:2", "101:2"}));
    pd::ctrl_remote_client_action_t signed_in;
    // Handler 12 would announce this sign-in if it were on, as the incognito test shows; silence
    // means that its off state came back from the file.
    mng->post_remote_client_action(signed_in);
    settle();
    EXPECT_TRUE(announced_hids().empty());

    // On again: application 7 stays alerted, a new one is alerted once.
    all_off.mutable_handler()->set_state(pd::alert_handler_t_state_e_state_on_k);
    // The list holds a copy of the action, so it has to be filled again after the state was
    // changed.
    list = {all_off};
    mng->post_state_update(2, list, nullptr);
    settle();
    // Drops the announcement of the switch itself, leaving only application alerts for the check
    // below.
    announced.take();
    new_app_activity(7, 11);
    new_app_activity(8, 12);
    // One alert for two applications: 7 was remembered across the restart in spite of its new flow
    // id, and only 8 is new.
    EXPECT_EQ(announced_hids(), std::vector<std::uint32_t>{1});
}

TEST_F(engine_on_db_test, traffic_totals_and_settings_survive_restarts)
{
    up();
    // Handler 8 is off by default, so it is switched on and given its limit in one update. The
    // interval is left unset, and the stored row is expected to have month.
    pd::alert_handler_action_t on;
    on.set_action(pd::alert_handler_action_t_action_e_action_update_handler_k);
    on.mutable_handler()->set_id(pd::alert_handler_t_handlers_e_hid_overall_traffic_mntr_k);
    on.mutable_handler()->set_state(pd::alert_handler_t_state_e_state_on_k);
    libpkt::alerts::settings::overall_traffic_settings_t limit;
    limit.set_limit(1 << 20);
    on.mutable_handler()->set_settings(limit.SerializeAsString());
    std::vector<pd::alert_handler_action_t> list{on};
    mng->post_state_update(1, list, nullptr);
    settle();

    flows({{1, 600'000}, {2, 100}});
    restart();
    auto cache = traffic_cache();
    // 600,000 + 100 = 600,100, read from the row after the restart.
    EXPECT_EQ(cache.other_counter().bytes_in(), 600'100u);
    EXPECT_EQ(cache.open_flows_size(), 2);
    EXPECT_EQ(scalar("SELECT state FROM alert_handlers WHERE id = 8;"), "2");

    // The same connections under new flow ids, and a new one.
    flows({{101, 700'000}, {2, 100}, {3, 50}});
    restart();
    cache = traffic_cache();
    // Id 101 has the port of id 1 and counts as the same connection, so only its growth of 100,000
    // is added. Flow 2 adds 0 and flow 3 adds 50: 600,100 + 100,050 = 700,150.
    EXPECT_EQ(cache.other_counter().bytes_in(), 700'150u);
    libpkt::alerts::settings::overall_traffic_settings_t stored;
    const std::string hex = scalar("SELECT hex(settings) FROM alert_handlers WHERE id = 8;");
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    ASSERT_TRUE(stored.ParseFromString(bytes));
    EXPECT_EQ(stored.limit(), 1u << 20);
    EXPECT_EQ(stored.interval(), libpkt::alerts::settings::overall_traffic_settings_t_intervals_e_interval_month_k);
}

TEST_F(engine_on_db_test, incognito_alerts_reach_clients_but_not_the_table)
{
    up();
    pd::traffic_modifier_t incognito;
    incognito.set_type(pd::traffic_modifier_t_types_e_incognito_k);
    incognito.set_start(1);
    // The flag is set while posting, so the sign-in posted next is raised under incognito.
    mng->post_traffic_modifier(incognito);
    pd::ctrl_remote_client_action_t signed_in;
    mng->post_remote_client_action(signed_in);
    settle();
    auto got = announced.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].alert().has_id());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM alert_data;"), "0");

    // The same modifier with a stop time closes it, and the next sign-in is an ordinary alert.
    incognito.set_stop(2);
    mng->post_traffic_modifier(incognito);
    mng->post_remote_client_action(signed_in);
    settle();
    EXPECT_EQ(announced.take().size(), 1u);
    // 1 and not 2: the incognito alert was not written late, once the modifier had closed.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM alert_data;"), "1");
}

}  // namespace
}  // namespace zorvane::service::manager::alerts::testing
