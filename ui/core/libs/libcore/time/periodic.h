#pragma once
// Periodic work paced on the monotonic clock, so that a wall clock set back or
// forward neither stops nor hurries it. Where the work needs the wall time (a row's
// time stamp, a retention cut-off) it still reads the wall clock for the value.
#include <cstdint>

namespace zorvane::libcore::clock {

// Not locked: one owner thread, or the owner's lock, as with the due time it replaces.
class periodic_t {
public:
    explicit periodic_t(std::uint64_t period_ms) : period_ms(period_ms) {}

    // True on the first call, then once a whole period has passed since the last true
    // answer. The next period counts from `now`, so a caller that stalled for many
    // periods runs once, not a burst of catch-up runs.
    bool due(std::uint64_t now);
    // The same on clock::mono_ms().
    bool due();

    // Whether `due(now)` would be true, without taking the run.
    bool pending(std::uint64_t now) const { return !started || now >= next_ms; }
    // How long from `now` until `due` turns true: 0 when it is pending. What a thread
    // that runs the work sleeps for when nothing else is due.
    std::uint64_t wait_ms(std::uint64_t now) const { return pending(now) ? 0 : next_ms - now; }
    // Counts the next period from `now`, as if it had just run.
    void restart(std::uint64_t now);
    // The same with a one-off wait of `in_ms` in place of the period: work whose next run
    // depends on what this one found (a retry due sooner than the period).
    void restart(std::uint64_t now, std::uint64_t in_ms);
    // Due at the next call again, as before the first run.
    void reset() { started = false; }

    std::uint64_t period() const { return period_ms; }

private:
    std::uint64_t period_ms;
    std::uint64_t next_ms = 0;
    bool started = false;
};

}  // namespace zorvane::libcore::clock
