/*
 * Answers device and capture queries from fields a test has filled in, and passes scripted events
 * to whatever sink was last started. Results are appended to `out`, and a scripted failure returns
 * before `out` is touched. Calls are counted even when they are scripted to fail, so a test can
 * check how often it was asked.
 */
#include <libplatform/hardware/fake/fake_hardware.h>

#include <cerrno>

namespace zorvane::libplatform::hardware::fake {

bool fake_device_source_t::enumerate(device_class_e cls, std::vector<hw_device_t>& out, error_t& error)
{
    std::lock_guard<std::mutex> g(lock);
    ++enumerations;
    if (failing.count(cls)) {
        error = {"udev_enumerate_scan_devices", EACCES};
        return false;
    }
    // find, not operator[], so that asking for a class never scripted adds no empty entry to the
    // map the test reads.
    auto it = devices.find(cls);
    if (it != devices.end())
        out.insert(out.end(), it->second.begin(), it->second.end());
    return true;
}

bool fake_events_state_t::emit(device_event_e e)
{
    // The sink is copied under the lock and called after it is let go: a sink that calls start or
    // stop would otherwise wait for a mutex its own thread holds.
    std::function<void(device_event_e)> s;
    {
        std::lock_guard<std::mutex> g(lock);
        s = sink;
    }
    if (!s)
        return false;
    s(e);
    return true;
}

bool fake_device_events_t::start(std::function<void(device_event_e)> sink, error_t& error, error_t&)
{
    std::lock_guard<std::mutex> g(state_->lock);
    ++state_->starts;
    if (state_->fail_start) {
        error = {"udev monitor", EPERM};
        return false;
    }
    state_->sink = std::move(sink);
    return true;
}

bool fake_device_events_t::stop(int)
{
    std::lock_guard<std::mutex> g(state_->lock);
    ++state_->stops;
    // The sink goes even when `stuck` makes this return false, so a later emit finds none and
    // returns false.
    state_->sink = nullptr;
    return !state_->stuck;
}

}  // namespace zorvane::libplatform::hardware::fake

namespace zorvane::libplatform::hardware::fake {

bool fake_capture_source_t::list(capture_kind_e kind, std::vector<capture_device_t>& out, error_t& error)
{
    std::lock_guard<std::mutex> g(lock);
    if (list_fails) {
        error = {"opendir /dev/snd", EACCES};
        return false;
    }
    const auto& from = kind == capture_kind_e::camera ? cameras : microphones;
    out.insert(out.end(), from.begin(), from.end());
    return true;
}

bool fake_capture_source_t::find_users(const std::vector<std::string>& nodes, std::vector<capture_use_t>& out,
                                       error_t& error)
{
    std::lock_guard<std::mutex> g(lock);
    ++scans;
    if (scan_fails) {
        error = {"opendir /proc", EACCES};
        return false;
    }
    for (const auto& u : uses)
        for (const auto& n : nodes)
            if (u.node == n)
                out.push_back(u);
    return true;
}

std::uint64_t fake_capture_source_t::generation()
{
    std::lock_guard<std::mutex> g(lock);
    return devices_generation;
}

void fake_capture_source_t::stop()
{
    std::lock_guard<std::mutex> g(lock);
    ++stops;
}

}  // namespace zorvane::libplatform::hardware::fake
