// The device list monitor: on scripted devices (first run, restart, changes while down,
// adapter events, wake-ups, failing classes, a failing or stuck event thread), on the sysfs
// backend over a tree of the test's own (a bus-backed adapter comes, is renamed and goes;
// virtual ones do not count), and on the real backend inside a network namespace, where a
// veth pair and a bridge are heard and compared but raise nothing.
#include <main_mng/alerts_mng/handlers/device_list_mntr.h>
#include <main_mng/alerts_mng/tests/support/recording_core.h>

#include <libcore/time/clock.h>
#include <libplatform/hardware/fake/fake_hardware.h>
#include <libplatform/testing/fake_sysfs.h>
#include <libplatform/testing/netns.h>
#include <libcore/text.h>
#include <libpkt/proto/alerts/alerts.pb.h>
#include <libpkt/proto/alerts/cache/cache.pb.h>
#include <tools/fnv1a.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>
#include <unistd.h>

namespace zorvane::service::manager::alerts::testing {
namespace {

using handlers::device_list_mntr_t;
namespace hw = libplatform::hardware;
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

hw::hw_device_t adapter(const std::string& name, const std::string& desc = "Ethernet Controller")
{
    return {"/devices/pci0000:00/0000:00:1c.0/" + name, desc, name, hw::device_class_e::net_adapter};
}

hw::hw_device_t module(const std::string& name)
{
    return {"/bus/pci/drivers/" + name, name, name, hw::device_class_e::driver};
}

struct monitor_t {
    monitor_t()
        : core(std::make_shared<recording_core_t>()), source(std::make_shared<hw::fake::fake_device_source_t>()),
          events(std::make_shared<hw::fake::fake_events_state_t>())
    {
        source->devices[hw::device_class_e::net_adapter] = {adapter("eth0"), adapter("wlan0", "Wireless")};
        source->devices[hw::device_class_e::driver] = {module("e1000"), module("vfat")};
    }
    void start()
    {
        h = std::make_unique<device_list_mntr_t>(core, source,
                                                 std::make_unique<hw::fake::fake_device_events_t>(events));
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
    std::shared_ptr<hw::fake::fake_device_source_t> source;
    std::shared_ptr<hw::fake::fake_events_state_t> events;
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
    m.source->devices[hw::device_class_e::net_adapter].push_back(adapter("wwan0", "USB Modem"));
    m.source->devices[hw::device_class_e::driver].pop_back();
    m.h = std::make_unique<device_list_mntr_t>(m.core, m.source,
                                               std::make_unique<hw::fake::fake_device_events_t>(m.events));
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

    m.source->devices[hw::device_class_e::net_adapter].push_back(adapter("usb0", "USB Ethernet"));
    ASSERT_TRUE(m.events->emit(hw::device_event_e::added));
    auto got = m.tick(2000);
    ASSERT_EQ(got.size(), 1u) << "at the next look at the events";
    EXPECT_EQ(got[0].action(), libpkt::alerts::device_list_mntr_t_action_e_added_k);

    // A name change of a known device is no change.
    m.source->devices[hw::device_class_e::net_adapter].back().friendly_name = "enx00";
    m.events->emit(hw::device_event_e::added);
    EXPECT_TRUE(m.tick(2000).empty());

    // A removal then a wake-up in one batch: the comparison waits 30 s.
    m.source->devices[hw::device_class_e::net_adapter].pop_back();
    m.events->emit(hw::device_event_e::removed);
    m.events->emit(hw::device_event_e::resumed);
    EXPECT_TRUE(m.tick(2000).empty());
    EXPECT_TRUE(m.tick(27000).empty());
    got = m.tick(3000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].action(), libpkt::alerts::device_list_mntr_t_action_e_removed_k);

    // A module loaded meanwhile is seen at the next comparison only.
    m.source->devices[hw::device_class_e::driver].push_back(module("rootkit"));
    EXPECT_TRUE(m.tick(2000).empty());
    m.events->emit(hw::device_event_e::added);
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
    m.source->failing.insert(hw::device_class_e::driver);
    m.source->devices[hw::device_class_e::net_adapter].push_back(adapter("usb0"));
    m.events->emit(hw::device_event_e::added);
    EXPECT_TRUE(m.tick(2000).empty());
    m.stop();

