// The device usage monitor: uses from scripted device nodes (baseline, resolved and
// unresolved processes, the grace period, a reused pid, failed scans, an unplugged camera,
// the microphone's 2.5 s wait, off and on again, one walk for both watchers), on real
// stand-in nodes held by real processes, and behind a private PipeWire daemon.
#include <main_mng/alerts_mng/handlers/device_usage_mntr.h>
#include <main_mng/alerts_mng/tests/support/recording_core.h>

#include <libcore/time/clock.h>
#include <libplatform/hardware/fake/fake_hardware.h>
#include <libplatform/hardware/testing/private_pipewire.h>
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
namespace hw = libplatform::hardware;
namespace clk = libcore::clock;
using payload_t = libpkt::alerts::device_usage_mntr_t;

// Puts a zero byte after each character, which for ASCII is UTF-16LE: "ab" becomes the four bytes
// 61 00 62 00, with no terminator. The alerts carry device names in this form. Text outside ASCII
// would come out wrong, because each of its bytes would be widened separately.
std::string le(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// A process event with one action that ties a pid to an application. Passed to handle(), it is how
// a test tells the monitor whose pid it is; a pid without one counts as unresolved.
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

// Ties the monitor to a recording core, scripted device events and a clock that moves only when
// stepped. When a test passes its own source, the monitor reads that one and the fake is left
// aside, so use(), unuse() and scans() then have no effect on what it sees.
struct monitor_t {
    explicit monitor_t(std::shared_ptr<hw::capture_source_t> src = nullptr, bool on = true)
        : core(std::make_shared<recording_core_t>()), fake(std::make_shared<hw::fake::fake_capture_source_t>()),
          events(std::make_shared<hw::fake::fake_events_state_t>())
    {
        fake->cameras = {{"/dev/video0", "Integrated Camera"}};
        fake->microphones = {{"/dev/snd/pcmC0D0c", "ALC257 Analog"}};
        // The device lists are filled before this point, so the monitor finds them whenever it
        // first asks.
        h = std::make_unique<device_usage_mntr_t>(core, src ? src : fake,
                                                  std::make_unique<hw::fake::fake_device_events_t>(events));
        EXPECT_TRUE(h->startup());
        // State 1 is off and state 2 is on. The monitor has to come up off, which is why the
        // switch to 2 below is needed before anything is watched.
        EXPECT_EQ(h->get_state(), 1) << "off unless a stored state enables it";
        if (on)
            h->set_state(2);
    }
    ~monitor_t() { h->shutdown(); }
    // The first check (baseline), 1 s after the start.
    void first() { tick(1000); }
    // One timer pass, step_ms later. It returns only what this pass raised: the list is cleared
    // first, so an alert raised by an earlier handle() is lost here and has to be read from the
    // core before the next tick.
    std::vector<payload_t> tick(std::uint64_t step_ms = 1000)
    {
        core->clear_alerts();
        clock.step(step_ms);
        h->on_timer(clk::mono_ms());
        return core->payloads<payload_t>(14);
    }
    // Adds a use that the next scan finds. The monitor learns nothing until then, so a use added
    // and removed between two ticks is never seen.
    void use(std::uint64_t pid, const char* node)
    {
        std::lock_guard<std::mutex> g(fake->lock);
        fake->uses.push_back({pid, node});
    }
    // Drops every use of the pid, on whichever node.
    void unuse(std::uint64_t pid)
    {
        std::lock_guard<std::mutex> g(fake->lock);
        std::erase_if(fake->uses, [&](const hw::capture_use_t& u) { return u.pid == pid; });
    }
    clk::manual_clock_t clock;
    std::shared_ptr<recording_core_t> core;
    std::shared_ptr<hw::fake::fake_capture_source_t> fake;
    std::shared_ptr<hw::fake::fake_events_state_t> events;
    // Declared last and so destroyed first, while the core, the fakes and the clock it works with
    // still exist.
    std::unique_ptr<device_usage_mntr_t> h;
};

TEST(device_usage, camera_uses_of_resolved_and_unresolved_processes)
{
    monitor_t m;
    m.use(50, "/dev/video0");  // in use at the start
    m.first();
    EXPECT_TRUE(m.core->alerts.empty());

    // The pid is reported before its use begins, so the first check that sees the use can alert at
    // once instead of waiting for a report.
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
    // From here the list holds only what handle() raises, which shows that the report itself sends
    // the alert and no further timer pass is needed.
    m.core->clear_alerts();
    m.h->handle(resolved(70, 9));
    got = m.core->payloads<payload_t>(14);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].app_id(), 9u);

    // One released before it is ever reported: never alerted.
    m.use(80, "/dev/video0");
    // This pass has to run: it lets the monitor see pid 80 and hold it as waiting. Without it the
    // use would come and go between two scans and the case would test nothing.
    m.tick();
    m.unuse(80);
    EXPECT_TRUE(m.tick().empty());
    m.h->handle(resolved(80, 3));
    EXPECT_TRUE(m.core->payloads<payload_t>(14).empty());

    // Releases of resolved processes are alerted.
    m.unuse(60);
    // Pid 70 still holds the camera, so exactly one release is expected, under the application
    // that pid 60 was alerted with.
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
    // First seen one tick ago at t. At t + 5 s the monitor still waits for a report and at t + 10
    // s it gives up waiting, so the grace period ends somewhere between the two.
    EXPECT_TRUE(m.tick(5000).empty());
    auto got = m.tick(5000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].app_id(), 0u);
    m.unuse(90);
    // A use alerted under application 0 gets its release too, though the pid was never resolved.
    got = m.tick();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].action(), libpkt::alerts::device_usage_mntr_t_action_e_deactivated_k);

    // A pid given again to another program maps to that program.
    m.h->handle(resolved(100, 5));
    // The later report replaces the earlier one; application 5 must not come back.
    m.h->handle(resolved(100, 6));
    m.use(100, "/dev/video0");
    got = m.tick();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].app_id(), 6u);

    // A failed scan changes nothing: no release, and no new capture when it works again.
    m.fake->scan_fails = true;
    // Pid 100 still holds the camera. If a failed scan were taken as an empty one, this tick would
    // give a release and the next a second activation.
    EXPECT_TRUE(m.tick().empty());
    m.fake->scan_fails = false;
    EXPECT_TRUE(m.tick().empty());

    // The camera unplugged while in use: its release comes first at the next check.
    {
        std::lock_guard<std::mutex> g(m.fake->lock);
        // Only the device list is emptied; the use of pid 100 stays in the fake. The release
        // therefore has to come from the camera being gone, not from the use ending.
        m.fake->cameras.clear();
    }
    ASSERT_TRUE(m.events->emit(hw::device_event_e::removed));
    got = m.tick();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].action(), libpkt::alerts::device_usage_mntr_t_action_e_deactivated_k);
    // The camera is no longer listed, so the name must have been kept from when the use was seen.
    EXPECT_EQ(got[0].device_name(), le("Integrated Camera"));
}

