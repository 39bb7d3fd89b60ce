/*
 * Lists network adapters or, for any other device class, the distinct drivers bound to them, by
 * walking class/net under a sysfs root. The device and driver links of an interface are resolved
 * to real paths, and the part below the root becomes the entry's id, so ids do not depend on where
 * the root lies. An adapter's model comes from udev's hardware database, looked up by modalias,
 * with the driver's name as fallback. Only the root path is kept between calls.
 */
#include <libplatform/hardware/hardware.h>

#include <libudev.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

namespace zorvane::libplatform::hardware {

namespace {

namespace fs = std::filesystem;

std::string first_line(const fs::path& file)
{
    // A file that is missing or cannot be read gives an empty string, not an error.
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The hardware database's model for a bus device's modalias, if it knows one.
std::string hwdb_model(const std::string& modalias)
{
    if (modalias.empty())
        return {};
    udev* u = udev_new();
    udev_hwdb* hwdb = u ? udev_hwdb_new(u) : nullptr;
    std::string model;
    if (hwdb) {
        udev_list_entry* e = udev_hwdb_get_properties_list_entry(hwdb, modalias.c_str(), 0);
        for (; e; e = udev_list_entry_get_next(e))
            if (std::strcmp(udev_list_entry_get_name(e), "ID_MODEL_FROM_DATABASE") == 0)
                model = udev_list_entry_get_value(e);
        // The list entries belong to the database, so the model has to be copied into its own
        // string before this release.
        udev_hwdb_unref(hwdb);
    }
    if (u)
        udev_unref(u);
    return model;
}

// Reads sysfs itself, not through libudev, so that a test can give it a root of its own.
class sysfs_source_t : public device_source_t {
public:
    explicit sysfs_source_t(std::string root) : root_(std::move(root)) {}

    bool enumerate(device_class_e cls, std::vector<hw_device_t>& out, error_t& error) override
    {
        std::error_code ec;
        // The root must be canonical too: relative_id compares it as a text prefix with resolved
        // device paths, and a symlink in it would make them all mismatch.
        const fs::path root = fs::canonical(root_, ec);
        if (ec) {
            error = {root_, ec.value()};
            return false;
        }
        const fs::path net = root / "class" / "net";
        fs::directory_iterator it(net, ec);
        if (ec) {
            error = {net.string(), ec.value()};
            return false;
        }
        // Results gather here first, so a failed call leaves the caller's list untouched.
        std::vector<hw_device_t> found;
        std::set<std::string> drivers;
        std::size_t interfaces = 0;
        for (const auto& entry : it) {
            ++interfaces;
            const std::string name = entry.path().filename().string();
            // Only an interface with a bus device behind it is hardware.
            const fs::path bus_device = fs::canonical(entry.path() / "device", ec);
            if (ec)
                continue;
            const std::string id = relative_id(root, bus_device);
            if (id.empty())
                continue;
            // With no driver bound this fails and the name stays empty: an adapter is still
            // listed, but a driver query skips it.
            const fs::path driver = fs::canonical(bus_device / "driver", ec);
            const std::string driver_name = ec ? std::string() : driver.filename().string();
            if (cls == device_class_e::net_adapter) {
                std::string model = hwdb_model(first_line(bus_device / "modalias"));
                if (model.empty())
                    model = driver_name.empty() ? "network adapter" : driver_name;
                found.push_back({id, model, name, cls});
            } else if (!driver_name.empty()) {
                // Two cards on one driver resolve to the same path, so the set lets only the first
                // add an entry.
                const std::string driver_id = relative_id(root, driver);
                if (!driver_id.empty() && drivers.insert(driver_id).second)
                    found.push_back({driver_id, driver_name, driver_name, cls});
            }
        }
        // Loopback at least is always listed: an empty folder is not the kernel's list.
        if (interfaces == 0) {
            error = {"no network interface listed in " + net.string(), 0};
            return false;
        }
        out.insert(out.end(), found.begin(), found.end());
        return true;
    }

private:
    // The path below the root, "/devices/pci0000:00/0000:00:19.0"; empty when it leads out.
    static std::string relative_id(const fs::path& root, const fs::path& p)
    {
        const std::string r = root.string();
        std::string s = p.string();
        if (r == "/")
            return s;
        // The separator check keeps siblings out: with root "/sys", "/sys/devices/x" gives
        // "/devices/x", while "/sysfoo/x" gives empty.
        if (s.size() <= r.size() || s.compare(0, r.size(), r) != 0 || s[r.size()] != '/')
            return {};
        return s.substr(r.size());
    }

    std::string root_;
};

}  // namespace

std::shared_ptr<device_source_t> make_system_device_source(std::string sysfs_root)
{
    return std::make_shared<sysfs_source_t>(std::move(sysfs_root));
}

}  // namespace zorvane::libplatform::hardware
