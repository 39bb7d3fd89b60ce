/*
 * Test code scripts the answers and the bus thread reads them. The setters replace sessions_ and
 * runtime_ under lock_, and the sd-bus callbacks, which get the object back through userdata, take
 * the same lock before they look. A client first calls ListSessions and gets an object path for
 * each session, then reads properties on those paths, which the callbacks turn back into a session
 * or a user. Check ready() before relying on any of it, and set the sessions before the client
 * lists.
 */
#pragma once
// logind as far as the session list asks it, on a private bus: ListSessions, each
// session's State, Class, Display, Leader and User, and each user's RuntimePath.
// Bus work runs on the stand-in's own thread.
#include <systemd/sd-bus.h>
#include <libplatform/testing/bus_stand_in.h>

#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorvane::libplatform::logins::testing {

// Tests fill this by position, so the order of the fields is part of its use: id, uid, user, seat,
// state, class, display, leader. A leader of 0 stands for a session with no leader process to look
// at.
struct fake_session_t {
    std::string id;
    std::uint32_t uid = 0;
    std::string user;
    std::string seat;
    std::string state = "active";
    std::string session_class = "user";
    std::string display;
    std::uint32_t leader = 0;
};

class fake_logind_t {
public:
    static constexpr const char* session_prefix = "/org/freedesktop/login1/session";
    static constexpr const char* user_prefix = "/org/freedesktop/login1/user";

    // Starting in the constructor body matters: by then lock_, sessions_ and runtime_ exist, so a
    // callback that runs at once finds them ready.
    explicit fake_logind_t(const std::string& address)
    {
        ready_ = stand_in_.start(
            address, "org.freedesktop.login1",
            [this](sd_bus* bus) {
                // The manager sits at one fixed path, while sessions and users are fallback
                // vtables that answer for any path below their prefix. So set_sessions needs no
                // objects added or removed on the bus. The null slots leave each registration
                // owned by the bus, and the null find functions pass `this` on unchanged.
                return sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1",
                                                "org.freedesktop.login1.Manager", manager_vtable, this) >= 0 &&
                       sd_bus_add_fallback_vtable(bus, nullptr, session_prefix, "org.freedesktop.login1.Session",
                                                  session_vtable, nullptr, this) >= 0 &&
                       sd_bus_add_fallback_vtable(bus, nullptr, user_prefix, "org.freedesktop.login1.User",
                                                  user_vtable, nullptr, this) >= 0;
            },
            10'000);
    }

    ~fake_logind_t()
    {
        // stand_in_ is declared before lock_, sessions_ and runtime_ and so is destroyed after
        // them. Stopping it here ends the bus work while the data the callbacks use still exists.
        stand_in_.stop();
    }

    bool ready() const { return ready_; }

    // Replaces the whole list; a ListSessions call already being answered goes on with the copy it
    // took.
    void set_sessions(std::vector<fake_session_t> sessions)
    {
        std::lock_guard g(lock_);
        sessions_ = std::move(sessions);
    }

    // A uid with no entry here makes RuntimePath fail with NoSuchUser, which is how a test scripts
    // a user without a runtime folder.
    void set_runtime_path(std::uint32_t uid, std::string path)
    {
        std::lock_guard g(lock_);
        runtime_[uid] = std::move(path);
    }

    // Counts every ListSessions call since construction, failed replies included; set_sessions
    // does not reset it.
    int list_calls()
    {
        std::lock_guard g(lock_);
        return lists;
    }

private:
    // Escapes the id into a valid object path element: "2" becomes ".../session/_32", because an
    // element may not begin with a digit there, while "c7" stays as it is. find() decodes it
    // again, so both must use session_prefix.
    static std::string session_path(const std::string& id)
    {
        char* p = nullptr;
        std::string out;
        if (sd_bus_path_encode(session_prefix, id.c_str(), &p) >= 0 && p)
            out = p;
        // sd-bus allocates the path with malloc, so it is freed here once copied; free(nullptr)
        // covers a failed encode.
        free(p);
        return out;
    }

    static std::string user_path(std::uint32_t uid)
    {
        return std::string(user_prefix) + "/_" + std::to_string(uid);
    }

    // Copies the session out, so callers can build their reply without holding lock_ or a pointer
    // into a vector that set_sessions may replace.
    bool find(const char* path, fake_session_t& out)
    {
        char* id = nullptr;
        // The result is 0 when the path is not under the prefix and negative on an error; `id` is
        // set only for a positive one.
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
            // The lock covers just the count and the copy, so the reply is built without blocking
            // the test thread.
            std::lock_guard g(self->lock_);
            ++self->lists;
            sessions = self->sessions_;
        }
        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_return(m, &reply);
        if (r >= 0)
            r = sd_bus_message_open_container(reply, 'a', "(susso)");
        // The first failing append ends the loop, and the checks after it skip closing and
        // sending, so a half-built reply is never sent.
        for (const auto& s : sessions) {
            if (r < 0)
                break;
            r = sd_bus_message_append(reply, "(susso)", s.id.c_str(), s.uid, s.user.c_str(), s.seat.c_str(),
                                      session_path(s.id).c_str());
        }
        if (r >= 0)
            r = sd_bus_message_close_container(reply);
        // A null bus means the one the message belongs to. A negative result returned from here
        // makes sd-bus answer the caller with an error.
        if (r >= 0)
            r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }

    static int session_property(sd_bus*, const char* path, const char*, const char* property,
                                sd_bus_message* reply, void* userdata, sd_bus_error* error)
    {
        // One getter serves all five session properties. The session is looked up anew on each
        // read, so a change made by set_sessions shows in the next property read.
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
        // Every name in session_vtable has a branch above; this is reached only if a property is
        // added there without one.
        return -ENOENT;
    }

    static int user_property(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply,
                             void* userdata, sd_bus_error* error)
    {
        auto* self = static_cast<fake_logind_t*>(userdata);
        std::lock_guard g(self->lock_);
        // Compares whole paths instead of parsing the uid out: uid 1000 matches ".../user/_1000".
        // The property name is not checked, as user_vtable holds only RuntimePath.
        for (const auto& [uid, runtime] : self->runtime_)
            if (user_path(uid) == path)
                return sd_bus_message_append(reply, "s", runtime.c_str());
        return sd_bus_error_setf(error, "org.freedesktop.login1.NoSuchUser", "No such user");
    }

    static constexpr sd_bus_vtable manager_vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("ListSessions", "", "a(susso)", list_sessions, 0),
        SD_BUS_VTABLE_END,
    };
    // The signatures must match what session_property appends; a new property needs both an entry
    // here and a branch there.
    static constexpr sd_bus_vtable session_vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("State", "s", session_property, 0, 0),
        SD_BUS_PROPERTY("Class", "s", session_property, 0, 0),
        SD_BUS_PROPERTY("Display", "s", session_property, 0, 0),
        SD_BUS_PROPERTY("Leader", "u", session_property, 0, 0),
        SD_BUS_PROPERTY("User", "(uo)", session_property, 0, 0),
        SD_BUS_VTABLE_END,
    };
    static constexpr sd_bus_vtable user_vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("RuntimePath", "s", user_property, 0, 0),
        SD_BUS_VTABLE_END,
    };

    bool ready_ = false;
    zorvane::libplatform::testing::bus_stand_in_t stand_in_;
    std::mutex lock_;
    std::vector<fake_session_t> sessions_;
    std::map<std::uint32_t, std::string> runtime_;
    int lists = 0;
};

}  // namespace zorvane::libplatform::logins::testing
