/*
 * Opens, keeps and closes sd-bus connections under a time limit the caller chooses. The system and
 * user variants only pick an address; one private open drops any earlier connection, sets up the
 * new one and drives it until the bus has answered. Callers that ask often go through
 * keep_system_bus, which reuses a live connection and spaces out failed tries. Errors travel as
 * negative errno values, and a failed open leaves the handle closed.
 */
#include <libplatform/os/bus.h>

#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace zorvane::libplatform::os {

namespace {

// Authentication and Hello are answered asynchronously; sd-bus would wait for them
// inside the first call under its own, much longer bound.
int wait_ready(sd_bus* bus, std::uint64_t timeout_us)
{
    using clock = std::chrono::steady_clock;
    // Fixed once, so that the waits of all rounds share one limit.
    const auto deadline = clock::now() + std::chrono::microseconds(timeout_us);
    for (;;) {
        int r = sd_bus_is_ready(bus);
        if (r != 0)
            return r < 0 ? r : 0;
        r = sd_bus_process(bus, nullptr);
        if (r < 0)
            return r;
        // Something was handled and more may be queued, so look again before sleeping.
        if (r > 0)
            continue;
        const auto now = clock::now();
        if (now >= deadline)
            return -ETIMEDOUT;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
        // The cast rounds down: with 400 ns left it gives 0, and the added microsecond keeps the
        // loop from spinning until the deadline.
        r = sd_bus_wait(bus, static_cast<std::uint64_t>(left) + 1);
        if (r < 0)
            return r;
    }
}

}  // namespace

bus_t& bus_t::operator=(bus_t&& other) noexcept
{
    // Without this check, assigning a handle to itself would close its own connection.
    if (this != &other) {
        close();
        bus_ = other.bus_;
        timeout_us_ = other.timeout_us_;
        other.bus_ = nullptr;
    }
    return *this;
}

int bus_t::open_system(std::uint64_t timeout_us)
{
    const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return open(env && *env ? env : "unix:path=/run/dbus/system_bus_socket", timeout_us);
}

bool keep_system_bus(bus_t& bus, std::uint64_t now_ms, std::uint64_t& next_try_ms, int* failed,
                     std::uint64_t timeout_us)
{
    if (bus && sd_bus_is_open(bus.get()) <= 0)
        bus.close();
    if (bus)
        return true;
    // After a failure at 5000 ms the next try is due at 15000. Calls before that return false and
    // leave `failed` untouched.
    if (now_ms < next_try_ms)
        return false;
    if (const int r = bus.open_system(timeout_us); r < 0) {
        next_try_ms = now_ms + bus_retry_ms;
        if (failed)
            *failed = r;
        return false;
    }
    return true;
}

int bus_t::open_user(const std::string& address, std::uint64_t timeout_us)
{
    std::string addr = address;
    if (addr.empty())
        if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env)
            addr = env;
    if (addr.empty())
        if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir)
            addr = std::string("unix:path=") + dir + "/bus";
    if (addr.empty()) {
        // Drops an earlier connection here too, so every failure leaves the handle closed.
        close();
        return -ENOMEDIUM;
    }
    return open(addr, timeout_us);
}

int bus_t::open(const std::string& address, std::uint64_t timeout_us)
{
    close();
    // 0 would mean the library's own default.
    timeout_us_ = timeout_us ? timeout_us : default_timeout_us;
    int r = sd_bus_new(&bus_);
    if (r < 0) {
        bus_ = nullptr;
        return r;
    }
    // The time-out first: Hello, sent as the connection starts, takes it too.
    if ((r = sd_bus_set_method_call_timeout(bus_, timeout_us_)) < 0 ||
        (r = sd_bus_set_address(bus_, address.c_str())) < 0 || (r = sd_bus_set_bus_client(bus_, 1)) < 0 ||
        (r = sd_bus_start(bus_)) < 0 || (r = wait_ready(bus_, timeout_us_)) < 0) {
        // A connection that never became ready is dropped by close() without a flush.
        close();
        return r;
    }
    return 0;
}

void bus_t::close()
{
    // A flush first waits for the connection to start, under no bound of ours: only a
    // connection that is up has anything to flush.
    if (bus_ && sd_bus_is_ready(bus_) > 0)
        sd_bus_flush_close_unref(bus_);
    else if (bus_)
        sd_bus_close_unref(bus_);
    bus_ = nullptr;
}

bool bus_t::has_owner(const char* name) const
{
    if (!bus_)
        return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int owned = 0;
    const int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "NameHasOwner", &error, &reply, "s", name);
    // sd-bus stores a D-Bus boolean in an int, so `owned` must not be a bool.
    if (r >= 0 && sd_bus_message_read(reply, "b", &owned) < 0)
        owned = 0;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return r >= 0 && owned != 0;
}

int poll_wait_ms(std::uint64_t usec)
{
    if (usec == UINT64_MAX)
        return -1;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::uint64_t now = std::uint64_t(ts.tv_sec) * 1'000'000 + std::uint64_t(ts.tv_nsec) / 1000;
    if (usec <= now)
        return 0;
    // Rounded up: 1500 us left gives 2 ms. Rounding down would wake the poll before the time-out
    // is due.
    const std::uint64_t ms = (usec - now + 999) / 1000;
    return ms > 60'000 ? 60'000 : int(ms);
}

}  // namespace zorvane::libplatform::os
