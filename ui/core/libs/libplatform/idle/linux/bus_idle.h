#pragma once
// Idle time where no X server gives it (a Wayland session): the desktop's own idle
// monitor on the session bus (GNOME's Mutter IdleMonitor, else the freedesktop
// ScreenSaver interface), and logind's IdleHint of the session as the last resort.
#include <libcore/threads/mutex.h>
#include <libplatform/os/bus.h>

#include <cstdint>
#include <string>

namespace zorvane::libplatform::idle::lnx {

class bus_idle_t {
public:
    bus_idle_t() = default;
    bus_idle_t(const bus_idle_t&) = delete;
    bus_idle_t& operator=(const bus_idle_t&) = delete;

    // `address` empty takes $DBUS_SESSION_BUS_ADDRESS. False when there is no session
    // bus or no idle monitor on it; the first answer decides which interface is used.
    bool idle_ms(const std::string& address, std::uint64_t& ms);
    // Which interface answered: "mutter", "screensaver" or empty.
    std::string used() const;

private:
    mutable libcore::threads::mutex_t lock_;
    os::bus_t bus_ GUARDED_BY(lock_);
    bool tried GUARDED_BY(lock_) = false;
    int kind_ GUARDED_BY(lock_) = 0;  // 0 none found yet, 1 Mutter, 2 ScreenSaver
};

class logind_idle_t {
public:
    // The session's IdleHint as a duration: 0 while logind says the user is active.
    bool idle_ms(const std::string& session_id, std::uint64_t& ms);

private:
    libcore::threads::mutex_t lock_;
    os::bus_t bus_ GUARDED_BY(lock_);
};

}  // namespace zorvane::libplatform::idle::lnx
