/*
 * Checks the wall clock, the monotonic clock and the sleeps, first with time under the test's
 * control and then against the real clock. A `manual_clock_t` covers its scope, and the tests of
 * the real clock assert that none is in force. Where a step or an abort has to meet a thread
 * already asleep, `wait_for_sleepers` comes first; a step made earlier would move the time before
 * the sleep had fixed its deadline.
 */
#include <libcore/time/clock.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace clk = zorvane::libcore::clock;

TEST(clock, manual_clock_steps_and_wakes_sleepers)
{
    // Wall and monotonic start values, both in milliseconds: 1'000'000 ms reads as 1000 seconds.
    clk::manual_clock_t mc(1'000'000, 500);
    EXPECT_EQ(clk::wall_ms(), 1'000'000);
    EXPECT_EQ(clk::wall_seconds(), 1000);
    EXPECT_EQ(clk::mono_ms(), 500u);

    std::atomic<bool> woke{false};
    std::thread t([&] {
        clk::sleep_for(1000);
        woke = true;
    });
    ASSERT_TRUE(clk::wait_for_sleepers(1));
    // The sleep began at 500 and ends at 1500; this step reaches 1499, one short.
    mc.step(999);
    // A real pause: it gives a thread woken too early the time to set `woke`, which the next check
    // would otherwise miss.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(woke.load());
    mc.step(1);
    t.join();
    EXPECT_TRUE(woke.load());
    EXPECT_EQ(clk::mono_ms(), 1500u);
}

TEST(clock, sleep_aborts_on_flag_and_wall_change_leaves_monotonic)
{
    clk::manual_clock_t mc(5'000, 10);
    std::atomic<bool> stop{false};
    std::thread t([&] { EXPECT_FALSE(clk::sleep_for(60'000, &stop)); });
    // Set with no wake call, and perhaps before the thread sleeps at all; in either order the
    // sleep must return false. Manual time stands still here, so the deadline cannot end it.
    stop = true;
    t.join();
    // Sets the wall clock back from 5'000, while the monotonic clock stays at 10.
    clk::set_wall(1'000);
    EXPECT_EQ(clk::wall_ms(), 1'000);
    EXPECT_EQ(clk::mono_ms(), 10u);
}

TEST(clock, real_clock_is_current)
{
    ASSERT_FALSE(clk::is_manual());
    EXPECT_GT(clk::wall_seconds(), 1'700'000'000);
    auto a = clk::mono_ms();
    EXPECT_TRUE(clk::sleep_for(20));
    EXPECT_GE(clk::mono_ms() - a, 20u);
}

TEST(clock, step_mono_moves_the_monotonic_clock_alone_and_wakes_sleepers)
{
    clk::manual_clock_t mc(7'000, 100);
    std::thread t([] { EXPECT_TRUE(clk::sleep_for(500)); });
    ASSERT_TRUE(clk::wait_for_sleepers(1));
    clk::step_mono(500);
    t.join();
    EXPECT_EQ(clk::mono_ms(), 600u);
    EXPECT_EQ(clk::wall_ms(), 7'000);
}

// Real clock: an aborted sleeper returns at once, not at its deadline an hour away,
// whichever of its own flag or another's abort comes; the others sleep on.
TEST(clock, abort_wakes_real_clock_sleepers_at_once)
{
    ASSERT_FALSE(clk::is_manual());
    struct sleeper_t {
        std::atomic<bool> flag{false};
        std::promise<bool> result;
        std::thread thread;
    };
    // Shared with the threads, so a failed wait does not leave them a dangling flag.
    auto sleepers = std::make_shared<std::array<sleeper_t, 2>>();
    // A failed ASSERT returns from the test at once, and destroying a joinable std::thread ends
    // the process; the guard detaches what is still running.
    struct detach_t {
        std::shared_ptr<std::array<sleeper_t, 2>> s;
        ~detach_t()
        {
            for (auto& x : *s)
                if (x.thread.joinable())
                    x.thread.detach();
        }
    } guard{sleepers};
    for (auto& s : *sleepers)
        s.thread = std::thread([sleepers, &s] { s.result.set_value(clk::sleep_for(3'600'000, &s.flag)); });
    ASSERT_TRUE(clk::wait_for_sleepers(2));
    auto first = (*sleepers)[0].result.get_future();
    auto second = (*sleepers)[1].result.get_future();
    clk::abort((*sleepers)[0].flag);
    // The limit turns a missed wake-up into a failure instead of an hour's wait.
    ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(first.get());
    (*sleepers)[0].thread.join();
    // The second sleeper is still counted, so the first abort ended one sleep and not both.
    EXPECT_EQ(clk::sleepers(), 1);
    clk::abort((*sleepers)[1].flag);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(second.get());
    (*sleepers)[1].thread.join();
    EXPECT_EQ(clk::sleepers(), 0);
}
