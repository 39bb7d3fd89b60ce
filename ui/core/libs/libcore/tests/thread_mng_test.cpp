/*
 * Runs real threads under a manager whose hooks and thread body are scripted by the test, while a
 * manual clock decides when their next cycle is due. A test sets the script, calls startup(),
 * waits in real time until the threads have cycled and sleep, then steps the clock, wakes them or
 * stops them. Counters and clock readings kept by the manager, and the lines of the global logger,
 * show what happened. Waiting for the sleepers before moving the clock is what makes the timings
 * exact.
 */
#include <libcore/threads/thread_mng.h>

#include <libcore/log/log_mng.h>
#include <libcore/log/log_mng_cfg.h>
#include <libcore/time/clock.h>
#include <libcore/time_str.h>

#include "test_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace zorvane::libcore;
using threads::thread_info_t;
using threads::thread_mng_t;

// Waits (real time) for another thread to reach a state; never for clock time.
bool eventually(const std::function<bool()>& pred, int timeout_ms = 5000)
{
    // Uses the standard steady clock because the manual clock stands still while a test waits. The
    // predicate is tried before the deadline is looked at, so a state already reached passes
    // without any sleep.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A manager whose body and hooks the test scripts; it records what was called.
class scripted_mng_t : public thread_mng_t {
public:
    // The threads call the overrides and use the members of this class, so they have to end before
    // those are destroyed; the base destructor would run too late. Calling it again after a test's
    // own cleanup() does no harm.
    ~scripted_mng_t() override { cleanup(); }

    // The cycle number starts at 1 and is shared by the threads of the manager, so with several
    // threads it does not tell how often one of them ran.
    std::function<bool(thread_info_t&, int cycle)> body = [](thread_info_t&, int) { return true; };
    std::function<bool(thread_info_t&)> start_hook;
    // Name and description of the threads to add. Set it before startup(), as on_startup reads it.
    std::vector<std::pair<const char*, const char*>> declared;

    std::atomic<int> startups{0}, cleanups{0}, started{0}, stopped_calls{0};
    std::mutex m;
    std::vector<std::uint64_t> cycle_at;  // monotonic reading of each cycle

    bool is_stopping() const { return stopped; }

    int cycles()
    {
        std::lock_guard<std::mutex> lk(m);
        return static_cast<int>(cycle_at.size());
    }

protected:
    void on_startup() override
    {
        thread_mng_t::on_startup();
        ++startups;
        // Ids follow the order of declared, starting at 1; tests use them to tell threads apart in
        // hooks and in wake().
        int id = 1;
        for (const auto& [name, description] : declared)
            add_thread(name, description, id++);
    }
    void on_cleanup() override { ++cleanups; }
    bool on_thread_started(thread_info_t& info) override
    {
        // Counted before the hook runs, so a test can see that a thread has arrived while its hook
        // still holds it.
        ++started;
        bool ok = thread_mng_t::on_thread_started(info);
        // The base method has run by now in either case; its answer counts only when no hook is
        // set.
        return start_hook ? start_hook(info) : ok;
    }
    void on_thread_stopped(thread_info_t& info) override
    {
        thread_mng_t::on_thread_stopped(info);
        ++stopped_calls;
    }
    bool thread_proc(thread_info_t& info) override
    {
        int n;
        {
            // The lock covers only the record and ends before body runs, so a body that blocks or
            // throws does not keep cycles() waiting.
            std::lock_guard<std::mutex> lk(m);
            cycle_at.push_back(clock::mono_ms());
            n = static_cast<int>(cycle_at.size());
        }
        return body(info, n);
    }
};

class thread_mng_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_support::use_utc();
        auto cfg = std::make_shared<log::log_mng_cfg_t>();
        cfg->log_level_file = 0xFFFFFFFF;
        cfg->log_level_screen = 0;
        cfg->log_enable_chache = false;
        cfg->log_path = dir.path();
        // Points the global logger at this test's own folder. Its numbering goes on from test to
        // test, which is why log_texts strips the stamps.
        ASSERT_TRUE(log::logger.startup(cfg));
    }

    // The log lines after the time and number.
    std::vector<std::string> log_texts()
    {
        std::vector<std::string> out;
        std::istringstream in(dir.read(time_to_str(nullptr, 1) + ".log"));
        // Matches the time and running number, such as "14:03:27.12 ", at the start of a line. It
        // is static so that the expression is compiled once.
        static const std::regex stamp(R"(^\d\d:\d\d:\d\d\.\d+ )");
        for (std::string l; std::getline(in, l);)
            out.push_back(std::regex_replace(l, stamp, ""));
        return out;
    }

    // Steps the manual clock in 10 ms slices up to `total`; where a cycle is
    // expected, waits for it and for the thread to sleep again before going on.
    void drive(scripted_mng_t& mng, std::uint64_t total, const std::vector<std::uint64_t>& expected_at)
    {
        // Expects a single thread that has done its first cycle and is asleep; the expected times
        // count from this moment.
        const std::uint64_t origin = clock::mono_ms();
        // Small slices pin each cycle to 10 ms. One large step could pass several intervals at
        // once, and the thread would not show when it should have run.
        for (std::uint64_t t = 10; t <= total; t += 10) {
            clk.step(10);
            int due = 0;
            // Counts the cycles expected by now; the first one, from before origin, is the + 1
            // below. For {100, 200, 300} at t = 100 that makes 2 cycles to wait for.
            for (auto e : expected_at)
                due += (e <= t) ? 1 : 0;
            if (due + 1 > mng.cycles()) {
                ASSERT_TRUE(eventually([&] { return mng.cycles() >= due + 1; })) << "at " << t;
                // The thread has to be back in its wait before the clock moves on, or that wait
                // would begin from a later reading and the next cycle would come late.
                ASSERT_TRUE(clock::wait_for_sleepers(1));
            }
        }
        std::lock_guard<std::mutex> lk(mng.m);
        std::vector<std::uint64_t> got;
        // Starts at 1 to leave out the first cycle. A cycle nobody expected is not noticed in the
        // loop above, but it shows up here as an extra entry.
        for (std::size_t i = 1; i < mng.cycle_at.size(); ++i)
            got.push_back(mng.cycle_at[i] - origin);
        EXPECT_EQ(got, expected_at);
    }

    clock::manual_clock_t clk;
    test_support::test_dir_t dir;
};

