#include <libplatform/idle/fake/fake_idle_source.h>

#include <libcore/time/clock.h>

#include <utility>

namespace zorvane::libplatform::idle {

namespace clock = libcore::clock;

fake_idle_source_t::fake_idle_source_t() : _set_mono(clock::mono_ms()) {}

fake_idle_source_t::~fake_idle_source_t() { stop(); }

bool fake_idle_source_t::idle_ms(std::uint64_t& ms)
{
    std::lock_guard g(_lock);
    if (!_idle_available)
        return false;
    const std::uint64_t now = clock::mono_ms();
    ms = _idle_at_set + (now > _set_mono ? now - _set_mono : 0);
    return true;
}

bool fake_idle_source_t::start(lock_callback_t callback)
{
    stop();
    {
        std::lock_guard g(_lock);
        if (!_lock_available)
            return false;
        _callback = std::move(callback);
    }
    return _loop.start(nullptr, os::event_loop_t::watch_t{}, nullptr);
}

void fake_idle_source_t::stop()
{
    _loop.stop();
    std::lock_guard g(_lock);
    _callback = nullptr;
}

bool fake_idle_source_t::is_locked(bool& known)
{
    std::lock_guard g(_lock);
    known = _lock_available;
    return _lock_available && _locked;
}

void fake_idle_source_t::set_idle_ms(std::uint64_t ms)
{
    std::lock_guard g(_lock);
    _idle_at_set = ms;
    _set_mono = clock::mono_ms();
}

void fake_idle_source_t::set_idle_available(bool available)
{
    std::lock_guard g(_lock);
    _idle_available = available;
}

void fake_idle_source_t::set_lock_available(bool available)
{
    std::lock_guard g(_lock);
    _lock_available = available;
}

void fake_idle_source_t::emit(lock_event_e event)
{
    lock_callback_t callback;
    {
        std::lock_guard g(_lock);
        const bool locked = event == lock_event_e::lock;
        if (!_lock_available || locked == _locked)
            return;
        _locked = locked;
        callback = _callback;
    }
    if (callback)
        _loop.post([callback, event] { callback(event); });
}

}  // namespace zorvane::libplatform::idle
