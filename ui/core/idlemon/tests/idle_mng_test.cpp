// The idle decision on a scripted idle source: what is reported, when, and what
// the service's settings change. Reports are caught where they would be sent.
#include <manager/idle_mng.h>

#include <libcore/time/clock.h>
#include <libpkt/proto/network/network.pb.h>
#include <libsess/session.h>
#include <libsess/states/states.h>
#include <libcore/threads/thread_info.h>
#include <libplatform/idle/fake/fake_idle_source.h>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace zorvane::manager {
namespace {

namespace clock = libcore::clock;
namespace proto = libpkt::proto;
using report_t = std::pair<std::int32_t, std::uint32_t>;  // state, time-out

// Drives the manager by hand, without its thread or a session: the protected steps become public
// calls and the reports end up in a vector. With a single thread at work, the settings are touched
// without their lock.
class probe_t : public idle_mng_t {
public:
    explicit probe_t(std::uint32_t timeout, bool enabled = true)
    {
        auto cfg = std::make_shared<idle_mng_cfg_t>();
        cfg->idle_timeout = timeout;
        cfg->enabled = enabled;
        // Put in place directly, because start would also bring up the session library.
        settings.value = cfg;
        source_ = std::make_shared<libplatform::idle::fake_idle_source_t>();
        // The manager holds the source through its interface; source_ keeps the same object under
        // its own type, so that a test can still script it.
        set_idle_source(source_);
    }

    // One pass of the "TIMER" thread's work.
    void check() { check_idle_time(); }
    // Hides the base's container of the same name; process_events still uses that one.
    void events() { process_events(); }
    void lock() { on_session_lock(); }
    void unlock() { on_session_unlock(); }

    std::shared_ptr<idle_mng_cfg_t> cfg() { return settings.value; }
    libplatform::idle::fake_idle_source_t& user() { return *source_; }

