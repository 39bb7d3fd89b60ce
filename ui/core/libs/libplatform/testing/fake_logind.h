/*
 * Answers login1 calls from a session list and a map of runtime paths that the test may replace at
 * any time. Test threads write this data under lock_, and the sd-bus callbacks read it on the bus
 * thread under the same lock, so a change shows at the client's next call. Anything that touches
 * the connection after the start goes through post() into a queue, which run_work() empties before
 * each pass of the bus loop. Callers should check ready() first, because a failed start leaves no
 * thread to answer calls or run queued work.
 */
#pragma once
// logind as far as the program asks it, on a private bus: ListSessions and GetSession,
// each session's State, Class, Display, Leader, User and LockedHint with its Lock and
// Unlock signals, and each user's RuntimePath. It can also stand in for the desktop's
// idle monitor (GNOME's Mutter IdleMonitor) on the same bus. Bus work runs on the
// stand-in's own thread; what the test asks of the bus is posted to it.
#include <systemd/sd-bus.h>
#include <libplatform/testing/bus_stand_in.h>

#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorvane::libplatform::testing {

// The defaults describe an unlocked, active user session with no seat or display, so a test fills
// in just what it checks.
struct fake_session_t {
    std::string id;
    std::uint32_t uid = 0;
    std::string user;
    std::string seat;
    std::string state = "active";
    std::string session_class = "user";
    std::string display;
    std::uint32_t leader = 0;
    bool locked = false;
};

class fake_logind_t {
public:
    // Used both to register the fallback vtables and to build or decode object paths, so a path
    // made here reaches its handler.
    static constexpr const char* session_prefix = "/org/freedesktop/login1/session";
    static constexpr const char* user_prefix = "/org/freedesktop/login1/user";

    explicit fake_logind_t(const std::string& address)
    {
        // Once start() returns true the thread is already running and may call back into this
        // object; the constructor body runs after all members are built, so they exist by then.
        ready_ = stand_in_.start(
            address, "org.freedesktop.login1",
            [this](sd_bus* bus) {
                // The session and user vtables are registered without a find callback, so sd-bus
                // accepts any path below the prefix and the property getters must reject unknown
                // ones themselves. Passing this as userdata is how the static handlers get back to
                // the object.
                return sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1",
                                                "org.freedesktop.login1.Manager", manager_vtable, this) >= 0 &&
                       sd_bus_add_fallback_vtable(bus, nullptr, session_prefix, "org.freedesktop.login1.Session",
                                                  session_vtable, nullptr, this) >= 0 &&
                       sd_bus_add_fallback_vtable(bus, nullptr, user_prefix, "org.freedesktop.login1.User", user_vtable,
                                                  nullptr, this) >= 0;
            },
            10'000, [this] { run_work(); });
    }

    // One session `id`, as the lock notifications see it.
    fake_logind_t(const std::string& address, std::string id, bool locked = false) : fake_logind_t(address)
    {
        // The name is already on the bus when the session is added, so a client that asks in
        // between gets an empty list.
        fake_session_t s;
        s.id = std::move(id);
        s.locked = locked;
        set_sessions({s});
    }

    // The members declared after stand_in_, among them both mutexes and the queue, are destroyed
    // before it. The thread has to be joined here, or it could still lock and read them after they
    // are gone.
    ~fake_logind_t() { stand_in_.stop(); }

    bool ready() const { return ready_; }

    void set_sessions(std::vector<fake_session_t> sessions)
    {
        // Replaces the whole list and emits no signal; clients notice when they ask again.
        std::lock_guard g(lock_);
        sessions_ = std::move(sessions);
    }

    void set_runtime_path(std::uint32_t uid, std::string path)
    {
        std::lock_guard g(lock_);
        runtime_[uid] = std::move(path);
    }

    int list_calls()
    {
        // Counts ListSessions calls, whether or not their reply succeeds; GetSession does not add
        // to it.
        std::lock_guard g(lock_);
        return lists;
    }

    // Emits a session's Lock or Unlock signal; the hint stays as it is, as with logind.
    void signal(const std::string& id, const char* name)
    {
        // Only the pointer name is captured, not its text, so it must stay valid until the bus
        // thread runs the work; a string literal does.
        post([this, id, name] {
            sd_bus_emit_signal(stand_in_.bus(), session_path(id).c_str(), "org.freedesktop.login1.Session", name, "");
        });
    }
    // The same for the only session.
    void signal(const char* name) { signal(only_session(), name); }

