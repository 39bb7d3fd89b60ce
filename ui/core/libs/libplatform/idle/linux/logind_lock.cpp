/*
 * Follows the lock state of one login session through logind on the system bus. The event loop
 * runs setup first, which finds the session's object path, subscribes to its signals and only then
 * reads LockedHint as the starting state. Later messages pass through sd_bus_process to the static
 * handlers, which end in change; there repeated states are dropped and the callback is called. The
 * state and the callback are shared between the loop and callers under lock_, while the bus is
 * touched by the loop's hooks alone.
 */
#include <libplatform/idle/linux/logind_lock.h>

#include <libplatform/os/bus.h>

#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>

#include <poll.h>
#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <utility>

namespace zorvane::libplatform::idle::lnx {
namespace {

constexpr const char* login1 = "org.freedesktop.login1";
constexpr const char* manager_path = "/org/freedesktop/login1";
constexpr const char* manager_iface = "org.freedesktop.login1.Manager";
constexpr const char* session_iface = "org.freedesktop.login1.Session";

// The call, with the bus's own words where it gave some.
std::string bus_call_text(const char* call, const sd_bus_error& e)
{
    return e.message ? std::string(call) + ": " + e.message : std::string(call);
}

}  // namespace

// The loop's hooks and the bus matches hold `this`, so the loop is stopped before the members go.
logind_lock_t::~logind_lock_t() { stop(); }

std::string logind_lock_t::own_session_id()
{
    // A variable that is set but empty counts as not set.
    if (const char* env = getenv("XDG_SESSION_ID"); env && *env)
        return env;
    char* session = nullptr;
    // Pid 0 stands for the calling process. The library allocates the string with malloc, so it is
    // copied and then freed here.
    if (sd_pid_get_session(0, &session) < 0 || !session)
        return {};
    std::string id = session;
    free(session);
    return id;
}

// Ends an earlier run first, so a second start replaces the session and the callback. The callback
// is stored before the loop starts, because a signal may be handled as soon as setup is done.
bool logind_lock_t::start(const std::string& session_id, lock_callback_t callback, error_t& error)
{
    stop();
    {
        libcore::threads::lock_guard_t g(lock_);
        _callback = std::move(callback);
    }
    libplatform::os::event_loop_t::watch_t watch;
    watch.fd = [this] { return sd_bus_get_fd(bus_.get()); };
    watch.events = [this] {
        const int e = sd_bus_get_events(bus_.get());
        // A negative result is an error and 0 asks for nothing; both become POLLIN, so the loop
        // still wakes for incoming data.
        return short(e > 0 ? e : POLLIN);
    };
    watch.timeout_ms = [this] {
        // UINT64_MAX is sd-bus's value for no deadline. A failed query gives -1, with which poll
        // waits without limit.
        std::uint64_t usec = UINT64_MAX;
        if (sd_bus_get_timeout(bus_.get(), &usec) < 0)
            return -1;
        return os::poll_wait_ms(usec);
    };
    watch.process = [this] {
        // One call handles at most one message, and messages already read into sd-bus's queue no
        // longer show on the descriptor, so the queue is emptied before the next poll.
        while (sd_bus_process(bus_.get(), nullptr) > 0) {}
    };
    // The setup step takes session_id and error by reference, so it may run only while this call
    // lasts.
    const bool ok = loop_.start([&] { return setup(session_id, error); }, std::move(watch), [this] { teardown(); });
    if (!ok) {
        libcore::threads::lock_guard_t g(lock_);
        _callback = nullptr;
        known_ = false;
    }
    return ok;
}

void logind_lock_t::stop()
{
    // lock_ is not held yet: a handler may be waiting for it in change, and a loop that waits for
    // its handler would then never end.
    loop_.stop();
    libcore::threads::lock_guard_t g(lock_);
    _callback = nullptr;
    known_ = false;
    locked_ = false;
}

bool logind_lock_t::is_locked(bool& known)
{
    libcore::threads::lock_guard_t g(lock_);
    known = known_;
    // False means unlocked or unknown; `known` tells the two apart.
    return known_ && locked_;
}

bool logind_lock_t::setup(const std::string& session_id, error_t& error)
{
    // A given id wins over the process's own session.
    const std::string id = session_id.empty() ? own_session_id() : session_id;
    if (id.empty()) {
        error = {"this process belongs to no login session", 0};
        return false;
    }
    int r = bus_.open_system();
    if (r < 0) {
        // sd-bus returns negative errno values; error_t gets them positive, and 0 where there is
        // no errno.
        error = {"sd_bus_open_system", -r};
        return false;
    }
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::string path;
    r = sd_bus_call_method(bus_.get(), login1, manager_path, manager_iface, "GetSession", &e, &reply, "s", id.c_str());
    if (r >= 0) {
        // The string read belongs to the reply, so it is copied to path before the reply is
        // released.
        const char* p = nullptr;
        r = sd_bus_message_read(reply, "o", &p);
        if (r >= 0 && p)
            path = p;
    }
    sd_bus_message_unref(reply);
    if (r < 0 || path.empty()) {
        // The text is built before sd_bus_error_free, which releases the message it quotes. A call
        // that succeeds but yields no path is reported with code 0.
        error = {bus_call_text(("GetSession \"" + id + "\"").c_str(), e), r < 0 ? -r : 0};
        sd_bus_error_free(&e);
        teardown();
        return false;
    }
    // Matches first, so no change between the read and the subscription is lost.
    const char* fail = nullptr;
    // A null slot ties each match to the connection's lifetime, so none has to be removed by hand.
    // The chain ends at the first failure, with r still holding its code.
    if ((r = sd_bus_match_signal(bus_.get(), nullptr, login1, path.c_str(), session_iface, "Lock", on_lock, this)) < 0)
        fail = "Lock";
    else if ((r = sd_bus_match_signal(bus_.get(), nullptr, login1, path.c_str(), session_iface, "Unlock", on_unlock,
                                      this)) < 0)
        fail = "Unlock";
    else if ((r = sd_bus_match_signal(bus_.get(), nullptr, login1, path.c_str(), "org.freedesktop.DBus.Properties",
                                      "PropertiesChanged", on_properties, this)) < 0)
        fail = "PropertiesChanged";
    if (fail) {
        error = {std::string("sd_bus_match_signal ") + fail, -r};
        teardown();
        return false;
    }
    // sd-bus writes a 'b' value as an int, so a bool here would be too small.
    int locked = 0;
    r = sd_bus_get_property_trivial(bus_.get(), login1, path.c_str(), session_iface, "LockedHint", &e, 'b', &locked);
    if (r < 0) {
        error = {bus_call_text("LockedHint", e), -r};
        sd_bus_error_free(&e);
        teardown();
        return false;
    }
    // The first state is stored without calling the callback. If the session locks after the
    // matches are set but before the read, the read gives 1 and the queued Lock signal is then
    // dropped by change as no news.
    libcore::threads::lock_guard_t g(lock_);
    known_ = true;
    locked_ = locked != 0;
    return true;
}

void logind_lock_t::teardown() { bus_.close(); }

// Both the signals and the hint end here, so one locking reported twice gives one event: Lock sets
// locked_ to true, and the LockedHint of true that follows returns early.
void logind_lock_t::change(bool locked)
{
    lock_callback_t callback;
    {
        libcore::threads::lock_guard_t g(lock_);
        if (known_ && locked_ == locked)
            return;
        known_ = true;
        locked_ = locked;
        // Copied under the lock and called after it is released, so the callback can call
        // is_locked without blocking on lock_.
        callback = _callback;
    }
    if (callback)
        callback(locked ? lock_event_e::lock : lock_event_e::unlock);
}

int logind_lock_t::on_lock(sd_bus_message*, void* userdata, sd_bus_error*)
{
    static_cast<logind_lock_t*>(userdata)->change(true);
    // Zero lets other handlers on the connection see the message too.
    return 0;
}

int logind_lock_t::on_unlock(sd_bus_message*, void* userdata, sd_bus_error*)
{
    static_cast<logind_lock_t*>(userdata)->change(false);
    return 0;
}

// PropertiesChanged: interface name, changed values a{sv}, invalidated names as.
int logind_lock_t::on_properties(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    const char* iface = nullptr;
    // The match covers property changes of every interface on the session's path, so those of
    // other interfaces are dropped here.
    if (sd_bus_message_read(m, "s", &iface) < 0 || !iface || std::strcmp(iface, session_iface) != 0)
        return 0;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0)
        return 0;
    // Gives 0 at the end of the array and a negative value on a malformed message; both end the
    // loop.
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(m, "s", &name) < 0 || !name)
            return 0;
        if (std::strcmp(name, "LockedHint") == 0) {
            int value = 0;
            if (sd_bus_message_enter_container(m, 'v', "b") < 0 || sd_bus_message_read(m, "b", &value) < 0)
                return 0;
            static_cast<logind_lock_t*>(userdata)->change(value != 0);
            return 0;
        }
        // Another property's value is skipped whole and its entry closed, or the next entry could
        // not be entered.
        if (sd_bus_message_skip(m, "v") < 0 || sd_bus_message_exit_container(m) < 0)
            return 0;
    }
    return 0;
}

}  // namespace zorvane::libplatform::idle::lnx
