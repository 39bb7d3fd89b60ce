#pragma once
// Scripted devices and device events for tests: the lists each class reports (or a
// failure), and events the test sends through the sink of a started event source.
#include <libplatform/hardware/hardware.h>

#include <map>
#include <mutex>
#include <set>

namespace zorvane::libplatform::hardware::fake {

class fake_device_source_t : public device_source_t {
public:
    bool enumerate(device_class_e cls, std::vector<hw_device_t>& out, error_t& error) override;

    // Tests set and read the fields directly while the fake is idle; the lock only orders the
    // fake's own calls, so the fields name no guard.
    std::mutex lock;
    std::map<device_class_e, std::vector<hw_device_t>> devices;
    std::set<device_class_e> failing;
    int enumerations = 0;
};

struct fake_events_state_t {
    // Tests set and read the fields directly while the fake is idle; the lock only orders the
    // fake's own calls, so the fields name no guard.
    std::mutex lock;
    bool fail_start = false;
    bool stuck = false;  // stop reports that the thread did not end in time
    std::function<void(device_event_e)> sink;
    int starts = 0;
    int stops = 0;
    // Sends an event as the event thread would; false when not started.
    bool emit(device_event_e e);
};

class fake_device_events_t : public device_events_t {
public:
    explicit fake_device_events_t(std::shared_ptr<fake_events_state_t> state) : state_(std::move(state)) {}
    bool start(std::function<void(device_event_e)> sink, error_t& error, error_t& warning) override;
    bool stop(int bound_ms) override;

private:
    std::shared_ptr<fake_events_state_t> state_;
};

}  // namespace zorvane::libplatform::hardware::fake

#include <libplatform/hardware/capture.h>

namespace zorvane::libplatform::hardware::fake {

// Scripted capture devices and uses.
class fake_capture_source_t : public capture_source_t {
public:
    bool list(capture_kind_e kind, std::vector<capture_device_t>& out, error_t& error) override;
    bool find_users(const std::vector<std::string>& nodes, std::vector<capture_use_t>& out, error_t& error) override;
    std::uint64_t generation() override;
    void stop() override;

    // Tests set and read the fields directly while the fake is idle; the lock only orders the
    // fake's own calls, so the fields name no guard.
    std::mutex lock;
    std::vector<capture_device_t> cameras;
    std::vector<capture_device_t> microphones;
    std::vector<capture_use_t> uses;
    bool list_fails = false;
    bool scan_fails = false;
    int scans = 0;
    std::uint64_t devices_generation = 0;  // stepped by a test, as a sound server's new node
    int stops = 0;
};

}  // namespace zorvane::libplatform::hardware::fake
