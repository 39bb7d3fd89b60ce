#pragma once
// The bus side of a test's stand-in service (systemd, logind, NetworkManager, resolved):
// a connection to the private bus, the objects the stand-in adds, its well-known name,
// and a thread that answers calls until the stand-in stops.
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace zorvane::libplatform::testing {

class bus_stand_in_t {
public:
    using setup_fn = std::function<bool(sd_bus*)>;

    bus_stand_in_t() = default;
    ~bus_stand_in_t() { stop(); }
    bus_stand_in_t(const bus_stand_in_t&) = delete;
    bus_stand_in_t& operator=(const bus_stand_in_t&) = delete;

    // Connects to the bus at `address`, lets `setup` add the objects, takes `name` (none
    // when null) and answers on its own thread, running `each_turn` before every pass.
    // False when any step fails; nothing answers then.
    bool start(const std::string& address, const char* name, const setup_fn& setup, std::uint64_t wait_us = 20'000,
               std::function<void()> each_turn = {})
    {
        if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 ||
            sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0)
            return false;
        if (!setup(bus_) || (name && sd_bus_request_name(bus_, name, 0) < 0))
            return false;
        thread_ = std::thread([this, wait_us, each_turn = std::move(each_turn)] {
            while (!stop_) {
                if (each_turn)
                    each_turn();
                if (sd_bus_process(bus_, nullptr) > 0)
                    continue;
                sd_bus_wait(bus_, wait_us);
            }
        });
        return true;
    }

    // Ends the answering thread and closes the connection; the owner calls it before its
    // own members go, since the thread reaches them.
    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (bus_)
            sd_bus_flush_close_unref(bus_);
        bus_ = nullptr;
    }

    sd_bus* bus() const { return bus_; }

private:
    sd_bus* bus_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace zorvane::libplatform::testing
