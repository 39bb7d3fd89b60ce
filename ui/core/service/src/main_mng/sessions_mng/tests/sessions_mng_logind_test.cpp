// Terminal sessions end to end on this machine: a logind stand-in on a private bus
// lists two active sessions of two users the test adds, and the manager starts a
// real stand-in monitor in each, as its user, that records how it was started.
#include <main_mng/sessions_mng/sessions_mng.h>

#include <libcore/time/clock.h>
#include <libplatform/testing/fake_logind.h>
#include <libplatform/logins/tests/record.h>
#include <libplatform/logins/tests/test_users.h>

#include <gtest/gtest.h>
#include <libplatform/testing/private_bus.h>

#include <signal.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

namespace manager = zorvane::service::manager;
namespace logins = zorvane::libplatform::logins;
namespace zclock = zorvane::libcore::clock;
using logins::testing::record_t;
using zorvane::libplatform::testing::fake_logind_t;

namespace {

class sessions_logind_test : public zorvane::libplatform::testing::private_bus_test_t {
protected:
    void SetUp() override
    {
        private_bus_test_t::SetUp();
        // A skip or fatal failure in the base `SetUp` returns only from that function, so it has
        // to be checked here before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        users = std::make_unique<logins::testing::test_users_t>("zvs", 2);
        if (!users->available)
            GTEST_SKIP() << users->reason;
        dir = std::make_unique<logins::testing::recorder_dir_t>(ZV_RECORDER_PATH);
        ASSERT_TRUE(dir->ok);
        logind = std::make_unique<fake_logind_t>(address_);
        ASSERT_TRUE(logind->ready());
        const auto& a = users->users[0];
        const auto& b = users->users[1];
        // Only c21 and c22 qualify: c23 is online but not active, and c24 is a greeter. c22 has no
        // display, which the test later looks for in its monitor's environment.
        logind->set_sessions({
            {"c21", a.uid, a.name, "seat0", "active", "user", ":0", 0},
            {"c22", b.uid, b.name, "", "active", "user", "", 0},
            {"c23", a.uid, a.name, "", "online", "user", "", 0},
            {"c24", b.uid, b.name, "seat0", "active", "greeter", ":1", 0},
        });
        logind->set_runtime_path(a.uid, "/run/user/" + std::to_string(a.uid));
        mng = std::make_unique<manager::sessions_mng_t>(logins::make_system_session_source(),
                                                        logins::make_system_launcher(), dir->program);
        manager::sessions_mng_t::links_t links;
        links.store_modifier = [](const manager::sessions_mng_t::modifier_t&) {};
        mng->set_links(links);
        ASSERT_TRUE(mng->startup(std::make_shared<manager::sessions_mng_t::complete_handlers_t>()));
    }

    // This runs after a skipped or failed `SetUp` too, so `mng` may still be null.
    void TearDown() override
    {
        // Every started monitor goes before its user does.
        if (mng) {
            std::unique_lock<std::mutex> lock(mng->monitors);
            for (auto& e : mng->monitors)
                if (e->process) {
                    e->process->kill();
                    reaped_within(*e->process);
                }
        }
        for (auto& p : leftovers) {
            p->kill();
            reaped_within(*p);
        }
        mng.reset();
        logind.reset();
        users.reset();
        private_bus_test_t::TearDown();
    }

