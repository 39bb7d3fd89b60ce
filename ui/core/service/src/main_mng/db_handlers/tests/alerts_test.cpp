/*
 * Exercises the alert store against a real database: queueing, announcing, flag changes, range
 * reads, purging and handler rows. Work passes through two stages that the tests drive by hand:
 * process() handles what was queued in memory and fires announcements and replies, while drain()
 * runs the requests queued for the database. A test therefore calls start() first, then adds or
 * changes alerts, then flush() before looking at tables with SQL. Expected identifiers depend on
 * the order of adds within a test, since numbering begins at 0 on an empty table.
 */
#include "support/db_fixture.h"

#include <main_mng/db_handlers/alerts/db_alerts.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zorvane::service::manager::db;
using namespace zorvane::service::manager::db::testing;
namespace data = zorvane::libpkt::data;
using strings = std::vector<std::string>;
using bytes = std::vector<std::uint8_t>;

// Base for the stamps in these tests; ages and windows are written as offsets from it, so they
// hold whatever the fixture's start time is.
constexpr std::int64_t T = start_seconds;

// The constructor builds the store without loading it, so a test can check behaviour before
// start() or damage the tables first. Tests that use other handler ids have to insert or store
// those rows themselves.
class alerts_test : public db_fixture_t {
protected:
    alerts_test()
    {
        // Alerts reference their handler's row.
        for (int id : {1, 2, 5, 13}) {
            // State 2 reads back as state_on_k and 1 as state_off_k, as the handler row test
            // shows.
            exec("INSERT INTO alert_handlers (id, state, tray_state) VALUES (" + std::to_string(id) + ", 2, 2);");
        }
        make();
    }
    ~alerts_test() override
    {
        if (alerts) {
            alerts->cleanup();
        }
        // Requests still queued run while their handler lives.
        close();
    }

    // Binds to the current storage object, so after a close() it has to follow open().
    void make() { alerts = std::make_unique<db_alerts_t>(*storage); }

    // Loads the stored alerts and routes announcements into the recorder. The load is itself a
    // queued request, so is_started() is checked after drain().
    void start()
    {
        auto handler = std::make_shared<db_alerts_t::complete_handlers_t>();
        handler->function = [this](db_alerts_t::actions_t& actions) {
            for (auto& a : actions) {
                announced.add(a);
            }
        };
        ASSERT_TRUE(alerts->start(handler));
        // A successful start takes the shared pointer over and leaves the caller's empty.
        EXPECT_FALSE(handler);
        drain();
        ASSERT_TRUE(alerts->is_started());
    }

    // Simulates a new run of the service on the same database. The order counts: cleanup() queues
    // the pending writes, close() runs them while the old store still exists, and only then is it
    // destroyed and a new one loaded from the tables.
    void restart()
    {
        alerts->cleanup();
        close();
        alerts.reset();
        open();
        make();
        start();
    }

    // Queues one alert, runs a pass and returns the identifier taken from its announcement, or
    // 0xFFFFFFFF if none came. It expects exactly one announcement, so anything announced earlier
    // has to be taken from the recorder beforehand.
    std::uint32_t add(std::uint32_t timestamp, bool transient = false, const std::string& payload = "x",
                      std::uint32_t flags = 0)
    {
        data::alert_data_t alert;
        alert.set_timestamp(timestamp);
        alert.set_hid(data::alert_handler_t::hid_network_access_mntr_k);
        alert.mutable_importance()->set_value(2);
        alert.mutable_flags()->set_value(flags);
        alert.set_data(payload);
        EXPECT_TRUE(transient ? alerts->add_transient_alert(alert) : alerts->add_alert(alert));
        // An accepted alert is moved out of the argument; a refused one stays intact, which the
        // test on queueing before the load checks.
        EXPECT_FALSE(alert.has_timestamp());
        alerts->process();
        auto got = announced.take();
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? 0xFFFFFFFFu : got.back().alert().id();
    }

    // Uses cleanup() as a way to queue pending writes at once instead of waiting for the minute
    // timer. The store stays usable afterwards, and tests go on adding to it.
    void flush()
    {
        alerts->cleanup();
        drain();
    }

