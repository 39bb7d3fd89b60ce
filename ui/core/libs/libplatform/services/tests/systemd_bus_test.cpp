// The systemd backend against a real message bus: a private dbus-daemon stands
// in for the system bus, and a small service on it answers as systemd's unit
// objects do.
#include <libplatform/services/linux/systemd_status.h>

#include <systemd/sd-bus.h>
#include <libplatform/testing/bus_stand_in.h>

#include <gtest/gtest.h>
#include <libplatform/testing/private_bus.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace services = zorvane::libplatform::services;
namespace fs = std::filesystem;

namespace {

// The prefix the backend encodes unit names under; the objects offered here and the decoding in
// get must use the same one.
constexpr const char* unit_prefix = "/org/freedesktop/systemd1/unit";

// Units by name: LoadState and ActiveState. Unknown names are not-found, as systemd has it.
class fake_systemd_t {
public:
    // With own_name false the objects are on the bus but nobody holds systemd's name, so calls
    // addressed to that name find no owner. The fallback vtable answers for any path below the
    // prefix, which lets units be set later without registering an object for each.
    explicit fake_systemd_t(const std::string& address, bool own_name)
    {
        ready_ = stand_in_.start(
            address, own_name ? "org.freedesktop.systemd1" : nullptr,
            [this](sd_bus* bus) {
                return sd_bus_add_fallback_vtable(bus, nullptr, unit_prefix, "org.freedesktop.systemd1.Unit", vtable,
                                                  nullptr, this) >= 0;
            },
            20'000);
    }

    // Members are destroyed in reverse order, so stand_in_ would outlast the mutex and the
    // containers that get uses. It is stopped here while they still exist.
    ~fake_systemd_t() { stand_in_.stop(); }

    bool ready() const { return ready_; }

    void set(const std::string& unit, std::string load, std::string active)
    {
        std::lock_guard lock(mutex_);
        units[unit] = {std::move(load), std::move(active)};
    }

    std::vector<std::string> asked()
    {
        // The log is copied under the lock, so the caller can compare it while requests may still
        // arrive.
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    static int get(sd_bus*, const char* path, const char*, const char* property, sd_bus_message* reply, void* userdata,
                   sd_bus_error*)
    {
        auto* self = static_cast<fake_systemd_t*>(userdata);
        char* raw = nullptr;
        // Zero means the path does not lie under the prefix and a negative value is an error; raw
        // is set, and has to be freed, only on a positive result.
        if (sd_bus_path_decode(path, unit_prefix, &raw) <= 0)
            return -ENOENT;
        const std::string unit = raw;
        free(raw);
        std::pair<std::string, std::string> state{"not-found", "inactive"};
        {
            std::lock_guard lock(self->mutex_);
            // Logged before the lookup, so requests for unknown units appear too, in the form
            // "EventLog.service LoadState".
            self->asked_.push_back(unit + " " + property);
            if (const auto it = self->units.find(unit); it != self->units.end())
                state = it->second;
        }
        // The vtable offers just two properties, so whatever is not LoadState is ActiveState.
        const std::string& value = std::string(property) == "LoadState" ? state.first : state.second;
        return sd_bus_message_append(reply, "s", value.c_str());
    }

    // The offset of 0 hands get the userdata pointer unchanged, which its cast back to
    // fake_systemd_t relies on.
    static constexpr sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("LoadState", "s", get, 0, 0),
        SD_BUS_PROPERTY("ActiveState", "s", get, 0, 0),
        SD_BUS_VTABLE_END,
    };

    bool ready_ = false;
    zorvane::libplatform::testing::bus_stand_in_t stand_in_;
    std::mutex mutex_;
    std::map<std::string, std::pair<std::string, std::string>> units;
    std::vector<std::string> asked_;
};

class systemd_bus : public zorvane::libplatform::testing::private_bus_test_t {};

TEST_F(systemd_bus, states_of_units)
{
    fake_systemd_t systemd(address_, true);
    ASSERT_TRUE(systemd.ready());
    struct case_t {
        const char* name;
        const char* load;
        const char* active;
        bool running;
        bool error;
    };
    // Only "active" and "reloading" count as running. A masked unit is known to the manager, so it
    // is stopped without an error, while "not-found" is an error although its ActiveState reads
    // "inactive".
    const case_t cases[] = {
        {"running", "loaded", "active", true, false},         {"reloading", "loaded", "reloading", true, false},
        {"stopped", "loaded", "inactive", false, false},      {"starting", "loaded", "activating", false, false},
        {"stopping", "loaded", "deactivating", false, false}, {"failed", "loaded", "failed", false, false},
        {"masked", "masked", "inactive", false, false},       {"absent", "not-found", "inactive", false, true},
    };
    // Units are stored under their full names but queried below by the short ones, so the backend
    // has to add ".service" to find them.
    for (const auto& c : cases)
        systemd.set(std::string(c.name) + ".service", c.load, c.active);
    services::systemd_status_t status;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as the opposite of the expected flag, so a call that left it untouched would
        // fail.
        bool error = !c.error;
        EXPECT_EQ(status.is_running(c.name, error), c.running);
        EXPECT_EQ(error, c.error);
    }
    // A unit never set is unknown to the manager.
    bool error = false;
    EXPECT_FALSE(status.is_running("never-heard-of", error));
    EXPECT_TRUE(error);
}

TEST_F(systemd_bus, names_reach_the_manager_as_units)
{
    fake_systemd_t systemd(address_, true);
    ASSERT_TRUE(systemd.ready());
    systemd.set("EventLog.service", "loaded", "active");
    systemd.set("getty@tty1.service", "loaded", "active");
    services::systemd_status_t status;
    bool error = true;
    EXPECT_TRUE(status.is_running("EventLog", error));
    EXPECT_FALSE(error);
    EXPECT_TRUE(status.is_running("getty@tty1.service", error));
    EXPECT_FALSE(error);
    // The comparison is exact: one read of each property per query, LoadState before ActiveState.
    const std::vector<std::string> expected = {"EventLog.service LoadState", "EventLog.service ActiveState",
                                               "getty@tty1.service LoadState", "getty@tty1.service ActiveState"};
    EXPECT_EQ(systemd.asked(), expected);
}

TEST_F(systemd_bus, bus_without_the_manager_is_an_error)
{
    fake_systemd_t stranger(address_, false);
    ASSERT_TRUE(stranger.ready());
    services::systemd_status_t status;
    bool error = false;
    EXPECT_FALSE(status.is_running("running", error));
    EXPECT_TRUE(error);
}

TEST_F(systemd_bus, no_bus_at_all_is_an_error)
{
    // No socket exists at this path, so opening the bus already fails, before any property is
    // asked for.
    ASSERT_EQ(setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir_ + "/nothing").c_str(), 1), 0);
    services::systemd_status_t status;
    bool error = false;
    EXPECT_FALSE(status.is_running("running", error));
    EXPECT_TRUE(error);
}

}  // namespace
