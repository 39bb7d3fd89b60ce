#pragma once
// A scripted idle source for tests: idle time follows the monotonic clock from the
// last input set here, and lock events are delivered on an event thread as the
// system backend delivers them.
#include <libcore/threads/mutex.h>
#include <libplatform/os/event_loop.h>
#include <libplatform/idle/idle_source.h>

#include <cstdint>

namespace zorvane::libplatform::idle {

class fake_idle_source_t : public idle_source_t {
public:
    fake_idle_source_t();
    ~fake_idle_source_t() override;

    bool idle_ms(std::uint64_t& ms) override;
    bool start(lock_callback_t callback) override;
    void stop() override;
    bool is_locked(bool& known) override;

    // The user was last active `ms` ago; idle time grows from there with the clock.
    void set_idle_ms(std::uint64_t ms);
    // Input now: idle time back to 0.
    void input() { set_idle_ms(0); }
    // Idle time cannot be read (as when the display is gone).
    void set_idle_available(bool available);
    // Whether start succeeds, as with and without a login manager.
    void set_lock_available(bool available);
    // Changes the lock state; a change is delivered to the callback of a started
    // source. Repeating the current state delivers nothing.
    void emit(lock_event_e event);

private:
    libcore::threads::mutex_t lock_;
    std::uint64_t idle_at_set GUARDED_BY(lock_) = 0;
    std::uint64_t set_mono GUARDED_BY(lock_);
    bool idle_available GUARDED_BY(lock_) = true;
    bool lock_available GUARDED_BY(lock_) = true;
    bool locked_ GUARDED_BY(lock_) = false;
    lock_callback_t _callback GUARDED_BY(lock_);
    libplatform::os::event_loop_t loop_;
};

}  // namespace zorvane::libplatform::idle
