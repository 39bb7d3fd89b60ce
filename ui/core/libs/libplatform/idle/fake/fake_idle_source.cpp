/*
 * Idle time is computed from a stored value plus the clock time since it was set, so it grows
 * without a thread. Lock events take another path: emit changes the state under the mutex, then
 * posts a copy of the callback to the event loop that start set running.
 */
#include <libplatform/idle/fake/fake_idle_source.h>

#include <libcore/time/clock.h>

#include <utility>

namespace zorvane::libplatform::idle {

namespace clock = libcore::clock;

fake_idle_source_t::fake_idle_source_t() : set_mono(clock::mono_ms()) {}

fake_idle_source_t::~fake_idle_source_t() { stop(); }

bool fake_idle_source_t::idle_ms(std::uint64_t& ms)
{
    libcore::threads::lock_guard_t g(lock_);
    if (!idle_available)
        return false;
    const std::uint64_t now = clock::mono_ms();
    // Set to 5000 at clock 100, it reads 5300 at clock 400. A clock that went back adds nothing
    // instead of wrapping round.
    ms = idle_at_set + (now > set_mono ? now - set_mono : 0);
    return true;
}

bool fake_idle_source_t::start(lock_callback_t callback)
{
    // A restart ends the old loop first; if lock events are unavailable, the source is left
    // stopped with no callback.
    stop();
    {
        libcore::threads::lock_guard_t g(lock_);
        if (!lock_available)
            return false;
        _callback = std::move(callback);
    }
    return loop_.start(nullptr, os::event_loop_t::watch_t{}, nullptr);
}

void fake_idle_source_t::stop()
{
    // Stopped before the mutex is taken: a callback still running may call is_locked, which needs
    // it.
    loop_.stop();
    libcore::threads::lock_guard_t g(lock_);
    _callback = nullptr;
}

bool fake_idle_source_t::is_locked(bool& known)
{
    libcore::threads::lock_guard_t g(lock_);
    known = lock_available;
    return lock_available && locked_;
}

void fake_idle_source_t::set_idle_ms(std::uint64_t ms)
{
    libcore::threads::lock_guard_t g(lock_);
    idle_at_set = ms;
    set_mono = clock::mono_ms();
}

void fake_idle_source_t::set_idle_available(bool available)
{
    libcore::threads::lock_guard_t g(lock_);
    idle_available = available;
}

void fake_idle_source_t::set_lock_available(bool available)
{
    libcore::threads::lock_guard_t g(lock_);
    lock_available = available;
}

void fake_idle_source_t::emit(lock_event_e event)
{
    lock_callback_t callback;
    {
        libcore::threads::lock_guard_t g(lock_);
        const bool locked = event == lock_event_e::lock;
        if (!lock_available || locked == locked_)
            return;
        locked_ = locked;
        callback = _callback;
    }
    // Posted after the mutex is released; without a callback the new state is still kept.
    if (callback)
        loop_.post([callback, event] { callback(event); });
}

}  // namespace zorvane::libplatform::idle
