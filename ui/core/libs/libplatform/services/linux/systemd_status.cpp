/*
 * Answers whether a systemd unit runs by opening a bus connection for a single query, encoding the
 * unit name into an object path and reading two string properties there. LoadState is read first,
 * because systemd reports an ActiveState even for a unit it cannot find. The error flag stays true
 * until both reads have succeeded.
 */
#include <libplatform/services/linux/systemd_status.h>

#include <libplatform/os/bus.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace zorvane::libplatform::services {

namespace {

constexpr std::array<std::string_view, 11> unit_types = {
    ".service", ".socket", ".target", ".device", ".mount", ".automount", ".swap", ".timer", ".path", ".slice", ".scope",
};

struct free_t {
    void operator()(char* p) const { std::free(p); }
};
using c_string_t = std::unique_ptr<char, free_t>;

bool read_property(sd_bus* bus, const char* path, const char* property, std::string& value)
{
    sd_bus_error err = SD_BUS_ERROR_NULL;
    char* raw = nullptr;
    const int rc = sd_bus_get_property_string(bus, "org.freedesktop.systemd1", path, "org.freedesktop.systemd1.Unit",
                                              property, &err, &raw);
    sd_bus_error_free(&err);
    // The reply string is allocated for the caller, so it gets its owner before the early return.
    c_string_t owned(raw);
    if (rc < 0 || !owned)
        return false;
    value = owned.get();
    return true;
}

}  // namespace

std::string systemd_status_t::unit_name(const std::string& name)
{
    // The name must be longer than the type, so ".service" alone becomes ".service.service".
    for (const auto type : unit_types)
        if (name.size() > type.size() && name.ends_with(type))
            return name;
    return name + ".service";
}

bool systemd_status_t::is_running(const std::string& name, bool& error)
{
    // Every early return below leaves this set. The count 3 in the search keeps the NUL in the set
    // of refused characters.
    error = true;
    // Unit names never hold these; a name with them is no service's name.
    if (name.empty() || name.find_first_of("/\n\0", 0, 3) != std::string::npos)
        return false;
    os::bus_t bus;
    if (bus.open_system() < 0)
        return false;

    char* raw_path = nullptr;
    if (sd_bus_path_encode("/org/freedesktop/systemd1/unit", unit_name(name).c_str(), &raw_path) < 0)
        return false;
    c_string_t path(raw_path);

    std::string load_state;
    std::string active_state;
    if (!read_property(bus.get(), path.get(), "LoadState", load_state) || load_state == "not-found" ||
        !read_property(bus.get(), path.get(), "ActiveState", active_state))
        return false;
    error = false;
    // A unit that is "activating" or "deactivating" counts as not running, without an error.
    return active_state == "active" || active_state == "reloading";
}

std::unique_ptr<service_status_t> make_system_service_status() { return std::make_unique<systemd_status_t>(); }

}  // namespace zorvane::libplatform::services
