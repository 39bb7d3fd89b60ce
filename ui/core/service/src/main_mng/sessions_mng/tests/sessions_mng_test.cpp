// The sessions manager on scripted login sessions and a recording launcher, time
// on the manual clock: which sessions get a monitor, cookies and sign-in, stale
// monitors, idle mode across monitors, incognito periods and settings pushes.
#include <main_mng/sessions_mng/sessions_mng.h>

#include <libcore/log/log_mng.h>
#include <libcore/log/log_mng_cfg.h>
#include <libcore/time/clock.h>
#include <libplatform/logins/fake/fake_logins.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace manager = zorvane::service::manager;
namespace libplatform = zorvane::libplatform;
namespace logins = zorvane::libplatform::logins;
namespace zclock = zorvane::libcore::clock;
using modifier_t = manager::sessions_mng_t::modifier_t;

namespace {

// The manager is expected to use this path as the first argument and its directory as the
// monitor's working directory.
constexpr const char* program = "/opt/zorvane/ZvPresence";
// A whole number of seconds, 1'700'000'000, which fits the 32-bit start and stop fields of a
// modifier.
constexpr std::int64_t start_wall_ms = 1'700'000'000'000;

// The defaults describe a session that qualifies for a monitor, so a test names only what differs.
// Display, authority file and runtime directory stay unset.
logins::login_session_t session(std::string id, std::uint32_t uid, std::string user,
                                logins::session_state_e state = logins::session_state_e::active,
                                std::string session_class = "user")
{
    logins::login_session_t s;
    s.id = std::move(id);
    s.uid = uid;
    s.user_name = std::move(user);
    s.state = state;
    s.session_class = std::move(session_class);
    return s;
}

// The "=" is part of the prefix, so a longer variable name cannot match. "<unset>" keeps a missing
// variable apart from one set to an empty value.
std::string env_of(const zorvane::libplatform::process::start_options_t& r, const std::string& name)
{
    for (const auto& e : r.env)
        if (e.rfind(name + "=", 0) == 0)
            return e.substr(name.size() + 1);
    return "<unset>";
}

class sessions_mng_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        source = std::make_shared<logins::fake::fake_session_source_t>();
        launcher = std::make_shared<logins::fake::fake_launcher_t>();
        mng = std::make_unique<manager::sessions_mng_t>(source, launcher, program);
        manager::sessions_mng_t::links_t links;
        // The recorders keep what is stored apart from what is announced, so the tests can compare
        // the two.
        links.store_modifier = [this](const modifier_t& m) { stored.push_back(m); };
        links.send_idlmntr_settings_update = [this](const libpkt_config_t& c) { pushed.push_back(c); };
        mng->set_links(links);
        handlers = std::make_shared<manager::sessions_mng_t::complete_handlers_t>();
        handlers->idle_modifier = [this](const modifier_t& m) { idle_announced.push_back(m); };
        handlers->pause_modifier = [this](const modifier_t& m) { pause_announced.push_back(m); };
        ASSERT_TRUE(mng->startup(handlers));
    }

    using libpkt_config_t = zorvane::libpkt::data::ctrl_service_config_t;

    // State and type are raw numbers so that a test can pass any combination. State 1 is
    // listening, and the defaults give a listener that lets monitors start.
    void listener(std::uint32_t port, std::uint32_t state, std::uint32_t type = 1)
    {
        zorvane::libpkt::data::ctrl_service_state_t s;
        auto* l = s.mutable_local_listener();
        l->set_port(port);
        l->set_type(static_cast<zorvane::libpkt::data::ctrl_listener_info_t_types_e>(type));
        l->set_state(static_cast<zorvane::libpkt::data::ctrl_listener_info_t_state_t_states_e>(state));
        mng->on_service_state(s);
    }

    // One WORKER timer step a second for `seconds` seconds.
    void run_seconds(int seconds)
    {
        // One big step would give each periodic task a single turn; stepping by seconds lets the
        // session, stale and idle checks come due at their own times.
        for (int i = 0; i < seconds; ++i) {
            manual.step(1000);
            mng->on_timer();
        }
    }

    std::size_t monitor_count()
    {
        std::unique_lock<std::mutex> lock(mng->monitors);
        return mng->monitors.size();
    }

    // The find methods do not lock the list themselves, so the caller holds the lock; the mutex is
    // not recursive. A missing session fails the expectation and gives 0.
    std::uint64_t cookie_of(const std::string& terminal_session)
    {
        std::unique_lock<std::mutex> lock(mng->monitors);
        std::shared_ptr<manager::sessions_mng_t::sess_info_t> e;
        EXPECT_TRUE(mng->find_by_terminal_session(terminal_session, e)) << terminal_session;
        return e ? e->cookie : 0;
    }

    // Declared first, so the clock is set up before the manager and outlives it.
    zclock::manual_clock_t manual{start_wall_ms};
    std::shared_ptr<logins::fake::fake_session_source_t> source;
    std::shared_ptr<logins::fake::fake_launcher_t> launcher;
    std::unique_ptr<manager::sessions_mng_t> mng;
    std::shared_ptr<manager::sessions_mng_t::complete_handlers_t> handlers;
    std::vector<modifier_t> stored;
    std::vector<modifier_t> idle_announced;
    std::vector<modifier_t> pause_announced;
    std::vector<libpkt_config_t> pushed;
};

