// The device list monitor: on scripted devices (first run, restart, changes while down,
// adapter events, wake-ups, failing classes, a failing or stuck event thread), and once
// on the real udev backend inside a network namespace with a dummy adapter.
#include <main_mng/alerts_mng/handlers/device_list_mntr.h>
#include <main_mng/alerts_mng/tests/support/recording_core.h>

#include <libcore/time/clock.h>
#include <libplatform/devices/fake/fake_devices.h>
#include <libplatform/testing/netns.h>
#include <libpkt/proto/alerts/alerts.pb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace zorvane::service::manager::alerts::testing {
namespace {

using handlers::device_list_mntr_t;
namespace dev = libplatform::devices;
namespace clk = libcore::clock;
using payload_t = libpkt::alerts::device_list_mntr_t;

std::string le_nul(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    out.append(2, '\0');
    return out;
}

dev::device_t adapter(const std::string& name, const std::string& desc = "Ethernet Controller")
{
    return {"/devices/pci0000:00/net/" + name, desc, name, dev::device_class_e::net_adapter};
}

dev::device_t module(const std::string& name)
{
    return {"/module/" + name, name, name, dev::device_class_e::driver};
}

struct monitor_t {
    monitor_t()
        : core(std::make_shared<recording_core_t>()), source(std::make_shared<dev::fake::fake_device_source_t>()),
          events(std::make_shared<dev::fake::fake_events_state_t>())
    {
        source->devices[dev::device_class_e::net_adapter] = {adapter("eth0"), adapter("lo", "virtual")};
        source->devices[dev::device_class_e::driver] = {module("e1000"), module("vfat")};
    }
    void start()
    {
        h = std::make_unique<device_list_mntr_t>(core, source, std::make_unique<dev::fake::fake_device_events_t>(events));
        ASSERT_TRUE(h->startup());
        tick(0);
        tick(30000);  // the initial scan
    }
    void stop() { h->shutdown(); }
    std::vector<payload_t> tick(std::uint64_t step_ms)
    {
        core->clear_alerts();
        clock.step(step_ms);
        h->on_timer(clk::mono_ms());
        return core->payloads<payload_t>(4);
    }
    clk::manual_clock_t clock;
    std::shared_ptr<recording_core_t> core;
    std::shared_ptr<dev::fake::fake_device_source_t> source;
    std::shared_ptr<dev::fake::fake_events_state_t> events;
    std::unique_ptr<device_list_mntr_t> h;
};

TEST(device_list, first_run_and_restarts)
{
    monitor_t m;
    m.start();
    EXPECT_TRUE(m.core->alerts.empty()) << "the first list is learnt silently";
    m.stop();
    ASSERT_EQ(m.core->caches.count(4), 1u) << "and stored, so the next start compares with it";

    m.start();
    EXPECT_TRUE(m.core->alerts.empty()) << "a restart without change";
    m.stop();

    // A USB modem plugged in and a module gone while the service was down.
    m.source->devices[dev::device_class_e::net_adapter].push_back(adapter("wwan0", "USB Modem"));
    m.source->devices[dev::device_class_e::driver].pop_back();
    m.h = std::make_unique<device_list_mntr_t>(m.core, m.source,
                                               std::make_unique<dev::fake::fake_device_events_t>(m.events));
    ASSERT_TRUE(m.h->startup());
    m.tick(0);
    EXPECT_TRUE(m.tick(29000).empty()) << "nothing before 30 s";
    const auto got = m.tick(1000);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].action(), libpkt::alerts::device_list_mntr_t_action_e_removed_k) << "removals first";
    EXPECT_EQ(got[0].friendly_name(), le_nul("vfat"));
    EXPECT_EQ(got[1].action(), libpkt::alerts::device_list_mntr_t_action_e_added_k);
    EXPECT_EQ(got[1].description(), le_nul("USB Modem"));
    EXPECT_EQ(got[1].friendly_name(), le_nul("wwan0"));
    EXPECT_EQ(m.core->alerts[0].importance, 5u);
}

TEST(device_list, adapter_events_and_wake_ups)
{
    monitor_t m;
    m.start();
    ASSERT_EQ(m.events->starts, 1);

    m.source->devices[dev::device_class_e::net_adapter].push_back(adapter("usb0", "USB Ethernet"));
    ASSERT_TRUE(m.events->emit(dev::device_event_e::added));
    auto got = m.tick(2000);
    ASSERT_EQ(got.size(), 1u) << "at the next look at the events";
    EXPECT_EQ(got[0].action(), libpkt::alerts::device_list_mntr_t_action_e_added_k);

    // A name change of a known device is no change.
    m.source->devices[dev::device_class_e::net_adapter].back().friendly_name = "enx00";
    m.events->emit(dev::device_event_e::added);
    EXPECT_TRUE(m.tick(2000).empty());

    // A removal then a wake-up in one batch: the comparison waits 30 s.
    m.source->devices[dev::device_class_e::net_adapter].pop_back();
    m.events->emit(dev::device_event_e::removed);
    m.events->emit(dev::device_event_e::resumed);
    EXPECT_TRUE(m.tick(2000).empty());
    EXPECT_TRUE(m.tick(27000).empty());
    got = m.tick(3000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].action(), libpkt::alerts::device_list_mntr_t_action_e_removed_k);

    // A module loaded meanwhile is seen at the next comparison only.
    m.source->devices[dev::device_class_e::driver].push_back(module("rootkit"));
    EXPECT_TRUE(m.tick(2000).empty());
    m.events->emit(dev::device_event_e::added);
    got = m.tick(2000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].friendly_name(), le_nul("rootkit"));
}

