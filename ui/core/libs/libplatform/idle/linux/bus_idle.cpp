/*
 * Asks D-Bus services how long the user has been idle and gives the answer in milliseconds. The
 * session bus reader tries two interfaces on its first call and stays with the one that answered.
 * The logind reader looks up the session's object on each call, then turns its idle hint and start
 * time into a duration. Both keep their connection between calls.
 */
#include <libplatform/idle/linux/bus_idle.h>

#include <libplatform/idle/linux/logind_lock.h>

#include <cstdlib>
#include <ctime>

namespace zorvane::libplatform::idle::lnx {

namespace {

// One query; `ms` is written only when the reply could be read. Kind 1 replies with 64-bit
// milliseconds, the other with 32-bit seconds.
bool call_idle(sd_bus* bus, int kind, std::uint64_t& ms)
{
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r;
    if (kind == 1)
        r = sd_bus_call_method(bus, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                               "org.gnome.Mutter.IdleMonitor", "GetIdletime", &e, &reply, "");
    else
        r = sd_bus_call_method(bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                               "org.freedesktop.ScreenSaver", "GetSessionIdleTime", &e, &reply, "");
    sd_bus_error_free(&e);
    if (r < 0)
        return false;
    bool ok = false;
    if (kind == 1) {
        std::uint64_t v = 0;
        ok = sd_bus_message_read(reply, "t", &v) >= 0;
        if (ok)
            ms = v;
    } else {
        std::uint32_t s = 0;
        ok = sd_bus_message_read(reply, "u", &s) >= 0;
        // Widened before multiplying: 5,000,000 s is 5,000,000,000 ms, which does not fit in 32
        // bits.
        if (ok)
            ms = static_cast<std::uint64_t>(s) * 1000;
    }
    sd_bus_message_unref(reply);
    return ok;
}

}  // namespace

std::string bus_idle_t::used() const
{
    libcore::threads::lock_guard_t g(lock_);
    return kind_ == 1 ? "mutter" : kind_ == 2 ? "screensaver" : "";
}

bool bus_idle_t::idle_ms(const std::string& address, std::uint64_t& ms)
{
    // Held during the bus call too, because an sd_bus connection must not be used by two threads
    // at once.
    libcore::threads::lock_guard_t g(lock_);
    if (!tried) {
        // Set before anything can fail, so the search happens once: with no address, no connection
        // or no answer, later calls return false at once.
        tried = true;
        std::string addr = address;
        if (addr.empty())
            if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
                addr = env;
        if (addr.empty())
            return false;
        if (bus_.open_user(addr) < 0)
            return false;
        // The first interface that answers is the desktop's.
        for (int kind : {1, 2})
            if (call_idle(bus_.get(), kind, ms)) {
                kind_ = kind;
                return true;
            }
        return false;
    }
    if (!bus_ || kind_ == 0)
        return false;
    // A later failure does not switch to the other interface; kind_ stays as first chosen.
    return call_idle(bus_.get(), kind_, ms);
}

bool logind_idle_t::idle_ms(const std::string& session_id, std::uint64_t& ms)
{
    libcore::threads::lock_guard_t g(lock_);
    // Opened on first need; after a failed open the next call tries again.
    if (!bus_ && bus_.open_system() < 0)
        return false;
    const std::string id = session_id.empty() ? logind_lock_t::own_session_id() : session_id;
    if (id.empty())
        return false;
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus_.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "GetSession", &e, &reply, "s", id.c_str());
    sd_bus_error_free(&e);
    if (r < 0)
        return false;
    // `path` points into the reply, so it is copied before the reply is released.
    const char* path = nullptr;
    std::string session_path;
    if (sd_bus_message_read(reply, "o", &path) >= 0 && path)
        session_path = path;
    sd_bus_message_unref(reply);
    if (session_path.empty())
        return false;
    // An int, not a bool: sd-bus writes a 'b' value as an int.
    int hint = 0;
    std::uint64_t since_us = 0;
    if (sd_bus_get_property_trivial(bus_.get(), "org.freedesktop.login1", session_path.c_str(),
                                    "org.freedesktop.login1.Session", "IdleHint", &e, 'b', &hint) < 0) {
        sd_bus_error_free(&e);
        return false;
    }
    sd_bus_error_free(&e);
    if (!hint) {
        ms = 0;
        return true;
    }
    if (sd_bus_get_property_trivial(bus_.get(), "org.freedesktop.login1", session_path.c_str(),
                                    "org.freedesktop.login1.Session", "IdleSinceHintMonotonic", &e, 't',
                                    &since_us) < 0) {
        sd_bus_error_free(&e);
        return false;
    }
    sd_bus_error_free(&e);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The property is in microseconds of CLOCK_MONOTONIC, so the same clock is read here. Idle
    // since 5,000,000 with now at 7,500,000 gives 2500 ms.
    const std::uint64_t now_us = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
    // A start later than now gives 0 instead of an unsigned wrap.
    ms = now_us > since_us ? (now_us - since_us) / 1000 : 0;
    return true;
}

}  // namespace zorvane::libplatform::idle::lnx
