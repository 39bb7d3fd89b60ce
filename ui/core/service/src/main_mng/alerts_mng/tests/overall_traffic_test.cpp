// The traffic limit: levels at a quarter left and at the limit, periods that
// end at local midnight, local traffic apart, 64-bit deltas and counter
// resets, the cache across restarts and the settings it accepts.
#include <main_mng/alerts_mng/handlers/overall_traffic_mntr.h>
#include <main_mng/alerts_mng/tests/support/recording_storage.h>

#include <libcore/testing/log_capture.h>
#include <libcore/log/log_mng.h>
#include <libcore/time/clock.h>
#include <libpkt/alerts/handler_kinds.h>
#include <libpkt/proto/alerts/alerts.pb.h>
#include <libpkt/proto/alerts/cache/cache.pb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>

namespace zorvane::service::manager::alerts::testing {
namespace {

namespace pd = libpkt::data;
namespace pa = libpkt::alerts;
namespace clock = libcore::clock;
using handlers::overall_traffic_mntr_t;
using settings_t = overall_traffic_mntr_t::settings_t;

// Two to the 30th bytes. The default limit the tests rely on is 150 of these, and a quarter of it
// is left at 112.5.
constexpr std::uint64_t gib = 1ull << 30;

// Seconds since 1970 of a UTC date and time.
std::int64_t utc(int y, unsigned m, unsigned d, int hh = 12, int mm = 0, int ss = 0)
{
    using namespace std::chrono;
    // std::chrono::day must be written in full: inside its own initializer, day already names the
    // variable being declared.
    const sys_days day{year{y} / month{m} / std::chrono::day{d}};
    // The hour defaults to noon, which keeps a bare date well away from midnight, where periods
    // change.
    return static_cast<std::int64_t>(day.time_since_epoch() / seconds{1}) + hh * 3600 + mm * 60 + ss;
}

// The process's time zone for one scope.
struct tz_t {
    // The zone belongs to the whole process, so no other thread may rely on local time meanwhile.
    // The old value is copied because setenv may invalidate the pointer that getenv returned.
    explicit tz_t(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            saved = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~tz_t()
    {
        // An unset TZ and an empty one are different settings, so a variable that was absent is
        // removed again rather than set to nothing.
        if (saved)
            ::setenv("TZ", saved->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // Empty when TZ was not set before.
    std::optional<std::string> saved;
};

// Starts from the defaults, so the limit and the rest stay usual. In the cases below 1 is a week,
// 2 is two weeks and 3 is a calendar month.
settings_t mode_interval(int interval)
{
    settings_t s = pa::default_overall_traffic_settings();
    s.set_mode(pa::settings::overall_traffic_settings_t_modes_e_mode_interval_k);
    s.set_interval(static_cast<pa::settings::overall_traffic_settings_t_intervals_e>(interval));
    return s;
}

// Periods that begin on the given day of the month. The day is not checked here, which lets a test
// pass 0.
settings_t mode_day(unsigned day)
{
    settings_t s = pa::default_overall_traffic_settings();
    s.set_mode(pa::settings::overall_traffic_settings_t_modes_e_mode_start_day_k);
    s.set_start_day(day);
    return s;
}

// Checks the calendar arithmetic alone, with no engine. The zone is fixed to UTC so that the
// expected ends can be written with utc().
TEST(overall_traffic, period_ends)
{
    tz_t zone("UTC");
    struct case_t {
        const char* name;
        settings_t settings;
        std::int64_t on;
        std::int64_t end;
    };
    // An end is the last second before the next period. Weeks close on Saturday: from Wednesday 10
    // June one week ends on the 13th and two on the 20th, while from Sunday the 14th two end on
    // the 27th. Day 15 seen on 10 June ends on the 14th, but on the 15th itself a new period runs
    // to 14 July. A day the month lacks rolls over: 31 February 2015 becomes 3 March, so the
    // period from 31 January ends on 2 March.
    const case_t cases[] = {
        {"week from a Wednesday", mode_interval(1), utc(2015, 6, 10), utc(2015, 6, 13, 23, 59, 59)},
        {"week on the Saturday itself", mode_interval(1), utc(2015, 6, 13), utc(2015, 6, 13, 23, 59, 59)},
        {"two weeks from a Wednesday", mode_interval(2), utc(2015, 6, 10), utc(2015, 6, 20, 23, 59, 59)},
        {"two weeks on a Saturday", mode_interval(2), utc(2015, 6, 13), utc(2015, 6, 20, 23, 59, 59)},
        {"two weeks on a Sunday", mode_interval(2), utc(2015, 6, 14), utc(2015, 6, 27, 23, 59, 59)},
        {"calendar month", mode_interval(3), utc(2015, 6, 1, 0, 0, 1), utc(2015, 6, 30, 23, 59, 59)},
        {"day 15 before it", mode_day(15), utc(2015, 6, 10), utc(2015, 6, 14, 23, 59, 59)},
        {"day 15 on it", mode_day(15), utc(2015, 6, 15), utc(2015, 7, 14, 23, 59, 59)},
        {"day 15 after it", mode_day(15), utc(2015, 6, 20), utc(2015, 7, 14, 23, 59, 59)},
        {"day 1 on it", mode_day(1), utc(2015, 6, 1), utc(2015, 6, 30, 23, 59, 59)},
        {"day 1 later", mode_day(1), utc(2015, 6, 10), utc(2015, 6, 30, 23, 59, 59)},
        {"day 31 on 31 January", mode_day(31), utc(2015, 1, 31), utc(2015, 3, 2, 23, 59, 59)},
        {"day 31 on 3 March", mode_day(31), utc(2015, 3, 3), utc(2015, 3, 30, 23, 59, 59)},
        {"day 31 on 31 March", mode_day(31), utc(2015, 3, 31), utc(2015, 4, 30, 23, 59, 59)},
        {"day 31 on 1 May", mode_day(31), utc(2015, 5, 1), utc(2015, 5, 30, 23, 59, 59)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A value that no case expects, so an output left untouched is noticed.
        std::int64_t end = -1;
        EXPECT_TRUE(overall_traffic_mntr_t::calc_clear_time(c.settings, c.on, end));
        EXPECT_EQ(end, c.end);
    }
    std::int64_t end = -1;
    // Day 0 has no period: the call returns false and also writes 0 over the output.
    EXPECT_FALSE(overall_traffic_mntr_t::calc_clear_time(mode_day(0), utc(2015, 6, 10), end));
    EXPECT_EQ(end, 0);
}

TEST(overall_traffic, periods_end_at_local_midnight)
{
    // Ten hours east of UTC: 20:00 UTC on Saturday 13 June is already Sunday there.
    tz_t zone("ZVT-10");
    // A POSIX zone string counts hours west of UTC as positive, hence the minus sign for a zone to
    // the east.
    std::int64_t end = 0;
    ASSERT_TRUE(overall_traffic_mntr_t::calc_clear_time(mode_interval(1), utc(2015, 6, 13, 20), end));
    // Local Sunday 14 June belongs to the week that closes on Saturday the 20th. Local midnight
    // comes ten hours before the UTC one, so the last second is 13:59:59 UTC.
    EXPECT_EQ(end, utc(2015, 6, 20, 23, 59, 59) - 10 * 3600);
    // 20:00 UTC on 30 June is 06:00 on 1 July there, so the month that ends is July.
    ASSERT_TRUE(overall_traffic_mntr_t::calc_clear_time(mode_interval(3), utc(2015, 6, 30, 20), end));
    EXPECT_EQ(end, utc(2015, 7, 31, 23, 59, 59) - 10 * 3600);
}

// A short form of a flow report. The tests fill it by position, so the order of the fields
// matters, and what they leave out describes a new, non-local IPv4 flow.
struct flow_t {
    std::uint64_t id = 1;
    // This and sent are the flow's totals so far, as a report carries them, not the bytes added
    // since the last one.
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
    bool local = false;
    // Flows of one family share their addresses and local port, so the remote port is what makes
    // them different connections when they return after a restart.
    std::uint32_t port = 443;
    pd::flow_action_t_action_e action = pd::flow_action_t_action_e_added_k;
    bool v6 = false;
};

// Builds the report that the manager would pass on. Received bytes go into bytes_a and sent bytes
// into bytes_b; swapping them would exchange the two directions in the counters.
pd::flow_action_t action_of(const flow_t& f)
{
    pd::flow_action_t a;
    a.set_action(f.action);
    auto* info = a.mutable_info();
    info->set_bytes_a(f.received);
    info->set_bytes_b(f.sent);
    info->mutable_flow()->set_id(f.id);
    info->mutable_flow()->set_protocol(pd::flow_t_protocol_e_tcp_k);
    auto* remote = info->mutable_flow()->mutable_remote()->mutable_host()->mutable_addr();
    if (f.v6) {
        remote->set_family(pd::ip_addr_t_family_e_ipv6_k);
        // The address contains zero bytes, so its length of 16 is given; otherwise the string
        // would stop at the first of them.
        remote->set_ipv6(std::string("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x0a", 16));
        auto* local = info->mutable_flow()->mutable_local()->mutable_host()->mutable_addr();
        local->set_family(pd::ip_addr_t_family_e_ipv6_k);
        local->set_ipv6(std::string("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x02", 16));
    } else {
        remote->set_ipv4(0x0200000A);
    }
    info->mutable_flow()->mutable_remote()->set_port(f.port);
    info->mutable_flow()->mutable_local()->set_port(50000);
    // Without the flag the type stays unset, and the bytes go to the counter for other traffic.
    if (f.local)
        info->mutable_flow()->mutable_type()->set_type(overall_traffic_mntr_t::local_flag_k);
    return a;
}

// The monitor alone in an engine on a recording storage, on the manual clock.
struct traffic_fixture {
    explicit traffic_fixture(std::shared_ptr<recording_storage_t> storage = std::make_shared<recording_storage_t>(),
                             bool on = true, std::int64_t wall_s = utc(2015, 6, 10))
        : clk(wall_s * 1000), e(std::move(storage), {[this](const std::shared_ptr<handlers::base_core_t>& core) {
                                    // The engine's factory builds just this monitor. The engine
                                    // takes ownership, and the fixture keeps a plain pointer that
                                    // is valid only while the engine holds the handler.
                                    auto h = std::make_unique<overall_traffic_mntr_t>(core);
                                    handler = h.get();
                                    return h;
                                }})
    {
        // A row that is already there is left as it is, which lets a test supply its own cache or
        // settings, or start again on the row of an earlier run. With on false and no row, the
        // handler starts in its own default state.
        if (on && !e.storage->rows.count(8)) {
            auto* h = e.storage->rows[8].mutable_handler();
            h->set_id(pd::alert_handler_t_handlers_e_hid_overall_traffic_mntr_k);
            h->set_state(pd::alert_handler_t_state_e_state_on_k);
            h->set_tray_state(pd::alert_handler_t_state_e_state_on_k);
        }
        e.run_up();
        // This pass already includes the first level check, so a level reached from the stored
        // cache is raised before the constructor returns.
        e.pass();
    }
    // Posts all the given flows as one batch and has it handled at once. Batches matter to the
    // counting: a flow closed and added again within one is treated differently from one added
    // again later.
    void send(std::vector<flow_t> flows)
    {
        std::vector<pd::flow_action_t> actions;
        for (const auto& f : flows)
            actions.push_back(action_of(f));
        e.mng.post_flow_actions(actions);
        e.mng.process_events();
    }
    // Lets the next level check run.
    void check()
    {
        // The check is driven by a timer, so the clock has to move by its interval before the
        // pass.
        clk.step(overall_traffic_mntr_t::level_check_ms_k);
        e.pass();
    }
    // Levels of all alerts stored so far, oldest first: 2 when a quarter is left, 1 at the limit.
    // The list is not emptied between checks, so expected values grow during a test.
    std::vector<int> levels() const
    {
        std::vector<int> out;
        for (const auto& p : payloads_of<pa::overall_traffic_mntr_t>(*e.storage, 8))
            out.push_back(p.level());
        return out;
    }
    // Calls the handler directly, so applied and refused are the handler's own answers, as
    // serialized settings. Either pointer may be null when the test does not need that answer.
    void set(const settings_t& request, std::string* applied = nullptr, std::string* refused = nullptr)
    {
        // The request buffer must have the exact serialized size before SerializeToArray writes
        // into it.
        handlers::bytes_t req(request.ByteSizeLong()), a, r;
        request.SerializeToArray(req.data(), static_cast<int>(req.size()));
        handler->update_settings(req, a, r);
        if (applied)
            applied->assign(a.begin(), a.end());
        if (refused)
            refused->assign(r.begin(), r.end());
    }

    // Members are built in this order and destroyed in reverse. The zone and the clock must be
    // there before the engine and outlive it.
    tz_t zone{"UTC"};
    clock::manual_clock_t clk;
    // Must stay above the engine: declared after it, the null initializer could wipe a pointer
    // stored while the engine was being built.
    overall_traffic_mntr_t* handler = nullptr;
    engine_t e;
};

// Walks one flow through both thresholds of the default 150 GiB and on past them, where no further
// alert may come.
TEST(overall_traffic, a_quarter_left_then_the_limit_then_silence)
{
    traffic_fixture f;
    f.send({{1, 100 * gib}});  // one record far above 4 GiB counts whole
    f.check();
    EXPECT_TRUE(f.levels().empty());
    // 110 received and 2.5 sent make 112.5 GiB, exactly three quarters of 150. Reaching the
    // threshold is enough, and both directions count towards it.
    f.send({{1, 110 * gib, 2 * gib + gib / 2, false, 443, pd::flow_action_t_action_e_updated_k}});  // 112.5 GiB
    f.check();
    EXPECT_EQ(f.levels(), std::vector<int>{2});
    // 147 plus 3 is exactly the limit, which already counts as reached.
    f.send({{1, 147 * gib, 3 * gib, false, 443, pd::flow_action_t_action_e_updated_k}});  // 150 GiB
    f.check();
    EXPECT_EQ(f.levels(), (std::vector<int>{2, 1}));
    // The closing report doubles the total, but the last level was already given.
    f.send({{1, 300 * gib, 3 * gib, false, 443, pd::flow_action_t_action_e_closed_k}});
    f.check();
    f.check();
    EXPECT_EQ(f.levels(), (std::vector<int>{2, 1}));
    // The latest alert, the one for the limit.
    const auto& alert = f.e.storage->alerts.back().alert;
    EXPECT_EQ(alert.importance().value(), 5u);
    pa::overall_traffic_mntr_t payload;
    ASSERT_TRUE(payload.ParseFromString(alert.data()));
    EXPECT_EQ(payload.limit(), 150 * gib);
    EXPECT_EQ(payload.direction(), pa::overall_traffic_mntr_t_directions_e_direction_total_k);
}

// Between two checks the total jumps from 10 to 160 GiB. The warning for the last quarter is
// skipped, since only the level found at the check is raised.
TEST(overall_traffic, from_below_three_quarters_past_the_limit_gives_the_limit_only)
{
    traffic_fixture f;
    f.send({{1, 10 * gib}});
    f.check();
    f.send({{1, 160 * gib, 0, false, 443, pd::flow_action_t_action_e_updated_k}});
    f.check();
    EXPECT_EQ(f.levels(), std::vector<int>{1});
}

TEST(overall_traffic, counting)
{
    struct case_t {
        const char* name;
        // Each inner list is one batch, sent and handled before the next.
        std::vector<std::vector<flow_t>> events;
        std::uint64_t other_received, other_sent, local_received;
    };
    using A = pd::flow_action_t_action_e;
    const A added = pd::flow_action_t_action_e_added_k, upd = pd::flow_action_t_action_e_updated_k,
            closed = pd::flow_action_t_action_e_closed_k;
    // A counter that falls from 1000 to 400 was restarted, so all 400 are new and the total is
    // 1400. In the move between programs, closing at 1000 adds nothing, and the update to 1000
    // after the empty new record adds nothing either; the later 1500 adds 500. With fresh bytes in
    // the batch, 1000 grows by 200 at the close and by 100 at the update, giving 1300. An id added
    // again in a later batch has no such memory: 200 plus 50 is 250.
    const case_t cases[] = {
        {"cumulative values count their growth",
         {{{1, 1000, 10, false, 443, added}}, {{1, 1500, 10, false, 443, upd}}},
         1500,
         10,
         0},
        {"a counter that goes down was reset",
         {{{1, 1000, 0, false, 443, added}}, {{1, 400, 0, false, 443, upd}}},
         1400,
         0,
         0},
        {"a second new-flow action counts nothing",
         {{{1, 1000, 0, false, 443, added}}, {{1, 5000, 0, false, 443, added}}},
         1000,
         0,
         0},
        {"update and end of an unknown flow count nothing",
         {{{9, 1000, 0, false, 443, upd}}, {{9, 1000, 0, false, 443, closed}}},
         0,
         0,
         0},
        {"an ended flow is forgotten",
         {{{1, 100, 0, false, 443, added}}, {{1, 200, 0, false, 443, closed}}, {{1, 300, 0, false, 443, upd}}},
         200,
         0,
         0},
        {"local traffic apart", {{{1, 100, 5, true, 443, added}, {2, 7, 0, false, 80, added}}}, 7, 0, 100},
        // As the applications manager reports it: closed under the system, added under
        // its program with no bytes, then updated with the counters carried over.
        {"a flow that moves from the system to its program counts its bytes once",
         {{{1, 1000, 10, false, 443, added}},
          {{1, 1000, 10, false, 443, closed}, {1, 0, 0, false, 443, added}, {1, 1000, 10, false, 443, upd}},
          {{1, 1500, 20, false, 443, upd}}},
         1500,
         20,
         0},
        {"moved with new bytes in the same batch",
         {{{1, 1000, 0, false, 443, added}},
          {{1, 1200, 0, false, 443, closed}, {1, 0, 0, false, 443, added}, {1, 1300, 0, false, 443, upd}}},
         1300,
         0,
         0},
        {"an ended flow's id added again later starts from nothing",
         {{{1, 100, 0, false, 443, added}}, {{1, 200, 0, false, 443, closed}}, {{1, 50, 0, false, 443, added}}},
         250,
         0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each case, because the counters and the known flow ids would otherwise
        // carry over.
        traffic_fixture f;
        for (const auto& ev : c.events)
            f.send(ev);
        // The argument picks the counter: false for other traffic, true for local.
        const auto other = f.handler->get_counters(false);
        const auto local = f.handler->get_counters(true);
        EXPECT_EQ(other.received, c.other_received);
        EXPECT_EQ(other.sent, c.other_sent);
        EXPECT_EQ(local.received, c.local_received);
    }
}

// A burst's open flows grew the map's buckets; once they closed the buckets go too, and
// the flows left open still count on.
TEST(overall_traffic, the_buckets_of_a_burst_go_once_its_flows_closed)
{
    traffic_fixture f;
    f.send({{1, 100, 0, false, 443, pd::flow_action_t_action_e_added_k}});
    // The size with a single open flow, taken as the measure for the size after the burst.
    const std::size_t quiet = f.handler->flow_buckets();
    std::vector<flow_t> burst, closes;
    // Ids 2 to 20'001, which is 20'000 flows of 10 bytes each; id 1 stays open throughout.
    for (std::uint64_t id = 2; id < 20'002; ++id) {
        burst.push_back({id, 10, 0, false, 443, pd::flow_action_t_action_e_added_k});
        closes.push_back({id, 10, 0, false, 443, pd::flow_action_t_action_e_closed_k});
    }
    f.send(burst);
    // Shows that the burst really enlarged the map; without this the next check could pass for the
    // wrong reason.
    EXPECT_GE(f.handler->flow_buckets(), 20'000u);
    f.send(closes);
    // 64 is a floor, so a small table may remain even when the quiet one was smaller.
    EXPECT_LE(f.handler->flow_buckets(), std::max<std::size_t>(quiet, 64)) << "after " << quiet;
    f.send({{1, 150, 0, false, 443, pd::flow_action_t_action_e_updated_k}});
    // Flow 1 grows from 100 to 150, which counts only if its entry outlived the shrinking. The
    // closing reports repeat the same 10 bytes and add nothing.
    EXPECT_EQ(f.handler->get_counters(false).received, 150u + 20'000u * 10);
}

TEST(overall_traffic, local_traffic_left_out_when_asked)
{
    traffic_fixture f;
    // Only one field is set. The others are absent from the request and keep their current values,
    // so the limit is still 150 GiB.
    settings_t s;
    s.set_local_traffic(pa::settings::overall_traffic_settings_t_states_e_exclude_local_k);
    f.set(s);
    // 100 GiB local and 60 other: just the 60 are compared with the limit, below the 112.5 of the
    // first level.
    f.send({{1, 100 * gib, 0, true}, {2, 60 * gib, 0, false, 80}});
    f.check();
    EXPECT_TRUE(f.levels().empty());
    // Counted again: 160 GiB is past the limit.
    s.set_local_traffic(pa::settings::overall_traffic_settings_t_states_e_all_traffic_k);
    f.set(s);
    f.check();
    EXPECT_EQ(f.levels(), std::vector<int>{1});
}

// Moves past the end of a period in both modes and checks that totals, level and end time are all
// renewed while the open flow keeps its last known value.
TEST(overall_traffic, the_next_period_starts_clean)
{
    for (const bool by_day : {false, true}) {
        SCOPED_TRACE(by_day ? "day 15 of the month" : "calendar month");
        traffic_fixture f(std::make_shared<recording_storage_t>(), true, utc(2015, 6, 10));
        if (by_day) {
            // Changing the mode also recalculates the end: on 10 June, day 15 gives 14 June.
            f.set(mode_day(15));
            EXPECT_EQ(f.handler->get_clear_time(), utc(2015, 6, 14, 23, 59, 59));
        } else {
            EXPECT_EQ(f.handler->get_clear_time(), utc(2015, 6, 30, 23, 59, 59));
        }
        f.send({{1, 150 * gib}});
        f.check();
        EXPECT_EQ(f.levels(), std::vector<int>{1});

        // Read before the period turns, because the handler replaces it then.
        const std::int64_t end = f.handler->get_clear_time();
        // One second after the last second of the period. The wall clock decides whether it is
        // over, and the step after it makes the handler's timer look.
        clock::set_wall((end + 1) * 1000);
        f.clk.step(overall_traffic_mntr_t::clear_check_ms_k);
        f.e.pass();
        EXPECT_EQ(f.handler->get_counters(false).received, 0u);
        EXPECT_EQ(f.handler->get_level(), 0);
        EXPECT_EQ(f.handler->get_clear_time(), by_day ? utc(2015, 7, 14, 23, 59, 59) : utc(2015, 7, 31, 23, 59, 59));
        // The open flow counts only what it adds in the new period.
        f.send({{1, 262 * gib + gib / 2, 0, false, 443, pd::flow_action_t_action_e_updated_k}});
        f.check();
        // The leading 1 is the alert of the first period.
        EXPECT_EQ(f.levels(), (std::vector<int>{1, 2}));
    }
}

TEST(overall_traffic, counters_and_open_flows_survive_a_restart)
{
    auto storage = std::make_shared<recording_storage_t>();
    {
        // The first engine has to be gone before the second starts, since both fixtures set the
        // clock and the zone of the process.
        traffic_fixture f(storage);
        f.send({{1, 50 * gib, gib}, {2, 10 * gib, 0, true, 80}});
        f.e.mng.stop();
    }
    traffic_fixture f(storage);
    EXPECT_EQ(f.handler->get_counters(false).received, 50 * gib);
    EXPECT_EQ(f.handler->get_counters(false).sent, gib);
    EXPECT_EQ(f.handler->get_counters(true).received, 10 * gib);
    // The same connections under the new run's flow ids: only their growth counts.
    f.send({{101, 60 * gib, gib}, {102, 10 * gib, 0, true, 80}});
    // Flow 101 is the old connection on port 443: 60 less the saved 50 adds 10. Flow 102 returns
    // with the same 10 GiB and adds nothing to the local counter.
    EXPECT_EQ(f.handler->get_counters(false).received, 60 * gib);
    EXPECT_EQ(f.handler->get_counters(true).received, 10 * gib);
    // Another connection is new.
    f.send({{103, 5 * gib, 0, false, 8443}});
    // No saved flow used port 8443, so its whole 5 GiB are added to the 60.
    EXPECT_EQ(f.handler->get_counters(false).received, 65 * gib);
}

TEST(overall_traffic, an_ipv6_flow_kept_with_its_long_key_survives_a_restart_too)
{
    auto storage = std::make_shared<recording_storage_t>();
    {
        traffic_fixture f(storage);
        // The two flows have the same ports and differ in their addresses, so their saved keys
        // must keep the families apart.
        f.send({{1, 4 * gib, 0, false, 443, pd::flow_action_t_action_e_added_k, true},
                {2, 2 * gib, 0, false, 443, pd::flow_action_t_action_e_added_k, false}});
        f.e.mng.stop();
    }
    traffic_fixture f(storage);
    EXPECT_EQ(f.handler->get_counters(false).received, 6 * gib);
    // Each connection again under a new id: the IPv6 one is known by its key too.
    f.send({{101, 5 * gib, 0, false, 443, pd::flow_action_t_action_e_added_k, true},
            {102, 2 * gib, 0, false, 443, pd::flow_action_t_action_e_added_k, false}});
    // The IPv6 flow adds 5 less 4 and the IPv4 one nothing, so 6 becomes 7. Had its key been lost,
    // all 5 would have been added, giving 11.
    EXPECT_EQ(f.handler->get_counters(false).received, 7 * gib);
}

TEST(overall_traffic, a_key_is_kept_whole_in_place_or_out_of_line)
{
    using key_bytes_t = overall_traffic_mntr_t::key_bytes_t;
    // The last key holds zero bytes and checks that a key is kept by length, not up to a
    // terminator.
    const std::string sizes[] = {std::string(), std::string(39, 'a'), std::string(40, 'b'), std::string(62, 'c'),
                                 std::string("\0\x01\0", 3)};
    for (const auto& from : sizes) {
        // Every size is replaced by every other and by its own, which covers growing, shrinking
        // and moving between the two ways of keeping the bytes.
        for (const auto& to : sizes) {
            SCOPED_TRACE(std::to_string(from.size()) + " then " + std::to_string(to.size()));
            key_bytes_t key(from);
            EXPECT_EQ(key.view(), from);
            // Taken before key changes. If the copy shared its bytes with key, the assign below
            // would alter it too.
            const key_bytes_t copy(key);
            key.assign(to);
            EXPECT_EQ(key.view(), to);
            EXPECT_EQ(copy.view(), from);
            key_bytes_t other;
            other = copy;
            EXPECT_EQ(other.view(), from);
            // Assigning over a key that already has contents, which may be longer or shorter than
            // the new ones.
            other = key;
            EXPECT_EQ(other.view(), to);
        }
    }
}

TEST(overall_traffic, a_level_reached_while_off_is_raised_when_switched_on)
{
    traffic_fixture f(std::make_shared<recording_storage_t>(), false);
    // With no stored row the handler starts in state 1, which is the off state this test needs.
    ASSERT_EQ(f.handler->get_state(), 1);
    f.send({{1, 120 * gib}});
    f.check();
    // The level is worked out even while the handler is off, 120 GiB being above 112.5; only the
    // alert is held back.
    EXPECT_EQ(f.handler->get_level(), 2);
    EXPECT_TRUE(f.levels().empty());

    pd::alert_handler_action_t on;
    on.set_action(pd::alert_handler_action_t_action_e_action_update_handler_k);
    on.mutable_handler()->set_id(pd::alert_handler_t_handlers_e_hid_overall_traffic_mntr_k);
    on.mutable_handler()->set_state(pd::alert_handler_t_state_e_state_on_k);
    std::vector<pd::alert_handler_action_t> list{on};
    f.e.mng.post_state_update(1, list, nullptr);
    f.e.mng.process_events();
    f.check();
    EXPECT_EQ(f.levels(), std::vector<int>{2});
    // A further check must not raise the same level twice.
    f.check();
    EXPECT_EQ(f.levels(), std::vector<int>{2});
}

TEST(overall_traffic, a_level_reached_during_start_is_raised_by_the_first_check)
{
    auto storage = std::make_shared<recording_storage_t>();
    pa::cache::overall_traffic_cache_t cache;
    cache.mutable_other_counter()->set_bytes_in(120 * gib);
    // The end of June lies after the fixture's 10 June, so the stored counter belongs to the
    // period still running.
    cache.set_clear_time(static_cast<std::uint64_t>(utc(2015, 6, 30, 23, 59, 59)));
    auto& row = storage->rows[8];
    row.mutable_handler()->set_id(pd::alert_handler_t_handlers_e_hid_overall_traffic_mntr_k);
    row.mutable_handler()->set_state(pd::alert_handler_t_state_e_state_on_k);
    row.mutable_handler()->set_tray_state(pd::alert_handler_t_state_e_state_on_k);
    row.set_cache(cache.SerializeAsString());
    traffic_fixture f(storage);
    // No call to check() is needed, since the constructor's pass has done the first one.
    EXPECT_EQ(f.levels(), std::vector<int>{2});
}

// Each field of a request is judged by itself: accepted ones come back in applied, refused ones in
// refused with the value that was asked for.
TEST(overall_traffic, settings_requests)
{
    traffic_fixture f;
    std::string applied, refused;

    settings_t bad;
    // Neither a limit of 0 nor day 32 is acceptable, so nothing is applied.
    bad.set_limit(0);
    bad.set_start_day(32);
    f.set(bad, &applied, &refused);
    EXPECT_TRUE(applied.empty());
    settings_t r;
    ASSERT_TRUE(r.ParseFromString(refused));
    // Presence is checked apart from the value, because an absent limit could also read as 0.
    EXPECT_TRUE(r.has_limit());
    EXPECT_EQ(r.limit(), 0u);
    EXPECT_EQ(r.start_day(), 32u);
    EXPECT_EQ(f.handler->get_settings().limit(), 150 * gib);

    settings_t huge;
    // One more than two to the 63rd is refused as a limit, yet the direction in the same request
    // is still taken.
    huge.set_limit((1ull << 63) + 1);
    huge.set_direction(pa::settings::overall_traffic_settings_t_directions_e_direction_in_k);
    f.set(huge, &applied, &refused);
    settings_t a;
    ASSERT_TRUE(a.ParseFromString(applied));
    EXPECT_FALSE(a.has_limit());
    EXPECT_EQ(a.direction(), pa::settings::overall_traffic_settings_t_directions_e_direction_in_k);
    ASSERT_TRUE(r.ParseFromString(refused));
    EXPECT_EQ(r.limit(), (1ull << 63) + 1);
    EXPECT_EQ(f.handler->get_settings().limit(), 150 * gib);

    // Unparsable bytes: both outputs empty.
    handlers::bytes_t junk{0xFF, 0xFF, 0xFF}, ja{1}, jr{1};
    // Called directly because set() can only send well-formed settings. The outputs start with one
    // byte each, so finding them empty shows that the handler cleared them.
    f.handler->update_settings(junk, ja, jr);
    EXPECT_TRUE(ja.empty());
    EXPECT_TRUE(jr.empty());

    // The same values again change nothing.
    f.set(f.handler->get_settings(), &applied, &refused);
    EXPECT_TRUE(applied.empty());
    EXPECT_TRUE(refused.empty());

    // A new mode restarts the period's totals.
    f.send({{1, 10 * gib}});
    // The default mode is the interval one, so this is a real change and the 10 GiB just counted
    // are dropped.
    f.set(mode_day(15), &applied, &refused);
    EXPECT_FALSE(applied.empty());
    EXPECT_EQ(f.handler->get_counters(false).received, 0u);
}

TEST(overall_traffic, stored_settings_are_merged_over_the_defaults_and_checked)
{
    struct case_t {
        const char* name;
        std::string blob;
        std::uint64_t limit;
        std::uint32_t day;
        int mode;
    };
    // Has just one field, as a partly filled stored blob would.
    settings_t only_mode;
    only_mode.set_mode(pa::settings::overall_traffic_settings_t_modes_e_mode_start_day_k);
    // Zeros set explicitly are present in the blob, so merging alone would carry them over the
    // defaults; the check after it is what restores 150 GiB and day 1.
    settings_t zeroes;
    zeroes.set_limit(0);
    zeroes.set_start_day(0);
    settings_t good = mode_day(20);
    good.set_limit(5 * gib);
    // In the last column 1 is the start-day mode and 2 the interval mode, which is the default.
    const case_t cases[] = {
        {"a blob with the mode alone keeps the default limit", only_mode.SerializeAsString(), 150 * gib, 1, 1},
        {"zero limit and day 0 are replaced", zeroes.SerializeAsString(), 150 * gib, 1, 2},
        {"sound values are taken", good.SerializeAsString(), 5 * gib, 20, 1},
        {"garbage changes nothing", "\xFF\xFF\xFF", 150 * gib, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto storage = std::make_shared<recording_storage_t>();
        auto& row = storage->rows[8];
        row.mutable_handler()->set_id(pd::alert_handler_t_handlers_e_hid_overall_traffic_mntr_k);
        row.mutable_handler()->set_state(pd::alert_handler_t_state_e_state_on_k);
        // Stored before the fixture starts the engine, because these settings are read at start
        // and not sent as a request.
        row.mutable_handler()->set_settings(c.blob);
        traffic_fixture f(storage);
        const auto s = f.handler->get_settings();
        EXPECT_EQ(s.limit(), c.limit);
        EXPECT_EQ(s.start_day(), c.day);
        EXPECT_EQ(static_cast<int>(s.mode()), c.mode);
        EXPECT_TRUE(f.levels().empty());
    }
}

TEST(overall_traffic, a_garbage_cache_is_ignored_and_written_over)
{
    auto storage = std::make_shared<recording_storage_t>();
    auto& row = storage->rows[8];
    row.mutable_handler()->set_id(pd::alert_handler_t_handlers_e_hid_overall_traffic_mntr_k);
    row.mutable_handler()->set_state(pd::alert_handler_t_state_e_state_on_k);
    row.set_cache("\xFF\xFF\xFF\xFF");
    traffic_fixture f(storage);
    EXPECT_EQ(f.handler->get_counters(false).received, 0u);
    // No flow was sent, so the write comes from the start itself: the unreadable cache is replaced
    // without waiting for traffic.
    ASSERT_FALSE(storage->cache_calls.empty());
    pa::cache::overall_traffic_cache_t written;
    EXPECT_TRUE(written.ParseFromString(storage->cache_calls.back().second));
}

#ifdef NDEBUG
// Setting an undeclared enum value is only possible where the message's
// checks are compiled out, as in the service's own build.
TEST(overall_traffic, an_unknown_action_is_logged_and_the_others_count)
{
    traffic_fixture f;
    auto bad = action_of({1, 100});
    // 9 is not a declared action, so the handler must meet it as an unknown value.
    bad.set_action(static_cast<pd::flow_action_t_action_e>(9));
    // Has to exist before the batch is handled, or the message would be missed.
    libcore::testing::screen_capture_t log(libcore::log::ERROR);
    // The bad report comes first, so the counted 300 shows that the handler goes on with the rest
    // of the batch.
    f.e.mng.post_flow_actions({bad, action_of({2, 300, 0, false, 80})});
    f.e.mng.process_events();
    const std::string printed = log.take();
    EXPECT_NE(printed.find("[ERROR"), std::string::npos) << printed;
    EXPECT_NE(printed.find("overall_traffic_mntr_t::on_flow_evt: unknown action type: 9"), std::string::npos)
        << printed;
    // The 100 bytes of the unknown action are left out.
    EXPECT_EQ(f.handler->get_counters(false).received, 300u);
}
#endif

}  // namespace
}  // namespace zorvane::service::manager::alerts::testing
