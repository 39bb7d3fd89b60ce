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

bool periodic_t::due()
{
    return due(mono_ms());
}

void periodic_t::restart(std::uint64_t now)
{
    started = true;
    next_ms = now + period_ms;
}

}  // namespace zorvane::libcore::clock