    // Builds a client action. Negative flags leave the field unset, which differs from setting it
    // to 0; action 2 is the flag change, and other values serve to test rejection.
    data::alert_data_action_t change(std::uint32_t id, std::int32_t flags, int action = 2)
    {
        data::alert_data_action_t a;
        a.set_action(static_cast<data::alert_data_action_t_action_e>(action));
        a.mutable_alert()->set_id(id);
        if (flags >= 0) {
            a.mutable_alert()->mutable_flags()->set_value(static_cast<std::uint32_t>(flags));
        }
        return a;
    }

    // Returns one inner vector per callback call, in call order, so the window sequence can be
    // compared. Identifiers are sorted inside a window, which means row order within it is not
    // checked.
    std::vector<std::vector<std::uint32_t>> select(std::int64_t from, std::int64_t to)
    {
        recorder_t<std::vector<std::uint32_t>> calls;
        alerts->select_alerts(from, to, 5, [&](std::uint32_t context, std::vector<data::alert_data_t>& rows) {
            EXPECT_EQ(context, 5u);
            std::vector<std::uint32_t> ids;
            for (const auto& r : rows) {
                ids.push_back(r.id());
            }
            std::sort(ids.begin(), ids.end());
            calls.add(ids);
        });
        // The callback holds a reference to the local recorder, so the queued reads have to run
        // before this function returns.
        drain();
        return calls.take();
    }

    // Reads handler rows by id, where 0 selects all of them. The callback is expected once even
    // when nothing matches, so an empty result still counts as an answer.
    std::vector<data::alert_handler_info_t> handler_rows(int id)
    {
        recorder_t<std::vector<data::alert_handler_info_t>> calls;
        alerts->select_handlers(3, id, [&](std::uint32_t context, std::vector<data::alert_handler_info_t>& rows) {
            EXPECT_EQ(context, 3u);
            calls.add(rows);
        });
        drain();
        auto got = calls.take();
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? std::vector<data::alert_handler_info_t>{} : got[0];
    }

    std::unique_ptr<db_alerts_t> alerts;
    recorder_t<data::alert_data_action_t> announced;
};

TEST_F(alerts_test, each_queued_event_calls_the_wake)
{
    // With on_posted set after the load, wakes from start-up cannot enter the count.
    start();
    int wakes = 0;
    alerts->on_posted = [&] { ++wakes; };
    add(T);  // queued, then the cycle the wake asks for announces it
    EXPECT_EQ(wakes, 1);
    add(T + 1, true);
    EXPECT_EQ(wakes, 2);
}

// Numbering is shared by stored and transient alerts: the transient one uses up 2, so the table
// ends with 0, 1 and 3. After a row with id 41 is planted, a fresh load continues at 42.
TEST_F(alerts_test, identifiers_rise_from_the_largest_and_stay_unique_across_a_restart)
{
    start();
    EXPECT_EQ(add(T), 0u);
    EXPECT_EQ(add(T), 1u);
    EXPECT_EQ(add(T, true), 2u);  // kept in memory only
    EXPECT_EQ(add(T), 3u);
    flush();
    EXPECT_EQ(column("SELECT id FROM alert_data ORDER BY id;"), (strings{"0", "1", "3"}));
    // 78 is the hex code of the default payload "x".
    EXPECT_EQ(scalar("SELECT hex(data) FROM alert_data WHERE id = 3;"), "78");

    // Written behind the store's back; the running store does not know this id, hence the restart.
    exec("INSERT INTO alert_data (id, timestamp, hid, importance, flags) VALUES (41, " + std::to_string(T) +
         ", 1, 0, 0);");
    restart();
    EXPECT_EQ(add(T), 42u);
}

TEST_F(alerts_test, new_alerts_are_announced_with_everything_they_carry)
{
    start();
    data::alert_data_t alert;
    alert.set_timestamp(T);
    alert.set_hid(data::alert_handler_t::hid_suspicious_hosts_mntr_k);
    alert.mutable_flags()->set_value(1);
    alert.set_data("payload");
    ASSERT_TRUE(alerts->add_alert(alert));
    EXPECT_TRUE(announced.take().empty());  // nothing until the next pass
    alerts->process();
    auto got = announced.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].action(), data::alert_data_action_t::action_new_alert_k);
    EXPECT_EQ(got[0].alert().id(), 0u);
    EXPECT_EQ(got[0].alert().data(), "payload");
    EXPECT_EQ(got[0].alert().hid(), data::alert_handler_t::hid_suspicious_hosts_mntr_k);
}

