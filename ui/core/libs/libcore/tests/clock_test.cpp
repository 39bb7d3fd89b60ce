#include <libcore/time/clock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace clk = zorvane::libcore::clock;

TEST(clock, manual_clock_steps_and_wakes_sleepers)
{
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
    mc.step(999);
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
    stop = true;
    t.join();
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