    // Sets a session's LockedHint and announces the change, as a screen locker does.
    void set_locked_hint(const std::string& id, bool locked)
    {
        post([this, id, locked] {
            {
                // This scope ends before the announcement below. To fill the signal, sd-bus calls
                // session_property(), which takes lock_ in find(); still holding the non-recursive
                // mutex there would deadlock the bus thread.
                std::lock_guard g(lock_);
                for (auto& s : sessions_)
                    if (s.id == id)
                        s.locked = locked;
            }
            sd_bus_emit_properties_changed(stand_in_.bus(), session_path(id).c_str(), "org.freedesktop.login1.Session",
                                           "LockedHint", nullptr);
        });
    }
    void set_locked_hint(bool locked) { set_locked_hint(only_session(), locked); }

    // Also answers GetIdletime as the desktop's idle monitor, with the value last set.
    bool serve_idle_monitor()
    {
        // Blocks the caller until the bus thread has run the posted work, so calling it from that
        // thread would wait for itself.
        std::mutex m;
        std::condition_variable cv;
        bool done = false, ok = false;
        post([&] {
            const bool r = sd_bus_add_object_vtable(stand_in_.bus(), nullptr, "/org/gnome/Mutter/IdleMonitor/Core",
                                                    "org.gnome.Mutter.IdleMonitor", monitor_vtable, this) >= 0 &&
                           sd_bus_request_name(stand_in_.bus(), "org.gnome.Mutter.IdleMonitor", 0) >= 0;
            std::lock_guard g(m);
            ok = r;
            done = true;
            cv.notify_one();
        });
        std::unique_lock g(m);
        // False when the object or the name could not be added, and also after five seconds
        // without an answer.
        return cv.wait_for(g, std::chrono::seconds(5), [&] { return done; }) && ok;
    }
    // The value is atomic, so it needs neither the queue nor lock_, and the next GetIdletime
    // returns it.
    void set_idle_ms(std::uint64_t ms) { idle_ms_ = ms; }

    // Escapes the id into a valid path element: "c1" stays as it is, while "2" becomes "_32"
    // because a leading digit is escaped. Gives an empty string when encoding fails.
    static std::string session_path(const std::string& id)
    {
        char* p = nullptr;
        std::string out;
        if (sd_bus_path_encode(session_prefix, id.c_str(), &p) >= 0 && p)
            out = p;
        // sd-bus allocates the encoded path and leaves freeing it to the caller; free() accepts
        // the null left by a failure.
        free(p);
        return out;
    }

private:
    // Empty unless exactly one session is set, so the overloads without an id are meant for tests
    // with a single session.
    std::string only_session()
    {
        std::lock_guard g(lock_);
        return sessions_.size() == 1 ? sessions_.front().id : std::string();
    }

    // May be called from any thread. It does not wake the bus thread, so on an idle bus the work
    // can wait for about the 10 ms given to start(). Items run in the order posted, and those
    // still queued at stop are dropped.
    void post(std::function<void()> work)
    {
        std::lock_guard g(work_lock_);
        work_.push_back(std::move(work));
    }

