// The sysfs backend on this machine and on a sysfs tree of the test's own: only the
// interfaces backed by a bus device are adapters, keyed by that device (a rename keeps the
// key), and their drivers are the drivers; the event thread starts and stops within its
// bound, and one left running after a timed-out stop keeps what it reads.
#include <libplatform/hardware/hardware.h>
#include <libplatform/testing/fake_sysfs.h>
#include <libplatform/testing/netns.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace zorvane::libplatform::hardware {
namespace {

using testing::fake_sysfs_t;

std::vector<hw_device_t> listed(device_source_t& src, device_class_e cls)
{
    std::vector<hw_device_t> out;
    error_t error;
    EXPECT_TRUE(src.enumerate(cls, out, error)) << error.text();
    return out;
}

TEST(sysfs_devices, this_machine_lists_only_bus_backed_adapters)
{
    auto src = make_system_device_source();
    for (const auto& d : listed(*src, device_class_e::net_adapter)) {
        EXPECT_EQ(d.cls, device_class_e::net_adapter);
        EXPECT_FALSE(d.description.empty()) << d.instance_id;
        EXPECT_EQ(d.instance_id.rfind("/devices/", 0), 0u) << d.instance_id;
        EXPECT_EQ(d.instance_id.find("/virtual/"), std::string::npos) << d.instance_id;
        EXPECT_NE(d.friendly_name, "lo");
    }
    for (const auto& d : listed(*src, device_class_e::driver))
        EXPECT_EQ(d.instance_id.rfind("/bus/", 0), 0u) << d.instance_id;
}

TEST(sysfs_devices, bus_backed_interfaces_and_their_drivers_on_a_tree_of_its_own)
{
    fake_sysfs_t sys;
    sys.add_virtual("lo");
    sys.add_virtual("veth0");
    sys.add_virtual("br0");
    sys.add_virtual("docker0");
    sys.add_bus_nic("eth0", "pci0000:00/0000:00:19.0", "pci", "e1000e");
    sys.add_bus_nic("wlan0", "pci0000:00/0000:00:1c.0/0000:02:00.0", "pci", "iwlwifi");
    sys.add_bus_nic("usb0", "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0", "usb", "r8152");
    auto src = make_system_device_source(sys.root);

    struct expected_t {
        const char* name;
        const char* id;
        const char* description;
    };
    const expected_t adapters[] = {
        {"eth0", "/devices/pci0000:00/0000:00:19.0", "e1000e"},
        {"usb0", "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0", "r8152"},
        {"wlan0", "/devices/pci0000:00/0000:00:1c.0/0000:02:00.0", "iwlwifi"},
    };
    auto got = listed(*src, device_class_e::net_adapter);
    std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return a.friendly_name < b.friendly_name; });
    ASSERT_EQ(got.size(), std::size(adapters)) << "lo, veth0, br0 and docker0 are virtual";
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(adapters[i].name);
        EXPECT_EQ(got[i].friendly_name, adapters[i].name);
        EXPECT_EQ(got[i].instance_id, adapters[i].id);
        EXPECT_EQ(got[i].description, adapters[i].description) << "an id the hardware database does not know";
    }
    auto drivers = listed(*src, device_class_e::driver);
    std::sort(drivers.begin(), drivers.end(), [](auto& a, auto& b) { return a.instance_id < b.instance_id; });
    ASSERT_EQ(drivers.size(), 3u);
    EXPECT_EQ(drivers[0].instance_id, "/bus/pci/drivers/e1000e");
    EXPECT_EQ(drivers[1].instance_id, "/bus/pci/drivers/iwlwifi");
    EXPECT_EQ(drivers[2].instance_id, "/bus/usb/drivers/r8152");
    EXPECT_EQ(drivers[2].friendly_name, "r8152");

    // Renamed as udev does it: the same bus device, the same id.
    sys.rename("usb0", "enx00e04c680001");
    bool found = false;
    for (const auto& d : listed(*src, device_class_e::net_adapter))
        if (d.instance_id == adapters[1].id) {
            found = true;
            EXPECT_EQ(d.friendly_name, "enx00e04c680001");
        }
    EXPECT_TRUE(found);

    // A root that is not there, or holds no interface at all, is no list.
    std::vector<hw_device_t> none;
    error_t error;
    EXPECT_FALSE(make_system_device_source(sys.root + "/missing")->enumerate(device_class_e::net_adapter, none, error));
    EXPECT_FALSE(error.text().empty());
    fake_sysfs_t empty;
    EXPECT_FALSE(make_system_device_source(empty.root)->enumerate(device_class_e::driver, none, error));
    EXPECT_TRUE(none.empty());
}

TEST(udev_devices, event_thread_stops_within_its_bound)
{
    auto ev = make_system_device_events();
    error_t error, warning;
    ASSERT_TRUE(ev->start([](device_event_e) {}, error, warning)) << error.text();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(ev->stop(2000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_TRUE(ev->stop(2000)) << "a second stop is harmless";
}

// The event thread held up in its sink past the stop's bound: the owner goes, and what
// the thread reads (its sink here) stays until the thread has ended.
TEST(udev_devices, a_thread_left_running_keeps_what_it_reads)
{
    if (::geteuid() != 0 || !testing::have_program(testing::ip_tool()))
        GTEST_SKIP() << "needs root and the ip program to make a network namespace";
    const std::string ip = testing::ip_tool();
    struct netns_t {
        explicit netns_t(std::string ip_, std::string name_) : ip(std::move(ip_)), name(std::move(name_))
        {
            made = testing::run_program({ip, "netns", "add", name}) == 0;
        }
        ~netns_t()
        {
            if (made)
                testing::run_program({ip, "netns", "delete", name});
        }
        std::string ip, name;
        bool made = false;
    } ns(ip, "zvdevev" + std::to_string(::getpid()));
    ASSERT_TRUE(ns.made);

    struct gate_t {
        std::mutex lock;
        std::condition_variable changed;
        bool entered = false;
        bool open = false;
        void let_go()
        {
            std::lock_guard<std::mutex> l(lock);
            open = true;
            changed.notify_all();
        }
    };
    auto gate = std::make_shared<gate_t>();
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> held = token;
    auto ev = make_system_device_events();
    bool started = false;
    error_t error, warning;
    // The monitor's socket is made in the namespace: it hears that namespace's uevents.
    std::thread([&] {
        if (!testing::enter_netns(ns.name))
            return;
        started = ev->start(
            [gate, token](device_event_e) {
                (void)token;
                std::unique_lock<std::mutex> l(gate->lock);
                gate->entered = true;
                gate->changed.notify_all();
                gate->changed.wait(l, [&] { return gate->open; });
            },
            error, warning);
    }).join();
    token.reset();
    ASSERT_TRUE(started) << error.text();
    ASSERT_EQ(
        testing::run_program({ip, "-n", ns.name, "link", "add", "zvev0", "type", "veth", "peer", "name", "zvev1"}), 0);
    bool entered = false;
    {
        std::unique_lock<std::mutex> l(gate->lock);
        entered = gate->changed.wait_for(l, std::chrono::seconds(10), [&] { return gate->entered; });
    }
    if (!entered) {
        gate->let_go();
        FAIL() << "no uevent reached the sink";
    }
    EXPECT_FALSE(ev->stop(100)) << "held up in its sink";
    ev.reset();
    EXPECT_FALSE(held.expired()) << "the sink went while its thread was still in it";
    gate->let_go();
    // The thread lets go of the sink when it ends.
    for (int i = 0; i < 500 && !held.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(held.expired());
}

}  // namespace
}  // namespace zorvane::libplatform::hardware
