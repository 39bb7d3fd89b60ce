// NetworkManager's "ActiveConnections" and each one's "Type" and "Uuid" over sd-bus.
#include <libplatform/connectivity/networks.h>

#include <libplatform/os/bus.h>

#include <libcore/threads/mutex.h>
#include <libcore/time/clock.h>

#include <cstdlib>

namespace zorvane::libplatform::connectivity {

namespace {

// Asked on the alerts thread: a manager that hangs costs at most this per call.
constexpr std::uint64_t bus_timeout_us = 500'000;
constexpr const char* nm_name = "org.freedesktop.NetworkManager";
constexpr const char* active_iface = "org.freedesktop.NetworkManager.Connection.Active";

bool string_property(sd_bus* bus, const char* path, const char* iface, const char* name, std::string& out)
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char* value = nullptr;
    const int r = sd_bus_get_property_string(bus, nm_name, path, iface, name, &error, &value);
    sd_bus_error_free(&error);
    if (r < 0)
        return false;
    out = value ? value : "";
    std::free(value);
    return true;
}

bool ask(const os::bus_t& handle, std::vector<network_t>& out)
{
    if (!handle.has_owner(nm_name))
        return false;
    sd_bus* bus = handle.get();
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_get_property(bus, nm_name, "/org/freedesktop/NetworkManager", nm_name, "ActiveConnections", &error,
                                &reply, "ao");
    sd_bus_error_free(&error);
    char** paths = nullptr;
    if (r >= 0)
        r = sd_bus_message_read_strv(reply, &paths);
    sd_bus_message_unref(reply);
    if (r < 0)
        return false;
    for (char** p = paths; p && *p; ++p) {
        std::string type;
        network_t n;
        n.activation = *p;
        // A connection that went between the two questions is simply not there.
        if (string_property(bus, *p, active_iface, "Type", type) &&
            (type == "802-3-ethernet" || type == "802-11-wireless") &&
            string_property(bus, *p, active_iface, "Uuid", n.uuid))
            out.push_back(std::move(n));
        std::free(*p);
    }
    std::free(paths);
    return true;
}

// The connection is kept from question to question: each connect is an authentication
// and a Hello, for the service and for the bus.
class nm_networks_t : public networks_t {
public:
    bool joined(std::vector<network_t>& out) override
    {
        out.clear();
        libcore::threads::lock_guard_t g(lock_);
        if (!os::keep_system_bus(bus_, libcore::clock::mono_ms(), next_open_ms_, nullptr, bus_timeout_us))
            return false;
        const bool ok = ask(bus_, out);
        if (!ok)
            out.clear();
        return ok;
    }

private:
    libcore::threads::mutex_t lock_;
    os::bus_t bus_ GUARDED_BY(lock_);
    std::uint64_t next_open_ms_ GUARDED_BY(lock_) = 0;
};

}  // namespace

std::shared_ptr<networks_t> make_networks() { return std::make_shared<nm_networks_t>(); }

}  // namespace zorvane::libplatform::connectivity
