/*
 * Answers whether paced work is due and, when it is, sets the next due time in the same call.
 */
#include <libcore/time/periodic.h>

#include <libcore/time/clock.h>

namespace zorvane::libcore::clock {

bool periodic_t::due(std::uint64_t now)
{
    if (!pending(now))
        return false;
    restart(now);
    return true;
}

bool periodic_t::due() { return due(mono_ms()); }

void periodic_t::restart(std::uint64_t now) { restart(now, period_ms); }

void periodic_t::restart(std::uint64_t now, std::uint64_t in_ms)
{
    started = true;
    // With a period of 100, a run due at 300 but asked for at 750 is next due at 850.
    next_ms = now + in_ms;
}

}  // namespace zorvane::libcore::clock
