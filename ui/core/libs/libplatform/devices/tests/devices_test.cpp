// The udev backend on this machine: loopback is always an adapter, with its sysfs path as
// its id; modules list; the event thread starts and stops within its bound.
#include <libplatform/devices/devices.h>

#include <gtest/gtest.h>

#include <chrono>

namespace zorvane::libplatform::devices {
namespace {

TEST(udev_devices, adapters_and_modules_are_listed)
{
    auto src = make_system_device_source();
    std::vector<device_t> net;
    std::string error;
    ASSERT_TRUE(src->enumerate(device_class_e::net_adapter, net, error)) << error;
    bool lo = false;
    for (const auto& d : net) {
        EXPECT_EQ(d.cls, device_class_e::net_adapter);
        EXPECT_FALSE(d.description.empty()) << d.instance_id;
        if (d.friendly_name == "lo") {
            lo = true;
            EXPECT_EQ(d.instance_id, "/devices/virtual/net/lo");
        }
    }
    EXPECT_TRUE(lo);
    std::vector<device_t> modules;
    ASSERT_TRUE(src->enumerate(device_class_e::driver, modules, error)) << error;
    for (const auto& d : modules)
        EXPECT_EQ(d.instance_id.rfind("/module/", 0), 0u) << d.instance_id;
}

TEST(udev_devices, event_thread_stops_within_its_bound)
{
    auto ev = make_system_device_events();
    std::string error, warning;
    ASSERT_TRUE(ev->start([](device_event_e) {}, error, warning)) << error;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(ev->stop(2000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_TRUE(ev->stop(2000)) << "a second stop is harmless";
}

}  // namespace
}  // namespace zorvane::libplatform::devices
