#pragma once
// The user's presence in this session: how long since the last input, and whether
// the session is locked. Lock changes arrive on the source's own event thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zorvane::libplatform::idle {

enum class lock_event_e { lock, unlock };

using lock_callback_t = std::function<void(lock_event_e)>;

class idle_source_t {
public:
    virtual ~idle_source_t() = default;

    // Milliseconds since the last keyboard or pointer input of the session's user.
    // False when the time cannot be read; `ms` is then left as it was.
    virtual bool idle_ms(std::uint64_t& ms) = 0;

    // Starts hearing lock and unlock; `callback` runs on the source's event thread,
    // once per change of state. False when this system gives no lock events: idle
    // time still works then, and no event is ever made up.
    virtual bool start(lock_callback_t callback) = 0;
    // Ends the event thread; no callback runs after it returns. Safe to repeat;
    // never called from the callback itself (it joins that thread).
    virtual void stop() = 0;

    // Whether the session is locked; `known` is false when the state cannot be had.
    virtual bool is_locked(bool& known) = 0;
};

struct system_options_t {
    std::string display;      // X display; empty takes $DISPLAY
    std::string session_bus;  // session bus address; empty takes $DBUS_SESSION_BUS_ADDRESS
    std::string session_id;   // logind session; empty takes $XDG_SESSION_ID, then this process's session
};

// The backend of this system: idle time from the desktop's idle monitor on the session
// bus, else the X11 screensaver extension, else logind's idle hint; logind for the lock
// state. Never null; a part that cannot be reached reports so.
std::unique_ptr<idle_source_t> make_system_idle_source(const system_options_t& options = {});

}  // namespace zorvane::libplatform::idle