TEST(device_list, failing_classes_change_nothing)
{
    monitor_t m;
    m.start();
    m.stop();

    // A rescan with one class failing: nothing compared.
    m.start();
    m.source->failing.insert(dev::device_class_e::driver);
    m.source->devices[dev::device_class_e::net_adapter].push_back(adapter("usb0"));
    m.events->emit(dev::device_event_e::added);
    EXPECT_TRUE(m.tick(2000).empty());
    m.stop();

    // A start with the module class failing: its known modules are not reported gone,
    // the adapters are still compared.
    m.start();
    const auto got = m.core->payloads<payload_t>(4);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].action(), libpkt::alerts::device_list_mntr_t_action_e_added_k);
    m.source->failing.clear();
    m.events->emit(dev::device_event_e::added);
    EXPECT_TRUE(m.tick(2000).empty());
}

TEST(device_list, failed_or_stuck_event_thread)
{
    monitor_t m;
    m.events->fail_start = true;
    m.start();
    m.stop();
    // The initial scan stands; later changes wait for the next start.
    m.source->devices[dev::device_class_e::net_adapter].push_back(adapter("usb0"));
    EXPECT_FALSE(m.events->emit(dev::device_event_e::added));
    m.events->fail_start = false;
    m.start();
    EXPECT_EQ(m.core->payloads<payload_t>(4).size(), 1u);
    m.events->stuck = true;
    const auto t0 = std::chrono::steady_clock::now();
    m.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

// The real backend: the child part runs inside the namespace (its own /sys, as
// "ip netns exec" mounts it), the parent makes and removes the namespace.
TEST(device_list_netns, new_adapter_arrives_and_leaves)
{
    if (std::getenv("ZV_DEVICE_LIST_CHILD"))
        GTEST_SKIP() << "parent part";
    if (::geteuid() != 0 || !libplatform::testing::have_program("ip"))
        GTEST_SKIP() << "needs root and the ip program to make a network namespace";
    const std::string ns = "zvdev" + std::to_string(::getpid());
    ASSERT_EQ(libplatform::testing::run_program({"ip", "netns", "add", ns}), 0);
    char self[4096] = {0};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    ::setenv("ZV_DEVICE_LIST_CHILD", "1", 1);
    std::string out;
    const int rc = libplatform::testing::run_program(
        {"ip", "netns", "exec", ns, self, "--gtest_filter=device_list_netns.child"}, &out);
    ::unsetenv("ZV_DEVICE_LIST_CHILD");
    libplatform::testing::run_program({"ip", "netns", "delete", ns});
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST(device_list_netns, child)
{
    if (!std::getenv("ZV_DEVICE_LIST_CHILD"))
        GTEST_SKIP() << "runs inside the namespace of new_adapter_arrives_and_leaves";
    clk::manual_clock_t clock;
    auto core = std::make_shared<recording_core_t>();
    auto make = [&] {
        auto h = std::make_unique<device_list_mntr_t>(core, dev::make_system_device_source(),
                                                      dev::make_system_device_events());
        EXPECT_TRUE(h->startup());
        h->on_timer(clk::mono_ms());
        clock.step(30000);
        h->on_timer(clk::mono_ms());
        return h;
    };
    auto h = make();
    ASSERT_TRUE(core->alerts.empty());

    // Steps the clock until an alert comes, about 2 s per look, at most 10 s of real time.
    auto wait_alert = [&]() -> std::vector<payload_t> {
        for (int i = 0; i < 200; ++i) {
            clock.step(2000);
            h->on_timer(clk::mono_ms());
            auto got = core->payloads<payload_t>(4);
            if (!got.empty())
                return got;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    };
    // A dummy adapter where the kernel has the type, else a veth pair (two adapters).
    std::size_t n = 1;
    std::string first = "zvdummy0";
    if (libplatform::testing::run_program({"ip", "link", "add", "zvdummy0", "type", "dummy"}) != 0) {
        ASSERT_EQ(libplatform::testing::run_program(
                      {"ip", "link", "add", "zvveth0", "type", "veth", "peer", "name", "zvveth1"}),
                  0);
        n = 2;
        first = "zvveth0";
    }
    auto got = wait_alert();
    for (int i = 0; i < 20 && got.size() < n; ++i)
        got = wait_alert();
    ASSERT_EQ(got.size(), n);
    bool named = false;
    for (const auto& a : got) {
        EXPECT_EQ(a.action(), libpkt::alerts::device_list_mntr_t_action_e_added_k);
        EXPECT_FALSE(a.description().empty());
        named = named || a.friendly_name() == le_nul(first);
    }
    EXPECT_TRUE(named);

    core->clear_alerts();
    ASSERT_EQ(libplatform::testing::run_program({"ip", "link", "del", first}), 0);
    got = wait_alert();
    for (int i = 0; i < 20 && got.size() < n; ++i)
        got = wait_alert();
    ASSERT_EQ(got.size(), n);
    for (const auto& a : got)
        EXPECT_EQ(a.action(), libpkt::alerts::device_list_mntr_t_action_e_removed_k);

    // A restart with no change is silent.
    h->shutdown();
    core->clear_alerts();
    h = make();
    EXPECT_TRUE(core->alerts.empty());
    h->shutdown();
}

}  // namespace
}  // namespace zorvane::service::manager::alerts::testing