    void run_work()
    {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard g(work_lock_);
            // Taking the whole queue at once lets the items run without work_lock_, so an item may
            // itself post; that new work runs on the next pass.
            work.swap(work_);
        }
        for (auto& w : work)
            w();
        // Pushes out the signals just queued before the loop goes on to wait.
        if (!work.empty())
            sd_bus_flush(stand_in_.bus());
    }

    // For uid 1000 this gives "/org/freedesktop/login1/user/_1000".
    static std::string user_path(std::uint32_t uid) { return std::string(user_prefix) + "/_" + std::to_string(uid); }

    // Copies the session out, so the caller can build its reply without holding lock_.
    bool find(const char* path, fake_session_t& out)
    {
        char* id = nullptr;
        // Zero means the path is not below the prefix and a negative value is an error; neither
        // yields an id to free.
        if (sd_bus_path_decode(path, session_prefix, &id) <= 0)
            return false;
        const std::string key = id;
        free(id);
        std::lock_guard g(lock_);
        for (const auto& s : sessions_)
            if (s.id == key) {
                out = s;
                return true;
            }
        return false;
    }

    static int list_sessions(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<fake_logind_t*>(userdata);
        std::vector<fake_session_t> sessions;
        {
            // The list is copied under the lock, so building and sending the reply does not hold
            // up the test's setters.
            std::lock_guard g(self->lock_);
            ++self->lists;
            sessions = self->sessions_;
        }
        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_return(m, &reply);
        if (r >= 0)
            r = sd_bus_message_open_container(reply, 'a', "(susso)");
        for (const auto& s : sessions) {
            // r carries the first failure through the remaining steps; returning it negative makes
            // sd-bus answer the call with an error.
            if (r < 0)
                break;
            r = sd_bus_message_append(reply, "(susso)", s.id.c_str(), s.uid, s.user.c_str(), s.seat.c_str(),
                                      session_path(s.id).c_str());
        }
        if (r >= 0)
            r = sd_bus_message_close_container(reply);
        if (r >= 0)
            r = sd_bus_send(nullptr, reply, nullptr);
        // Drops this function's own reference on success and failure alike; a null reply is
        // accepted.
        sd_bus_message_unref(reply);
        return r;
    }

    // One getter serves all session properties and picks the field by name, so a property added to
    // session_vtable needs a branch here with the same type signature.
    static int session_property(sd_bus*, const char* path, const char*, const char* property, sd_bus_message* reply,
                                void* userdata, sd_bus_error* error)
    {
        auto* self = static_cast<fake_logind_t*>(userdata);
        fake_session_t s;
        if (!self->find(path, s))
            return sd_bus_error_setf(error, "org.freedesktop.login1.NoSuchSession", "No such session");
        const std::string name = property;
        if (name == "State")
            return sd_bus_message_append(reply, "s", s.state.c_str());
        if (name == "Class")
            return sd_bus_message_append(reply, "s", s.session_class.c_str());
        if (name == "Display")
            return sd_bus_message_append(reply, "s", s.display.c_str());
        if (name == "Leader")
            return sd_bus_message_append(reply, "u", s.leader);
        if (name == "User")
            return sd_bus_message_append(reply, "(uo)", s.uid, user_path(s.uid).c_str());
        // sd-bus reads a "b" argument as an int, not as a C++ bool.
        if (name == "LockedHint")
            return sd_bus_message_append(reply, "b", int(s.locked));
        return -ENOENT;
    }

    // The id points into the message m, so it is used only while the call is being handled. An
    // unknown id gets the NoSuchSession error.
    static int get_session(sd_bus_message* m, void* userdata, sd_bus_error* error)
    {
        auto* self = static_cast<fake_logind_t*>(userdata);
        const char* id = nullptr;
        if (sd_bus_message_read(m, "s", &id) < 0)
            return -EINVAL;
        {
            std::lock_guard g(self->lock_);
            for (const auto& s : self->sessions_)
                if (s.id == id)
                    return sd_bus_reply_method_return(m, "o", session_path(s.id).c_str());
        }
        return sd_bus_error_setf(error, "org.freedesktop.login1.NoSuchSession", "No session '%s' known", id);
    }

    static int get_idletime(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        return sd_bus_reply_method_return(m, "t",
                                          static_cast<std::uint64_t>(static_cast<fake_logind_t*>(userdata)->idle_ms_));
    }

    // Finds the user by building the path of each known uid and comparing, so only uids given to
    // set_runtime_path() exist here.
    static int user_property(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void* userdata,
                             sd_bus_error* error)
    {
        auto* self = static_cast<fake_logind_t*>(userdata);
        std::lock_guard g(self->lock_);
        for (const auto& [uid, runtime] : self->runtime_)
            if (user_path(uid) == path)
                return sd_bus_message_append(reply, "s", runtime.c_str());
        return sd_bus_error_setf(error, "org.freedesktop.login1.NoSuchUser", "No such user");
    }

    static constexpr sd_bus_vtable manager_vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("ListSessions", "", "a(susso)", list_sessions, 0),
        SD_BUS_METHOD("GetSession", "s", "o", get_session, 0),
        SD_BUS_VTABLE_END,
    };
    // LockedHint alone has the emits-change flag, which sd_bus_emit_properties_changed() needs in
    // order to announce it. sd-bus keeps using these tables after registration, hence their static
    // storage.
    static constexpr sd_bus_vtable session_vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("State", "s", session_property, 0, 0),
        SD_BUS_PROPERTY("Class", "s", session_property, 0, 0),
        SD_BUS_PROPERTY("Display", "s", session_property, 0, 0),
        SD_BUS_PROPERTY("Leader", "u", session_property, 0, 0),
        SD_BUS_PROPERTY("User", "(uo)", session_property, 0, 0),
        SD_BUS_PROPERTY("LockedHint", "b", session_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
        SD_BUS_SIGNAL("Lock", "", 0),
        SD_BUS_SIGNAL("Unlock", "", 0),
        SD_BUS_VTABLE_END,
    };
    static constexpr sd_bus_vtable user_vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("RuntimePath", "s", user_property, 0, 0),
        SD_BUS_VTABLE_END,
    };
    static constexpr sd_bus_vtable monitor_vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("GetIdletime", "", "t", get_idletime, 0),
        SD_BUS_VTABLE_END,
    };

    bool ready_ = false;
    zorvane::libplatform::testing::bus_stand_in_t stand_in_;
    // Guards sessions_, runtime_ and lists.
    std::mutex lock_;
    std::vector<fake_session_t> sessions_;
    std::map<std::uint32_t, std::string> runtime_;
    int lists = 0;
    std::atomic<std::uint64_t> idle_ms_{0};
    // Guards work_ alone, kept apart from lock_ because queued work takes lock_ itself.
    std::mutex work_lock_;
    std::deque<std::function<void()>> work_;
};

}  // namespace zorvane::libplatform::testing
