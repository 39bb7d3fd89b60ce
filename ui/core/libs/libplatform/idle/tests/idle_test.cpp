// The fake idle source, and the logind lock part against a private dbus-daemon on
// which a small stand-in answers as logind's manager and session objects do.
#include <libplatform/idle/fake/fake_idle_source.h>
#include <libplatform/idle/linux/logind_lock.h>

#include <libcore/time/clock.h>

#include <systemd/sd-bus.h>
#include <libplatform/testing/fake_logind.h>

#include <gtest/gtest.h>
#include <libplatform/testing/private_bus.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace libplatform = zorvane::libplatform;
namespace idle = zorvane::libplatform::idle;
namespace zclock = zorvane::libcore::clock;
namespace fs = std::filesystem;
using idle::lock_event_e;

namespace {

// Events as a callback received them, with the thread they came on.
class recorder_t {
public:
    // The callback holds a pointer to this recorder. An event and its thread id are added under
    // one lock, so the same index in both lists means the same event.
    idle::lock_callback_t callback()
    {
        return [this](lock_event_e e) {
            std::lock_guard g(lock_);
            events_.push_back(e);
            threads_.push_back(std::this_thread::get_id());
            cv_.notify_all();
        };
    }

    // Waits (real time, bounded) for `n` events in all.
    bool wait_for(std::size_t n)
    {
        std::unique_lock g(lock_);
        // Counts events since the recorder was made, so it returns at once when `n` have already
        // come. More than `n` also passes; the tests compare the whole list to catch extras.
        return cv_.wait_for(g, std::chrono::seconds(5), [&] { return events_.size() >= n; });
    }

    std::vector<lock_event_e> events()
    {
        // Returns a copy, so the caller can compare it while events may still be arriving.
        std::lock_guard g(lock_);
        return events_;
    }