TEST(device_usage, microphone_waits_two_and_a_half_seconds)
{
    monitor_t m;
    m.first();
    m.h->handle(resolved(40, 4));
    m.use(40, "/dev/snd/pcmC0D0c");
    EXPECT_TRUE(m.tick().empty());  // seen: waits
    EXPECT_TRUE(m.tick().empty());  // 1 s
    m.unuse(40);
    // Seen at t, checked at t + 1 s, gone at t + 2 s. As no activation was sent, no release may
    // follow either.
    EXPECT_TRUE(m.tick().empty()) << "held 2 s: no alert";

    m.use(40, "/dev/snd/pcmC0D0c");
    EXPECT_TRUE(m.tick().empty());  // seen at t
    // The wait has to be exceeded, not just reached: nothing at exactly 2.5 s, the alert at t + 3
    // s.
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
    // The child reports over this pipe once it has tried to open the file. The parent blocks until
    // then, so a tick after hold_open() cannot scan too early.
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
    // Stays 0 if the read brings nothing, as when the fork failed or the child died before
    // writing; that counts as a failure, like a '0' from the child. The parent closes its own
    // write end first, or such a read would never return.
    char c = 0;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    return c == '1' ? pid : -1;
}

// Waits for the killed child, so its descriptor is closed and the pid reaped before the next scan.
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
    hw::capture_options_t opt;
    opt.camera_nodes = {{cam, "Stand-in Camera"}};
    opt.microphone_nodes = {{mic, "Stand-in Microphone"}};
    // The system source looks for real processes that hold these plain files open, so pids come
    // from hold_open() and not from use().
    monitor_t m(hw::make_system_capture_source(opt));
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
    // The second holder is a new process with its own pid, so it needs its own report.
    m.h->handle(resolved(static_cast<std::uint64_t>(p), 78));
    EXPECT_TRUE(m.tick().empty());
    got = m.tick(4000);
    // Ended before the assertion, which leaves the test on failure and would otherwise leave the
    // child running.
    end(p);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].app_id(), 78u);
    EXPECT_EQ(got[0].device(), libpkt::alerts::device_usage_mntr_t_device_e_microphone_k);

    ::unlink(cam.c_str());
    ::unlink(mic.c_str());
    ::rmdir(dir.c_str());
}

