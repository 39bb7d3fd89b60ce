// The device usage monitor: uses from scripted device nodes (baseline, resolved and
// unresolved processes, the grace period, a reused pid, failed scans, an unplugged camera,
// the microphone's 2.5 s wait), and once on real stand-in nodes held by real processes.
#include <main_mng/alerts_mng/handlers/device_usage_mntr.h>
#include <main_mng/alerts_mng/tests/support/recording_core.h>

#include <libcore/time/clock.h>
#include <libplatform/devices/fake/fake_devices.h>
#include <libpkt/proto/alerts/alerts.pb.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvane::service::manager::alerts::testing {
namespace {

using handlers::device_usage_mntr_t;
namespace dev = libplatform::devices;
namespace clk = libcore::clock;
using payload_t = libpkt::alerts::device_usage_mntr_t;

std::string le(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

events::event_ptr_t resolved(std::uint64_t pid, std::uint32_t app, int action = 1)
{
    auto ev = std::make_shared<events::proc_evt_t>();
    libpkt::data::process_action_t a;
    a.set_action(static_cast<libpkt::data::process_action_t_action_e>(action));
    a.mutable_info()->set_pid(pid);
    a.mutable_info()->set_app_id(app);
    ev->actions.push_back(a);
    return ev;
}

struct monitor_t {
    explicit monitor_t(std::shared_ptr<dev::capture_source_t> src = nullptr)
        : core(std::make_shared<recording_core_t>()), fake(std::make_shared<dev::fake::fake_capture_source_t>()),
          events(std::make_shared<dev::fake::fake_events_state_t>())
    {
        fake->cameras = {{"/dev/video0", "Integrated Camera"}};
        fake->microphones = {{"/dev/snd/pcmC0D0c", "ALC257 Analog"}};
        h = std::make_unique<device_usage_mntr_t>(core, src ? src : fake,
                                                  std::make_unique<dev::fake::fake_device_events_t>(events));
        EXPECT_TRUE(h->startup());
    }
    ~monitor_t() { h->shutdown(); }
    // The first check (baseline), 1 s after the start.
    void first() { tick(1000); }
    std::vector<payload_t> tick(std::uint64_t step_ms = 1000)
    {
        core->clear_alerts();
        clock.step(step_ms);
        h->on_timer(clk::mono_ms());
        return core->payloads<payload_t>(14);
    }
    void use(std::uint64_t pid, const char* node)
    {
        std::lock_guard<std::mutex> g(fake->lock);
        fake->uses.push_back({pid, node});
    }
    void unuse(std::uint64_t pid)
    {
        std::lock_guard<std::mutex> g(fake->lock);
        std::erase_if(fake->uses, [&](const dev::capture_use_t& u) { return u.pid == pid; });
    }
    clk::manual_clock_t clock;
    std::shared_ptr<recording_core_t> core;
    std::shared_ptr<dev::fake::fake_capture_source_t> fake;
    std::shared_ptr<dev::fake::fake_events_state_t> events;
    std::unique_ptr<device_usage_mntr_t> h;
};

TEST(device_usage, camera_uses_of_resolved_and_unresolved_processes)
{
    monitor_t m;
    m.use(50, "/dev/video0");  // in use at the start
    m.first();
    EXPECT_TRUE(m.core->alerts.empty());
    EXPECT_EQ(m.h->get_state(), 1) << "off unless a stored state enables it";

    m.h->handle(resolved(60, 7));
    m.use(60, "/dev/video0");
    auto got = m.tick();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].action(), libpkt::alerts::device_usage_mntr_t_action_e_activated_k);
    EXPECT_EQ(got[0].device(), libpkt::alerts::device_usage_mntr_t_device_e_camera_k);
    EXPECT_EQ(got[0].app_id(), 7u);
    EXPECT_EQ(got[0].device_name(), le("Integrated Camera"));

    // The baseline user releases, unresolved: nothing.
    m.unuse(50);
    EXPECT_TRUE(m.tick().empty());

    // An unresolved capture waits for its process report, which alerts it.
    m.use(70, "/dev/video0");
    EXPECT_TRUE(m.tick().empty());
    m.core->clear_alerts();
    m.h->handle(resolved(70, 9));
    got = m.core->payloads<payload_t>(14);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].app_id(), 9u);

    // One released before it is ever reported: never alerted.
    m.use(80, "/dev/video0");
    m.tick();
    m.unuse(80);
    EXPECT_TRUE(m.tick().empty());
    m.h->handle(resolved(80, 3));
    EXPECT_TRUE(m.core->payloads<payload_t>(14).empty());

    // Releases of resolved processes are alerted.
    m.unuse(60);
    got = m.tick();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].action(), libpkt::alerts::device_usage_mntr_t_action_e_deactivated_k);
    EXPECT_EQ(got[0].app_id(), 7u);
}

