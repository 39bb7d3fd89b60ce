// Periodic work on the monotonic clock: when it runs, and that the wall clock has no say.
#include <libcore/time/clock.h>
#include <libcore/time/periodic.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace clk = zorvane::libcore::clock;

namespace {

constexpr std::int64_t wall0 = 1'700'000'000'000;
constexpr std::uint64_t mono0 = 5'000;
constexpr std::int64_t hour_ms = 3'600'000;

// Looks every `cycle_ms` for `total_ms`, calling `between` before each look after the
// first; returns the monotonic offsets (from the start) at which the work ran.
std::vector<std::uint64_t> runs(clk::periodic_t& timer, std::uint64_t cycle_ms, std::uint64_t total_ms,
                                const std::function<void(std::uint64_t)>& between = {})
{
    std::vector<std::uint64_t> at;
    const std::uint64_t start = clk::mono_ms();
    for (std::uint64_t t = 0; t <= total_ms; t += cycle_ms) {
        if (t > 0) {
            clk::step(cycle_ms);
            if (between)
                between(t);
        }
        if (timer.due())
            at.push_back(clk::mono_ms() - start);
    }
    return at;
}

TEST(periodic, first_look_runs_then_once_a_period)
{
    clk::manual_clock_t mc(wall0, mono0);
    clk::periodic_t timer(1000);
    EXPECT_EQ(timer.period(), 1000u);
    EXPECT_EQ(runs(timer, 100, 5000), (std::vector<std::uint64_t>{0, 1000, 2000, 3000, 4000, 5000}));
}

TEST(periodic, first_look_runs_whatever_the_monotonic_reading)
{
    // A monotonic origin below one period must not hold the first run back.
    clk::manual_clock_t mc(wall0, 0);
    clk::periodic_t timer(60'000);
    EXPECT_TRUE(timer.due());
    EXPECT_FALSE(timer.due());
}

TEST(periodic, a_long_stall_runs_once_and_counts_on_from_there)
{
    clk::manual_clock_t mc(wall0, mono0);
    clk::periodic_t timer(1000);
    ASSERT_TRUE(timer.due());
    clk::step(10 * 1000 + 250);  // ten periods and a bit without a look
    EXPECT_TRUE(timer.due());
    EXPECT_FALSE(timer.due());
    clk::step(999);
    EXPECT_FALSE(timer.due());
    clk::step(1);
    EXPECT_TRUE(timer.due());
}

TEST(periodic, wall_clock_changes_change_nothing)
{
    struct case_t {
        const char* what;
        std::function<void(std::uint64_t)> between;
    };
    const std::vector<std::uint64_t> steady{0, 60'000, 120'000, 180'000, 240'000, 300'000};
    const case_t cases[] = {
        {"set back an hour once",
         [](std::uint64_t t) {
             if (t == 30'000)
                 clk::set_wall(clk::wall_ms() - hour_ms);
         }},
        {"set forward a day once",
         [](std::uint64_t t) {
             if (t == 30'000)
                 clk::set_wall(clk::wall_ms() + 24 * hour_ms);
         }},
        {"set back before 1970",
         [](std::uint64_t t) {
             if (t == 90'000)
                 clk::set_wall(-hour_ms);
         }},
        {"held still", [](std::uint64_t) { clk::set_wall(wall0); }},
        {"back a second every step", [](std::uint64_t) { clk::set_wall(clk::wall_ms() - 2000); }},
    };
    for (const auto& c : cases) {
        clk::manual_clock_t mc(wall0, mono0);
        clk::periodic_t timer(60'000);
        EXPECT_EQ(runs(timer, 1000, 300'000, c.between), steady) << c.what;
    }
}

TEST(periodic, pending_looks_without_taking_and_restart_counts_from_now)
{
    clk::manual_clock_t mc(wall0, mono0);
    clk::periodic_t timer(20'000);
    EXPECT_TRUE(timer.pending(clk::mono_ms()));
    EXPECT_TRUE(timer.pending(clk::mono_ms()));
    timer.restart(clk::mono_ms());  // as if it had just run
    EXPECT_FALSE(timer.pending(clk::mono_ms()));
    clk::step(15'000);
    timer.restart(clk::mono_ms());
    clk::step(15'000);
    EXPECT_FALSE(timer.due());
    clk::step(5'000);
    EXPECT_TRUE(timer.pending(clk::mono_ms()));
    EXPECT_TRUE(timer.due());
    EXPECT_FALSE(timer.pending(clk::mono_ms()));
}

TEST(periodic, wait_counts_down_to_the_next_run)
{
    clk::manual_clock_t mc(wall0, mono0);
    clk::periodic_t timer(1000);
    EXPECT_EQ(timer.wait_ms(clk::mono_ms()), 0u);  // never ran: due at once
    ASSERT_TRUE(timer.due());
    EXPECT_EQ(timer.wait_ms(clk::mono_ms()), 1000u);
    clk::step(999);
    EXPECT_EQ(timer.wait_ms(clk::mono_ms()), 1u);
    clk::step(5000);  // overdue counts as due, never as a wrapped wait
    EXPECT_EQ(timer.wait_ms(clk::mono_ms()), 0u);
    ASSERT_TRUE(timer.due());
    EXPECT_EQ(timer.wait_ms(clk::mono_ms()), 1000u);
}

TEST(periodic, a_one_off_wait_and_a_reset_then_the_period_again)
{
    clk::manual_clock_t mc(wall0, mono0);
    clk::periodic_t timer(60'000);
    ASSERT_TRUE(timer.due());
    timer.restart(clk::mono_ms(), 5'000);  // a retry sooner than the period
    clk::step(4'999);
    EXPECT_FALSE(timer.due());
    clk::step(1);
    ASSERT_TRUE(timer.due());  // and after it the period holds again
    clk::step(59'999);
    EXPECT_FALSE(timer.due());
    timer.reset();  // what it waits for came early
    EXPECT_TRUE(timer.due());
    EXPECT_FALSE(timer.due());
    clk::set_wall(wall0 - 3'600'000);  // a wall clock set back changes nothing
    clk::step_mono(60'000);
    EXPECT_TRUE(timer.due());
}

}  // namespace