    // Polls in real time, as the child is a real process that the manual clock does not drive.
    // Returns false when about `ms` milliseconds pass without a reap.
    static bool reaped_within(logins::process_t& p, int ms = 5000)
    {
        for (int waited = 0; waited < ms; waited += 5) {
            if (p.reap())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Reports a listening local listener. The tests read the monitors right after this call, so
    // they are started before it returns, with `port` on their command line.
    void listen(std::uint32_t port)
    {
        zorvane::libpkt::data::ctrl_service_state_t s;
        auto* l = s.mutable_local_listener();
        l->set_port(port);
        l->set_type(zorvane::libpkt::data::ctrl_listener_info_t::local_k);
        l->set_state(zorvane::libpkt::data::ctrl_listener_info_t_state_t::listening_k);
        mng->on_service_state(s);
    }

    struct monitor_t {
        int pid = 0;
        std::uint64_t cookie = 0;
    };

    // Copies pids and cookies under the list lock, so the tests can wait and compare without
    // holding it. An entry without a process shows pid 0.
    std::map<std::string, monitor_t> monitors()
    {
        std::map<std::string, monitor_t> out;
        std::unique_lock<std::mutex> lock(mng->monitors);
        for (const auto& e : mng->monitors)
            out[e->terminal_session_id] = {e->process ? e->process->pid() : 0, e->cookie};
        return out;
    }

    zclock::manual_clock_t manual;
    std::unique_ptr<logins::testing::test_users_t> users;
    std::unique_ptr<logins::testing::recorder_dir_t> dir;
    std::unique_ptr<fake_logind_t> logind;
    std::unique_ptr<manager::sessions_mng_t> mng;
    std::vector<std::unique_ptr<logins::process_t>> leftovers;
};

TEST_F(sessions_logind_test, each_active_session_runs_a_monitor_as_its_user_until_it_fails_to_sign_in)
{
    // This pass comes before any listener exists and starts the periodic timers at second 0, so
    // the later session checks fall at seconds 60 and 120.
    mng->on_timer();
    listen(4711);
    auto started = monitors();
    ASSERT_EQ(started.size(), 2u);
    ASSERT_EQ(started.count("c21"), 1u);
    ASSERT_EQ(started.count("c22"), 1u);

    std::set<std::string> cookies;
    const std::map<std::string, const logins::testing::test_users_t::user_t*> owner = {{"c21", &users->users[0]},
                                                                                       {"c22", &users->users[1]}};
    for (const auto& [id, m] : started) {
        SCOPED_TRACE(id);
        // The monitor writes the record itself once it runs, so the test has to wait for it.
        const record_t r = logins::testing::wait_for_record(dir->dir, m.pid);
        ASSERT_TRUE(r.found);
        const auto& user = *owner.at(id);
        EXPECT_EQ(r.values.at("uid"), std::to_string(user.uid));
        EXPECT_EQ(r.values.at("euid"), std::to_string(user.uid));
        EXPECT_EQ(r.values.at("gid"), std::to_string(user.gid));
        EXPECT_EQ(r.values.at("egid"), std::to_string(user.gid));
        EXPECT_EQ(r.list("groups").count("0"), 0u) << "none of root's groups";
        EXPECT_EQ(r.args, (std::vector<std::string>{dir->program, "--port", "4711"}));
        // The cookie travels as a signed decimal: one with all 64 bits set would read -1. Casting
        // it back after `stoll` restores the same bits.
        EXPECT_EQ(r.env.at(logins::cookie_env_name), std::to_string(static_cast<std::int64_t>(m.cookie)));
        EXPECT_EQ(r.env.at("XDG_SESSION_ID"), id);
        EXPECT_EQ(r.env.at("USER"), user.name);
        EXPECT_EQ(r.values.at("cwd"), dir->dir);
        cookies.insert(r.env.at(logins::cookie_env_name));
    }
    EXPECT_EQ(cookies.size(), 2u);
    const record_t a =
        logins::testing::read_record(dir->dir + "/record-" + std::to_string(started["c21"].pid) + ".txt");
    EXPECT_EQ(a.env.at("DISPLAY"), ":0");
    EXPECT_EQ(a.env.at("XDG_RUNTIME_DIR"), "/run/user/" + std::to_string(users->users[0].uid));
    const record_t b =
        logins::testing::read_record(dir->dir + "/record-" + std::to_string(started["c22"].pid) + ".txt");
    EXPECT_EQ(b.env.count("DISPLAY"), 0u);

    // The first signs in with what it was given; the second never does.
    const std::uint64_t given = static_cast<std::uint64_t>(std::stoll(a.env.at(logins::cookie_env_name)));
    // From here c21 counts as signed in, so the sign-in limit can only end c22.
    ASSERT_TRUE(mng->auth_by_cookie(given, 3, users->users[0].uid));

    int ended_at = -1;
    // The limit is 59,999 ms and stale monitors are looked for every 5,000 ms, so the end is due
    // between seconds 60 and 65. The bound of 66 stops the loop if it never comes.
    for (int s = 1; s <= 66 && ended_at < 0; ++s) {
        manual.step(1000);
        mng->on_timer();
        if (monitors().count("c22") == 0)
            ended_at = s;
    }
    EXPECT_GE(ended_at, 60);
    EXPECT_LE(ended_at, 65);
    // The process is ended and collected, not only forgotten (real time: it runs on its own).
    for (int waited = 0; waited < 5000 && mng->ending_count() > 0; waited += 5) {
        // The manual clock stands still in this loop, so the grace time cannot run out and the
        // monitor has to exit on the request to end.
        mng->on_timer();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(mng->ending_count(), 0u);
    // Signal 0 sends nothing and only asks whether the pid exists. An unreaped zombie would still
    // be found, so ESRCH shows that the process was collected.
    EXPECT_EQ(::kill(started["c22"].pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(::kill(started["c21"].pid, 0), 0) << "the signed-in monitor runs on";

    // The next session check starts another monitor there, with a new cookie.
    for (int s = ended_at + 1; s <= 120; ++s) {
        // Carries the count on from `ended_at` to second 120, when the next session check is due.
        manual.step(1000);
        mng->on_timer();
    }
    const auto again = monitors();
    ASSERT_EQ(again.count("c22"), 1u);
    EXPECT_NE(again.at("c22").pid, started["c22"].pid);
    const record_t b2 = logins::testing::wait_for_record(dir->dir, again.at("c22").pid);
    ASSERT_TRUE(b2.found);
    EXPECT_NE(b2.env.at(logins::cookie_env_name), b.env.at(logins::cookie_env_name));
    // The same pid shows that the later session checks left the signed-in monitor alone.
    EXPECT_EQ(again.at("c21").pid, started["c21"].pid);
}

TEST_F(sessions_logind_test, a_closed_connection_ends_the_monitor_process)
{
    mng->on_timer();
    listen(4711);
    auto started = monitors();
    ASSERT_EQ(started.size(), 2u);
    // Waiting for the record makes sure the monitor is really running before its connection is
    // closed.
    ASSERT_TRUE(logins::testing::wait_for_record(dir->dir, started["c21"].pid).found);
    ASSERT_TRUE(mng->auth_by_cookie(started["c21"].cookie, 9, users->users[0].uid));
    mng->remove_client(9);
    // `remove_client` only asks the process to end; later `on_timer` calls collect it, so the loop
    // gives it up to about five seconds of real time.
    for (int waited = 0; waited < 5000 && mng->ending_count() > 0; waited += 5) {
        mng->on_timer();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(mng->ending_count(), 0u);
    EXPECT_EQ(::kill(started["c21"].pid, 0), -1);
    EXPECT_EQ(monitors().count("c21"), 0u);
}

}  // namespace