// Counts walks of the fake source only; it says nothing when the monitor was given another one.
int scans(const monitor_t& m)
{
    std::lock_guard<std::mutex> g(m.fake->lock);
    return m.fake->scans;
}

TEST(device_usage, nothing_is_looked_at_while_off_and_on_again_starts_afresh)
{
    monitor_t m(nullptr, false);
    m.h->handle(resolved(60, 7));
    m.use(60, "/dev/video0");
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(m.tick().empty());
    EXPECT_EQ(scans(m), 0) << "off: no walk of the processes";

    // Switched on: what is in use then is the starting point, not news.
    m.h->set_state(2);
    // Pid 60 is in use and already resolved, so only the fresh baseline keeps this tick quiet.
    EXPECT_TRUE(m.tick().empty());
    EXPECT_GT(scans(m), 0);
    m.h->handle(resolved(61, 8));
    m.use(61, "/dev/video0");
    auto got = m.tick();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].app_id(), 8u);

    // Off again: a microphone use seen just before, and ended while off, is never alerted.
    m.h->handle(resolved(62, 9));
    m.use(62, "/dev/snd/pcmC0D0c");
    EXPECT_TRUE(m.tick().empty());  // waits its 2.5 s
    m.h->set_state(1);
    // Taken after switching off, so a single scan in the next tick would show as a difference.
    const int before = scans(m);
    m.unuse(62);
    m.unuse(61);
    // Pid 61 had been alerted as active, yet its end while off gives no release, neither here nor
    // after switching on again.
    EXPECT_TRUE(m.tick(5000).empty());
    EXPECT_EQ(scans(m), before);
    EXPECT_EQ(m.fake->stops, 1) << "the sound server connections are let go";
    m.h->set_state(2);
    EXPECT_TRUE(m.tick().empty()) << "the starting point again";
    // Long past the 2.5 s, so a microphone wait left over from before the switch would show up
    // here.
    EXPECT_TRUE(m.tick(5000).empty());
    m.use(61, "/dev/video0");
    got = m.tick();
    ASSERT_EQ(got.size(), 1u) << "watching goes on";
    EXPECT_EQ(got[0].action(), libpkt::alerts::device_usage_mntr_t_action_e_activated_k);
}