TEST_F(sessions_mng_test, active_user_sessions_get_one_monitor_each_with_its_own_cookie)
{
    auto with_display = session("2", 1000, "ann");
    with_display.display = ":0";
    with_display.xauthority = "/run/user/1000/gdm/Xauthority";
    with_display.runtime_dir = "/run/user/1000";
    // Only the first two qualify. The others fail on one point each: not active, a greeter, uid 0,
    // and no user name.
    source->set_sessions({
        with_display,
        session("c4", 1001, "bea"),
        session("5", 1002, "cid", logins::session_state_e::online),
        session("c1", 110, "lightdm", logins::session_state_e::active, "greeter"),
        session("6", 0, "root"),
        session("7", 1003, ""),
    });
    // The report of a listening listener checks the sessions at once, so the requests are there
    // without a timer step.
    listener(4711, 1);
    const auto requests = launcher->requests();
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_EQ(monitor_count(), 2u);
    const std::map<std::string, std::uint32_t> uids = {{"2", 1000}, {"c4", 1001}};
    std::set<std::uint64_t> cookies;
    for (const auto& r : requests) {
        // The session id in the environment ties a request to its expected user. The display
        // checks further down go by position instead: 0 is session "2", 1 is "c4".
        const std::string id = env_of(r, "XDG_SESSION_ID");
        SCOPED_TRACE(id);
        ASSERT_EQ(uids.count(id), 1u);
        EXPECT_TRUE(r.switch_user);
        EXPECT_EQ(r.user.uid, uids.at(id));
        EXPECT_EQ(r.argv, (std::vector<std::string>{program, "--port", "4711"}));
        EXPECT_EQ(r.working_dir, "/opt/zorvane");
        const std::uint64_t cookie = cookie_of(id);
        EXPECT_EQ(env_of(r, logins::cookie_env_name), std::to_string(static_cast<std::int64_t>(cookie)));
        // Other users can normally read a process's command line, so the cookie may appear in the
        // environment only.
        for (const auto& a : r.argv)
            EXPECT_EQ(a.find(std::to_string(static_cast<std::int64_t>(cookie))), std::string::npos);
        cookies.insert(cookie);
    }
    EXPECT_EQ(cookies.size(), 2u);
    EXPECT_EQ(env_of(requests[0], "DISPLAY"), ":0");
    EXPECT_EQ(env_of(requests[0], "XAUTHORITY"), "/run/user/1000/gdm/Xauthority");
    EXPECT_EQ(env_of(requests[0], "XDG_RUNTIME_DIR"), "/run/user/1000");
    EXPECT_EQ(env_of(requests[1], "DISPLAY"), "<unset>");
    // The session bus, where a Wayland desktop gives idle time: the user bus by default.
    EXPECT_EQ(env_of(requests[0], "DBUS_SESSION_BUS_ADDRESS"), "unix:path=/run/user/1000/bus");
    // Session "c4" has no runtime directory, so there is nothing to build a bus address from.
    EXPECT_EQ(env_of(requests[1], "DBUS_SESSION_BUS_ADDRESS"), "<unset>");

    // A later check starts nothing for sessions that have their monitor.
    mng->check_system_sessions();
    EXPECT_EQ(launcher->requests().size(), 2u);
}

