#pragma once
// Lock state of a login session from logind over the system bus: the session's
// LockedHint property, its changes, and the Lock and Unlock signals of the session.
#include <libcore/threads/mutex.h>
#include <libplatform/error.h>
#include <libplatform/os/bus.h>
#include <libplatform/os/event_loop.h>
#include <libplatform/idle/idle_source.h>

#include <string>

namespace zorvane::libplatform::idle::lnx {

class logind_lock_t {
public:
    logind_lock_t() = default;
    ~logind_lock_t();
    logind_lock_t(const logind_lock_t&) = delete;
    logind_lock_t& operator=(const logind_lock_t&) = delete;

    // `session_id` empty takes $XDG_SESSION_ID, then the session of this process.
    // False, with the reason in `error`, when the bus, logind or the session is not there.
    bool start(const std::string& session_id, lock_callback_t callback, error_t& error);
    void stop();
    bool is_locked(bool& known);

    // The session id `start` would use for an empty one; empty when there is none.
    static std::string own_session_id();

private:
    bool setup(const std::string& session_id, error_t& error);
    void teardown();
    void change(bool locked);
    static int on_lock(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int on_unlock(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int on_properties(sd_bus_message* m, void* userdata, sd_bus_error* error);

    libcore::threads::mutex_t lock_;
    bool known_ GUARDED_BY(lock_) = false;
    bool locked_ GUARDED_BY(lock_) = false;
    lock_callback_t _callback GUARDED_BY(lock_);
    libplatform::os::bus_t bus_;  // used on the loop thread only
    libplatform::os::event_loop_t loop_;
};

}  // namespace zorvane::libplatform::idle::lnx