TEST(device_usage, one_walk_of_the_processes_serves_both_watchers)
{
    monitor_t m;
    m.first();
    m.h->handle(resolved(5, 50));
    m.h->handle(resolved(6, 60));
    m.use(5, "/dev/video0");
    m.use(6, "/dev/snd/pcmC0D0c");
    std::size_t alerts = 0;
    // The camera is alerted on the first pass. The microphone is seen on that pass at t, and the
    // fourth, at t + 3 s, is the first one beyond its wait, which makes two alerts in all.
    for (int i = 0; i < 4; ++i) {  // the microphone's use is alerted after 2.5 s
        const int before = scans(m);
        alerts += m.tick().size();
        EXPECT_EQ(scans(m) - before, 1);
    }
    // Both still see their own uses from that one walk.
    EXPECT_EQ(alerts, 2u);
    m.unuse(5);
    m.unuse(6);
    auto got = m.tick();
    ASSERT_EQ(got.size(), 2u);
    // The order is checked as well: within one pass the microphone's release comes before the
    // camera's.
    EXPECT_EQ(got[0].device(), libpkt::alerts::device_usage_mntr_t_device_e_microphone_k);
    EXPECT_EQ(got[0].app_id(), 60u);
    EXPECT_EQ(got[1].device(), libpkt::alerts::device_usage_mntr_t_device_e_camera_k);
    EXPECT_EQ(got[1].app_id(), 50u);
}

TEST(device_usage, a_sound_server_node_that_comes_later_is_watched)
{
    monitor_t m;
    m.first();
    m.h->handle(resolved(7, 70));
    {
        std::lock_guard<std::mutex> g(m.fake->lock);
        m.fake->microphones.push_back({"pipewire:/run/user/1000/pipewire-0:headset", "Headset Microphone"});
        ++m.fake->devices_generation;  // no kernel device event comes with it
    }
    m.use(7, "pipewire:/run/user/1000/pipewire-0:headset");
    std::vector<payload_t> got;
    // Four passes leave no slack: the new node must be picked up on the first for its wait to be
    // over on the fourth. The loop stops at the first alert because another tick would clear it.
    for (int i = 0; i < 4 && got.empty(); ++i)
        got = m.tick();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].app_id(), 70u);
    EXPECT_EQ(got[0].device_name(), le("Headset Microphone"));
}

TEST(device_usage, a_pipewire_client_is_named_not_the_daemon)
{
    using hw::testing::private_pipewire_t;
    if (!private_pipewire_t::available())
        GTEST_SKIP() << "pipewire, pw-record or pw-link is not installed";
    private_pipewire_t pw;
    ASSERT_TRUE(pw.start());
    hw::capture_options_t opt;
    opt.pipewire_root = pw.root;
    opt.camera_nodes = {{"/nonexistent/video9", "Unused"}};
    opt.microphone_nodes = {{"/nonexistent/pcmC9D0c", "Unused"}};
    auto src = hw::make_system_capture_source(opt);
    monitor_t m(src);
    std::string node;
    // Lists afresh on each call and keeps the node in the outer variable, which the later lookups
    // use. The daemon answers in its own time, so this has to be polled.
    auto find = [&] {
        std::vector<hw::capture_device_t> mics;
        libplatform::error_t error;
        src->list(hw::capture_kind_e::microphone, mics, error);
        for (const auto& d : mics)
            if (d.display_name == "Test Microphone")
                node = d.node;
        return !node.empty();
    };
    ASSERT_TRUE(hw::testing::wait_until(find)) << "the daemon answered";
    // The baseline is taken with the microphone listed but before recording starts, so the
    // recording counts as new.
    m.first();

    ASSERT_TRUE(pw.record());
    auto used = [&] {
        std::vector<hw::capture_use_t> out;
        libplatform::error_t error;
        src->find_users({node}, out, error);
        return !out.empty();
    };
    ASSERT_TRUE(hw::testing::wait_until(used)) << [&] {
        std::string s;
        for (const auto& v : src->sound_servers())
            s += v.socket + " answered=" + std::to_string(v.answered) + " silent=" + std::to_string(v.silent) + "; ";
        return s + " node=" + node;
    }();
    // Both pids are resolved, so an alert naming the daemon would carry 88 and not merely be held
    // back as unresolved.
    m.h->handle(resolved(static_cast<std::uint64_t>(pw.daemon), 88));
    m.h->handle(resolved(static_cast<std::uint64_t>(pw.recorder), 77));
    EXPECT_TRUE(m.tick().empty());  // seen: a microphone waits 2.5 s
    auto got = m.tick(3000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].action(), libpkt::alerts::device_usage_mntr_t_action_e_activated_k);
    EXPECT_EQ(got[0].device(), libpkt::alerts::device_usage_mntr_t_device_e_microphone_k);
    EXPECT_EQ(got[0].app_id(), 77u) << "pw-record's application, not pipewire's";
    EXPECT_EQ(got[0].device_name(), le("Test Microphone"));

    pw.stop_recording();
    // Real time passes here while the manual clock stands still. Once the source itself reports no
    // user, a single tick is enough to find the release.
    ASSERT_TRUE(hw::testing::wait_until([&] { return !used(); }));
    got = m.tick();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].action(), libpkt::alerts::device_usage_mntr_t_action_e_deactivated_k);
    EXPECT_EQ(got[0].app_id(), 77u);
}

