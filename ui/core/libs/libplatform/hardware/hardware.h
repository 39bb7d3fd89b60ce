#pragma once
// The machine's devices as the device list monitor needs them: the network adapters that
// are hardware and the drivers bound to them, and the moments worth a new look: an
// adapter came or went, the machine woke from sleep. Virtual interfaces (loopback, veth,
// bridges, tunnels, containers' links) and modules loaded on demand are no devices here:
// they come and go with every container and would read as new hardware.
#include <libplatform/error.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zorvane::libplatform::hardware {

enum class device_class_e {
    net_adapter,  // a network interface backed by a bus device (sysfs: class/net/X/device)
    driver,       // a driver bound to the bus device of such an interface
};

struct hw_device_t {
    // Stable while the device exists: the sysfs path of the bus device behind the interface
    // (so a renamed interface is the same device), or of the driver ("/bus/pci/drivers/e1000e").
    std::string instance_id;
    std::string description;    // the hardware database's model, else the driver's name
    std::string friendly_name;  // the interface or driver name
    device_class_e cls = device_class_e::net_adapter;
};

enum class device_event_e {
    added,    // a device of a watched subsystem came
    removed,  // one went
    resumed,  // the machine woke from sleep
};

class device_source_t {
public:
    virtual ~device_source_t() = default;
    // The present devices of one class. False, with the failed step, when the class
    // cannot be read at all (`out` then holds nothing of it).
    virtual bool enumerate(device_class_e cls, std::vector<hw_device_t>& out, error_t& error) = 0;
};

// A thread of its own that hears device and power events and hands them to a sink.
// Watched subsystems are udev's names ("net", "video4linux", "sound").
class device_events_t {
public:
    virtual ~device_events_t() = default;
    // Starts the thread. False, with the failed step, when no event source could be opened;
    // a missing power source alone is reported in `warning` and the thread still runs.
    virtual bool start(std::function<void(device_event_e)> sink, error_t& error, error_t& warning) = 0;
    // Wakes the thread and waits for it at most `bound_ms`; false when it did not end in
    // time: it is then left to end on its own, and keeps what it reads (its sink included)
    // until it does, so the caller may go at once.
    virtual bool stop(int bound_ms = 2000) = 0;
};

// The system's: sysfs under `sysfs_root` (another root for tests) with the hardware
// database for the models, kernel uevents for adapters, logind's PrepareForSleep on the
// system bus for the wake-up.
std::shared_ptr<device_source_t> make_system_device_source(std::string sysfs_root = "/sys");
std::unique_ptr<device_events_t> make_system_device_events(std::vector<std::string> subsystems = {"net"});

}  // namespace zorvane::libplatform::hardware
