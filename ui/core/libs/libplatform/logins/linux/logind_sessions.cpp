/*
 * Lists login sessions with one ListSessions call on a kept system bus connection, then fills in
 * each one from property reads and its leader's environment. Only the connection and the list call
 * decide success; a detail that cannot be read stays empty and the session is still returned. For
 * the display and runtime folder logind's answer wins and the environment fills the gaps, while
 * the X authority, Wayland display and session bus come from the environment alone. The lock is
 * held throughout, so concurrent callers take turns.
 */
#include <libplatform/logins/linux/logind_sessions.h>
#include <libplatform/logins/linux/session_environ.h>

#include <libcore/time/clock.h>

#include <stdlib.h>

#include <cstring>

namespace zorvane::libplatform::logins::lnx {
namespace {

constexpr const char* login1 = "org.freedesktop.login1";
constexpr const char* manager_path = "/org/freedesktop/login1";
constexpr const char* manager_iface = "org.freedesktop.login1.Manager";
constexpr const char* session_iface = "org.freedesktop.login1.Session";
constexpr const char* user_iface = "org.freedesktop.login1.User";
// Each call to logind waits at most the kept bus's time-out: its callers poll, and a
// logind that hangs must not hold them for the bus library's default of 25 seconds a call.
static_assert(os::bus_t::default_timeout_us == 1'000'000);

// Keeps the bus object path beside the session, as the property reads need it and the result does
// not carry it.
struct listed_t {
    login_session_t session;
    std::string path;
};

// Any other text, such as "closing" or the empty string of a failed read, becomes other.
session_state_e state_of(const std::string& s)
{
    if (s == "active")
        return session_state_e::active;
    if (s == "online")
        return session_state_e::online;
    return session_state_e::other;
}

// An absent or unreadable property reads as empty: a session logind describes
// partly is still listed.
std::string string_property(sd_bus* bus, const std::string& path, const char* iface, const char* name)
{
    sd_bus_error e = SD_BUS_ERROR_NULL;
    char* value = nullptr;
    std::string out;
    if (sd_bus_get_property_string(bus, login1, path.c_str(), iface, name, &e, &value) >= 0 && value)
        out = value;
    // sd-bus allocates the string for the caller to free; after a failed read it is still null,
    // which free accepts.
    free(value);
    sd_bus_error_free(&e);
    return out;
}

// Zero stands for an unknown leader, and read_session_environ answers it with an empty
// environment.
std::uint32_t leader_of(sd_bus* bus, const std::string& path)
{
    sd_bus_error e = SD_BUS_ERROR_NULL;
    std::uint32_t pid = 0;
    if (sd_bus_get_property_trivial(bus, login1, path.c_str(), session_iface, "Leader", &e, 'u', &pid) < 0)
        pid = 0;
    sd_bus_error_free(&e);
    return pid;
}

std::string user_path_of(sd_bus* bus, const std::string& path)
{
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::string out;
    if (sd_bus_get_property(bus, login1, path.c_str(), session_iface, "User", &e, &reply, "(uo)") >= 0) {
        std::uint32_t uid = 0;
        const char* user_path = nullptr;
        // user_path points into the reply, so it is copied before the reply is released.
        if (sd_bus_message_read(reply, "(uo)", &uid, &user_path) >= 0 && user_path)
            out = user_path;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&e);
    return out;
}

bool read_list(sd_bus* bus, std::vector<listed_t>& listed, error_t& error)
{
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus, login1, manager_path, manager_iface, "ListSessions", &e, &reply, "");
    sd_bus_error_free(&e);
    if (r >= 0)
        r = sd_bus_message_enter_container(reply, 'a', "(susso)");
    // A read gives a positive number for an entry, 0 at the end of the array and a negative errno
    // on failure. Leaving with 0 counts as success, so no sessions at all is a valid, empty list.
    while (r >= 0) {
        const char* id = nullptr;
        std::uint32_t uid = 0;
        const char* user = nullptr;
        const char* seat = nullptr;
        const char* path = nullptr;
        r = sd_bus_message_read(reply, "(susso)", &id, &uid, &user, &seat, &path);
        if (r <= 0)
            break;
        listed_t item;
        item.session.id = id ? id : "";
        item.session.uid = uid;
        item.session.user_name = user ? user : "";
        item.session.seat = seat ? seat : "";
        item.path = path ? path : "";
        listed.push_back(std::move(item));
    }
    sd_bus_message_unref(reply);
    // All or nothing: a failure midway also drops the entries already read. The sign is turned, so
    // -ETIMEDOUT is reported as ETIMEDOUT.
    if (r < 0) {
        error = {"ListSessions", -r};
        listed.clear();
        return false;
    }
    return true;
}

}  // namespace

bool logind_sessions_t::list_sessions(std::vector<login_session_t>& out, error_t& error)
{
    libcore::threads::lock_guard_t hold(lock_);
    out.clear();
    std::vector<listed_t> listed;
    // At most two passes. kept is true only when a connection existed before this call; if its
    // list fails and the bus has closed it, it is dropped and the second pass runs with kept
    // false, where any failure is final. A failure on a connection still open, such as a time-out,
    // returns at once, so the caller does not wait twice.
    for (bool kept = bool(bus_);; kept = false) {
        if (!os::keep_system_bus(bus_, libcore::clock::mono_ms(), next_open_ms_, &open_error_)) {
            // The stored error is also what gets reported while the next open is being held off
            // until next_open_ms_.
            error = {"sd_bus_open_system", -open_error_};
            return false;
        }
        listed.clear();
        if (read_list(bus_.get(), listed, error))
            break;
        // A kept connection the bus has closed since (the bus was restarted) is made
        // again at once, as a new one would have been.
        if (!kept || sd_bus_is_open(bus_.get()) > 0)
            return false;
        bus_.close();
    }
    sd_bus* bus = bus_.get();
    for (auto& item : listed) {
        login_session_t& s = item.session;
        s.state = state_of(string_property(bus, item.path, session_iface, "State"));
        s.session_class = string_property(bus, item.path, session_iface, "Class");
        s.display = string_property(bus, item.path, session_iface, "Display");
        // RuntimePath belongs to the user object, not the session, so the user's path is fetched
        // first; without one the read is skipped.
        if (const std::string user_path = user_path_of(bus, item.path); !user_path.empty())
            s.runtime_dir = string_property(bus, user_path, user_iface, "RuntimePath");
        // What logind does not say may still be in the session's own environment.
        const session_environ_t env = read_session_environ(leader_of(bus, item.path));
        if (s.display.empty())
            s.display = env.display;
        if (s.runtime_dir.empty())
            s.runtime_dir = env.runtime_dir;
        s.xauthority = env.xauthority;
        s.wayland_display = env.wayland_display;
        s.session_bus = env.session_bus;
        out.push_back(std::move(s));
    }
    return true;
}

}  // namespace zorvane::libplatform::logins::lnx
