/*
 * Plays logind, and on request the desktop's idle monitor, on a bus connection that one thread
 * serves. An sd-bus connection must not be used from two threads at once, so signal() and
 * serve_idle_monitor() only queue a function with post(), and the loop runs it through run_work()
 * between messages. If any step of the constructor fails, ready() stays false and no thread
 * starts.
 */
#include "fake_logind.h"

#include <cerrno>
#include <chrono>
#include <cstring>

namespace zorvane::idlemon::testing {

int fake_logind_t::get_session(sd_bus_message* m, void* userdata, sd_bus_error* error)
{
    auto* self = static_cast<fake_logind_t*>(userdata);
    const char* id = nullptr;
    if (sd_bus_message_read(m, "s", &id) < 0)
        return -EINVAL;
    // sd_bus_error_setf returns a negative value, which makes sd-bus send the filled-in error as
    // the reply.
    if (self->session_ != id)
        return sd_bus_error_setf(error, "org.freedesktop.login1.NoSuchSession", "No session '%s' known", id);
    return sd_bus_reply_method_return(m, "o", session_path);
}

int fake_logind_t::get_idletime(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    // The value passes through C varargs, where "t" needs exactly 64 bits; the cast also loads the
    // atomic that the test's thread sets.
    return sd_bus_reply_method_return(m, "t", static_cast<std::uint64_t>(static_cast<fake_logind_t*>(userdata)->idle_ms_));
}

bool fake_logind_t::serve_idle_monitor()
{
    // Static because sd-bus keeps a pointer to the table after registration.
    static const sd_bus_vtable monitor[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("GetIdletime", "", "t", get_idletime, 0),
        SD_BUS_VTABLE_END,
    };
    std::mutex done_lock;
    bool done = false, ok = false;
    post([&] {
        ok = sd_bus_add_object_vtable(bus_, nullptr, "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor",
                                      monitor, this) >= 0 &&
             sd_bus_request_name(bus_, "org.gnome.Mutter.IdleMonitor", 0) >= 0;
        std::lock_guard g(done_lock);
        done = true;
    });
    // Waits up to 500 times 10 ms, 5 seconds; without a running bus thread the result is false.
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard g(done_lock);
            if (done)
                return ok;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int fake_logind_t::get_locked(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                              sd_bus_error*)
{
    // locked_ needs no lock: this getter and the work queued by signal() both run on the bus
    // thread.
    return sd_bus_message_append(reply, "b", int(static_cast<fake_logind_t*>(userdata)->locked_));
}

fake_logind_t::fake_logind_t(const std::string& address, std::string session) : session_(std::move(session))
{
    static const sd_bus_vtable manager[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("GetSession", "s", "o", get_session, 0),
        SD_BUS_VTABLE_END,
    };
    static const sd_bus_vtable session_table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("LockedHint", "b", get_locked, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_SIGNAL("Lock", "", 0),
        SD_BUS_SIGNAL("Unlock", "", 0),
        SD_BUS_VTABLE_END,
    };
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 ||
        sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0)
        return;
    // The objects are registered before the name is requested, so a client that sees the name
    // finds them there.
    if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", manager,
                                 this) < 0 ||
        sd_bus_add_object_vtable(bus_, nullptr, session_path, "org.freedesktop.login1.Session", session_table,
                                 this) < 0 ||
        sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0)
        return;
    ready_ = true;
    thread_ = std::thread([this] {
        // A positive result means more messages may be waiting, so the wait is skipped. Otherwise
        // it lasts at most 10,000 microseconds, which bounds the delay for queued work and for
        // stop_.
        while (!stop_) {
            run_work();
            if (sd_bus_process(bus_, nullptr) > 0)
                continue;
            sd_bus_wait(bus_, 10'000);
        }
    });
}

fake_logind_t::~fake_logind_t()
{
    // The thread must be joined before the connection it uses is closed.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    sd_bus_flush_close_unref(bus_);
}

void fake_logind_t::signal(const char* name)
{
    // Only the pointer is captured, so name must outlive the call, as a string literal does. The
    // state changes before the signal goes out, so a client that then reads LockedHint gets the
    // new value.
    post([this, name] {
        locked_ = std::strcmp(name, "Lock") == 0;
        sd_bus_emit_signal(bus_, session_path, "org.freedesktop.login1.Session", name, "");
    });
}

void fake_logind_t::post(std::function<void()> work)
{
    std::lock_guard g(lock_);
    work_.push_back(std::move(work));
}

void fake_logind_t::run_work()
{
    // Swapping the queue out lets the work run without the lock, so it may itself call post().
    std::deque<std::function<void()>> work;
    {
        std::lock_guard g(lock_);
        work.swap(work_);
    }
    for (auto& w : work)
        w();
    sd_bus_flush(bus_);
}

}  // namespace zorvane::idlemon::testing