    std::vector<report_t> sent;

protected:
    // Each call is recorded, even with reports switched off. The switch therefore has to be
    // checked before this call for a held-back change to stay out of the vector.
    void send_idle_state(std::int32_t state, std::uint32_t timeout) override { sent.emplace_back(state, timeout); }

private:
    std::shared_ptr<libplatform::idle::fake_idle_source_t> source_;
};

// The first number is the state, 1 idle and 2 active. A report caused by a lock carries time-out 0
// instead of the configured 60.
const report_t idle_60{1, 60};
const report_t active_60{2, 60};
const report_t locked{1, 0};

TEST(idle_mng, periodic_check_reports_changes_only)
{
    clock::manual_clock_t manual;
    struct case_t {
        const char* name;
        std::uint32_t timeout;
        std::uint64_t idle_ms;
        std::vector<report_t> expected;
    };
    // The limit is inclusive: 59,999 ms is still active at 60 s, 60,000 ms is idle, and a time-out
    // of 0 is met by an idle time of 0. The product in milliseconds needs 64 bits: 704 ms would
    // make 5,000 ms idle, and the largest time-out is about 4.29 x 10^12 ms, far above a day's
    // 86,400,000.
    const case_t cases[] = {
        {"an active user produces no message", 60, 59'999, {}},
        {"idle from exactly the time-out", 60, 60'000, {idle_60}},
        {"a time-out of 0 is idle at once", 0, 0, {{1, 0}}},
        // 4294968 s x 1000 wraps to 704 ms in 32 bits.
        {"a huge time-out does not wrap into a short one", 4'294'968, 5'000, {}},
        {"the largest time-out", 0xFFFFFFFFu, 86'400'000, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        probe_t m(c.timeout);
        m.user().set_idle_ms(c.idle_ms);
        m.check();
        // The second check sees the same idle time and must add nothing, so a case yields one
        // report at most.
        m.check();
        EXPECT_EQ(m.sent, c.expected);
    }
}

TEST(idle_mng, idle_then_input_reports_active_at_the_next_check)
{
    clock::manual_clock_t manual;
    probe_t m(60);
    m.check();
    // The fake source's idle time grows with the manual clock. It reaches 60,000 ms here and is
    // reported; at 61,000 ms the state is unchanged, so nothing is sent until the input brings it
    // back to zero.
    manual.step(60'000);
    m.check();
    manual.step(1000);
    m.check();
    m.user().input();
    m.check();
    EXPECT_EQ(m.sent, (std::vector{idle_60, active_60}));
}

TEST(idle_mng, lock_and_unlock)
{
    clock::manual_clock_t manual;
    struct case_t {
        const char* name;
        std::uint32_t idle_ms;
        bool enabled;
        void (*script)(probe_t&);
        std::vector<report_t> expected;
    };
    const case_t cases[] = {
        {"a lock reports idle at once with time-out 0",
         0,
         true,
         [](probe_t& m) {
             m.lock();
             m.events();
         },
         {locked}},
        {"a lock and an unlock in one pass count as the unlock",
         0,
         true,
         [](probe_t& m) {
             // Both events wait in the queue for the same pass. Handled one by one they would send
             // idle and then, at the check, active; as the last one wins, the state never leaves
             // active.
             m.lock();
             m.unlock();
             m.events();
             m.check();
         },
         {}},
        {"a lock while reports are off is still sent",
         0,
         false,
         [](probe_t& m) {
             // The switch governs the reports of the periodic check; a lock passes it by.
             m.lock();
             m.events();
         },
         {locked}},
        {"a lock while already idle sends nothing and pauses the checks",
         60'000,
         true,
         [](probe_t& m) {
             // The check has already reported idle at 60,000 ms, so the lock brings no change of
             // state. It still pauses the checks, which is why the input that follows is not
             // reported as active.
             m.check();
             m.lock();
             m.events();
             m.user().input();
             m.check();
         },
         {idle_60}},
        {"after the unlock the check reports the input",
         0,
         true,
         [](probe_t& m) {
             // The first check falls in the pause and sends nothing, although the idle time is 0.
             // The unlock only ends the pause; the check after it finds the input and sends active
             // with the configured 60.
             m.lock();
             m.events();
             m.check();
             m.unlock();
             m.events();
             m.check();
         },
         {locked, active_60}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        probe_t m(60, c.enabled);
        m.user().set_idle_ms(c.idle_ms);
        c.script(m);
        EXPECT_EQ(m.sent, c.expected);
    }
}

TEST(idle_mng, service_settings_from_the_reply_and_the_updates)
{
    clock::manual_clock_t manual;
    probe_t m(60);
    const auto message = [&](libpkt::types::pkt_type_e type, std::shared_ptr<google::protobuf::MessageLite> msg) {
        // The session is null, so handling these message types must not depend on one.
        m.on_message(nullptr, msg, type);
    };
    // A reply without settings changes nothing, and signs in.
    EXPECT_FALSE(m.was_signed_in());
    message(libpkt::types::auth_by_cookie_reply_k, std::make_shared<proto::auth_by_cookie_reply_t>());
    EXPECT_TRUE(m.was_signed_in());
    EXPECT_EQ(m.cfg()->idle_timeout, 60u);
    EXPECT_TRUE(m.cfg()->enabled);

    auto reply = std::make_shared<proto::auth_by_cookie_reply_t>();
    reply->set_idle_timeout(5);
    reply->set_state(proto::auth_by_cookie_reply_t_states_e_idle_off_k);
    message(libpkt::types::auth_by_cookie_reply_k, reply);
    EXPECT_EQ(m.cfg()->idle_timeout, 5u);
    EXPECT_FALSE(m.cfg()->enabled);

    // Reports off: the change is taken, not sent.
    m.user().set_idle_ms(5'000);
    // 5,000 ms meets the new 5 s time-out, so the state turns idle without a report.
    m.check();
    EXPECT_TRUE(m.sent.empty());

    // Back on with only the state: the time-out stays; nothing until the next change.
    auto on = std::make_shared<proto::idlmntr_settings_upd_t>();
    on->set_state(proto::idlmntr_settings_upd_t_states_e_idle_reports_on_k);
    message(libpkt::types::idlmntr_settings_upd_k, on);
    EXPECT_EQ(m.cfg()->idle_timeout, 5u);
    EXPECT_TRUE(m.cfg()->enabled);
    // Switching reports on does not make up for the silent change: the recorded state is already
    // idle, and the user still is.
    m.check();
    EXPECT_TRUE(m.sent.empty());
    m.user().input();
    m.check();
    // The first report after the switch is the return to active, and it carries the service's 5 s
    // rather than the initial 60.
    EXPECT_EQ(m.sent, (std::vector<report_t>{{2, 5}}));

    // Only the time-out: the switch stays.
    auto longer = std::make_shared<proto::idlmntr_settings_upd_t>();
    longer->set_idle_timeout(600);
    message(libpkt::types::idlmntr_settings_upd_k, longer);
    EXPECT_EQ(m.cfg()->idle_timeout, 600u);
    EXPECT_TRUE(m.cfg()->enabled);

    // Other types and a type that does not match its message are ignored.
    message(libpkt::types::idlmntr_terminal_idle_k, std::make_shared<proto::idlmntr_terminal_idle_t>());
    // The reply holds a time-out of 5 but arrives under the type of a settings update. Were it
    // read by its fields alone, the 600 would be lost.
    message(libpkt::types::idlmntr_settings_upd_k, reply);
    EXPECT_EQ(m.cfg()->idle_timeout, 600u);
}

TEST(idle_mng, an_unreadable_idle_time_keeps_the_state)
{
    clock::manual_clock_t manual;
    probe_t m(1);
    m.user().set_idle_ms(5'000);
    // 5,000 ms is well past the 1 s time-out, so only the failed reading holds the idle report
    // back. It is neither taken as zero nor as idle, and the first check that can read the time
    // sends the report.
    m.user().set_idle_available(false);
    m.check();
    EXPECT_TRUE(m.sent.empty());
    m.user().set_idle_available(true);
    m.check();
    EXPECT_EQ(m.sent, (std::vector<report_t>{{1, 1}}));
}

// Counts the sessions it would open instead of opening them.
class retry_probe_t : public probe_t {
public:
    retry_probe_t() : probe_t(60) {}
    // One pass of the "TIMER" thread.
    void pass()
    {
        libcore::threads::thread_info_t info;
        info.id = 0;
        // Runs the thread's body once on the caller's thread, so the manual clock alone decides
        // when a retry is due.
        thread_proc(info);
    }
    int opened = 0;

protected:
    void open_service_session() override { ++opened; }
};

// Carries just the sid; a new one for each failure makes it count as a session of its own.
std::shared_ptr<libsess::session_t> failed_session(int sid)
{
    auto s = std::make_shared<libsess::session_t>();
    s->sess = std::make_shared<libsess::session::sess_t>();
    s->sess->set_sid(sid);
    return s;
}

TEST(idle_mng, a_connection_the_busy_service_shut_is_tried_again_a_few_times_a_second_apart)
{
    struct case_t {
        const char* what;
        int code;
        bool signed_in;
        int retried;
    } cases[] = {
        {"closed before the handshake", 11, false, 5},
        {"not reached", 10, false, 5},
        {"refused cookie", 102, false, 0},
        {"dropped after the sign-in", 11, true, 0},
    };
    // Seven failures are played per case, two more than the five retries allowed, so the limit
    // itself is tested. A new manager per case starts with no retries used.
    for (const auto& c : cases) {
        clock::manual_clock_t manual;
        retry_probe_t m;
        // After a sign-in the same code 11 is final: a lost session is not opened again, unlike a
        // connection shut before its handshake.
        if (c.signed_in)
            m.on_message(nullptr, std::make_shared<proto::auth_by_cookie_reply_t>(),
                         libpkt::types::auth_by_cookie_reply_k);
        for (int i = 0; i < 7; ++i) {
            m.on_session_state(failed_session(i + 1), libsess::session::error_k,
                               std::make_shared<libsess::states::error_info_t>(c.code));
            m.pass();
            // Taken right after the failure. 999 ms later the count must be the same, and the last
            // millisecond completes the 1,000 after which the retry is due.
            const int before = m.opened;
            manual.step(999);
            m.pass();
            EXPECT_EQ(before, m.opened) << c.what << " " << i;
            manual.step(1);
            m.pass();
        }
        EXPECT_EQ(c.retried, m.opened) << c.what;
        // The code is kept whether or not the failure led to a retry, since run_program prints it
        // at the end.
        EXPECT_EQ(c.code, m.last_error()) << c.what;
    }
}

TEST(idle_mng, start_needs_a_cookie_and_a_port)
{
    // Each call lacks one of the two values, and neither may leave the manager marked as running.
    probe_t m(60);
    EXPECT_FALSE(m.start(std::make_shared<idle_mng_cfg_t>(), "", 26887));
    EXPECT_FALSE(m.start(std::make_shared<idle_mng_cfg_t>(), "12", 0));
    EXPECT_FALSE(m.is_running());
}

}  // namespace
}  // namespace zorvane::manager
