// One away report per idle period, with what happened while the user was away.
#include <main_mng/alerts_mng/tests/support/recording_storage.h>

#include <libcore/time/clock.h>
#include <libpkt/proto/alerts/alerts.pb.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zorvane::service::manager::alerts::testing {
namespace {

namespace pd = libpkt::data;
namespace clock = libcore::clock;

// Used both as the key of the stored row and as the handler id by which reports() picks out its
// alerts.
constexpr int away_id = 6;

// A zero time leaves the field unset, which protobuf can tell apart from a field set to 0. So a
// start of 1000 with a stop of 0 opens a period, and 1000 with 1600 closes it.
pd::traffic_modifier_t modifier(int type, std::uint32_t start, std::uint32_t stop)
{
    pd::traffic_modifier_t m;
    m.set_type(static_cast<pd::traffic_modifier_t_types_e>(type));
    if (start)
        m.set_start(start);
    if (stop)
        m.set_stop(stop);
    return m;
}

// The sign-in serves as the thing that happens while the user is away: another handler turns it
// into an alert, which the report then counts.
pd::ctrl_remote_client_action_t client_in()
{
    pd::ctrl_remote_client_action_t a;
    a.set_action(pd::ctrl_remote_client_action_t_action_e_connected_k);
    a.mutable_client()->mutable_remote()->set_port(5000);
    return a;
}

// An engine with the away report switched on by the user (stored state 2).
struct away_engine_t : engine_t {
    explicit away_engine_t(int stored_state = 2)
    {
        // With 0 no row is written, so the engine starts with its own default for the report. A
        // row has to be in place before run_up.
        if (stored_state) {
            auto* h = storage->rows[away_id].mutable_handler();
            h->set_id(pd::alert_handler_t_handlers_e_hid_away_report_k);
            h->set_state(static_cast<pd::alert_handler_t_state_e>(stored_state));
            h->set_tray_state(pd::alert_handler_t_state_e_state_on_k);
        }
        run_up();
    }

    struct report_t {
        std::uint32_t begin = 0, end = 0, flags = 0;
    };
    // Collects the reports in the order they were stored and skips the alerts of other handlers,
    // which share the same list.
    std::vector<report_t> reports()
    {
        std::vector<report_t> out;
        for (const auto& call : storage->alerts) {
            if (call.alert.hid() != away_id)
                continue;
            libpkt::alerts::away_report_t r;
            EXPECT_TRUE(r.ParseFromString(call.alert.data()));
            EXPECT_EQ(call.alert.importance().value(), 5u);
            out.push_back({r.begin(), r.end(), call.alert.flags().value()});
        }
        return out;
    }
};

// One posted step of a script: a modifier, or an alert of another handler.
struct step_t {
    int type = 0;  // modifier type; 0: a remote client signs in (alert of handler 12)
    std::uint32_t start = 0, stop = 0;
};

TEST(away_report, each_closed_idle_period_gives_one_report)
{
    struct case_t {
        const char* name;
        std::vector<step_t> script;
        std::vector<away_engine_t::report_t> reports;
    };
    const step_t alert{0, 0, 0};
    // In the first case the period opens at 1000, three sign-ins are counted and the stop at 1600
    // gives a report with flags 0. Without a sign-in in between, the same period gives flags 6. A
    // second start at 1200 does not move the beginning.
    const case_t cases[] = {
        {"three alerts while away", {{1, 1000, 0}, alert, alert, alert, {1, 1000, 1600}}, {{1000, 1600, 0}}},
        {"nothing happened: stored as read", {{1, 1000, 0}, {1, 1000, 1600}}, {{1000, 1600, 6}}},
        {"a second start keeps the first", {{1, 1000, 0}, {1, 1200, 0}, {1, 1000, 1600}}, {{1000, 1600, 6}}},
        {"an end while not away raises nothing", {{1, 1000, 1600}}, {}},
        {"alerts before the period are not counted", {alert, alert, {1, 1000, 0}, {1, 1000, 1600}}, {{1000, 1600, 6}}},
        {"the count starts again in the next period",
         {{1, 1000, 0}, alert, {1, 1000, 1600}, {1, 2000, 0}, {1, 2000, 2500}},
         {{1000, 1600, 0}, {2000, 2500, 6}}},
        {"incognito periods change nothing", {{2, 1000, 0}, alert, {2, 1000, 1600}}, {}},
        {"a modifier without a type is ignored", {{0, 0, 0}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        away_engine_t e;
        for (const auto& s : c.script) {
            if (s.type == 0 && s.start == 0)
                e.mng.post_remote_client_action(client_in());
            else
                e.mng.post_traffic_modifier(modifier(s.type, s.start, s.stop));
        }
        // The whole script is posted before this one pass, so the counts have to follow the order
        // of posting.
        e.pass();
        const auto got = e.reports();
        // Fatal on a mismatch, because the loop indexes both lists with one counter.
        ASSERT_EQ(got.size(), c.reports.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].begin, c.reports[i].begin);
            EXPECT_EQ(got[i].end, c.reports[i].end);
            EXPECT_EQ(got[i].flags, c.reports[i].flags);
        }
        e.mng.stop();
        // A stop closes an open period with one more report, so an unchanged count shows that none
        // was open.
        EXPECT_EQ(e.reports().size(), c.reports.size()) << "no open period left for the stop";
    }
}

TEST(away_report, stop_while_away_closes_the_period_at_that_time)
{
    // The clock counts milliseconds and the modifiers seconds: it starts at second 1700000000, so
    // the period began 1000 seconds earlier, and the step of 5000 makes the stop happen at second
    // 1700000005.
    clock::manual_clock_t manual{1'700'000'000'000};
    away_engine_t e;
    e.mng.post_traffic_modifier(modifier(1, 1'699'999'000, 0));
    e.mng.post_remote_client_action(client_in());
    e.pass();
    // An open period reports nothing yet, so the report found below can only come from the stop.
    EXPECT_TRUE(e.reports().empty());
    manual.step(5000);
    e.mng.stop();
    const auto got = e.reports();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].begin, 1'699'999'000u);
    EXPECT_EQ(got[0].end, 1'700'000'005u);
    // One alert counted; the engine still marks it as raised while idle.
    EXPECT_EQ(got[0].flags, 1u);
}

// The same script as a normal period with one alert, but without a stored row. The sign-in alert
// must still arrive, which shows that the events were processed and only the report was dropped.
TEST(away_report, off_by_default_so_reports_are_dropped)
{
    away_engine_t e(0);
    e.mng.post_traffic_modifier(modifier(1, 1000, 0));
    e.mng.post_remote_client_action(client_in());
    e.mng.post_traffic_modifier(modifier(1, 1000, 1600));
    e.pass();
    EXPECT_TRUE(e.reports().empty());
    EXPECT_FALSE(e.storage->alerts.empty()) << "the other handler's alert was kept";
    bool stored_off = false;
    // Gathered over all calls, since the first start may store other handlers' settings as well;
    // one call for this id with state 1 is enough.
    for (const auto& call : e.storage->settings_calls)
        stored_off |= call.id == away_id && call.state == 1;
    EXPECT_TRUE(stored_off) << "the first start stores the report as off";
}

}  // namespace
}  // namespace zorvane::service::manager::alerts::testing
