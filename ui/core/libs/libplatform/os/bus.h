#pragma once
// A client connection to a D-Bus bus (sd-bus), with every call on it bounded: the
// library's own default would hold a caller 25 seconds per call when a service on the
// bus hangs, and its authentication step up to 90. The connect waits for the bus's
// answer (authentication, Hello) no longer than a call may; each call waits at most
// the handle's time-out unless the caller gives its own to sd-bus.
#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>

namespace zorvane::libplatform::os {

class bus_t {
public:
    static constexpr std::uint64_t default_timeout_us = 1'000'000;

    bus_t() = default;
    ~bus_t() { close(); }
    bus_t(const bus_t&) = delete;
    bus_t& operator=(const bus_t&) = delete;
    bus_t(bus_t&& other) noexcept : bus_(other.bus_) { other.bus_ = nullptr; }
    bus_t& operator=(bus_t&& other) noexcept;

    // The system bus: $DBUS_SYSTEM_BUS_ADDRESS, else the system's socket. `timeout_us`
    // bounds the connect and every call (0: the default). 0, or a negative errno value
    // (-ETIMEDOUT when the bus did not answer in time); closed then.
    int open_system(std::uint64_t timeout_us = default_timeout_us);
    // A user's session bus at `address`; empty: $DBUS_SESSION_BUS_ADDRESS, else the bus
    // in $XDG_RUNTIME_DIR. As open_system otherwise.
    int open_user(const std::string& address = {}, std::uint64_t timeout_us = default_timeout_us);
    // Flushes what is queued, closes and lets go of the connection.
    void close();

    sd_bus* get() const { return bus_; }
    explicit operator bool() const { return bus_ != nullptr; }
    std::uint64_t timeout_us() const { return timeout_us_; }

    // Whether `name` has an owner now. Asked before any call, so that the bus never
    // starts a service that is installed but not running just because we looked.
    bool has_owner(const char* name) const;

private:
    int open(const std::string& address, std::uint64_t timeout_us);

    sd_bus* bus_ = nullptr;
    std::uint64_t timeout_us_ = default_timeout_us;
};

// For a caller that asks the system bus often (a check a second): the connection is kept
// from use to use and made again once the bus has closed it, and after an open that
// failed the bus is not tried again before `bus_retry_ms` have passed on the caller's
// monotonic clock (`now_ms`): where no system bus runs, each try cost a socket, a
// connect and the library's set-up. True when `bus` is open; else `failed`, when given,
// holds the negative errno value of the last open that was tried. `timeout_us` as in
// open_system.
inline constexpr std::uint64_t bus_retry_ms = 10'000;
bool keep_system_bus(bus_t& bus, std::uint64_t now_ms, std::uint64_t& next_try_ms, int* failed = nullptr,
                     std::uint64_t timeout_us = bus_t::default_timeout_us);

// sd-bus states its time-outs on the system's monotonic clock (not the clock seam):
// how long a poll() on the bus's descriptor may wait for `usec`, -1 for none, at most
// a minute so a waiter looks around now and then.
int poll_wait_ms(std::uint64_t usec);

}  // namespace zorvane::libplatform::os