TEST(device_usage, a_pipewire_use_under_way_when_switched_on_is_the_starting_point)
{
    using hw::testing::private_pipewire_t;
    if (!private_pipewire_t::available())
        GTEST_SKIP() << "pipewire, pw-record or pw-link is not installed";
    private_pipewire_t pw;
    ASSERT_TRUE(pw.start());
    ASSERT_TRUE(pw.record());
    hw::capture_options_t opt;
    opt.pipewire_root = pw.root;
    opt.camera_nodes = {{"/nonexistent/video9", "Unused"}};
    opt.microphone_nodes = {{"/nonexistent/pcmC9D0c", "Unused"}};
    auto src = hw::make_system_capture_source(opt);
    monitor_t m(src, false);
    m.h->set_state(2);
    // Resolved in advance, so the silence that follows cannot be put down to an unknown
    // application.
    m.h->handle(resolved(static_cast<std::uint64_t>(pw.recorder), 77));
    EXPECT_TRUE(m.tick(0).empty());  // switched on: the sound servers are asked at once
    ASSERT_TRUE(hw::testing::wait_until([&] {
        const auto s = src->sound_servers();
        return s.size() == 1 && s[0].answered;
    }));
    m.first();
    // Four seconds of passes, beyond the 2.5 s wait, so an alert that was only delayed would
    // appear.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(m.tick().empty()) << "recording before the start is not news";
    pw.stop_recording();
    // Looks the node up anew each time. A microphone that is no longer listed leaves the result
    // empty and counts as gone too.
    auto gone = [&] {
        std::vector<hw::capture_device_t> mics;
        std::vector<hw::capture_use_t> out;
        libplatform::error_t error;
        src->list(hw::capture_kind_e::microphone, mics, error);
        for (const auto& d : mics)
            if (d.display_name == "Test Microphone")
                src->find_users({d.node}, out, error);
        return out.empty();
    };
    ASSERT_TRUE(hw::testing::wait_until(gone));
    auto got = m.tick();
    ASSERT_EQ(got.size(), 1u) << "its end is";
    EXPECT_EQ(got[0].action(), libpkt::alerts::device_usage_mntr_t_action_e_deactivated_k);
    // A baseline use is remembered with its application: its start was not alerted, but its end
    // is, because the pid is resolved.
    EXPECT_EQ(got[0].app_id(), 77u);
}

}  // namespace
}  // namespace zorvane::service::manager::alerts::testing