TEST(device_usage, grace_period_reused_pid_failed_scans_unplugged_camera)
{
    monitor_t m;
    m.first();
    // A program without network traffic: alerted under application 0 after the grace period.
    m.use(90, "/dev/video0");
    EXPECT_TRUE(m.tick().empty());
    EXPECT_TRUE(m.tick(5000).empty());
    auto got = m.tick(5000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].app_id(), 0u);
    m.unuse(90);
    got = m.tick();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].action(), libpkt::alerts::device_usage_mntr_t_action_e_deactivated_k);

    // A pid given again to another program maps to that program.
    m.h->handle(resolved(100, 5));
    m.h->handle(resolved(100, 6));
    m.use(100, "/dev/video0");
    got = m.tick();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].app_id(), 6u);

    // A failed scan changes nothing: no release, and no new capture when it works again.
    m.fake->scan_fails = true;
    EXPECT_TRUE(m.tick().empty());
    m.fake->scan_fails = false;
    EXPECT_TRUE(m.tick().empty());

    // The camera unplugged while in use: its release comes first at the next check.
    {
        std::lock_guard<std::mutex> g(m.fake->lock);
        m.fake->cameras.clear();
    }
    ASSERT_TRUE(m.events->emit(dev::device_event_e::removed));
    got = m.tick();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].action(), libpkt::alerts::device_usage_mntr_t_action_e_deactivated_k);
    EXPECT_EQ(got[0].device_name(), le("Integrated Camera"));
}

TEST(device_usage, microphone_waits_two_and_a_half_seconds)
{
    monitor_t m;
    m.first();
    m.h->handle(resolved(40, 4));
    m.use(40, "/dev/snd/pcmC0D0c");
    EXPECT_TRUE(m.tick().empty());   // seen: waits
    EXPECT_TRUE(m.tick().empty());   // 1 s
    m.unuse(40);
    EXPECT_TRUE(m.tick().empty()) << "held 2 s: no alert";

    m.use(40, "/dev/snd/pcmC0D0c");
    EXPECT_TRUE(m.tick().empty());      // seen at t
    EXPECT_TRUE(m.tick(2500).empty()) << "t + 2.5 s is not yet";
    auto got = m.tick(500);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].device(), libpkt::alerts::device_usage_mntr_t_device_e_microphone_k);
    EXPECT_EQ(got[0].device_name(), le("ALC257 Analog"));
    m.unuse(40);
    got = m.tick();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].action(), libpkt::alerts::device_usage_mntr_t_action_e_deactivated_k);
}

// A child that holds `path` open until it is killed.
pid_t hold_open(const std::string& path)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        const char c = fd >= 0 ? '1' : '0';
        (void)!::write(ready[1], &c, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    return c == '1' ? pid : -1;
}

void end(pid_t pid)
{
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST(device_usage, stand_in_nodes_held_by_real_processes)
{
    char tmpl[] = "/tmp/zvusageXXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const std::string cam = dir + "/video0", mic = dir + "/pcmC0D0c";
    std::ofstream(cam) << "";
    std::ofstream(mic) << "";
    dev::capture_options_t opt;
    opt.camera_nodes = {{cam, "Stand-in Camera"}};
    opt.microphone_nodes = {{mic, "Stand-in Microphone"}};
    monitor_t m(dev::make_system_capture_source(opt));
    m.first();

    const pid_t c = hold_open(cam);
    ASSERT_GT(c, 0);
    m.h->handle(resolved(static_cast<std::uint64_t>(c), 77));
    auto got = m.tick();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].app_id(), 77u);
    EXPECT_EQ(got[0].device_name(), le("Stand-in Camera"));
    end(c);
    got = m.tick();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].action(), libpkt::alerts::device_usage_mntr_t_action_e_deactivated_k);

    // The microphone held 2 s, then 4 s (stepped clock).
    pid_t p = hold_open(mic);
    ASSERT_GT(p, 0);
    m.h->handle(resolved(static_cast<std::uint64_t>(p), 78));
    EXPECT_TRUE(m.tick().empty());
    EXPECT_TRUE(m.tick(2000).empty());
    end(p);
    EXPECT_TRUE(m.tick().empty());
    p = hold_open(mic);
    ASSERT_GT(p, 0);
    m.h->handle(resolved(static_cast<std::uint64_t>(p), 78));
    EXPECT_TRUE(m.tick().empty());
    got = m.tick(4000);
    end(p);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].app_id(), 78u);
    EXPECT_EQ(got[0].device(), libpkt::alerts::device_usage_mntr_t_device_e_microphone_k);

    ::unlink(cam.c_str());
    ::unlink(mic.c_str());
    ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace zorvane::service::manager::alerts::testing
