#pragma once
// The one seam through which every clock read of the programs goes.
// Tests switch it to a manual clock and step it instead of sleeping.
#include <atomic>
#include <cstdint>

namespace zorvane::libcore::clock {

// Milliseconds since 1970-01-01 UTC (wall clock).
std::int64_t wall_ms();
// Seconds since 1970-01-01 UTC (wall clock), as the C library's time().
std::int64_t wall_seconds();
// Milliseconds of a monotonic clock with an arbitrary origin.
std::uint64_t mono_ms();

// Waits `ms` milliseconds of the monotonic clock. Returns early (false) once
// `abort` is true: a sleeper wakes only at its deadline or when woken, so the flag is
// set with clock::abort, which wakes it. Under the manual clock it waits until the
// clock has been stepped far enough (and there looks at the flag every 10 ms too).
bool sleep_for(std::uint64_t ms, const std::atomic<bool>* abort = nullptr);
// Sets `flag` to `value` and wakes the sleepers that wait on it, so they see it at once.
void abort(std::atomic<bool>& flag, bool value = true);

// Test control. `use_manual` freezes both clocks at the given readings.
void use_manual(std::int64_t wall_ms_1970, std::uint64_t mono_ms);
// Advances both manual clocks by `ms` (the monotonic one never goes back)
// and wakes the sleepers whose time has come.
void step(std::uint64_t ms);
// Sets the manual wall clock alone, as when the system clock is changed.
void set_wall(std::int64_t wall_ms_1970);
// Advances the manual monotonic clock alone and wakes the sleepers whose time has come.
void step_mono(std::uint64_t ms);
void use_real();
bool is_manual();
// Number of threads inside sleep_for now; tests wait for their sleepers before stepping.
int sleepers();
// Waits (real time, at most `timeout_ms`) until at least `n` threads sleep in sleep_for.
bool wait_for_sleepers(int n, int timeout_ms = 5000);

// RAII form for tests: manual clock for the scope, real clock after it.
struct manual_clock_t {
    manual_clock_t(std::int64_t wall_ms_1970 = 1'700'000'000'000, std::uint64_t mono = 1'000'000)
    {
        use_manual(wall_ms_1970, mono);
    }
    ~manual_clock_t() { use_real(); }
    manual_clock_t(const manual_clock_t&) = delete;
    manual_clock_t& operator=(const manual_clock_t&) = delete;
    void step(std::uint64_t ms) { clock::step(ms); }
};

}  // namespace zorvane::libcore::clock