// No start() here: the store exists but has loaded nothing, so it cannot yet number alerts.
// Refusal has to leave the caller's data in place so that it can be offered again.
TEST_F(alerts_test, queueing_before_the_load_is_refused_and_leaves_the_argument)
{
    data::alert_data_t alert;
    alert.set_timestamp(T);
    EXPECT_FALSE(alerts->add_alert(alert));
    EXPECT_TRUE(alert.has_timestamp());
    bytes settings{1};
    EXPECT_FALSE(alerts->store_handler_settings(1, 2, 2, settings));
    EXPECT_EQ(settings, bytes{1});
}

TEST_F(alerts_test, client_actions_are_applied_or_rejected_in_order)
{
    start();
    const auto a = add(T);
    const auto b = add(T);
    flush();
    // Both alerts begin with flags 0. The changes are judged one after another, so b still has
    // flags 0 when its last entry asks for 6.
    db_alerts_t::actions_t actions{
        change(a, 2),     // applied
        change(b, 0),     // same flags: rejected
        change(99, 2),    // unknown alert: rejected
        change(b, -1),    // no flags: rejected
        change(b, 4, 1),  // not a flag change: rejected
        change(b, 6),     // applied
    };
    recorder_t<std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>>> replies;
    ASSERT_TRUE(alerts->apply_alert_actions(
        17, actions, [&](std::uint32_t id, db_alerts_t::actions_t& applied, db_alerts_t::actions_t& rejected) {
            EXPECT_EQ(id, 17u);
            std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>> r;
            // Applied entries are recorded by their new flags and rejected ones by alert id,
            // giving {2, 6} and {b, 99, b, b}.
            for (auto& x : applied) {
                r.first.push_back(x.alert().flags().value());
            }
            for (auto& x : rejected) {
                r.second.push_back(x.alert().id());
            }
            replies.add(r);
            // The handler's lock is free here: a read goes through.
            alerts->select_handlers(0, 1, [](std::uint32_t, std::vector<data::alert_handler_info_t>&) {});
        }));
    // The list is taken over on acceptance, so the caller is left with an empty one.
    EXPECT_TRUE(actions.empty());
    alerts->process();
    auto got = replies.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, (std::vector<std::uint32_t>{2, 6}));
    EXPECT_EQ(got[0].second, (std::vector<std::uint32_t>{b, 99, b, b}));
    flush();
    EXPECT_EQ(column("SELECT flags FROM alert_data ORDER BY id;"), (strings{"2", "6"}));
}

// Changes to an alert that exists only in memory have to reach its first write: the marked one is
// inserted with flags 4 already, and the deleted one leaves no row.
TEST_F(alerts_test, an_alert_marked_or_deleted_before_its_first_write)
{
    start();
    const auto marked = add(T);
    db_alerts_t::actions_t actions{change(marked, 4)};
    alerts->apply_alert_actions(1, actions, {});
    const auto gone = add(T - 10);
    // The bound is inclusive: the alert stamped exactly T - 10 goes, while the one at T stays.
    ASSERT_TRUE(alerts->delete_alerts_before(T - 10));
    flush();
    EXPECT_EQ(column("SELECT id || ':' || flags FROM alert_data;"), strings{std::to_string(marked) + ":4"});
    EXPECT_NE(gone, marked);
    // Everything deleted: identifiers start over.
    ASSERT_TRUE(alerts->delete_alerts_before(T));
    flush();
    EXPECT_EQ(add(T), 0u);
}