    std::vector<std::thread::id> threads()
    {
        std::lock_guard g(lock_);
        return threads_;
    }

private:
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<lock_event_e> events_;
    std::vector<std::thread::id> threads_;
};

TEST(fake_idle, idle_time_follows_the_clock_from_the_last_input)
{
    zclock::manual_clock_t manual;
    idle::fake_idle_source_t source;
    // A value other than 0, so the check below proves that the call wrote it.
    std::uint64_t ms = 12345;
    ASSERT_TRUE(source.idle_ms(ms));
    EXPECT_EQ(ms, 0u);
    manual.step(1500);
    ASSERT_TRUE(source.idle_ms(ms));
    EXPECT_EQ(ms, 1500u);
    // The set value is a base to which the clock keeps adding: 60,000 plus a step of 250 reads as
    // 60,250.
    source.set_idle_ms(60'000);
    manual.step(250);
    ASSERT_TRUE(source.idle_ms(ms));
    EXPECT_EQ(ms, 60'250u);
    source.input();
    ASSERT_TRUE(source.idle_ms(ms));
    EXPECT_EQ(ms, 0u);

    source.set_idle_available(false);
    ms = 777;
    EXPECT_FALSE(source.idle_ms(ms));
    EXPECT_EQ(ms, 777u) << "a failed read leaves the value alone";
}

TEST(fake_idle, lock_changes_reach_the_callback_once_on_the_event_thread)
{
    idle::fake_idle_source_t source;
    recorder_t rec;
    ASSERT_TRUE(source.start(rec.callback()));
    bool known = false;
    // Once started, the fake knows its state without having seen an event, and that state is
    // unlocked.
    EXPECT_FALSE(source.is_locked(known));
    EXPECT_TRUE(known);

    source.emit(lock_event_e::lock);
    source.emit(lock_event_e::lock);  // no change: nothing delivered
    source.emit(lock_event_e::unlock);
    source.emit(lock_event_e::lock);
    // Four emits make three changes. A repeated lock that got through would stand second in the
    // list, where the comparison below expects unlock.
    ASSERT_TRUE(rec.wait_for(3));
    EXPECT_EQ(rec.events(), (std::vector{lock_event_e::lock, lock_event_e::unlock, lock_event_e::lock}));
    EXPECT_TRUE(source.is_locked(known));
    for (const auto& id : rec.threads())
        EXPECT_NE(id, std::this_thread::get_id());

    source.stop();
    source.emit(lock_event_e::unlock);
    source.stop();  // a second stop is harmless
    EXPECT_EQ(rec.events().size(), 3u) << "no callback after stop";
}

TEST(fake_idle, without_lock_events_nothing_is_made_up)
{
    idle::fake_idle_source_t source;
    source.set_lock_available(false);
    recorder_t rec;
    EXPECT_FALSE(source.start(rec.callback()));
    source.emit(lock_event_e::lock);
    // Set to true first, so the check shows that is_locked cleared it.
    bool known = true;
    EXPECT_FALSE(source.is_locked(known));
    EXPECT_FALSE(known);
    EXPECT_TRUE(rec.events().empty());
}

using zorvane::libplatform::testing::fake_logind_t;

// logind_lock_t opens the system bus and takes no address, so these tests rely on the base class
// making that bus the private one at address_.
class logind_bus : public zorvane::libplatform::testing::private_bus_test_t {};

TEST_F(logind_bus, initial_state_is_read_from_the_locked_hint)
{
    struct case_t {
        const char* name;
        bool locked;
    };
    for (const case_t c : {case_t{"unlocked", false}, case_t{"locked", true}}) {
        SCOPED_TRACE(c.name);
        fake_logind_t logind(address_, "c7", c.locked);
        ASSERT_TRUE(logind.ready());
        idle::lnx::logind_lock_t lock;
        recorder_t rec;
        libplatform::error_t error;
        ASSERT_TRUE(lock.start("c7", rec.callback(), error)) << error.text();
        bool known = false;
        EXPECT_EQ(lock.is_locked(known), c.locked);
        EXPECT_TRUE(known);
        lock.stop();
        // Read after stop, so an event that came at any time during the run would be counted.
        EXPECT_TRUE(rec.events().empty()) << "the state found at start is no event";
    }
}

TEST_F(logind_bus, signals_and_hint_changes_give_one_event_per_change)
{
    fake_logind_t logind(address_, "c7", false);
    ASSERT_TRUE(logind.ready());
    idle::lnx::logind_lock_t lock;
    recorder_t rec;
    libplatform::error_t error;
    ASSERT_TRUE(lock.start("c7", rec.callback(), error)) << error.text();

    // Travels through on_lock to change(true), which gives the first event.
    logind.signal("Lock");
    ASSERT_TRUE(rec.wait_for(1));
    // The screen locker confirms through the hint: the same state, no second event.
    logind.set_locked_hint(true);
    // The hint set just before went through on_properties to change(true) and was dropped. Had it
    // counted, the list at the end would hold a second lock before this unlock.
    logind.signal("Unlock");
    ASSERT_TRUE(rec.wait_for(2));
    // A locker that only sets the hint is heard as well.
    logind.set_locked_hint(false);
    // The false before this equals the state Unlock left, so it gives no event; this true is the
    // third change.
    logind.set_locked_hint(true);
    ASSERT_TRUE(rec.wait_for(3));
    EXPECT_EQ(rec.events(), (std::vector{lock_event_e::lock, lock_event_e::unlock, lock_event_e::lock}));
    bool known = false;
    EXPECT_TRUE(lock.is_locked(known));
    EXPECT_TRUE(known);
    for (const auto& id : rec.threads())
        EXPECT_NE(id, std::this_thread::get_id());

    lock.stop();
    // stop forgets the state, so a session last seen locked now reads as not locked and not known.
    EXPECT_FALSE(lock.is_locked(known));
    EXPECT_FALSE(known);
}

TEST_F(logind_bus, without_logind_or_session_there_are_no_lock_events)
{
    struct case_t {
        const char* name;
        bool logind;
        const char* session;
    };
    const case_t cases[] = {
        {"no logind on the bus", false, "c7"},
        {"a session logind does not know", true, "c99"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<fake_logind_t> logind;
        if (c.logind) {
            // The session it does serve is locked, so the false expected from is_locked below
            // cannot have come from that session's state.
            logind = std::make_unique<fake_logind_t>(address_, "c7", true);
            ASSERT_TRUE(logind->ready());
        }
        idle::lnx::logind_lock_t lock;
        recorder_t rec;
        libplatform::error_t error;
        EXPECT_FALSE(lock.start(c.session, rec.callback(), error));
        EXPECT_FALSE(error.what.empty());
        bool known = true;
        EXPECT_FALSE(lock.is_locked(known));
        EXPECT_FALSE(known);
    }
}

TEST(logind_lock, no_system_bus_is_a_clean_failure)
{
    // No socket exists at this path, so setup already fails at opening the bus, before a session
    // is asked for.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zv_idle_no_bus", 1);
    idle::lnx::logind_lock_t lock;
    libplatform::error_t error;
    EXPECT_FALSE(lock.start(
        "c7", [](lock_event_e) {}, error));
    EXPECT_FALSE(error.what.empty());
    // Removed so the address does not reach tests that run later in this process.
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
