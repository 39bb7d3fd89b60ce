#pragma once
// A sysfs tree of the test's own under a temporary folder: network interfaces that are
// virtual (no bus device) or backed by a bus device with its driver, laid out and linked
// as the kernel does, renamed and removed as udev and the kernel do.
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace zorvane::libplatform::testing {

class fake_sysfs_t {
public:
    fake_sysfs_t()
    {
        char tmpl[] = "/tmp/zvsysfsXXXXXX";
        const char* made = ::mkdtemp(tmpl);
        root = made ? made : "";
        std::filesystem::create_directories(root + "/class/net");
    }
    ~fake_sysfs_t()
    {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    fake_sysfs_t(const fake_sysfs_t&) = delete;
    fake_sysfs_t& operator=(const fake_sysfs_t&) = delete;

    // devices/virtual/net/<name>, as lo, veth, bridges and tunnels are.
    void add_virtual(const std::string& name) { link_interface(name, root + "/devices/virtual/net/" + name); }

    // The bus device devices/<bus_path> with its modalias and driver bus/<bus>/drivers/<driver>,
    // and its interface <name> below it.
    void add_bus_nic(const std::string& name, const std::string& bus_path, const std::string& bus,
                     const std::string& driver)
    {
        namespace fs = std::filesystem;
        const std::string device = root + "/devices/" + bus_path;
        const std::string driver_dir = root + "/bus/" + bus + "/drivers/" + driver;
        fs::create_directories(device);
        fs::create_directories(driver_dir);
        std::ofstream(device + "/modalias") << "zvtest:v0000d0000\n";
        std::error_code ec;
        fs::create_directory_symlink(driver_dir, device + "/driver", ec);
        const std::string iface = device + "/net/" + name;
        link_interface(name, iface);
        fs::create_directory_symlink(device, iface + "/device", ec);
    }

    // The interface renamed: its folder moves, its class entry follows.
    void rename(const std::string& from, const std::string& to)
    {
        namespace fs = std::filesystem;
        const fs::path entry = root + "/class/net/" + from;
        const fs::path dir = fs::read_symlink(entry);
        const fs::path moved = dir.parent_path() / to;
        fs::rename(dir, moved);
        fs::remove(entry);
        fs::create_directory_symlink(moved, root + "/class/net/" + to);
    }

    // The interface gone; its bus device stays unless `with_device`.
    void remove(const std::string& name, bool with_device = true)
    {
        namespace fs = std::filesystem;
        const fs::path entry = root + "/class/net/" + name;
        const fs::path dir = fs::read_symlink(entry);
        std::error_code ec;
        const fs::path device = fs::read_symlink(dir / "device", ec);
        fs::remove(entry);
        fs::remove_all(dir);
        if (with_device && !ec)
            fs::remove_all(device);
    }

    std::string root;

private:
    void link_interface(const std::string& name, const std::string& dir)
    {
        std::filesystem::create_directories(dir);
        std::error_code ec;
        std::filesystem::create_directory_symlink(dir, root + "/class/net/" + name, ec);
    }
};

}  // namespace zorvane::libplatform::testing