TEST_F(sessions_mng_test, no_monitor_before_the_local_listener_listens)
{
    source->set_sessions({session("2", 1000, "ann")});
    struct case_t {
        const char* name;
        std::uint32_t state;
        std::uint32_t type;
    };
    // The cases run on one manager, one after the other. In each the session itself qualifies, so
    // only the listener can be what holds the monitor back.
    const case_t cases[] = {
        {"not started", 0, 1},
        {"failed", 2, 1},
        {"listening, no listener type", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        listener(4711, c.state, c.type);
        // 61 seconds are enough for the once-a-minute session check to come due in each case.
        run_seconds(61);
        EXPECT_TRUE(launcher->requests().empty());
        EXPECT_EQ(monitor_count(), 0u);
    }
    // The port differs from the one in the cases above, so the monitor must have got it from this
    // report and not from an earlier one.
    listener(4712, 1);
    ASSERT_EQ(launcher->requests().size(), 1u);
    EXPECT_EQ(launcher->requests()[0].argv[2], "4712");
}

TEST_F(sessions_mng_test, failed_list_or_start_changes_nothing_and_the_next_check_retries)
{
    source->set_sessions({session("2", 1000, "ann")});
    // The list fails first, so nothing reaches the launcher. The start failure has its own turn
    // below.
    source->set_failure(libplatform::error_t{"ListSessions", ETIMEDOUT});
    listener(4711, 1);
    EXPECT_EQ(monitor_count(), 0u);
    EXPECT_TRUE(launcher->requests().empty());

    source->set_failure(std::nullopt);
    launcher->set_failure(logins::launch_error_t{"setuid", EPERM});
    // The check made by the listener report did not use up the timer, so this first pass checks
    // again at once. The failed start is recorded as a request but adds no entry.
    mng->on_timer();
    EXPECT_EQ(launcher->requests().size(), 1u);
    EXPECT_EQ(monitor_count(), 0u);

    launcher->set_failure(std::nullopt);
    // The last check was at second 0: after 59 seconds nothing new is due, and the step to second
    // 60 brings the retry.
    run_seconds(59);
    EXPECT_EQ(launcher->requests().size(), 1u) << "sessions are checked once a minute";
    run_seconds(1);
    EXPECT_EQ(launcher->requests().size(), 2u);
    EXPECT_EQ(monitor_count(), 1u);
}

// Where no system bus runs (a server, a container) every check fails the same way: the
// failure is logged when it begins, and once more when the sessions can be read again.
TEST_F(sessions_mng_test, a_missing_system_bus_is_logged_once_and_once_when_it_appears)
{
    // The logger is started once per test process. The configuration object is kept so that the
    // test can change its screen level later.
    static const auto cfg = [] {
        auto c = std::make_shared<zorvane::libcore::log::log_mng_cfg_t>();
        c->log_enable_chache = false;
        zorvane::libcore::log::logger.startup(c);
        return c;
    }();
    cfg->log_level_screen = zorvane::libcore::log::HINT | zorvane::libcore::log::ERROR;
    source->set_sessions({session("2", 1000, "ann")});
    listener(4711, 1);
    struct phase_t {
        const char* name;
        std::optional<libplatform::error_t> failure;
        std::size_t missing_lines, back_lines;
    };
    // Each phase starts from the state the one before left. The last shows that a different
    // failure is logged although no check succeeded in between.
    const phase_t phases[] = {
        {"no bus, ten checks", libplatform::error_t{"sd_bus_open_system", ENOENT}, 1, 0},
        {"the bus appears", std::nullopt, 0, 1},
        {"it goes again", libplatform::error_t{"sd_bus_open_system", ENOENT}, 1, 0},
        {"another failure is told", libplatform::error_t{"ListSessions", ETIMEDOUT}, 0, 0},
    };
    for (const auto& p : phases) {
        SCOPED_TRACE(p.name);
        source->set_failure(p.failure);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // Ten minutes hold ten session checks, so a single line per phase shows that the repeats
        // were dropped.
        run_seconds(10 * 60);
        std::fflush(stdout);
        std::fflush(stderr);
        const std::string out = ::testing::internal::GetCapturedStdout();
        // Both streams are searched, so the test does not depend on which of them the logger
        // prints to.
        const std::string printed = out + ::testing::internal::GetCapturedStderr();
        const auto count = [&](const std::string& what) {
            std::size_t n = 0;
            for (auto at = printed.find(what); at != std::string::npos; at = printed.find(what, at + 1))
                ++n;
            return n;
        };
        // Error 2 is ENOENT on Linux, the code given in the phases above.
        EXPECT_EQ(count("sd_bus_open_system() failed, error 2"), p.missing_lines) << printed;
        EXPECT_EQ(count("the login sessions can be read again"), p.back_lines) << printed;
        // The two count columns do not cover the message of the last phase, so it is checked here.
        if (p.failure && p.failure->what == "ListSessions") {
            EXPECT_EQ(count("ListSessions() failed"), 1u) << printed;
        }
    }
    // Screen output is turned off again so that later tests in this process stay quiet.
    cfg->log_level_screen = 0;
}

TEST_F(sessions_mng_test, a_cookie_signs_in_once_and_only_from_its_user)
{
    source->set_sessions({session("2", 1000, "ann"), session("3", 1001, "bea")});
    listener(4711, 1);
    const std::uint64_t a = cookie_of("2");
    const std::uint64_t b = cookie_of("3");
    // The refused tries come before the good one, so its success also shows that they did not use
    // up the cookie.
    EXPECT_FALSE(mng->auth_by_cookie(a ^ 1, 10, 1000)) << "one bit off";
    // Flipping bit 63 would go unnoticed if only the lower part of the cookie were compared.
    EXPECT_FALSE(mng->auth_by_cookie(a ^ (1ull << 63), 10, 1000)) << "top bit off";
    EXPECT_FALSE(mng->auth_by_cookie(a, 10, 1001)) << "another user's connection";
    EXPECT_FALSE(mng->auth_by_cookie(a, 10, 0)) << "root's connection";
    EXPECT_TRUE(mng->auth_by_cookie(a, 10, 1000)) << "the other users' tries spent nothing";
    EXPECT_FALSE(mng->auth_by_cookie(a, 11, 1000)) << "a used cookie";
    // The low half goes first, then the high half; swapped, they would make a different cookie.
    EXPECT_TRUE(mng->auth_by_cookie(std::uint32_t(b), std::uint32_t(b >> 32), 12, 1001)) << "halves form";
    std::unique_lock<std::mutex> lock(mng->monitors);
    std::shared_ptr<manager::sessions_mng_t::sess_info_t> e;
    ASSERT_TRUE(mng->find_by_client(10, e));
    EXPECT_EQ(e->terminal_session_id, "2");
    EXPECT_TRUE(e->connected);
    // Client 11 only tried a used cookie, so no entry may be bound to it.
    EXPECT_FALSE(mng->find_by_client(11, e));
}

TEST_F(sessions_mng_test, a_monitor_that_never_signs_in_is_ended_after_60_to_65_seconds)
{
    source->set_sessions({session("2", 1000, "ann"), session("3", 1001, "bea")});
    mng->on_timer();  // first pass: every task is due
    listener(4711, 1);
    const std::uint64_t first = cookie_of("2");
    // Session "3" signs in, which makes it the control: the same time passes for it, but it must
    // not be ended.
    ASSERT_TRUE(mng->auth_by_cookie(cookie_of("3"), 7, 1001));
    auto processes = launcher->processes();
    ASSERT_EQ(processes.size(), 2u);

    int ended_at = -1;
    // A monitor started at second 0 is over the 59,999 ms limit from second 60. Stale checks come
    // every 5 seconds, so the end is seen by second 65 at the latest.
    for (int s = 1; s <= 66 && ended_at < 0; ++s) {
        run_seconds(1);
        if (processes[0]->terminate_calls > 0)
            ended_at = s;
    }
    EXPECT_GE(ended_at, 60);
    EXPECT_LE(ended_at, 65);
    EXPECT_EQ(monitor_count(), 1u);
    // The request to end and the reaping are separate steps: the fake process exits when asked,
    // and one more timer pass collects it.
    run_seconds(1);
    EXPECT_TRUE(processes[0]->reaped);
    EXPECT_EQ(processes[1]->terminate_calls, 0) << "the signed-in monitor stays";
    EXPECT_EQ(mng->ending_count(), 0u);
    EXPECT_FALSE(mng->auth_by_cookie(first, 8, 1000)) << "an ended monitor's cookie";

    // The next session check starts a new monitor with a new cookie.
    run_seconds(120 - ended_at - 1);
    // The steps add up to second 120: with `ended_at` 60 that is 60 + 1 + 59. The third process is
    // the replacement for session "2".
    ASSERT_EQ(launcher->processes().size(), 3u);
    EXPECT_NE(cookie_of("2"), first);
}

TEST_F(sessions_mng_test, a_monitor_that_ignores_the_end_is_killed_after_the_grace_time)
{
    source->set_sessions({session("2", 1000, "ann")});
    // The fake process now ignores the request to end, so only a kill can finish it.
    launcher->set_ends_on_terminate(false);
    listener(4711, 1);
    mng->on_timer();
    // Brings the manager to second 60, the first pass at which the 59,999 ms sign-in limit is
    // over.
    run_seconds(60);
    auto p = launcher->processes().at(0);
    ASSERT_EQ(p->terminate_calls, 1);
    EXPECT_EQ(mng->ending_count(), 1u);
    const int grace = int(manager::sessions_mng_t::end_grace_ms / 1000);
    // With a grace time of 5 seconds, the monitor asked to end at second 60 is left alone through
    // second 64 and killed at 65.
    run_seconds(grace - 1);
    EXPECT_EQ(p->kill_calls, 0);
    run_seconds(1);
    EXPECT_EQ(p->kill_calls, 1);
    // The kill does not collect the process; the next timer pass does, and only then does it leave
    // the ending list.
    run_seconds(1);
    EXPECT_TRUE(p->reaped);
    EXPECT_EQ(mng->ending_count(), 0u);
}

TEST_F(sessions_mng_test, a_closed_connection_ends_its_monitor_and_a_self_ended_one_is_reaped)
{
    source->set_sessions({session("2", 1000, "ann"), session("3", 1001, "bea")});
    mng->on_timer();
    listener(4711, 1);
    ASSERT_TRUE(mng->auth_by_cookie(cookie_of("2"), 1, 1000));
    ASSERT_TRUE(mng->auth_by_cookie(cookie_of("3"), 2, 1001));
    auto processes = launcher->processes();
    // -1 is the `client_sid` of an entry that has not signed in and 99 belongs to nobody, so
    // neither call may remove a monitor.
    mng->remove_client(-1);
    mng->remove_client(99);
    EXPECT_EQ(monitor_count(), 2u);
    mng->remove_client(1);
    EXPECT_EQ(monitor_count(), 1u);
    // The request to end goes out within `remove_client`, before any timer step.
    EXPECT_EQ(processes[0]->terminate_calls, 1);
    run_seconds(1);
    EXPECT_TRUE(processes[0]->reaped);
    EXPECT_EQ(mng->ending_count(), 0u);
    EXPECT_FALSE(mng->set_terminal_idle(1, true)) << "removed";

    // A monitor that exits by itself leaves no zombie behind while its entry waits.
    launcher->end(processes[1]->pid);
    // This process exited without being asked, so reaping must also cover monitors that are still
    // listed, and no request to end may follow.
    run_seconds(1);
    EXPECT_TRUE(processes[1]->reaped);
    EXPECT_EQ(processes[1]->terminate_calls, 0);
}

TEST_F(sessions_mng_test, idle_mode_needs_every_monitor_idle_and_ends_with_the_first_active_one)
{
    source->set_sessions({session("2", 1000, "ann"), session("3", 1001, "bea")});
    listener(4711, 1);
    ASSERT_TRUE(mng->auth_by_cookie(cookie_of("2"), 1, 1000));
    ASSERT_TRUE(mng->auth_by_cookie(cookie_of("3"), 2, 1001));
    // Runs the first idle check while nobody is idle, so the mode stays off and nothing is
    // announced.
    mng->on_timer();

    EXPECT_TRUE(mng->set_terminal_idle(1, true));
    run_seconds(1);
    EXPECT_TRUE(idle_announced.empty()) << "one of two idle";
    // `run_seconds` moves the clock before it calls `on_timer`, so the idle check sees a time one
    // second later than now.
    const std::int64_t entered = zclock::wall_seconds() + 1;
    EXPECT_TRUE(mng->set_terminal_idle(2, true));
    run_seconds(1);
    ASSERT_EQ(idle_announced.size(), 1u);
    EXPECT_TRUE(mng->idle_mode_on());
    EXPECT_EQ(idle_announced[0].type(), modifier_t::idle_k);
    EXPECT_EQ(idle_announced[0].start(), std::uint32_t(entered));
    EXPECT_FALSE(idle_announced[0].has_stop());

    run_seconds(30);
    // The return value is the idle flag, not success, so false is right here although the monitor
    // was found.
    EXPECT_FALSE(mng->set_terminal_idle(1, false));
    run_seconds(1);
    ASSERT_EQ(idle_announced.size(), 2u);
    EXPECT_FALSE(mng->idle_mode_on());
    EXPECT_EQ(idle_announced[1].start(), std::uint32_t(entered)) << "the period's own start";
    // The period closes 31 seconds after it opened: 30 idle seconds plus the step in which the
    // change is noticed.
    EXPECT_EQ(idle_announced[1].stop(), std::uint32_t(zclock::wall_seconds()));
    ASSERT_EQ(stored.size(), 2u);
    // The same modifier goes to storage and to the handler, so the two records must match byte for
    // byte.
    EXPECT_EQ(stored[0].SerializeAsString(), idle_announced[0].SerializeAsString());
    EXPECT_EQ(stored[1].SerializeAsString(), idle_announced[1].SerializeAsString());
    EXPECT_TRUE(pause_announced.empty());

    // Idle again, then every monitor goes: idle mode stays as it was.
    mng->set_terminal_idle(1, true);
    run_seconds(1);
    ASSERT_EQ(idle_announced.size(), 3u);
    // An empty list is not taken as everyone being idle or active, so the mode stays on and no
    // closing modifier is announced.
    mng->remove_client(1);
    mng->remove_client(2);
    run_seconds(5);
    EXPECT_EQ(idle_announced.size(), 3u);
    EXPECT_TRUE(mng->idle_mode_on());
}

TEST_F(sessions_mng_test, incognito_commands)
{
    // Only the presence of start and stop matters in a command. The value 1 is far from the clock,
    // so a client time copied into an announcement would show.
    auto command = [](bool start, bool stop, modifier_t::types_e type = modifier_t::incognito_k) {
        modifier_t m;
        m.set_type(type);
        if (start)
            m.set_start(1);
        if (stop)
            m.set_stop(1);
        return m;
    };
    struct case_t {
        const char* name;
        modifier_t request;
        bool applied;
        bool has_stop;
        bool echoed;
        bool open_after;
    };
    // The order matters, as each case starts from the state the previous one left. "both present"
    // and "neither present" run while a period is open and must leave it open.
    const case_t cases[] = {
        {"stop while closed", command(false, true), false, false, true, false},
        {"start opens", command(true, false), true, false, true, true},
        {"second start changes nothing", command(true, false), false, false, true, true},
        {"both present", command(true, true), false, false, true, true},
        {"neither present", command(false, false), false, false, true, true},
        {"idle type is not a command", command(false, true, modifier_t::idle_k), false, false, false, true},
        {"stop closes", command(false, true), true, true, true, false},
        {"second stop changes nothing", command(false, true), false, false, true, false},
    };
    std::int64_t opened = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The step gives each case its own time. The period opens in the second case at
        // 1'700'000'020 and closes in the seventh at 1'700'000'070.
        manual.step(10'000);
        const std::size_t before = pause_announced.size();
        modifier_t announcement, echo;
        announcement.set_type(modifier_t::idle_k);  // outputs start empty whatever they held
        echo.set_start(5);
        mng->process_modifier(c.request, announcement, echo);
        EXPECT_EQ(announcement.has_type(), c.applied);
        EXPECT_EQ(pause_announced.size(), before + (c.applied ? 1 : 0));
        // The echo is the client's request unchanged, with its own times, even when the command
        // had no effect. Only the idle type gets none.
        EXPECT_EQ(echo.SerializeAsString(), c.echoed ? c.request.SerializeAsString() : std::string());
        EXPECT_EQ(mng->incognito_on(), c.open_after);
        if (c.applied) {
            // Only the opening sets `opened`, so the closing announcement is checked against the
            // time at which the period began.
            if (!c.has_stop)
                opened = zclock::wall_seconds();
            EXPECT_EQ(announcement.type(), modifier_t::incognito_k);
            EXPECT_EQ(announcement.start(), std::uint32_t(opened)) << "the service's own time";
            EXPECT_EQ(announcement.has_stop(), c.has_stop);
            if (c.has_stop) {
                EXPECT_EQ(announcement.stop(), std::uint32_t(zclock::wall_seconds()));
            }
        }
    }
    // Of the eight cases only the opening and the closing are applied, so exactly two modifiers
    // are stored.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].SerializeAsString(), pause_announced[1].SerializeAsString());
    EXPECT_TRUE(idle_announced.empty());
}

TEST_F(sessions_mng_test, settings_reach_the_monitors_only_when_state_or_timeout_change)
{
    // A negative argument leaves its field out, which is not the same as sending 0. The password
    // is set in each config to show that other settings do not matter.
    auto config = [](int state, int timeout) {
        libpkt_config_t c;
        if (state >= 0)
            c.mutable_settings()->set_idle_state(
                static_cast<zorvane::libpkt::data::ctrl_service_settings_t_states_e>(state));
        if (timeout >= 0)
            c.mutable_settings()->set_idle_timeout(std::uint32_t(timeout));
        c.mutable_settings()->set_password("ignored here");
        return c;
    };
    struct case_t {
        const char* name;
        libpkt_config_t config;
        bool pushed;
    };
    // Each case is compared with the last config that was pushed. "state alone, same" has state 0
    // as stored, and its missing timeout is no change; in the last case 60 differs from the stored
    // 600.
    const case_t cases[] = {
        {"first settings", config(1, 300), true},
        {"same again", config(1, 300), false},
        {"no idle settings at all", config(-1, -1), false},
        {"timeout changes", config(1, 600), true},
        {"state changes", config(0, 600), true},
        {"state alone, same", config(0, -1), false},
        {"timeout alone, new", config(-1, 60), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = pushed.size();
        mng->on_service_config(c.config);
        ASSERT_EQ(pushed.size(), before + (c.pushed ? 1 : 0));
        if (c.pushed) {
            // The config is passed on whole, including the settings that play no part in the
            // comparison.
            EXPECT_EQ(pushed.back().SerializeAsString(), c.config.SerializeAsString());
        }
    }
}

// Builds its own manager, because the fixture's `SetUp` already requires a successful startup with
// handlers.
TEST(sessions_mng_startup, a_missing_handler_set_fails)
{
    manager::sessions_mng_t mng(std::make_shared<logins::fake::fake_session_source_t>(),
                                std::make_shared<logins::fake::fake_launcher_t>(), program);
    EXPECT_FALSE(mng.startup(nullptr));
}

}  // namespace
