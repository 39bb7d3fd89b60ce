/*
 * Serves the list of active connections and the Type and Uuid of each from data the test sets, and
 * records who asked. The test thread replaces the list with set() and reads the askers with
 * callers(), while the property getters run on the bus thread; lock_ covers both sides. Each
 * getter notes the caller before it answers, so requests for a vanished connection are recorded
 * too.
 */
#pragma once
#include <libplatform/testing/bus_stand_in.h>

#include <systemd/sd-bus.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zorvane::libplatform::testing {

// A NetworkManager stand-in on a private bus: its active connections, each with a type
// and a profile, and the unique names of the connections that asked for them.
class nm_stand_in_t {
public:
    // The path must lie below "/org/freedesktop/NetworkManager/ActiveConnection", for example
    // ".../ActiveConnection/1", or requests for its properties never reach active_property().
    struct connection_t {
        std::string path, type, uuid;
    };
    explicit nm_stand_in_t(const std::string& address)
    {
        ready_ = bus_.start(
            address, "org.freedesktop.NetworkManager",
            [this](sd_bus* bus) {
                return sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/NetworkManager",
                                                "org.freedesktop.NetworkManager", manager_vtable, this) >= 0 &&
                       sd_bus_add_fallback_vtable(bus, nullptr, "/org/freedesktop/NetworkManager/ActiveConnection",
                                                  "org.freedesktop.NetworkManager.Connection.Active", active_vtable,
                                                  nullptr, this) >= 0;
            },
            20'000);
    }
    ~nm_stand_in_t() { bus_.stop(); }
    bool ready() const { return ready_; }
    void set(std::vector<connection_t> connections)
    {
        // Replaces the whole list without a change signal, so a client sees the new one only by
        // asking again.
        std::lock_guard<std::mutex> g(lock_);
        connections_ = std::move(connections);
    }
    std::set<std::string> callers() const
    {
        // Returns a copy, since the bus thread may insert another name at any moment. Names
        // accumulate over the object's life and each is held once.
        std::lock_guard<std::mutex> g(lock_);
        return callers_;
    }

private:
    // With lock_ held.
    void asked(sd_bus* bus)
    {
        // Property getters are not handed the request itself, so the sender comes from the message
        // the bus is dispatching right now; this works only inside a callback.
        const char* sender = sd_bus_message_get_sender(sd_bus_get_current_message(bus));
        callers_.insert(sender ? sender : "");
    }
    static int active_connections(sd_bus* bus, const char*, const char*, const char*, sd_bus_message* reply, void* user,
                                  sd_bus_error*)
    {
        auto* self = static_cast<nm_stand_in_t*>(user);
        std::lock_guard<std::mutex> g(self->lock_);
        self->asked(bus);
        // With no connections this still opens and closes the array, giving a valid empty list.
        // After a failed append the rest is skipped and the error returned.
        int r = sd_bus_message_open_container(reply, 'a', "o");
        for (const auto& c : self->connections_)
            if (r >= 0)
                r = sd_bus_message_append(reply, "o", c.path.c_str());
        return r >= 0 ? sd_bus_message_close_container(reply) : r;
    }
    // Only Type and Uuid are registered in active_vtable, so any name other than Type is answered
    // with the uuid; a further property would need its own branch.
    static int active_property(sd_bus* bus, const char* path, const char*, const char* property, sd_bus_message* reply,
                               void* user, sd_bus_error* error)
    {
        auto* self = static_cast<nm_stand_in_t*>(user);
        std::lock_guard<std::mutex> g(self->lock_);
        self->asked(bus);
        for (const auto& c : self->connections_)
            if (c.path == path)
                return sd_bus_message_append(reply, "s",
                                             std::string(property) == "Type" ? c.type.c_str() : c.uuid.c_str());
        // Reached when a client asks about a path it learned before set() removed that connection.
        return sd_bus_error_set(error, "org.freedesktop.DBus.Error.UnknownObject", "gone");
    }
    static constexpr sd_bus_vtable manager_vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("ActiveConnections", "ao", active_connections, 0, 0),
        SD_BUS_VTABLE_END,
    };
    static constexpr sd_bus_vtable active_vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("Type", "s", active_property, 0, 0),
        SD_BUS_PROPERTY("Uuid", "s", active_property, 0, 0),
        SD_BUS_VTABLE_END,
    };
    mutable std::mutex lock_;
    std::vector<connection_t> connections_;
    std::set<std::string> callers_;
    bool ready_ = false;
    // Declared last and so destroyed first, which means its thread is joined while the mutex and
    // the data it uses still exist.
    bus_stand_in_t bus_;
};

}  // namespace zorvane::libplatform::testing
