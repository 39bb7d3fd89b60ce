#pragma once
// The machine's devices as the device list monitor needs them: the network adapters and
// the loaded kernel modules (Linux's drivers that are not tied to a plugged device), and
// the moments worth a new look: an adapter came or went, the machine woke from sleep.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zorvane::libplatform::devices {

enum class device_class_e {
    net_adapter,  // every network interface, physical or virtual
    driver,       // a loaded kernel module
};

struct device_t {
    std::string instance_id;    // stable while the device exists (the sysfs device path)
    std::string description;    // the hardware database's model, else the driver's name
    std::string friendly_name;  // the interface or module name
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
    // The present devices of one class. False, with the reason, when the class cannot be
    // read at all (`out` then holds nothing of it).
    virtual bool enumerate(device_class_e cls, std::vector<device_t>& out, std::string& error) = 0;
};

// A thread of its own that hears device and power events and hands them to a sink.
// Watched subsystems are udev's names ("net", "video4linux", "sound").
class device_events_t {
public:
    virtual ~device_events_t() = default;
    // Starts the thread. False, with the reason, when no event source could be opened;
    // a missing power source alone is reported in `warning` and the thread still runs.
    virtual bool start(std::function<void(device_event_e)> sink, std::string& error, std::string& warning) = 0;
    // Wakes the thread and waits for it at most `bound_ms`; false when it did not end in
    // time (it is then left to end on its own).
    virtual bool stop(int bound_ms = 2000) = 0;
};

// The system's: sysfs through libudev, kernel uevents for adapters, logind's
// PrepareForSleep on the system bus for the wake-up.
std::shared_ptr<device_source_t> make_system_device_source();
std::unique_ptr<device_events_t> make_system_device_events(std::vector<std::string> subsystems = {"net"});

}  // namespace zorvane::libplatform::devices