    // A start with the module class failing: its known modules are not reported gone,
    // the adapters are still compared.
    m.start();
    const auto got = m.core->payloads<payload_t>(4);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].action(), libpkt::alerts::device_list_mntr_t_action_e_added_k);
    m.source->failing.clear();
    m.events->emit(hw::device_event_e::added);
    EXPECT_TRUE(m.tick(2000).empty());
}

TEST(device_list, failed_or_stuck_event_thread)
{
    monitor_t m;
    m.events->fail_start = true;
    m.start();
    m.stop();
    // The initial scan stands; later changes wait for the next start.
    m.source->devices[hw::device_class_e::net_adapter].push_back(adapter("usb0"));
    EXPECT_FALSE(m.events->emit(hw::device_event_e::added));
    m.events->fail_start = false;
    m.start();
    EXPECT_EQ(m.core->payloads<payload_t>(4).size(), 1u);
    m.events->stuck = true;
    const auto t0 = std::chrono::steady_clock::now();
    m.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

// The sysfs backend over a tree of the test's own, on the real event path's rescans.
TEST(device_list_sysfs, only_bus_backed_adapters_and_their_drivers_alert)
{
    libplatform::testing::fake_sysfs_t sys;
    sys.add_virtual("lo");
    sys.add_bus_nic("eth0", "pci0000:00/0000:00:19.0", "pci", "e1000e");
    clk::manual_clock_t clock;
    auto core = std::make_shared<recording_core_t>();
    auto events = std::make_shared<hw::fake::fake_events_state_t>();
    device_list_mntr_t h(core, hw::make_system_device_source(sys.root),
                         std::make_unique<hw::fake::fake_device_events_t>(events));
    ASSERT_TRUE(h.startup());
    h.on_timer(clk::mono_ms());
    clock.step(30000);
    h.on_timer(clk::mono_ms());
    ASSERT_TRUE(core->alerts.empty());
    auto look = [&] {
        core->clear_alerts();
        events->emit(hw::device_event_e::added);
        clock.step(2000);
        h.on_timer(clk::mono_ms());
        return core->payloads<payload_t>(4);
    };

    // Containers and a bridge come: virtual, no device.
    for (const char* n : {"veth1a2b3c", "br-5f0e", "docker0", "tun0", "virbr0"})
        sys.add_virtual(n);
    EXPECT_TRUE(look().empty());

    // A USB adapter (a stand-in bus device) with a driver not seen before.
    sys.add_bus_nic("usb0", "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0", "usb", "r8152");
    auto got = look();
    ASSERT_EQ(got.size(), 2u);
    std::set<std::string> names;
    for (const auto& a : got) {
        EXPECT_EQ(a.action(), libpkt::alerts::device_list_mntr_t_action_e_added_k);
        names.insert(a.friendly_name());
    }
    EXPECT_EQ(names, (std::set<std::string>{le_nul("usb0"), le_nul("r8152")})) << "the adapter and its driver";

    // Renamed by udev ("move"): the same device.
    sys.rename("usb0", "enx00e04c680001");
    EXPECT_TRUE(look().empty());

    // Unplugged: the adapter and its driver, which nothing else uses now, leave.
    sys.remove("enx00e04c680001");
    got = look();
    ASSERT_EQ(got.size(), 2u);
    for (const auto& a : got)
        EXPECT_EQ(a.action(), libpkt::alerts::device_list_mntr_t_action_e_removed_k);
    h.shutdown();
}

TEST(device_list_sysfs, a_list_of_every_interface_and_module_kept_before_is_not_compared)
{
    libplatform::testing::fake_sysfs_t sys;
    sys.add_virtual("lo");
    sys.add_bus_nic("eth0", "pci0000:00/0000:00:19.0", "pci", "e1000e");
    clk::manual_clock_t clock;
    auto core = std::make_shared<recording_core_t>();
    // What the monitor kept when it counted every interface by its sysfs path and every module.
    libpkt::alerts::cache::device_list_cache_t old;
    for (const char* id : {"/devices/virtual/net/lo", "/devices/pci0000:00/0000:00:19.0/net/eth0", "/module/vfat"}) {
        auto* e = old.add_devices();
        std::u16string w = libcore::str_to_wstr(id);
        w.push_back(u'\0');
        e->set_instance_hash(tools::fnv1a_hash64(w, tools::fnv1a_basis64));
        e->set_instance_id(libcore::wstr_to_le_bytes(w));
    }
    const std::string bytes = old.SerializeAsString();
    core->caches[4].assign(bytes.begin(), bytes.end());
    device_list_mntr_t h(
        core, hw::make_system_device_source(sys.root),
        std::make_unique<hw::fake::fake_device_events_t>(std::make_shared<hw::fake::fake_events_state_t>()));
    ASSERT_TRUE(h.startup());
    h.on_timer(clk::mono_ms());
    clock.step(30000);
    h.on_timer(clk::mono_ms());
    EXPECT_TRUE(core->alerts.empty()) << "learnt again silently, as on a first run";
    h.shutdown();
}

// The real backend: the child part runs inside the namespace (its own /sys, as
// "ip netns exec" mounts it, and its own uevents), the parent makes and removes it.
TEST(device_list_netns, virtual_adapters_are_heard_and_raise_nothing)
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

// Counts what reaches the monitor: the events its thread hears and the lists it reads.
struct counting_source_t : hw::device_source_t {
    explicit counting_source_t(std::shared_ptr<hw::device_source_t> inner_) : inner(std::move(inner_)) {}
    bool enumerate(hw::device_class_e cls, std::vector<hw::hw_device_t>& out, libplatform::error_t& error) override
    {
        ++reads;
        return inner->enumerate(cls, out, error);
    }
    std::shared_ptr<hw::device_source_t> inner;
    std::atomic<int> reads{0};
};

struct counting_events_t : hw::device_events_t {
    explicit counting_events_t(std::unique_ptr<hw::device_events_t> inner_) : inner(std::move(inner_)) {}
    ~counting_events_t() override { inner.reset(); }
    bool start(std::function<void(hw::device_event_e)> sink, libplatform::error_t& error,
               libplatform::error_t& warning) override
    {
        return inner->start(
            [this, sink = std::move(sink)](hw::device_event_e e) {
                if (e == hw::device_event_e::added)
                    ++added;
                sink(e);
            },
            error, warning);
    }
    bool stop(int bound_ms) override { return inner->stop(bound_ms); }
    std::atomic<int> added{0};
    std::unique_ptr<hw::device_events_t> inner;  // last: its thread counts into the above
};

TEST(device_list_netns, child)
{
    if (!std::getenv("ZV_DEVICE_LIST_CHILD"))
        GTEST_SKIP() << "runs inside the namespace of virtual_adapters_are_heard_and_raise_nothing";
    clk::manual_clock_t clock;
    auto core = std::make_shared<recording_core_t>();
    auto source = std::make_shared<counting_source_t>(hw::make_system_device_source());
    auto owned = std::make_unique<counting_events_t>(hw::make_system_device_events());
    counting_events_t& events = *owned;
    device_list_mntr_t h(core, source, std::move(owned));
    ASSERT_TRUE(h.startup());
    h.on_timer(clk::mono_ms());
    clock.step(30000);
    h.on_timer(clk::mono_ms());
    ASSERT_TRUE(core->alerts.empty());

    const std::string ip = libplatform::testing::ip_tool();
    ASSERT_EQ(
        libplatform::testing::run_program({ip, "link", "add", "zvveth0", "type", "veth", "peer", "name", "zvveth1"}),
        0);
    ASSERT_EQ(libplatform::testing::run_program({ip, "link", "add", "zvbr0", "type", "bridge"}), 0);
    ASSERT_EQ(libplatform::testing::run_program({ip, "link", "set", "zvveth0", "master", "zvbr0"}), 0);
    // The three arrivals heard (real time: the kernel's uevents), then one look compares.
    for (int i = 0; i < 1000 && events.added < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(events.added.load(), 3);
    const int reads = source->reads;
    clock.step(2000);
    h.on_timer(clk::mono_ms());
    EXPECT_GT(source->reads.load(), reads) << "the arrivals made a rescan";
    EXPECT_TRUE(core->alerts.empty()) << "veth and bridge are no hardware";

    std::vector<hw::hw_device_t> listed;
    libplatform::error_t error;
    ASSERT_TRUE(hw::make_system_device_source()->enumerate(hw::device_class_e::net_adapter, listed, error))
        << error.text();
    EXPECT_TRUE(listed.empty()) << "a namespace of its own holds no bus device";
    h.shutdown();
}

}  // namespace
}  // namespace zorvane::service::manager::alerts::testing