TEST_F(thread_mng_test, pace_follows_result_and_interval)
{
    // The interval is 100 ms unless a body changes it, and a false result doubles only the wait
    // that follows. For n % 2 == 0 the waits are 200, 100, 200, 100, which gives cycles at 200,
    // 300, 500 and 600.
    struct case_t {
        const char* name;
        std::function<bool(thread_info_t&, int)> body;
        std::uint64_t total;
        std::vector<std::uint64_t> expected_at;  // after the first cycle, ms
    } cases[] = {
        {"true_waits_the_interval", [](thread_info_t&, int) { return true; }, 350, {100, 200, 300}},
        {"false_waits_twice_the_interval", [](thread_info_t&, int) { return false; }, 650, {200, 400, 600}},
        {"doubling_does_not_accumulate", [](thread_info_t&, int n) { return n % 2 == 0; }, 650, {200, 300, 500, 600}},
        {"new_interval_applies_to_this_wait",
         [](thread_info_t& info, int) {
             // Set during the cycle and already used for the wait right after it, so the second
             // cycle comes at 1000 and not at 100.
             info.interval = 1000;
             return true;
         },
         2050,
         {1000, 2000}},
        {"throwing_body_counts_as_false",
         [](thread_info_t&, int) -> bool { throw std::runtime_error("boom"); },
         450,
         {200, 400}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        scripted_mng_t mng;
        mng.body = c.body;
        mng.declared = {{"PACE", "Pace thread"}};
        mng.startup();
        ASSERT_TRUE(eventually([&] { return mng.cycles() == 1; }));
        ASSERT_TRUE(clock::wait_for_sleepers(1));
        drive(mng, c.total, c.expected_at);
        // Ends the thread before the count is read; cleanup() returns after the stop hook has run.
        mng.cleanup();
        EXPECT_EQ(mng.stopped_calls, 1);
    }
}

TEST_F(thread_mng_test, escaped_exceptions_are_logged_and_the_thread_goes_on)
{
    scripted_mng_t mng;
    mng.declared = {{"WORKER", "Worker thread"}};
    // An exception here is not a refusal: the thread is logged and still goes on to its cycles.
    mng.start_hook = [](thread_info_t&) -> bool { throw std::logic_error("hook failed"); };
    // An int carries no message of its own, so the log can only say "unknown exception".
    mng.body = [](thread_info_t&, int n) -> bool {
        if (n == 1)
            throw 42;
        return true;
    };
    mng.startup();
    ASSERT_TRUE(eventually([&] { return mng.cycles() == 1; }));
    ASSERT_TRUE(clock::wait_for_sleepers(1));
    // The throwing cycle counts as false, so the second one is due after twice the 100 ms
    // interval.
    clk.step(200);
    ASSERT_TRUE(eventually([&] { return mng.cycles() == 2; }));
    mng.cleanup();
    const auto texts = log_texts();
    ASSERT_EQ(texts.size(), 4u);
    // Compares only the beginning, as the pid that follows differs from run to run.
    EXPECT_EQ(texts[0].rfind("[HINT]   Thread STARTED: WORKER (Worker thread), pid=", 0), 0u);
    EXPECT_EQ(texts[1], "[ERROR]  zorvane::libcore::threads::thread_t: exception in on_thread_started of "
                        "thread WORKER (action = 1): hook failed");
    EXPECT_EQ(texts[2], "[ERROR]  zorvane::libcore::threads::thread_t: exception in thread_proc of thread "
                        "WORKER (action = 1): unknown exception");
    EXPECT_EQ(texts[3].rfind("[HINT]   Thread STOPPED: WORKER (Worker thread), pid=", 0), 0u);
}

TEST_F(thread_mng_test, log_lines_of_a_thread)
{
    scripted_mng_t mng;
    // A null description is allowed and appears in the log as empty brackets.
    mng.declared = {{"WORKER", "Worker thread"}, {"NODESC", nullptr}};
    mng.startup();
    ASSERT_TRUE(eventually([&] { return mng.cycles() == 2; }));
    mng.cleanup();
    const auto texts = log_texts();
    ASSERT_EQ(texts.size(), 4u);
    const std::regex started(
        R"(\[HINT\]   Thread STARTED: (WORKER \(Worker thread\)|NODESC \(\)), pid=[1-9]\d*, action = [12])");
    const std::regex stopped(
        R"(\[HINT\]   Thread STOPPED: (WORKER \(Worker thread\)|NODESC \(\)), pid=[1-9]\d*, action = [12])");
    // The two threads log in no fixed order, so matching lines are counted instead of being
    // compared by position.
    int s = 0, e = 0;
    for (const auto& t : texts) {
        s += std::regex_match(t, started);
        e += std::regex_match(t, stopped);
    }
    EXPECT_EQ(s, 2);
    EXPECT_EQ(e, 2);
}

TEST_F(thread_mng_test, refused_start_logs_startup_failed_only)
{
    scripted_mng_t mng;
    mng.declared = {{"REFUSED", "Refused thread"}, {"RUNNING", "Running thread"}};
    // Only the first thread is refused. It gets neither a cycle nor the stop hook, so
    // stopped_calls ends at 1 although two threads were started.
    mng.start_hook = [](thread_info_t& info) { return info.id != 1; };
    mng.startup();
    ASSERT_TRUE(eventually([&] { return mng.started == 2 && mng.cycles() == 1; }));
    mng.cleanup();
    EXPECT_EQ(mng.cycles(), 1) << "only the running thread cycles";
    EXPECT_EQ(mng.stopped_calls, 1);
    int failed = 0, stopped_refused = 0;
    const std::regex failed_line(
        R"(\[HINT\]   Thread STARTUP FAILED: REFUSED \(Refused thread\), pid=[1-9]\d*, action = 1)");
    for (const auto& t : log_texts()) {
        failed += std::regex_match(t, failed_line);
        stopped_refused += t.find("STOPPED: REFUSED") != std::string::npos;
    }
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(stopped_refused, 0);
}

TEST_F(thread_mng_test, lifecycle)
{
    scripted_mng_t mng;
    mng.declared = {{"A", "a"}, {"B", "b"}, {"C", "c"}};
    // Threads can be added only between startup and cleanup; outside that time the call returns
    // false.
    EXPECT_FALSE(mng.add_thread("EARLY", "before startup", 9));
    mng.cleanup();
    EXPECT_EQ(mng.cleanups, 0) << "cleanup of a manager never started";

    mng.startup();
    mng.startup();
    EXPECT_EQ(mng.startups, 1) << "start twice";
    ASSERT_TRUE(eventually([&] { return mng.cycles() == 3; }));
    // With the three threads asleep and the clock not stepped, cleanup() has to wake them itself.
    ASSERT_TRUE(clock::wait_for_sleepers(3));

    // Stopping does not wait for the clock: the threads sleep until stepped.
    mng.cleanup();
    EXPECT_EQ(mng.cleanups, 1);
    EXPECT_EQ(mng.stopped_calls, 3) << "cleanup returns after every thread ended";
    // Being woken to stop does not run another cycle.
    EXPECT_EQ(mng.cycles(), 3);
    EXPECT_FALSE(mng.add_thread("LATE", "after cleanup", 9));

    // A manager can be started again; its threads are added anew.
    mng.startup();
    EXPECT_EQ(mng.startups, 2);
    // The count carries over from the first start: 3 + 3 = 6.
    ASSERT_TRUE(eventually([&] { return mng.cycles() == 6; }));
    mng.cleanup();
    EXPECT_EQ(mng.stopped_calls, 6);
}

// On the real clock too, cleanup wakes threads whose next cycle is an hour away.
TEST_F(thread_mng_test, cleanup_wakes_threads_between_cycles_on_the_real_clock)
{
    // Replaces the manual clock of the fixture, so the hour set below is a real one.
    clock::use_real();
    scripted_mng_t mng;
    mng.declared = {{"A", "a"}, {"B", "b"}};
    mng.body = [](thread_info_t& info, int) {
        info.interval = 3'600'000;
        return true;
    };
    mng.startup();
    ASSERT_TRUE(eventually([&] { return mng.cycles() == 2; }));
    ASSERT_TRUE(clock::wait_for_sleepers(2));
    // Runs in another thread so that the test can put a limit on how long cleanup() takes.
    auto stopped = std::async(std::launch::async, [&] { mng.cleanup(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(mng.stopped_calls, 2);
    EXPECT_EQ(mng.cycles(), 2);
}

// wake() runs the named thread's next cycle now, without a step of the clock; the
// manager's other threads keep their intervals.
TEST_F(thread_mng_test, wake_runs_the_next_cycle_of_the_named_thread_now)
{
    scripted_mng_t mng;
    mng.declared = {{"A", "a"}, {"B", "b"}};
    // Indexed by thread id, which starts at 1, hence three slots for two threads.
    std::atomic<int> runs[3] = {0, 0, 0};
    mng.body = [&](thread_info_t& info, int) {
        info.interval = 3'600'000;
        ++runs[info.id];
        return true;
    };
    mng.startup();
    ASSERT_TRUE(eventually([&] { return runs[1] == 1 && runs[2] == 1; }));
    // Both threads must be in their waits before wake(1), so that it is a wait that is cut short.
    ASSERT_TRUE(clock::wait_for_sleepers(2));
    mng.wake(1);
    ASSERT_TRUE(eventually([&] { return runs[1] == 2; }));
    EXPECT_EQ(runs[2], 1) << "the clock did not move: B is still in its wait";
    ASSERT_TRUE(clock::wait_for_sleepers(2));
    // Without an id it wakes the whole manager, so both counts go up by one.
    mng.wake();
    ASSERT_TRUE(eventually([&] { return runs[1] == 3 && runs[2] == 2; }));
    // Ends the threads while runs still exists; it is declared after mng and so is destroyed
    // first.
    mng.cleanup();
}

TEST_F(thread_mng_test, thread_stopped_before_its_first_cycle_runs_hooks_only)
{
    scripted_mng_t mng;
    std::atomic<bool> release{false};
    // Holds the thread in its start hook, so that the stop reaches it before its first cycle.
    mng.start_hook = [&](thread_info_t&) {
        while (!release)
            std::this_thread::yield();
        return true;
    };
    mng.declared = {{"LATE", "late"}};
    mng.startup();
    ASSERT_TRUE(eventually([&] { return mng.started == 1; }));
    // cleanup() waits for the thread to end, and the thread waits for release, so the call needs a
    // thread of its own.
    std::thread stopper([&] { mng.cleanup(); });
    ASSERT_TRUE(eventually([&] { return mng.cleanups == 1; }));
    // Releasing the hook before the stop flag is set could let one cycle through.
    ASSERT_TRUE(eventually([&] { return mng.is_stopping(); }));
    release = true;
    stopper.join();
    EXPECT_EQ(mng.cycles(), 0);
    // The stop hook still runs for a thread that started but did not get to a cycle.
    EXPECT_EQ(mng.stopped_calls, 1);
}

}  // namespace