// A long range is read in windows of at most 86400 seconds, from the newest back, with one
// callback per window. Both ends of a window are inclusive, so an alert on a shared edge is
// delivered twice and a receiver has to cope with that.
TEST_F(alerts_test, one_day_windows_newest_first)
{
    start();
    const std::int64_t from = T - 200000;
    const auto at_from = add(static_cast<std::uint32_t>(from));
    // Lands at from + 13600, the edge between the two windows of a 100000 second range: the newest
    // covers from + 13600 to from + 100000, the next covers from to from + 13600.
    const auto at_edge = add(static_cast<std::uint32_t>(from + 100000 - 86400));
    const auto at_to = add(static_cast<std::uint32_t>(from + 100000));
    struct case_t {
        const char* what;
        std::int64_t from, to;
        std::vector<std::vector<std::uint32_t>> calls;
    };
    // Refused ranges make no callback at all, unlike an empty window, which makes one with no
    // rows. Two whole days from from - 72800 use up both windows exactly and leave a final one
    // holding just the starting second, hence the third, empty call.
    const case_t cases[] = {
        {"empty range", from, from, {}},
        {"from after to", from + 10, from, {}},
        {"exactly one day", from, from + 86400, {{at_from, at_edge}}},
        {"two windows share the edge", from, from + 100000, {{at_edge, at_to}, {at_from, at_edge}}},
        {"two whole days give a last window of one second",
         from + 100000 - 172800,
         from + 100000,
         {{at_edge, at_to}, {at_from, at_edge}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(select(c.from, c.to), c.calls);
    }
    EXPECT_TRUE(contains(errors.lines(), "range refused"));
}

TEST_F(alerts_test, a_range_from_the_epoch_is_cut_to_the_stored_window)
{
    start();
    const auto calls = select(0, T);
    // 16070400 seconds are 186 days; as with the two whole days above, the exact multiple adds a
    // one-second window, so 187 calls come instead of one for each day since 1970.
    EXPECT_EQ(calls.size(), static_cast<std::size_t>(16070400 / 86400 + 1));
}

// Pins the limit to the second: an age of exactly 16070400 seconds is deleted, one second less is
// kept.
TEST_F(alerts_test, purge_deletes_alerts_of_186_days_and_older)
{
    start();
    const auto old = add(static_cast<std::uint32_t>(T - 16070400));
    const auto young = add(static_cast<std::uint32_t>(T - 16070399));
    // Puts both rows in the table first, so the purge has to remove a stored row and not just a
    // queued one.
    flush();
    alerts->on_timer();  // first pass: flush and purge at once
    alerts->process();
    flush();
    EXPECT_EQ(column("SELECT id FROM alert_data;"), strings{std::to_string(young)});
    EXPECT_NE(old, young);
}

TEST_F(alerts_test, handler_rows_take_only_what_changed)
{
    start();
    // Clears the fixture's rows, and the restart makes the store load the empty table, so the
    // first step below has to insert.
    exec("DELETE FROM alert_handlers;");
    restart();
    struct step_t {
        const char* what;
        int state, tray;
        bytes settings;
        bool cache;
        std::string row;  // state|tray|settings|cache, blobs in hex
    };
    // The steps build on one another, each starting from the row the last one left. State 0 and
    // empty settings mean "not given" and keep the stored value; 73 and 63 are the hex codes of
    // 's' and 'c'.
    const step_t steps[] = {
        {"first settings insert the row, cache NULL", 2, 2, {'s'}, false, "2|2|73|"},
        {"nothing given changes nothing", 0, 0, {}, false, "2|2|73|"},
        {"a cache alone", 0, 0, {}, true, "2|2|73|63"},
        {"the tray state alone", 0, 1, {}, false, "2|1|73|63"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        // A copy, because the store call takes a mutable reference and the step table is const.
        bytes settings = s.settings;
        if (s.cache) {
            bytes cache{'c'};
            ASSERT_TRUE(alerts->store_handler_cache(13, cache));
        } else {
            ASSERT_TRUE(alerts->store_handler_settings(13, s.state, s.tray, settings));
        }
        flush();
        EXPECT_EQ(scalar("SELECT state || '|' || tray_state || '|' || IFNULL(hex(settings), '') || '|' || "
                         "IFNULL(hex(cache), '') FROM alert_handlers WHERE id = 13;"),
                  s.row);
    }
    // Default states as the alerts engine gives them to new handlers.
    for (int id : {6, 7}) {
        // Empty settings still insert a row when the handler has none, since the states are given.
        bytes none;
        ASSERT_TRUE(alerts->store_handler_settings(id, id == 6 ? 1 : 2, 2, none));
    }
    bytes orphan{'o'};
    // Returning true means the request was queued, not that a row was written: a cache cannot
    // create a row on its own.
    ASSERT_TRUE(alerts->store_handler_cache(9, orphan));  // no row: dropped
    flush();
    EXPECT_EQ(column("SELECT id || ':' || state || ':' || tray_state FROM alert_handlers ORDER BY id;"),
              (strings{"6:1:2", "7:2:2", "13:2:1"}));

    auto rows = handler_rows(13);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].handler().state(), data::alert_handler_t::state_on_k);
    EXPECT_EQ(rows[0].handler().tray_state(), data::alert_handler_t::state_off_k);
    EXPECT_EQ(rows[0].handler().settings(), "s");
    EXPECT_EQ(rows[0].cache(), "c");
    EXPECT_TRUE(handler_rows(8).empty());
    EXPECT_EQ(handler_rows(0).size(), 3u);
}

// Identifiers outside the known set are stopped on both sides: stores are refused, and rows
// already in the tables are skipped on reading, handlers and alerts alike.
TEST_F(alerts_test, unknown_handler_ids_are_refused_and_skipped)
{
    start();
    bytes settings{'s'};
    EXPECT_FALSE(alerts->store_handler_settings(3, 2, 2, settings));
    EXPECT_FALSE(alerts->store_handler_settings(0, 2, 2, settings));
    exec("INSERT INTO alert_handlers (id, state, tray_state) VALUES (77, 2, 9);");
    exec("INSERT INTO alert_data (id, timestamp, hid, importance, flags) VALUES (500, " + std::to_string(T) +
         ", 77, 0, 0);");
    EXPECT_EQ(handler_rows(0).size(), 4u);  // the four handlers of the fixture, not 77
    // One window was read, so one call came, but the alert of handler 77 was left out of it.
    EXPECT_EQ(select(T - 10, T + 10), (std::vector<std::vector<std::uint32_t>>{{}}));
    EXPECT_TRUE(contains(errors.lines(), "unknown handler id 3 refused"));
    EXPECT_TRUE(contains(errors.lines(), "1 stored handlers of unknown id skipped (the first: 77)"));
}

// 3000000000 exceeds the signed 32-bit limit of 2147483647 but fits an unsigned 32-bit stamp, so a
// signed conversion on the way to the table or back would show up as a negative time.
TEST_F(alerts_test, stamps_past_2038_are_stored_and_read_whole)
{
    const std::int64_t late = 3'000'000'000;
    set_seconds(late);
    start();
    const auto id = add(static_cast<std::uint32_t>(late));
    flush();
    EXPECT_EQ(scalar("SELECT timestamp FROM alert_data;"), std::to_string(late));
    EXPECT_EQ(select(late - 5, late + 5), (std::vector<std::vector<std::uint32_t>>{{id}}));
    restart();
    EXPECT_EQ(add(static_cast<std::uint32_t>(late)), id + 1);
}

TEST_F(alerts_test, failed_start_up_load_is_logged_and_starts_empty)
{
    // Done before start(), so the load query meets a missing table. start() still asserts
    // is_started(): a failed load must not leave the store refusing alerts.
    exec("DROP TABLE alert_data;");
    start();
    EXPECT_TRUE(contains(errors.lines(), "start-up load failed"));
}

}  // namespace

namespace {

// The timers have to count elapsed time, not wall time: after the clock drops by 3600 seconds, a
// wall-based timer would stay silent for about an hour.
TEST_F(alerts_test, clock_set_back_an_hour_still_writes_each_minute_and_purges_each_hour)
{
    start();
    alerts->on_timer();  // first pass: flush and purge at once
    set_seconds(T - 3600);
    const auto fresh = add(static_cast<std::uint32_t>(T - 3600));
    step_ms(60000);
    alerts->on_timer();
    drain();
    EXPECT_EQ(column("SELECT id FROM alert_data;"), strings{std::to_string(fresh)}) << "the minute's write";

    // Past 186 days when the hour is up and the wall clock is back at T.
    const auto old = add(static_cast<std::uint32_t>(T - 16070401));
    // With the first minute this completes 3600000 ms since the first purge.
    step_ms(3600000 - 60000);
    alerts->on_timer();
    alerts->process();  // applies the purge; the next write stores it
    step_ms(60000);
    alerts->on_timer();
    drain();
    EXPECT_EQ(column("SELECT id FROM alert_data;"), strings{std::to_string(fresh)}) << "the hour's purge";
    EXPECT_NE(old, fresh);
}

}  // namespace
