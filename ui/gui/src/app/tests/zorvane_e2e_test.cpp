// The real program against the real ZvWarden: the service in a network namespace with a
// download from a peer namespace, Zorvane (as root, under a private Xvfb) signs in to it
// and shows it connected; the new program's alert comes as a notification and as the tray
// count; a stopped service shows the overlay's page, and once it runs again "Connect" clears it; the peer namespace then runs a second ZvWarden that the user adds
// as a remote server: its certificate question is answered, its tab comes after the
// start-up animation, and "Disconnect" takes it offline. Zorvane runs with a reporter
// (e2e_probe) that writes what its window shows and saves the pictures. On the way the
// pause button holds the graph, the window is dragged by its tab column with real pointer
// events under a real window manager (openbox), another skin changes the colours of the
// tabs' mini graphs on the screen, and the close control hides the window to the tray.
#include <tests/support/download_peer.h>
#include <tests/support/warden_env.h>
#include <tests/support/warden_proc.h>
#include <model/service_settings_data.h>
#include <gui/settings.pb.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QPoint>
#include <QStringList>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

// After gtest and Qt: Xlib's macros would break their templates.
#include <libplatform/testing/xvfb.h>
#include "window_manager.h"

namespace fs = std::filesystem;
using namespace zorvane::service::testing;

namespace {

const std::string warden_exe = ZV_WARDEN_EXE;
const std::string probe_exe = ZV_PROBE_EXE;
const std::string zvclient_exe = ZV_CLIENT_EXE;
const std::string storage_db = ZV_STORAGE_DB;
constexpr std::uint16_t server_port = 8080;
constexpr std::size_t download_bytes = 3'000'000;
const char* const remote_password = "s3cret-pass";

QMap<QString, QString> readReport(const std::string& path)
{
    QMap<QString, QString> m;
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly))
        return m;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0)
            m.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return m;
}

// The user's hand on the pointer: real pointer events through the X server.
class pointer_t {
public:
    explicit pointer_t(const std::string& display) : d(XOpenDisplay(display.c_str())) {}
    ~pointer_t()
    {
        if (d)
            XCloseDisplay(d);
    }
    bool ok() const { return d != nullptr; }
    void moveTo(int x, int y)
    {
        XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
        XSync(d, False);
    }
    void button(bool down)
    {
        XTestFakeButtonEvent(d, 1, down ? True : False, CurrentTime);
        XSync(d, False);
    }
    // Where the X server has the window's top-left corner now, whatever its program knows.
    QPoint windowAt(unsigned long window)
    {
        int x = -1, y = -1;
        Window child = 0;
        if (!XTranslateCoordinates(d, Window(window), DefaultRootWindow(d), 0, 0, &x, &y, &child))
            return QPoint(-1, -1);
        return QPoint(x, y);
    }

private:
    Display* d;
};

// Another program's window over the whole screen: a plain X window above every other (the
// window manager leaves an override-redirect window where it is put). It goes with the object,
// on every way out of a test.
class screen_cover_t {
public:
    explicit screen_cover_t(const std::string& display) : d(XOpenDisplay(display.c_str()))
    {
        if (!d)
            return;
        const int screen = DefaultScreen(d);
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = BlackPixel(d, screen);
        w = XCreateWindow(d, RootWindow(d, screen), 0, 0, unsigned(DisplayWidth(d, screen)),
                          unsigned(DisplayHeight(d, screen)), 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWBackPixel, &a);
        XMapRaised(d, w);
        XSync(d, False);
    }
    ~screen_cover_t()
    {
        remove();
        if (d)
            XCloseDisplay(d);
    }
    bool ok() const { return d && w; }
    void remove()
    {
        if (d && w) {
            XDestroyWindow(d, w);
            XSync(d, False);
        }
        w = 0;
    }

private:
    Display* d;
    Window w = 0;
};

QPoint point(const QString& text)
{
    const QStringList xy = text.split(',');
    return xy.size() == 2 ? QPoint(xy[0].toInt(), xy[1].toInt()) : QPoint(-1, -1);
}

bool waitFor(const std::function<bool()>& ok, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (ok())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ok();
}

class zorvane_e2e : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0 || !fs::exists("/proc/sys/net/netfilter/nf_conntrack_acct"))
            GTEST_SKIP() << "needs root and conntrack for network namespaces and the flow device";
        if (!zorvane::libplatform::testing::have_xvfb())
            GTEST_SKIP() << "needs Xvfb (scripts/deps.sh installs it)";
        std::string tmpl = (fs::temp_directory_path() / "zv_gui_e2e_XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        ::chmod(root.c_str(), 0755);
        peer_root = root + "/peer";
        make_data_folder(root, storage_db);
        make_data_folder(peer_root, storage_db);
        const std::string tag = std::to_string(::getpid());
        ns_service = "zvgs" + tag;
        ns_peer = "zvgp" + tag;
        ASSERT_EQ(run_quiet({"ip", "netns", "add", ns_service}), 0);
        ASSERT_EQ(run_quiet({"ip", "netns", "add", ns_peer}), 0);
        ASSERT_EQ(run_quiet({"ip", "-n", ns_service, "link", "add", "zvgs", "type", "veth", "peer", "name", "zvgp",
                             "netns", ns_peer}),
                  0);
        ASSERT_EQ(run_quiet({"ip", "-n", ns_service, "addr", "add", "10.203.0.1/24", "dev", "zvgs"}), 0);
        ASSERT_EQ(run_quiet({"ip", "-n", ns_peer, "addr", "add", "10.203.0.2/24", "dev", "zvgp"}), 0);
        for (const auto& ns : {ns_service, ns_peer}) {
            run_quiet({"ip", "-n", ns, "link", "set", "lo", "up"});
            run_quiet({"ip", "-n", ns, "link", "set", ns == ns_service ? "zvgs" : "zvgp", "up"});
        }
        service = startWarden(ns_service, root);
        ASSERT_TRUE(service);

        // A screen that holds the whole window, for pointer events on any part of it, and a
        // window manager, which carries out the moves the frame hands to it. Should the
        // manager end before it manages the screen, both start again; its output is kept
        // for the failure's message.
        const bool with_manager = ::access("/usr/bin/openbox", X_OK) == 0;
        const std::string manager_log = root + "/openbox.log";
        std::string why;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (window_manager > 0)
                stopHelper(window_manager);
            x.stop();
            display = x.start(openX, screen);
            if (display.empty()) {
                why = "Xvfb did not come up";
                continue;
            }
            if (!with_manager)
                break;
            window_manager = spawn_logged({"/usr/bin/openbox", "--sm-disable"}, manager_log, {"DISPLAY=" + display});
            int status = 0;
            bool ended = false;
            waitFor(
                [&] {
                    ended = ended || ::waitpid(window_manager, &status, WNOHANG) == window_manager;
                    return ended || zvgui_test::windowManagerRuns(display.c_str());
                },
                20000);
            if (ended)
                window_manager = -1;  // reaped
            else if (zvgui_test::windowManagerRuns(display.c_str()))
                break;
            std::ifstream in(manager_log);
            why = "openbox on " + display + " (X server " + (x.answers() ? "answers" : "does not answer") + ") " +
                  (ended ? "ended with status " + std::to_string(status) : "did not manage the screen") + ": " +
                  std::string(std::istreambuf_iterator<char>(in), {});
            std::cerr << "attempt " << attempt + 1 << ": " << why << "\n";
        }
        ASSERT_FALSE(display.empty()) << why;
        if (with_manager) {
            ASSERT_TRUE(zvgui_test::windowManagerRuns(display.c_str())) << why;
        }
        // A notification area on the test's X server (an XEmbed tray).
        if (::access("/usr/bin/trayer", X_OK) == 0)
            tray_host = spawn_quiet({"/usr/bin/trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel",
                                     "--width", "120", "--heighttype", "pixel", "--height", "24", "--SetDockType",
                                     "false", "--transparent", "false"},
                                    {"DISPLAY=" + display});
        config = root + "/cfg";
        fs::create_directories(config + "/run");
        ::chmod((config + "/run").c_str(), 0700);
        report = root + "/report";
        commands = root + "/commands";
        std::ofstream(commands) << "";
        pictures = ZV_GUI_PICTURE_DIR;
        fs::create_directories(pictures);
    }

    // `with_ebpf`: "ip netns exec" mounts a sysfs of the namespace's own, without the cgroup
    // v2 hierarchy below it; mounted again, the service names programs by its eBPF programs
    // as when installed, not by its conntrack fallback, which leaves a program that ends
    // before it is looked up to the system.
    std::unique_ptr<warden_proc_t> startWarden(const std::string& ns, const std::string& at,
                                               const std::vector<std::string>& extra = {},
                                               std::vector<std::string> prefix = {}, bool with_ebpf = false)
    {
        std::vector<std::string> env{"ZORVANE_ROOT=" + at};
        env.insert(env.end(), extra.begin(), extra.end());
        for (const std::string& a : {std::string("ip"), std::string("netns"), std::string("exec"), ns})
            prefix.push_back(a);
        if (with_ebpf) {
            for (const char* a : {"sh", "-c", "mount -t cgroup2 none /sys/fs/cgroup 2>/dev/null; exec \"$0\" \"$@\""})
                prefix.push_back(a);
        }
        prefix.push_back(warden_exe);
        auto w = std::make_unique<warden_proc_t>(prefix, env);
        for (int i = 0; i < 400 && published_local_port(at) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (published_local_port(at) == 0)
            return nullptr;
        return w;
    }

    // Asks a helper of the test's display to end and reaps it; one that has not ended
    // within 5 s is killed. openbox once stayed in its poll after the SIGTERM, and an
    // unbounded wait held the whole run.
    static void stopHelper(pid_t& pid)
    {
        ::kill(pid, SIGTERM);
        bool ended = false;
        for (int i = 0; i < 250 && !ended; ++i) {
            ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }

    void TearDown() override
    {
        if (program) {
            command("quit");
            if (program->wait_exit(10) == -1)
                program->stop();
        }
        program.reset();
        for (auto* w : {&service, &peer_service})
            if (*w)
                (*w)->stop();
        service.reset();
        peer_service.reset();
        for (pid_t* helper : {&tray_host, &window_manager})
            if (*helper > 0)
                stopHelper(*helper);
        x.stop();
        for (const auto& ns : {ns_service, ns_peer, ns_far})
            if (!ns.empty())
                run_quiet({"ip", "netns", "delete", ns});
        std::error_code ec;
        if (!root.empty())
            fs::remove_all(root, ec);
    }

    int zvclient_in(const std::string& ns, const std::string& at, const std::vector<std::string>& extra)
    {
        // A UTF-8 locale, so that the command line's non-ASCII password reads as typed.
        std::vector<std::string> args{"env",
                                      "LC_ALL=C.UTF-8",
                                      "ZORVANE_ROOT=" + at,
                                      "XDG_CONFIG_HOME=" + at + "/zvclient",
                                      "HOME=" + at + "/zvclient",
                                      "QT_QPA_PLATFORM=offscreen",
                                      "ip",
                                      "netns",
                                      "exec",
                                      ns,
                                      zvclient_exe};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_quiet(args);
    }

    void startProgram(const std::vector<std::string>& extra = {}, std::vector<std::string> runAs = {})
    {
        std::vector<std::string> env{"DISPLAY=" + display,
                                     "QT_QPA_PLATFORM=xcb",
                                     "ZORVANE_ROOT=" + root,
                                     "XDG_CONFIG_HOME=" + config,
                                     "HOME=" + config,
                                     "XDG_RUNTIME_DIR=" + config + "/run",
                                     "ZV_PROBE_REPORT=" + report,
                                     "ZV_PROBE_COMMANDS=" + commands,
                                     "ZV_GUI_PICTURES=" + pictures};
        env.insert(env.end(), extra.begin(), extra.end());
        std::vector<std::string> argv{"ip", "netns", "exec", ns_service};
        argv.insert(argv.end(), runAs.begin(), runAs.end());
        argv.push_back(probe_exe);
        program = std::make_unique<warden_proc_t>(argv, env);
    }

    void command(const std::string& c) { std::ofstream(commands, std::ios::app) << c << "\n"; }

    bool shows(const QString& key, const QString& value, int ms)
    {
        return waitFor([&] { return readReport(report).value(key) == value; }, ms);
    }

    std::string state() const
    {
        QFile f(QString::fromStdString(report));
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("(no report)");
    }

    bool picture(const std::string& name) const { return fs::exists(pictures + "/" + name); }

    std::string screen = "1280x1024x24";
    bool openX = false;  // any local user may connect to the test's X server
    zorvane::libplatform::testing::xvfb_t x;
    pid_t tray_host = -1;
    pid_t window_manager = -1;
    std::string display;
    std::string root;
    std::string peer_root;
    std::string config;
    std::string report;
    std::string commands;
    std::string pictures;
    std::string ns_service;
    std::string ns_peer;
    std::string ns_far;  // made by the tests that need a far end for both servers
    std::unique_ptr<warden_proc_t> service;
    std::unique_ptr<warden_proc_t> peer_service;
    std::unique_ptr<warden_proc_t> program;
};

// A desktop user who is not root: the program runs as "nobody", and the service reads its
// groups from a file of the test's (bound over /etc/group in a mount namespace of the
// service's own), so that joining the group zorvane changes nothing on this machine.
class zorvane_e2e_user : public zorvane_e2e {
protected:
    void SetUp() override
    {
        openX = true;
        zorvane_e2e::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        userHome = root + "/nobody";
        fs::create_directories(userHome + "/run");
        fs::create_directories(userHome + "/pictures");
        for (const auto& p : fs::recursive_directory_iterator(userHome))
            (void)::chown(p.path().c_str(), 65534, 65534);
        (void)::chown(userHome.c_str(), 65534, 65534);
        ::chmod((userHome + "/run").c_str(), 0700);
        config = userHome;
        report = userHome + "/report";
        pictures = userHome + "/pictures";
        groupsOutside = root + "/group.outside";
        groupsJoined = root + "/group.joined";
        fs::copy_file("/etc/group", groupsOutside);
        std::stringstream host;
        host << std::ifstream("/etc/group").rdbuf();
        std::ofstream(groupsJoined) << host.str() << "zorvane:x:64990:nobody\n";
        ::chmod(groupsOutside.c_str(), 0644);
        ::chmod(groupsJoined.c_str(), 0644);
    }
    void TearDown() override
    {
        // The pictures the program took as "nobody" go where the others are.
        std::error_code ec;
        if (!pictures.empty() && fs::exists(pictures, ec))
            for (const auto& p : fs::directory_iterator(pictures, ec))
                fs::copy_file(p.path(), fs::path(ZV_GUI_PICTURE_DIR) / p.path().filename(),
                              fs::copy_options::overwrite_existing, ec);
        zorvane_e2e::TearDown();
    }
    // The service with its groups read from `groups`.
    std::unique_ptr<warden_proc_t> wardenWithGroups(const std::string& groups)
    {
        return startWarden(ns_service, root, {},
                           {"unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                            "mount --bind \"$0\" /etc/group && exec \"$@\"", groups});
    }
    const std::vector<std::string> asNobody{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    std::string userHome;
    std::string groupsOutside;
    std::string groupsJoined;
};

static std::uint64_t inodeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? std::uint64_t(st.st_ino) : 0;
}

// Outside the group: the page that says why and what to do, not that the service stopped.
// Joined: a new start signs in and the graph runs. The service away for 30 s and back:
// signed in again within 3 s of its start, without a click.
TEST_F(zorvane_e2e_user, outside_the_group_told_why_joined_signed_in_and_back_by_itself_after_a_restart)
{
    service->stop();
    service.reset();
    service = wardenWithGroups(groupsOutside);
    ASSERT_TRUE(service);
    startProgram({}, asNobody);
    ASSERT_TRUE(shows("overlay", "errorPage", 30000)) << state();
    EXPECT_EQ(readReport(report).value("overlay_text"),
              "Your account may not read this computer's traffic. Ask an administrator to add you to the group "
              "zorvane, then log in again.")
        << state();
    EXPECT_EQ(readReport(report).value("connected"), "0");
    ASSERT_TRUE(shows("startup", "0", 30000)) << state();
    command("grab user_outside_the_group");
    ASSERT_TRUE(waitFor([&] { return picture("e2e_user_outside_the_group.png"); }, 10000)) << state();
    command("quit");
    ASSERT_NE(program->wait_exit(20), -1);
    program.reset();

    // An administrator adds the user to the group; the user logs in again and starts the program.
    service->stop();
    service.reset();
    service = wardenWithGroups(groupsJoined);
    ASSERT_TRUE(service);
    fs::remove(report);
    std::ofstream(commands, std::ios::trunc) << "";
    startProgram({}, asNobody);
    ASSERT_TRUE(shows("connected", "1", 30000)) << state();
    // Traffic for the graph: a download from the peer.
    download_peer_t peer(ns_peer, "10.203.0.2", server_port, download_bytes, false);
    ASSERT_TRUE(peer.ok());
    ASSERT_EQ(download(ns_service, "10.203.0.2", server_port), download_bytes);
    ASSERT_TRUE(shows("startup", "0", 30000)) << state();
    ASSERT_TRUE(shows("overlay", "none", 15000)) << state();
    const auto graphEnd = [&] { return readReport(report).value("graph_end").toLongLong(); };
    const qint64 firstEnd = graphEnd();
    ASSERT_TRUE(waitFor([&] { return graphEnd() > firstEnd; }, 10000)) << state();
    command("grab user_joined_live_graph");
    ASSERT_TRUE(waitFor([&] { return picture("e2e_user_joined_live_graph.png"); }, 10000)) << state();

    // The service stops for 30 s; the program gives up its retries meanwhile.
    const std::string stateFile = root + "/var/lib/Zorvane/state";
    const std::uint64_t before = inodeOf(stateFile);
    ASSERT_NE(before, 0u);
    service->stop();
    service.reset();
    const auto stoppedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(shows("connected", "0", 15000)) << state();
    ASSERT_TRUE(shows("overlay", "errorPage", 30000)) << state();
    EXPECT_EQ(readReport(report).value("overlay_text"), "The Zorvane service stopped running.") << state();
    std::this_thread::sleep_until(stoppedAt + std::chrono::seconds(30));  // the outage itself
    ASSERT_EQ(readReport(report).value("connected"), "0");

    // Started again: its state file is replaced when it listens, and the program follows.
    auto back = std::make_unique<warden_proc_t>(
        std::vector<std::string>{"unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                                 "mount --bind \"$0\" /etc/group && exec \"$@\"", groupsJoined, "ip", "netns", "exec",
                                 ns_service, warden_exe},
        std::vector<std::string>{"ZORVANE_ROOT=" + root});
    ASSERT_TRUE(waitFor([&] { return inodeOf(stateFile) != before && inodeOf(stateFile) != 0; }, 60000));
    const auto publishedAt = std::chrono::steady_clock::now();
    service = std::move(back);
    ASSERT_TRUE(shows("connected", "1", 10000)) << state();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - publishedAt).count();
    std::cerr << "signed in again " << seconds << " s after the service published its state\n";
    EXPECT_LT(seconds, 3.0) << state();
    ASSERT_EQ(download(ns_service, "10.203.0.2", server_port), download_bytes);
    EXPECT_TRUE(shows("overlay", "none", 15000)) << state();
    command("grab user_back_after_restart");
    EXPECT_TRUE(waitFor([&] { return picture("e2e_user_back_after_restart.png"); }, 10000)) << state();
}

// The graph page's cost on a full-HD screen: the program's CPU time (user and system, from
// /proc) over 20 seconds, idle and while downloads run, at the window's default size,
// maximised, and maximised but covered by another window. Printed against the goals (1%
// idle, 3% downloading); a shared machine's noise makes them figures to read, not checks.
class zorvane_e2e_full_hd : public zorvane_e2e {
protected:
    zorvane_e2e_full_hd() { screen = "1920x1080x24"; }

    double cpuPercent(pid_t pid, int seconds)
    {
        const auto ticks = [pid] {
            std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
            std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            // Fields after the command's closing parenthesis: state is the 3rd, utime the 14th.
            std::istringstream rest(text.substr(text.rfind(')') + 2));
            std::string field;
            long long utime = 0, stime = 0;
            for (int i = 3; i <= 15 && rest >> field; ++i) {
                if (i == 14)
                    utime = std::stoll(field);
                if (i == 15)
                    stime = std::stoll(field);
            }
            return utime + stime;
        };
        const long long a = ticks();
        const std::map<std::string, long long> wakeA = contextSwitches(pid);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const long long b = ticks();
        // By thread: one that ended meanwhile (an idle pool thread) takes its count with it.
        long long wakes = 0;
        for (const auto& [task, n] : contextSwitches(pid)) {
            const auto before = wakeA.find(task);
            wakes += n - (before != wakeA.end() ? before->second : 0);
        }
        lastWakeups = double(wakes) / double(seconds);
        return double(b - a) * 100.0 / (double(seconds) * double(::sysconf(_SC_CLK_TCK)));
    }

    // Context switches of each of the program's threads: each is a wakeup, a figure that a
    // busy shared machine does not change the way it changes CPU time.
    static std::map<std::string, long long> contextSwitches(pid_t pid)
    {
        std::map<std::string, long long> byTask;
        std::error_code ec;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
            std::ifstream f(task.path() / "status");
            std::string line;
            long long n = 0;
            while (std::getline(f, line))
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                    n += std::stoll(line.substr(line.find(':') + 1));
            byTask[task.path().filename().string()] = n;
        }
        return byTask;
    }

    // Paint events of one widget in the probe's count ("Class#name:count/area ...").
    static double paintCount(const QString& paints, const QString& widget)
    {
        for (const QString& item : paints.split(' '))
            if (item.startsWith(widget + ':'))
                return item.mid(widget.size() + 1).section('/', 0, 0).toDouble();
        return 0;
    }

    double lastWakeups = 0;
};

TEST_F(zorvane_e2e_full_hd, graph_page_cpu_idle_and_during_a_download)
{
    download_peer_t peer(ns_peer, "10.203.0.2", server_port, download_bytes, false);
    ASSERT_TRUE(peer.ok());
    startProgram();
    ASSERT_TRUE(shows("connected", "1", 30000)) << state();
    ASSERT_EQ(download(ns_service, "10.203.0.2", server_port), download_bytes);
    ASSERT_TRUE(shows("startup", "0", 30000)) << state();
    command("close-bubble");
    command("show-graph");
    ASSERT_TRUE(shows("graph_shown", "1", 5000)) << state();
    const pid_t pid = readReport(report).value("pid").toInt();
    ASSERT_GT(pid, 0);

    struct Row {
        std::string what;
        double goal;
        double cpu;
        double wakeups = 0, graphPaints = 0, overviewPaints = 0;  // a second
    };
    std::vector<Row> rows;
    // The probe's own report is part of the program's time: rarer while measuring.
    command("report-every 1000");
    int pauses = 0;
    const auto measureOne = [&](const std::string& what, double goal) {
        // The probe stops reporting over the window, so its own work is not counted; the
        // paints are counted from its last report before the window to its first after.
        command("count-paints");
        command("pause-reports 21000");
        ++pauses;
        ASSERT_TRUE(shows("pauses", QString::number(pauses), 5000)) << state();
        const QString pausedAt = readReport(report).value("report_seq");
        Row r{what, goal, cpuPercent(pid, 20)};
        r.wakeups = lastWakeups;
        ASSERT_TRUE(waitFor([&] { return readReport(report).value("report_seq") != pausedAt; }, 10000)) << state();
        const QString paints = readReport(report).value("paints");
        r.graphPaints = paintCount(paints, "MainTrafficView#monitorAllTrafficView") / 21;
        r.overviewPaints = paintCount(paints, "BoundsView#monitorAllBoundsView") / 21;
        rows.push_back(r);
    };
    // One download after another from the peer while `during` runs (each ends on its own).
    const auto downloading = [&](const std::function<void()>& during) {
        std::atomic<bool> stop{false};
        std::thread downloads([&] {
            while (!stop)
                download(ns_service, "10.203.0.2", server_port);
        });
        std::this_thread::sleep_for(std::chrono::seconds(3));
        during();
        stop = true;
        downloads.join();
    };
    const auto measure = [&](const std::string& size) {
        // Settled: the notification and the first graph reloads are over.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        measureOne(size + ", idle", 1);
        std::printf("paints: %s\n", readReport(report).value("paints").toStdString().c_str());
        downloading([&] { measureOne(size + ", downloading", 3); });
    };
    measure("default size " + readReport(report).value("size").toStdString());
    std::printf("paints: %s\n", readReport(report).value("paints").toStdString().c_str());
    command("maximize");
    ASSERT_TRUE(waitFor([&] { return readReport(report).value("size").startsWith("1920x"); }, 10000)) << state();
    measure("maximised " + readReport(report).value("size").toStdString());
    std::printf("paints: %s\n", readReport(report).value("paints").toStdString().c_str());
    fs::remove(pictures + "/e2e_graph_page_maximised.png");
    command("grab graph_page_maximised");
    EXPECT_TRUE(waitFor([&] { return picture("e2e_graph_page_maximised.png"); }, 10000));
    // Covered by another window: nothing of the graphs is painted, and once uncovered they step
    // again. The cover goes on every way out of this block.
    {
        screen_cover_t cover(display);
        ASSERT_TRUE(cover.ok());
        ASSERT_TRUE(shows("obscured", "1", 10000)) << state();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        measureOne("maximised, covered, idle", 1);
        EXPECT_EQ(rows.back().graphPaints, 0);
        EXPECT_EQ(rows.back().overviewPaints, 0);
        // Nor while traffic comes: the graphs take it in when they show again.
        downloading([&] { measureOne("maximised, covered, downloading", 3); });
        EXPECT_EQ(rows.back().graphPaints, 0);
        EXPECT_EQ(rows.back().overviewPaints, 0);
        const qint64 stoodAt = readReport(report).value("graph_end").toLongLong();
        cover.remove();
        ASSERT_TRUE(shows("obscured", "0", 10000)) << state();
        command("count-paints");
        EXPECT_TRUE(waitFor(
            [&] {
                const QMap<QString, QString> now = readReport(report);
                return now.value("graph_end").toLongLong() > stoodAt &&
                       paintCount(now.value("paints"), "MainTrafficView#monitorAllTrafficView") > 0;
            },
            10000))
            << state();
    }
    // The floors beside them: the program idle on another page, and minimised.
    command("show-alerts");
    ASSERT_TRUE(shows("alerts_page", "1", 5000)) << state();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    measureOne("maximised, alerts page, idle", 1);
    command("show-graph");
    ASSERT_TRUE(shows("alerts_page", "0", 5000)) << state();
    command("minimize");
    ASSERT_TRUE(shows("minimized", "1", 10000)) << state();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    measureOne("minimised, graph page, idle", 1);
    // Nothing of the graphs is painted while the window is minimised.
    EXPECT_EQ(rows.back().graphPaints, 0);
    EXPECT_EQ(rows.back().overviewPaints, 0);

    std::printf("\n%-36s %8s %8s %10s %9s %9s\n", "graph page", "goal %", "cpu %", "wakeups/s", "graph/s",
                "overview/s");
    for (const Row& r : rows)
        std::printf("%-36s %8.1f %8.2f %10.1f %9.1f %9.1f  %s\n", r.what.c_str(), r.goal, r.cpu, r.wakeups,
                    r.graphPaints, r.overviewPaints, r.cpu < r.goal ? "met" : "not met");
}

TEST_F(zorvane_e2e, signs_in_shows_the_service_and_reaches_the_peer_as_a_remote_server)
{
    for (const char* name :
         {"e2e_main_window_connected.png", "e2e_certificate_prompt.png", "e2e_remote_tab_connected.png",
          "e2e_main_frame_remote.png", "e2e_remote_tab_disconnected.png", "e2e_remote_menu.png", "e2e_notification.png",
          "e2e_main_window_alert.png", "e2e_overlay_service_stopped.png", "e2e_skin_before.png", "e2e_skin_after.png",
          "e2e_skin_before_tabs_screen.png", "e2e_skin_after_tabs_screen.png", "e2e_skin_at_once_tabs_screen.png",
          "e2e_alerts_page.png", "e2e_alert_bubble.png"})
        fs::remove(pictures + "/" + name);
    download_peer_t peer(ns_peer, "10.203.0.2", server_port, download_bytes, false);
    ASSERT_TRUE(peer.ok());

    startProgram();
    ASSERT_TRUE(shows("connected", "1", 30000)) << state();
    // The first traffic ends the start-up animation.
    ASSERT_EQ(download(ns_service, "10.203.0.2", server_port), download_bytes);
    ASSERT_TRUE(shows("startup", "0", 30000)) << state();
    EXPECT_TRUE(shows("main_enabled", "1", 5000)) << state();

    // The download's program is new to the service: its alert comes as a notification
    // window and as the tray icon's count.
    if (tray_host > 0) {
        EXPECT_TRUE(shows("tray_available", "1", 10000)) << state();
    }
    ASSERT_TRUE(waitFor([&] { return readReport(report).value("notifications").toInt() >= 1; }, 30000)) << state();
    EXPECT_TRUE(waitFor([&] { return readReport(report).value("tray_count").toInt() >= 1; }, 10000)) << state();
    EXPECT_TRUE(waitFor([&] { return picture("e2e_notification.png") && picture("e2e_main_window_alert.png"); }, 5000));
    EXPECT_TRUE(shows("notification_title", "First network activity", 5000)) << state();

    // The same alert on the alerts page: shown there, and seen (flag 4) once the page is
    // shown; its bubble names the program and the host it reached.
    command("show-alerts");
    ASSERT_TRUE(shows("alerts_page", "1", 5000)) << state();
    EXPECT_TRUE(shows("alert_on_page", "1", 10000)) << state();
    EXPECT_TRUE(waitFor([&] { return readReport(report).value("alert_flags").toInt() & 4; }, 5000)) << state();
    EXPECT_FALSE(readReport(report).value("alert_app_path").isEmpty()) << state();
    EXPECT_TRUE(waitFor([&] { return picture("e2e_alerts_page.png"); }, 5000));
    command("alert-bubble");
    EXPECT_TRUE(shows("bubble_host", "10.203.0.2", 5000)) << state();
    EXPECT_EQ(readReport(report).value("bubble_app"), readReport(report).value("alert_app")) << state();
    std::cout << "the new program's alert: " << readReport(report).value("alert_app").toStdString() << " at "
              << readReport(report).value("alert_app_path").toStdString() << ", to "
              << readReport(report).value("bubble_host").toStdString() << "\n";
    EXPECT_TRUE(waitFor([&] { return picture("e2e_alert_bubble.png"); }, 5000));
    command("close-bubble");
    command("show-graph");
    ASSERT_TRUE(shows("alerts_page", "0", 5000)) << state();

    // The program's own bubble: its path and the host it reached. "Virus Scan" with no
    // scanner on the service's path: the answer is still "Unscanned", with a scan notification.
    const QString appPath = readReport(report).value("alert_app_path");
    command("app-popup " + appPath.toStdString() + " 3600");
    ASSERT_TRUE(shows("app_popup_path", appPath, 10000)) << state();
    EXPECT_TRUE(waitFor([&] { return readReport(report).value("app_popup_hosts").contains("10.203.0.2"); }, 10000))
        << state();
    command("app-scan");
    EXPECT_TRUE(shows("notification_title", "Virus scan", 20000)) << state();
    // The bubble judges the probe's press by the real pointer and may have closed: opened
    // again, it shows the answer.
    command("app-popup " + appPath.toStdString() + " 3600");
    EXPECT_TRUE(shows("app_popup_status", "Unscanned", 10000)) << state();
    command("close-bubble");

    // A click on the pause button holds the graph's time window while the clock goes on;
    // a second click lets it move again.
    auto value = [&](const char* key) { return readReport(report).value(key).toLongLong(); };
    ASSERT_TRUE(waitFor([&] { return value("graph_end") > 0; }, 5000)) << state();
    const qint64 moving = value("graph_end");
    EXPECT_TRUE(waitFor([&] { return value("graph_end") > moving; }, 10000)) << state();
    command("click-pause");
    ASSERT_TRUE(shows("paused", "1", 5000)) << state();
    const qint64 held = value("graph_end");
    const qint64 heldAt = value("now");
    ASSERT_TRUE(waitFor([&] { return value("now") >= heldAt + 4; }, 10000)) << state();
    EXPECT_EQ(value("graph_end"), held) << state();
    command("click-pause");
    ASSERT_TRUE(shows("paused", "0", 5000)) << state();
    EXPECT_TRUE(waitFor([&] { return value("graph_end") > held; }, 10000)) << state();

    // The service stops: the overlay says so within its poll; started again, it goes.
    EXPECT_TRUE(shows("overlay", "none", 5000)) << state();
    service->stop();
    service.reset();
    ASSERT_TRUE(shows("overlay", "errorPage", 15000)) << state();
    EXPECT_EQ(readReport(report).value("overlay_text"), "The Zorvane service stopped running.") << state();
    EXPECT_TRUE(waitFor([&] { return picture("e2e_overlay_service_stopped.png"); }, 5000));
    fs::remove(root + "/var/lib/Zorvane/state");
    // Started again with a stand-in scanner first on its path, which finds nothing.
    const std::string scanners = root + "/scanners";
    fs::create_directories(scanners);
    std::ofstream(scanners + "/clamscan") << "#!/bin/sh\nexit 0\n";
    ::chmod(scanners.c_str(), 0755);
    ::chmod((scanners + "/clamscan").c_str(), 0755);
    const char* path = std::getenv("PATH");
    service = startWarden(ns_service, root, {"PATH=" + scanners + ":" + (path ? path : "/usr/bin:/bin")});
    ASSERT_TRUE(service);
    // The controller gave up its retries while the service was away: the user connects again.
    command("press-connect");
    ASSERT_TRUE(shows("connected", "1", 30000)) << state();
    EXPECT_TRUE(shows("overlay", "none", 10000)) << state();
    // "Virus Scan" again: now the answer is "Clean" with the scan's date.
    command("app-popup " + appPath.toStdString() + " 3600");
    ASSERT_TRUE(shows("app_popup_path", appPath, 15000)) << state();
    command("app-scan");
    EXPECT_TRUE(waitFor([&] { return readReport(report).value("notification_title") == "Virus scan"; }, 20000))
        << state();
    command("app-popup " + appPath.toStdString() + " 3600");
    EXPECT_TRUE(waitFor([&] { return readReport(report).value("app_popup_status").startsWith("Clean ("); }, 20000))
        << state();
    std::cout << "after the stand-in scan: " << readReport(report).value("app_popup_status").toStdString() << "\n";
    command("close-bubble");

    // The peer's service, with remote access on; the user adds it as a remote server
    // (before, its firewall would stand in the way of the download from the peer).
    peer_service = startWarden(ns_peer, peer_root);
    ASSERT_TRUE(peer_service);
    ASSERT_EQ(zvclient_in(ns_peer, peer_root, {"--enable-remote-access", remote_password}), 0);
    command(std::string("add-remote 10.203.0.2 7007 ") + remote_password);
    // Its certificate is asked about, then its tab joins the column.
    ASSERT_TRUE(shows("cert_prompted", "1", 30000)) << state();
    ASSERT_TRUE(shows("remote_connected", "1", 30000)) << state();
    // Set by this build, the password is kept as SCRAM keys; the settings file then holds
    // that server's own key, never the password or a digest that works elsewhere.
    EXPECT_TRUE(waitFor(
        [&] {
            // Below the root folder, as ZORVANE_ROOT moves every path of the program.
            for (const auto& e : fs::recursive_directory_iterator(root))
                if (e.path().filename() == "client.conf" && e.path().string().find(config + "/") != std::string::npos) {
                    std::ifstream in(e.path(), std::ios::binary);
                    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
                    ZV::Gui::Settings::Settings file;
                    if (!file.ParseFromString(bytes) || file.remote_servers_size() != 1)
                        return false;
                    const auto& r = file.remote_servers(0);
                    return r.scram_salted_password().size() == 32 && r.scram_iterations() >= 100000 &&
                           !r.has_password_hash() && !r.has_entered_password() &&
                           bytes.find(remote_password) == std::string::npos &&
                           bytes.find(hashRemoteAccessPassword(QString::fromUtf8(remote_password))) ==
                               std::string::npos;
                }
            return false;
        },
        10000))
        << state();
    ASSERT_TRUE(shows("remotes_shown", "1", 10000)) << state();
    EXPECT_EQ(readReport(report).value("tabs"), "2");
    EXPECT_TRUE(waitFor([&] { return picture("e2e_main_frame_remote.png"); }, 5000));

    // With two connections shown, the user drags the window by the tab column's free area:
    // the frame hands the move to the window manager, the window follows the pointer, and
    // the button's release ends the move.
    if (window_manager > 0) {
        pointer_t hand(display);
        ASSERT_TRUE(hand.ok());
        ASSERT_TRUE(waitFor([&] { return readReport(report).contains("tabs_free"); }, 5000)) << state();
        const QPoint grip = point(readReport(report).value("tabs_free"));
        const unsigned long win = readReport(report).value("win").toULong();
        const QPoint start = hand.windowAt(win);
        const QPoint known = point(readReport(report).value("pos"));
        const qint64 drags = value("drags");
        hand.moveTo(grip.x(), grip.y());
        ASSERT_TRUE(waitFor([&] { return point(readReport(report).value("cursor")) == grip; }, 5000)) << state();
        hand.button(true);
        const QPoint by(48, 36);
        for (int step = 1; step <= 12; ++step) {
            hand.moveTo(grip.x() + by.x() * step / 12, grip.y() + by.y() * step / 12);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        // The first steps start the move; from then on the window keeps the pointer's offset,
        // while the button is still down.
        auto movedBy = [&](const QPoint& at) {
            const QPoint d = at - start;
            return d.x() >= by.x() - 12 && d.x() <= by.x() && d.y() >= by.y() - 9 && d.y() <= by.y();
        };
        EXPECT_TRUE(waitFor([&] { return movedBy(hand.windowAt(win)); }, 5000))
            << "from " << start.x() << "," << start.y() << " to " << hand.windowAt(win).x() << ","
            << hand.windowAt(win).y();
        EXPECT_EQ(value("drags"), drags + 1) << state();
        hand.button(false);
        const QPoint dropped = hand.windowAt(win);
        // The pointer goes on after the release: the window stays where it was dropped, and the
        // program knows where that is.
        const QPoint away = grip + by + QPoint(60, 40);
        hand.moveTo(away.x(), away.y());
        ASSERT_TRUE(waitFor([&] { return point(readReport(report).value("cursor")) == away; }, 5000)) << state();
        const qint64 seenAt = value("now");
        ASSERT_TRUE(waitFor([&] { return value("now") >= seenAt + 1; }, 5000)) << state();
        EXPECT_EQ(hand.windowAt(win), dropped);
        EXPECT_TRUE(waitFor([&] { return point(readReport(report).value("pos")) - known == dropped - start; }, 5000))
            << state();
        std::cout << "window dragged from " << start.x() << "," << start.y() << " to " << dropped.x() << ","
                  << dropped.y() << " by a pointer drag of " << by.x() << "," << by.y() << "\n";
    }

    // Another skin from the system menu: the tabs' mini graphs take its colours on the screen.
    // Their incoming curves are yellow in "Classic" (the first skin) and aqua in "Aqua & Pink".
    auto hues = [&](const char* grab) {
        const QStringList parts = readReport(report).value(QString("grab_%1_graph").arg(grab)).split(' ');
        QMap<QString, int> n;
        for (const QString& part : parts)
            n[part.section(':', 0, 0)] = part.section(':', 1).toInt();
        return n;
    };
    ASSERT_EQ(readReport(report).value("skin"), "0") << state();
    command("grab skin_before");
    ASSERT_TRUE(waitFor([&] { return !readReport(report).value("grab_skin_before").isEmpty(); }, 5000)) << state();
    command("skin-and-look 3");
    ASSERT_TRUE(shows("skin", "3", 5000)) << state();
    command("grab skin_after");
    ASSERT_TRUE(waitFor([&] { return !readReport(report).value("grab_skin_after").isEmpty(); }, 5000)) << state();
    const auto before = hues("skin_before");
    const auto atOnce = hues("skin_at_once");
    const auto after = hues("skin_after");
    std::cout << "mini graphs before the skin change: "
              << readReport(report).value("grab_skin_before_graph").toStdString()
              << ", at once: " << readReport(report).value("grab_skin_at_once_graph").toStdString()
              << ", after: " << readReport(report).value("grab_skin_after_graph").toStdString() << "\n";
    EXPECT_GE(before.value("yellow"), 8) << state();
    EXPECT_EQ(before.value("aqua"), 0) << state();
    // The curves' yellow is gone (the probe leaves out the alert markers, whose picture
    // no skin changes).
    EXPECT_GE(atOnce.value("aqua"), 8) << state();
    EXPECT_LE(atOnce.value("yellow"), before.value("yellow") / 4) << state();
    EXPECT_GE(after.value("aqua"), 8) << state();
    EXPECT_LE(after.value("yellow"), before.value("yellow") / 4) << state();

    // "Disconnect" on the remote tab closes its session; the tab stays and shows it offline.
    command("disconnect-remote");
    ASSERT_TRUE(shows("remote_connected", "0", 10000)) << state();
    EXPECT_EQ(readReport(report).value("tabs"), "2");
    EXPECT_EQ(readReport(report).value("connected"), "1");

    for (const char* name : {"e2e_main_window_connected.png", "e2e_certificate_prompt.png",
                             "e2e_remote_tab_connected.png", "e2e_remote_menu.png"})
        EXPECT_TRUE(picture(name)) << name;
    EXPECT_TRUE(waitFor([&] { return picture("e2e_remote_tab_disconnected.png"); }, 5000));

    // The close control hides the window to the tray (minimises where there is none); the
    // program goes on answering.
    const bool tray = readReport(report).value("tray_available") == "1";
    command("click-close");
    if (tray) {
        EXPECT_TRUE(shows("visible", "0", 5000)) << state();
        EXPECT_EQ(readReport(report).value("tray_visible"), "1") << state();
    } else {
        EXPECT_TRUE(shows("minimized", "1", 5000)) << state();
    }
    const qint64 closedAt = value("now");
    EXPECT_TRUE(waitFor([&] { return value("now") >= closedAt + 2; }, 5000)) << state();
    EXPECT_EQ(readReport(report).value("connected"), "1") << state();
}

// The graph tab live: the application panel's row of the downloading program and the
// graph's newest samples while a download runs, first on the local server, then with the
// remote server's tab picked. A third namespace is the far end of one download from each
// side, so each service sees only its own.
TEST_F(zorvane_e2e, graph_tab_follows_downloads_live_and_a_remote_tab_shows_that_servers_own)
{
    constexpr std::size_t local_bytes = 3'000'000;
    constexpr std::size_t remote_bytes = 6'000'000;
    constexpr std::uint16_t local_far_port = 8082;
    constexpr std::uint16_t remote_far_port = 8081;
    ns_far = "zvgf" + std::to_string(::getpid());
    ASSERT_EQ(run_quiet({"ip", "netns", "add", ns_far}), 0);
    ASSERT_EQ(run_quiet({"ip", "-n", ns_service, "link", "add", "zvgs2", "type", "veth", "peer", "name", "zvgf1",
                         "netns", ns_far}),
              0);
    ASSERT_EQ(run_quiet({"ip", "-n", ns_peer, "link", "add", "zvgp2", "type", "veth", "peer", "name", "zvgf2", "netns",
                         ns_far}),
              0);
    const std::vector<std::vector<std::string>> addresses{{ns_service, "10.205.0.1/24", "zvgs2"},
                                                          {ns_far, "10.205.0.2/24", "zvgf1"},
                                                          {ns_peer, "10.204.0.1/24", "zvgp2"},
                                                          {ns_far, "10.204.0.2/24", "zvgf2"}};
    for (const auto& a : addresses) {
        ASSERT_EQ(run_quiet({"ip", "-n", a[0], "addr", "add", a[1], "dev", a[2]}), 0);
        ASSERT_EQ(run_quiet({"ip", "-n", a[0], "link", "set", a[2], "up"}), 0);
    }
    run_quiet({"ip", "-n", ns_far, "link", "set", "lo", "up"});

    download_peer_t peer(ns_peer, "10.203.0.2", server_port, download_bytes, false);
    download_peer_t far_local(ns_far, "10.205.0.2", local_far_port, local_bytes, false);
    download_peer_t far_remote(ns_far, "10.204.0.2", remote_far_port, remote_bytes, false);
    ASSERT_TRUE(peer.ok() && far_local.ok() && far_remote.ok());

    startProgram();
    ASSERT_TRUE(shows("connected", "1", 30000)) << state();
    ASSERT_EQ(download(ns_service, "10.203.0.2", server_port), download_bytes);
    ASSERT_TRUE(shows("startup", "0", 30000)) << state();

    auto report_now = [&] { return readReport(report); };
    // The panel's rows as id -> {in, out}.
    auto rows = [&] {
        std::map<int, std::pair<qulonglong, qulonglong>> m;
        for (const QString& r : report_now().value("panel_rows").split(';', Qt::SkipEmptyParts)) {
            const QStringList f = r.split(':');
            if (f.size() == 3)
                m[f[0].toInt()] = {f[1].toULongLong(), f[2].toULongLong()};
        }
        return m;
    };
    auto settled = [&] { return report_now().value("panel_updating") == "0"; };
    // The row whose incoming bytes grew by the download, within 3%; its id and growth.
    auto grownBy = [&](const std::map<int, std::pair<qulonglong, qulonglong>>& before, std::size_t bytes, int& id,
                       qulonglong& grown) {
        for (const auto& [k, v] : rows()) {
            if (k == -1)
                continue;
            const qulonglong was = before.count(k) ? before.at(k).first : 0;
            const qulonglong d = v.first - was;
            if (d >= bytes - bytes * 3 / 100 && d <= bytes + bytes * 3 / 100) {
                id = k;
                grown = d;
                return true;
            }
        }
        return false;
    };
    // A download in the background; how long after its start the graph's newest incoming
    // samples rose above 100 kB/s (-1: not within 10 s).
    auto riseOf = [&](const std::string& ns, const std::string& addr, std::uint16_t port, std::size_t bytes) {
        std::atomic<std::size_t> got{0};
        const auto started = std::chrono::steady_clock::now();
        std::thread t([&] { got = download(ns, addr, port); });
        double rise = -1;
        while (std::chrono::steady_clock::now() - started < std::chrono::seconds(10)) {
            if (report_now().value("graph_in_last").toULongLong() > 100'000) {
                rise = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        t.join();
        EXPECT_EQ(got.load(), bytes);
        return rise;
    };

    // The application panel over three hours: "All apps" selected, the graph for every program.
    command("click-button monitor3HoursButton");
    command("click-button monitorAppsButton");
    ASSERT_TRUE(shows("panel_visible", "1", 5000)) << state();
    EXPECT_TRUE(shows("panel_selected", "-1", 5000)) << state();
    EXPECT_TRUE(shows("graph_key", "-1,-1", 5000)) << state();
    EXPECT_TRUE(shows("graph_store", "local", 5000)) << state();
    // The warm-up download is in the panel before the measured one starts (no figure: a
    // loaded machine may take a while to report it).
    int warm = -1;
    qulonglong warmBytes = 0;
    ASSERT_TRUE(waitFor([&] { return settled() && grownBy({}, download_bytes, warm, warmBytes); }, 40000)) << state();
    const auto before = rows();

    // Live: the 5-minute window's newest samples rise while the download runs.
    command("click-button monitor5MinutesButton");
    ASSERT_TRUE(waitFor([&] { return report_now().value("graph_in_last").toULongLong() < 20'000; }, 20000)) << state();
    const double localRise = riseOf(ns_service, "10.203.0.2", server_port, download_bytes);
    EXPECT_GE(localRise, 0) << state();
    EXPECT_LE(localRise, 5.0) << state();

    // Back over three hours: the program's row grew by the download.
    command("click-button monitor3HoursButton");
    int app = -1;
    qulonglong grown = 0;
    EXPECT_TRUE(waitFor([&] { return settled() && grownBy(before, download_bytes, app, grown); }, 40000)) << state();
    EXPECT_EQ(app, warm) << "the same program downloaded both times";
    std::cout << "local: the live curve rose " << localRise
              << " s after the download started; the program's row grew by " << grown << " bytes for a download of "
              << download_bytes << " (" << 100.0 * (double(grown) - double(download_bytes)) / double(download_bytes)
              << "%)\n";
    // The program picked: it is the graph's key, named above the graph.
    command("select-app " + std::to_string(app));
    EXPECT_TRUE(shows("graph_key", QString("%1,-1").arg(app), 5000)) << state();
    EXPECT_FALSE(report_now().value("graph_name").isEmpty()) << state();

    // The peer's service as a remote server; its tab picked: the graph and the panel show
    // its store, with "All apps" selected again.
    // Its password set by a build of before SCRAM (the verifier of the clients' digest), and
    // the server's record as a settings file of before holds it: the earlier sign-in.
    peer_service = startWarden(ns_peer, peer_root);
    ASSERT_TRUE(peer_service);
    ASSERT_EQ(zvclient_in(ns_peer, peer_root, {"--enable-remote-access", remote_password}), 0);
    peer_service->stop();
    peer_service.reset();
    fs::remove(peer_root + "/var/lib/Zorvane/state");
    std::string why;
    ASSERT_TRUE(keep_password_the_earlier_way(peer_root + "/var/lib/Zorvane/service/",
                                              hashRemoteAccessPassword(QString::fromUtf8(remote_password)), why))
        << why;
    peer_service = startWarden(ns_peer, peer_root);
    ASSERT_TRUE(peer_service);
    command(std::string("add-remote-digest 10.203.0.2 7007 ") + remote_password);
    ASSERT_TRUE(shows("remote_connected", "1", 30000)) << state();
    command("select-tab remote");
    ASSERT_TRUE(shows("graph_store", "remote", 10000)) << state();
    EXPECT_TRUE(shows("panel_selected", "-1", 5000)) << state();
    EXPECT_TRUE(shows("graph_key", "-1,-1", 5000)) << state();
    ASSERT_TRUE(waitFor(settled, 5000)) << state();
    const auto remoteBefore = rows();
    const qulonglong localBefore = report_now().value("local_in").toULongLong();

    // A download on the local side (only the local service sees it), then one on the
    // remote side: the graph rises with the remote one, and the panel shows its bytes.
    ASSERT_EQ(download(ns_service, "10.205.0.2", local_far_port), local_bytes);
    command("click-button monitor5MinutesButton");
    ASSERT_TRUE(waitFor([&] { return report_now().value("graph_in_last").toULongLong() < 20'000; }, 20000)) << state();
    const double remoteRise = riseOf(ns_peer, "10.204.0.2", remote_far_port, remote_bytes);
    EXPECT_GE(remoteRise, 0) << state();
    EXPECT_LE(remoteRise, 5.0) << state();
    command("click-button monitor3HoursButton");
    int remoteApp = -1;
    qulonglong remoteGrown = 0;
    EXPECT_TRUE(
        waitFor([&] { return settled() && grownBy(remoteBefore, remote_bytes, remoteApp, remoteGrown); }, 40000))
        << state();
    EXPECT_EQ(report_now().value("graph_store"), "remote");
    // The remote store's incoming total grew by its own download only; the local one's by the local download.
    const auto remoteAfter = rows();
    const qulonglong remoteAll = remoteAfter.count(-1) ? remoteAfter.at(-1).first - remoteBefore.at(-1).first : 0;
    EXPECT_GE(remoteAll, remote_bytes - remote_bytes * 3 / 100) << state();
    EXPECT_LE(remoteAll, remote_bytes + remote_bytes * 3 / 100) << state();
    const qulonglong localGrown = report_now().value("local_in").toULongLong() - localBefore;
    EXPECT_GE(localGrown, local_bytes - local_bytes * 3 / 100) << state();
    EXPECT_LE(localGrown, local_bytes + local_bytes * 3 / 100) << state();
    std::cout << "remote tab: the live curve rose " << remoteRise << " s after the remote download started; the remote "
              << "program's row grew by " << remoteGrown << " bytes for " << remote_bytes << " ("
              << 100.0 * (double(remoteGrown) - double(remote_bytes)) / double(remote_bytes)
              << "%); the remote store's incoming grew by " << remoteAll << ", the local store's by " << localGrown
              << " (local download " << local_bytes << ")\n";
    command("grab graph_remote_tab");
    EXPECT_TRUE(waitFor([&] { return picture("e2e_graph_remote_tab.png"); }, 5000));
    command("select-tab local");
    EXPECT_TRUE(shows("graph_store", "local", 5000)) << state();
}

// The firewall and network pages against the real service. The peer namespace holds four
// devices on the service's link (its veth and three macvlans on it), with MACs of
// registered vendors but one; an HTTP server there answers on each. curl, run in the
// service's namespace, is blocked from the firewall page (its download fails) and allowed
// again (it succeeds), and zvclient shows the service's rule each time. The network page,
// which got its proxy before the service saw any device, lists the four by MAC and vendor
// and sorts them by MAC, vendor and address.
TEST_F(zorvane_e2e, the_firewall_page_blocks_curl_and_the_network_page_lists_the_peers_devices)
{
    fs::remove(pictures + "/e2e_network_page.png");
    fs::remove(pictures + "/e2e_firewall_page_blocked.png");
    struct Device {
        const char* link;
        const char* mac;
        const char* addr;
        const char* vendor;  // as the service names the MAC's first three bytes from ieee-data
    };
    const Device devices[] = {
        {"zvgp", "3c:d9:2b:00:00:02", "10.203.0.2", "Hewlett Packard"},
        {"zvm3", "00:1b:63:00:00:03", "10.203.0.3", "Apple, Inc."},
        {"zvm4", "00:ca:fe:00:00:04", "10.203.0.4", "Unknown"},  // not registered: the service says so
        {"zvm5", "00:00:0c:00:00:05", "10.203.0.5", "Cisco Systems, Inc"},
    };
    // Each address answers its own ARP questions (not the veth for all of them).
    ASSERT_EQ(run_quiet({"ip", "netns", "exec", ns_peer, "sysctl", "-qw", "net.ipv4.conf.all.arp_ignore=1"}), 0);
    for (const Device& d : devices) {
        const std::string link = d.link;
        if (link == "zvgp") {
            ASSERT_EQ(run_quiet({"ip", "-n", ns_peer, "link", "set", "zvgp", "down"}), 0);
            ASSERT_EQ(run_quiet({"ip", "-n", ns_peer, "link", "set", "zvgp", "address", d.mac}), 0);
        } else {
            ASSERT_EQ(run_quiet({"ip", "-n", ns_peer, "link", "add", link, "link", "zvgp", "address", d.mac, "type",
                                 "macvlan", "mode", "bridge"}),
                      0);
            ASSERT_EQ(run_quiet({"ip", "-n", ns_peer, "addr", "add", std::string(d.addr) + "/24", "dev", link}), 0);
        }
        ASSERT_EQ(run_quiet({"ip", "-n", ns_peer, "link", "set", link, "up"}), 0);
    }
    // The peer's web server, on every address, with a 3 MB file.
    const std::string www = root + "/www";
    fs::create_directories(www);
    std::ofstream(www + "/blob") << std::string(download_bytes, 'z');
    const pid_t web = spawn_quiet({"ip", "netns", "exec", ns_peer, "/usr/bin/python3", "-m", "http.server", "8081",
                                   "--bind", "0.0.0.0", "--directory", www});
    ASSERT_GT(web, 0);
    struct WebStop {
        pid_t pid;
        ~WebStop()
        {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } webStop{web};
    const std::string curl = fs::canonical("/usr/bin/curl").string();
    auto fetch = [&](const char* addr) {
        return run_quiet({"ip", "netns", "exec", ns_service, curl, "-sf", "-o", "/dev/null", "--connect-timeout", "3",
                          "-m", "10", std::string("http://") + addr + ":8081/blob"});
    };
    // zvclient's lines, as the service's data reach a client of it.
    auto client = [&] {
        const std::string out = root + "/zvclient.out";
        const std::string cmd = "env LC_ALL=C.UTF-8 ZORVANE_ROOT=" + root + " XDG_CONFIG_HOME=" + root +
                                "/zvclient HOME=" + root + "/zvclient QT_QPA_PLATFORM=offscreen ip netns exec " +
                                ns_service + " " + zvclient_exe + " --wait 2 > " + out + " 2>/dev/null";
        std::string text;
        if (std::system(cmd.c_str()) == 0) {
            std::ifstream in(out);
            text.assign(std::istreambuf_iterator<char>(in), {});
        }
        return text;
    };

    startProgram();
    ASSERT_TRUE(shows("connected", "1", 30000)) << state();
    // The server is up once curl gets the file; then each device is reached once.
    ASSERT_TRUE(waitFor([&] { return fetch("10.203.0.2") == 0; }, 15000));
    for (const Device& d : devices)
        EXPECT_EQ(fetch(d.addr), 0) << d.addr;
    ASSERT_TRUE(shows("startup", "0", 30000)) << state();

    // The network page: the four devices in address order, then by MAC and by vendor.
    command("show-network");
    ASSERT_TRUE(shows("network_page", "1", 5000)) << state();
    auto row = [](const Device& d) { return QString("%1|%2|%3").arg(d.mac, d.vendor, d.addr); };
    auto rows = [&](std::initializer_list<int> order) {
        QStringList out;
        for (int i : order)
            out << row(devices[i]);
        return out.join(';');
    };
    EXPECT_TRUE(shows("network_rows", rows({0, 1, 2, 3}), 30000)) << state();
    command("network-sort MAC address");
    EXPECT_TRUE(shows("network_rows", rows({3, 1, 2, 0}), 5000)) << state();
    EXPECT_EQ(readReport(report).value("network_sort"), "MAC address");
    command("network-sort Vendor");
    EXPECT_TRUE(shows("network_rows", rows({1, 3, 0, 2}), 5000)) << state();
    command("grab network_page");
    EXPECT_TRUE(waitFor([&] { return picture("e2e_network_page.png"); }, 5000));
    command("network-sort IP address");
    EXPECT_TRUE(shows("network_rows", rows({0, 1, 2, 3}), 5000)) << state();
    std::cout << "network page: " << readReport(report).value("network_rows").toStdString() << "\n";

    // The firewall page: curl's row, blocked with a click.
    const QString curlPath = QString::fromStdString(curl);
    std::string curlId;
    ASSERT_TRUE(waitFor(
        [&] {
            std::istringstream lines(client());
            for (std::string line; std::getline(lines, line);)
                if (line.rfind("app ", 0) == 0 && line.size() > curl.size() + 9 &&
                    line.compare(line.size() - curl.size() - 5, std::string::npos, "path=" + curl) == 0)
                    curlId = line.substr(4, line.find(' ', 4) - 4);
            return !curlId.empty();
        },
        20000));
    const std::string rule = "rule app " + curlId + " block";
    EXPECT_EQ(client().find(rule), std::string::npos);
    command("show-firewall");
    ASSERT_TRUE(shows("fw_page", "1", 5000)) << state();
    command("fw-click " + curl);
    ASSERT_TRUE(shows("fw_blocked", curlPath, 10000)) << state();
    ASSERT_TRUE(waitFor([&] { return client().find(rule) != std::string::npos; }, 20000)) << client();
    EXPECT_NE(fetch("10.203.0.2"), 0) << "the blocked curl got through";
    command("grab firewall_page_blocked");
    EXPECT_TRUE(waitFor([&] { return picture("e2e_firewall_page_blocked.png"); }, 5000));

    // Allowed again: the rule goes and the download goes through.
    command("fw-click " + curl);
    ASSERT_TRUE(shows("fw_blocked", "", 10000)) << state();
    ASSERT_TRUE(waitFor([&] { return client().find(rule) == std::string::npos; }, 20000)) << client();
    EXPECT_TRUE(waitFor([&] { return fetch("10.203.0.2") == 0; }, 15000));
    std::cout << "curl (app " << curlId << ") blocked and allowed again from the firewall page\n";
}

// The usage tab against ZvWarden: the program that downloaded is ranked first, with the
// bytes it received within 3% of what it downloaded.
TEST_F(zorvane_e2e, usage_page_ranks_the_downloading_program_first)
{
    fs::remove(pictures + "/e2e_usage_page.png");
    download_peer_t peer(ns_peer, "10.203.0.2", server_port, download_bytes, false);
    ASSERT_TRUE(peer.ok());
    startProgram();
    ASSERT_TRUE(shows("connected", "1", 30000)) << state();
    ASSERT_EQ(download(ns_service, "10.203.0.2", server_port), download_bytes);
    ASSERT_TRUE(shows("startup", "0", 30000)) << state();
    // The downloader's path, as its first-activity alert names it.
    ASSERT_TRUE(waitFor([&] { return !readReport(report).value("alert_app_path").isEmpty(); }, 30000)) << state();
    const QString appPath = readReport(report).value("alert_app_path");

    command("show-usage");
    ASSERT_TRUE(shows("usage_page", "1", 5000)) << state();
    const auto received = [&] { return readReport(report).value("usage_top_in").toDouble(); };
    EXPECT_TRUE(waitFor(
        [&] { return readReport(report).value("usage_top_path") == appPath && received() >= 0.97 * download_bytes; },
        30000))
        << state();
    EXPECT_EQ(readReport(report).value("usage_top_path"), appPath) << state();
    const double in = received();
    std::cout << "usage page: top program " << appPath.toStdString() << ", received " << in << " bytes of "
              << download_bytes << " downloaded (" << (in / download_bytes - 1) * 100 << "%)" << std::endl;
    EXPECT_NEAR(in, double(download_bytes), 0.03 * download_bytes) << state();
    EXPECT_TRUE(waitFor([&] { return picture("e2e_usage_page.png"); }, 5000));

    // "Usage Alerts" opens the settings dialog at the traffic limit alert.
    command("usage-alerts");
    ASSERT_TRUE(shows("settings_open", "1", 10000)) << state();
    EXPECT_TRUE(shows("settings_alert_row", "8", 5000)) << state();
    command("settings-ok");
    EXPECT_TRUE(shows("settings_open", "0", 10000)) << state();
}

// Programs by the names their users know: curl and python3.11 by their file names (not
// their packages' summaries), and a program with a desktop entry by the entry's Name, on
// the Firewall and the Usage pages.
TEST_F(zorvane_e2e, firewall_and_usage_pages_name_programs_as_their_users_know_them)
{
    const std::string python = "/usr/bin/python3.11";
    if (!fs::exists(python))
        GTEST_SKIP() << "no python3.11 here";
    // A program of its own, with an entry in an application folder the service reads.
    const std::string bin = root + "/bin";
    fs::create_directories(bin);
    const std::string own = bin + "/zvget";
    fs::copy_file(fs::canonical("/usr/bin/curl"), own);
    ::chmod(own.c_str(), 0755);
    const std::string apps = root + "/xdg/applications";
    fs::create_directories(apps);
    std::ofstream(apps + "/zvget.desktop")
        << "[Desktop Entry]\nType=Application\nName=Zv Downloader\nExec=" << own << " %U\n";
    service->stop();
    service.reset();
    service = startWarden(ns_service, root, {"XDG_DATA_DIRS=" + root + "/xdg:/usr/share"}, {}, true);
    ASSERT_TRUE(service);

    const std::string www = root + "/www";
    fs::create_directories(www);
    std::ofstream(www + "/blob") << std::string(download_bytes, 'z');
    const pid_t web = spawn_quiet({"ip", "netns", "exec", ns_peer, "/usr/bin/python3", "-m", "http.server", "8082",
                                   "--bind", "10.203.0.2", "--directory", www});
    ASSERT_GT(web, 0);
    struct WebStop {
        pid_t pid;
        ~WebStop()
        {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } webStop{web};
    const std::string url = "http://10.203.0.2:8082/blob";
    const auto fetch = [&](const std::string& program) {
        if (program == python)
            return run_quiet({"ip", "netns", "exec", ns_service, python, "-c",
                              "import urllib.request; urllib.request.urlopen('" + url + "', timeout=5).read()"});
        return run_quiet({"ip", "netns", "exec", ns_service, program, "-sf", "-o", "/dev/null", "--connect-timeout",
                          "3", "-m", "10", url});
    };
    startProgram();
    ASSERT_TRUE(shows("connected", "1", 30000)) << state();
    const std::string curl = fs::canonical("/usr/bin/curl").string();
    ASSERT_TRUE(waitFor([&] { return fetch(curl) == 0; }, 15000));
    for (const std::string& p : {python, own})
        ASSERT_EQ(fetch(p), 0) << p;
    ASSERT_TRUE(shows("startup", "0", 30000)) << state();

    const auto lists = [&](const char* key) {
        const QStringList names = readReport(report).value(key).split('|');
        return names.contains("curl") && names.contains("python3.11") && names.contains("Zv Downloader");
    };
    command("show-firewall");
    EXPECT_TRUE(waitFor([&] { return lists("fw_names"); }, 30000)) << state();
    const QString fwNames = readReport(report).value("fw_names");
    EXPECT_FALSE(fwNames.contains("command line tool")) << fwNames.toStdString();
    // The page changes with the click, the tabs' look a fade later: the picture waits for it.
    EXPECT_TRUE(shows("tab_look", "firewallButton", 5000)) << state();
    command("grab firewall_page_names");
    EXPECT_TRUE(waitFor([&] { return picture("e2e_firewall_page_names.png"); }, 10000));
    command("show-usage");
    ASSERT_TRUE(shows("usage_page", "1", 5000)) << state();
    EXPECT_TRUE(waitFor([&] { return lists("usage_names"); }, 30000)) << state();
    EXPECT_TRUE(shows("tab_look", "usageButton", 5000)) << state();
    command("grab usage_page_names");
    EXPECT_TRUE(waitFor([&] { return picture("e2e_usage_page_names.png"); }, 10000));
    std::cout << "firewall page: " << fwNames.toStdString()
              << "\nusage page: " << readReport(report).value("usage_names").toStdString() << std::endl;
}

// The graph tab's share in the real program signed in to ZvWarden: the preview window shows
// the graph's picture, "Save to Disk" with the proposed name in a folder of the test's writes
// a PNG of the snapshot's size, and with the settings' empty application keys both services
// say they are not configured; closing the window leaves no temporary snapshot file.
TEST_F(zorvane_e2e, share_previews_the_graph_saves_it_and_says_the_services_are_not_configured)
{
    const std::string temp = root + "/tmp";
    const std::string saved = root + "/snapshots";
    fs::create_directories(temp);
    fs::create_directories(saved);
    for (const char* name : {"e2e_share_preview.png", "e2e_share_not_configured.png"})
        fs::remove(pictures + "/" + name);
    download_peer_t peer(ns_peer, "10.203.0.2", server_port, download_bytes, false);
    ASSERT_TRUE(peer.ok());
    // A temporary folder of its own, to see that no snapshot file stays there.
    startProgram({"TMPDIR=" + temp});
    ASSERT_TRUE(shows("connected", "1", 30000)) << state();
    ASSERT_EQ(download(ns_service, "10.203.0.2", server_port), download_bytes);
    ASSERT_TRUE(shows("startup", "0", 30000)) << state();
    ASSERT_TRUE(
        waitFor([&] { return readReport(report).value("local_in").toDouble() >= 0.97 * download_bytes; }, 30000))
        << state();
    const QString pausedBefore = readReport(report).value("paused");

    command("share");
    ASSERT_TRUE(shows("share_window", "1", 10000)) << state();
    ASSERT_TRUE(waitFor([&] { return !readReport(report).value("share_graph_same_permille").isEmpty(); }, 5000))
        << state();
    auto r = readReport(report);
    const QStringList snapshot = r.value("share_snapshot").split('x');
    ASSERT_EQ(snapshot.size(), 2) << state();
    const int width = snapshot[0].toInt(), height = snapshot[1].toInt();
    EXPECT_GT(width, 300) << state();
    EXPECT_GT(height, 200) << state();
    // The preview shows the snapshot, never larger than it, and in colour.
    const QStringList preview = r.value("share_preview").split('x');
    ASSERT_EQ(preview.size(), 2) << state();
    EXPECT_GT(preview[0].toInt(), 0);
    EXPECT_LE(preview[0].toInt(), width);
    EXPECT_LE(preview[1].toInt(), height);
    EXPECT_GT(r.value("share_preview_colourful").toInt(), 0) << state();
    // The snapshot's graph area is the graph as the window draws it, curves and all.
    std::cout << "share: snapshot " << width << "x" << height << ", graph area alike "
              << r.value("share_graph_same_permille").toStdString() << " per mille, differing in "
              << r.value("share_graph_differ").toStdString() << std::endl;
    EXPECT_GE(r.value("share_graph_same_permille").toInt(), 990) << state();
    EXPECT_GT(r.value("share_graph_colourful").toInt(), 0) << state();
    EXPECT_EQ(r.value("share_graph_colourful"), r.value("share_graph_drawn_colourful")) << state();
    EXPECT_EQ(r.value("paused"), "1") << state();
    EXPECT_TRUE(waitFor([&] { return picture("e2e_share_preview.png"); }, 5000));

    // Save to Disk: the proposal, kept, in the test's folder.
    command("share-save " + saved);
    ASSERT_TRUE(shows("share_save_proposed", "zorvane", 10000)) << state();
    const std::string file = saved + "/zorvane.png";
    ASSERT_TRUE(waitFor([&] { return fs::exists(file) && fs::file_size(file) > 0; }, 10000)) << state();
    QImage written;
    ASSERT_TRUE(waitFor([&] { return written.load(QString::fromStdString(file), "PNG"); }, 5000));
    EXPECT_EQ(written.size(), QSize(width, height));
    EXPECT_EQ(std::distance(fs::directory_iterator(saved), fs::directory_iterator()), 1);

    // No application keys: each service says so, and nothing is uploaded.
    for (const char* service : {"twitter", "facebook"}) {
        ASSERT_TRUE(shows("share_error_shown", "0", 5000)) << state();
        command(std::string("share-") + service);
        ASSERT_TRUE(shows("share_error_shown", "1", 10000)) << service << " " << state();
        EXPECT_TRUE(waitFor(
            [&] { return readReport(report).value(QString("share_error_") + service).contains("not configured"); },
            5000))
            << service << " " << state();
        // Said before the user writes a comment that could not be sent.
        EXPECT_EQ(readReport(report).value(QString("share_comment_asked_") + service), "0")
            << service << " " << state();
        EXPECT_TRUE(waitFor([&] { return picture("e2e_share_not_configured.png"); }, 5000));
        command("share-dismiss");
    }

    command("share-close");
    ASSERT_TRUE(shows("share_window", "0", 10000)) << state();
    EXPECT_TRUE(shows("paused", pausedBefore, 5000)) << state();
    for (const auto& e : fs::directory_iterator(temp))
        EXPECT_EQ(e.path().filename().string().rfind("zorvane_snapshot_", 0), std::string::npos) << e.path();
}

// The program's memory signed in to ZvWarden with the live graph, 10 s after it showed:
// resident size and Pss from /proc, against the goal of 90 MB, and no web engine mapped until
// a sign-in page is first shown; then the same with the browser loaded on a blank page.
namespace {

struct memory_t {
    double rss_mib = 0;
    double pss_mib = 0;
    bool web_engine = false;  // a QtWebEngine library or the browser plug-in is mapped
    bool gl = false;          // Mesa's LLVM, which a GL context of the X server's maps
};

memory_t memoryOf(pid_t pid)
{
    memory_t m;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
        if (line.rfind("Rss:", 0) == 0)
            m.rss_mib = std::stod(line.substr(4)) / 1024.0;
        if (line.rfind("Pss:", 0) == 0)
            m.pss_mib = std::stod(line.substr(4)) / 1024.0;
    }
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("libQt5WebEngine") != std::string::npos || line.find("libZvBrowser") != std::string::npos)
            m.web_engine = true;
        else if (line.find("libLLVM") != std::string::npos)
            m.gl = true;
    return m;
}

}  // namespace

TEST_F(zorvane_e2e, the_web_engine_is_mapped_only_once_a_sign_in_page_shows)
{
    download_peer_t peer(ns_peer, "10.203.0.2", server_port, download_bytes, false);
    ASSERT_TRUE(peer.ok());
    // QtWebEngine runs as root only without its sandbox; this test's program is root.
    startProgram({"QTWEBENGINE_DISABLE_SANDBOX=1", "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --no-sandbox"});
    ASSERT_TRUE(shows("connected", "1", 30000)) << state();
    // The first traffic ends the start-up animation and shows the live graph.
    ASSERT_EQ(download(ns_service, "10.203.0.2", server_port), download_bytes);
    ASSERT_TRUE(shows("startup", "0", 30000)) << state();
    const pid_t pid = readReport(report).value("pid").toInt();
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const memory_t idle = memoryOf(pid);
    EXPECT_FALSE(idle.web_engine) << "a web engine library is mapped before any sign-in page";
    EXPECT_FALSE(idle.gl) << "the program mapped the GL stack without drawing with it";

    command("share");
    ASSERT_TRUE(shows("share_window", "1", 10000)) << state();
    EXPECT_FALSE(memoryOf(pid).web_engine) << "the preview window alone mapped the web engine";
    fs::remove(pictures + "/e2e_share_browser.png");
    command("share-browser data:text/html,<body style='background:%23ffd700'><h1>Sign in</h1></body>");
    ASSERT_TRUE(shows("share_browser_loaded", "1", 60000)) << state();
    // The page is drawn: the gold of its background fills the middle of the window. A page
    // loaded is painted a moment later, longer on a loaded machine, so the window is grabbed
    // again until it shows.
    const QColor gold(0xff, 0xd7, 0x00);
    QColor middle;
    int grabs = 0;
    const bool drawn = waitFor(
        [&] {
            command("share-grab");
            ++grabs;
            if (!shows("share_grabs", QString::number(grabs), 5000))
                return false;
            QImage page;
            if (!page.load(QString::fromStdString(pictures + "/e2e_share_browser.png"), "PNG"))
                return false;
            middle = page.pixelColor(page.width() / 2, page.height() / 2);
            return middle == gold;
        },
        30000);
    EXPECT_TRUE(drawn) << "the middle of the sign-in window is " << middle.name().toStdString() << " after " << grabs
                       << " grabs";
    const memory_t browsing = memoryOf(pid);
    EXPECT_TRUE(browsing.web_engine) << "the sign-in page showed without the web engine";
    std::printf("program memory, 10 s after the live graph: resident %.1f MiB, Pss %.1f MiB (goal: resident <= 90 MiB, "
                "%s); with the sign-in browser loaded: resident %.1f MiB, Pss %.1f MiB\n",
                idle.rss_mib, idle.pss_mib, idle.rss_mib <= 90.0 ? "met" : "not met", browsing.rss_mib,
                browsing.pss_mib);
    command("share-close");
    ASSERT_TRUE(shows("share_window", "0", 10000)) << state();
}

// The settings dialog driven in the real program against ZvWarden: OK with nothing changed
// sends nothing; remote access with a non-ASCII password lets the peer sign in and off ends
// that session; a new default port moves the main listener; "Clear" sends its request; a
// change made while the service is away reaches it after the reconnect.
TEST_F(zorvane_e2e, settings_dialog_changes_reach_the_service)
{
    download_peer_t peer(ns_peer, "10.203.0.2", server_port, download_bytes, false);
    ASSERT_TRUE(peer.ok());
    startProgram();
    ASSERT_TRUE(shows("connected", "1", 30000)) << state();
    ASSERT_EQ(download(ns_service, "10.203.0.2", server_port), download_bytes);
    ASSERT_TRUE(shows("startup", "0", 30000)) << state();
    auto count = [&](const char* key) { return readReport(report).value(key).toInt(); };
    auto runDialog = [&](const std::vector<std::string>& steps) {
        command("settings-open");
        EXPECT_TRUE(shows("settings_open", "1", 10000)) << state();
        for (const auto& s : steps)
            command(s);
        command("settings-ok");
        EXPECT_TRUE(shows("settings_open", "0", 10000)) << state();
    };
    const std::string password = "Grüße-пароль-密码";
    auto remoteSignIn = [&](const char* port) {
        return zvclient_in(ns_peer, peer_root,
                           {"--remote", "10.203.0.1", "--port", port, "--password", password,
                            "--accept-new-certificate", "--wait", "1"});
    };

    // OK with nothing changed: no settings and no alert settings go out. The sends of
    // OK happen before the dialog closes, so the counts are final once it has.
    runDialog({});
    EXPECT_EQ(count("sent_183"), 0) << state();
    EXPECT_EQ(count("sent_153"), 0) << state();
    EXPECT_NE(remoteSignIn("7007"), 0);  // remote access is off

    // Remote access on, with a password typed in the password dialog.
    runDialog({"settings-remote on " + password});
    EXPECT_EQ(count("sent_183"), 1) << state();
    int rc = -1;
    ASSERT_TRUE(waitFor([&] { return (rc = remoteSignIn("7007")) == 0; }, 15000)) << "zvclient " << rc;

    // A session from the peer stays open; switching remote access off ends it.
    const pid_t held =
        spawn_quiet({"env", "LC_ALL=C.UTF-8", "ZORVANE_ROOT=" + peer_root, "XDG_CONFIG_HOME=" + peer_root + "/zvclient",
                     "HOME=" + peer_root + "/zvclient", "QT_QPA_PLATFORM=offscreen", "ip", "netns", "exec", ns_peer,
                     zvclient_exe, "--remote", "10.203.0.1", "--password", password, "--wait", "120"});
    ASSERT_GT(held, 0);
    EXPECT_TRUE(shows("remote_clients", "1", 20000)) << state();
    runDialog({"settings-remote off"});
    EXPECT_EQ(count("sent_183"), 2) << state();
    EXPECT_TRUE(shows("remote_clients", "0", 20000)) << state();
    int status = 0;
    EXPECT_TRUE(waitFor([&] { return ::waitpid(held, &status, WNOHANG) == held; }, 20000));
    ::kill(held, SIGKILL);
    ::waitpid(held, nullptr, WNOHANG);

    // A new default port, remote access on: the main listener moves there.
    runDialog({"settings-remote on", "settings-port 7010"});
    EXPECT_EQ(count("sent_183"), 3) << state();
    EXPECT_TRUE(waitFor([&] { return remoteSignIn("7010") == 0; }, 15000));
    EXPECT_NE(remoteSignIn("7007"), 0);

    // One handler toggled on the Security tab: one alert settings request, and the
    // service's handler row reads back the same after a reconnect.
    const QString handler = readReport(report).value("handler_5");
    ASSERT_FALSE(handler.isEmpty()) << state();
    const QString toggled = handler == "1" ? "0" : "1";
    runDialog({"settings-alert 5"});
    EXPECT_EQ(count("sent_153"), 1) << state();
    EXPECT_EQ(readReport(report).value("handler_5"), toggled) << state();
    command("reconnect-local");
    ASSERT_TRUE(shows("connected", "0", 10000)) << state();
    ASSERT_TRUE(shows("connected", "1", 30000)) << state();
    EXPECT_TRUE(shows("handler_5", toggled, 10000)) << state();

    // "Clear" asks, then sends its request at once.
    command("settings-open");
    ASSERT_TRUE(shows("settings_open", "1", 10000)) << state();
    command("settings-clear");
    EXPECT_TRUE(shows("sent_210", "1", 10000)) << state();
    command("settings-ok");
    EXPECT_TRUE(shows("settings_open", "0", 10000)) << state();

    // The service stops while the dialog is open: OK keeps the change, and the program
    // sends it once it has signed in again.
    command("settings-open");
    ASSERT_TRUE(shows("settings_open", "1", 10000)) << state();
    service->stop();
    service.reset();
    ASSERT_TRUE(shows("connected", "0", 15000)) << state();
    command("settings-remote off");
    command("settings-ok");
    EXPECT_TRUE(shows("settings_open", "0", 10000)) << state();
    fs::remove(root + "/var/lib/Zorvane/state");
    service = startWarden(ns_service, root);
    ASSERT_TRUE(service);
    command("press-connect");
    ASSERT_TRUE(shows("connected", "1", 30000)) << state();
    EXPECT_TRUE(waitFor([&] { return count("sent_183") == 4; }, 15000)) << state();
    EXPECT_TRUE(shows("service_settings_pending", "0", 5000)) << state();
    // The restarted service took it: the peer is refused, and after another reconnect the
    // service itself reports remote access off.
    EXPECT_NE(remoteSignIn("7010"), 0);
    command("reconnect-local");
    ASSERT_TRUE(shows("connected", "0", 10000)) << state();
    ASSERT_TRUE(shows("connected", "1", 30000)) << state();
    EXPECT_TRUE(shows("service_remote_access", "0", 10000)) << state();
    EXPECT_NE(remoteSignIn("7010"), 0);
    for (const char* name : {"e2e_settings_serverTab.png", "e2e_settings_clientTab.png"})
        EXPECT_TRUE(picture(name)) << name;
}

// The firewall's tray window against the service's own decisions: block all shows its card
// with nothing blocked, adds the icon of a program refused meanwhile and closes when the
// mode is left; in ask to connect a program never
// seen is refused at its first connection and its card comes up; "Deny" keeps it refused,
// "Allow" lets the other program's next connection through.
TEST_F(zorvane_e2e, ask_to_connect_cards_answer_the_service_and_block_all_shows_its_card)
{
    for (const char* name :
         {"e2e_firewall_ask_card.png", "e2e_firewall_block_all.png", "e2e_firewall_block_all_icons.png"})
        fs::remove(pictures + "/" + name);
    download_peer_t peer(ns_peer, "10.203.0.2", server_port, download_bytes, false);
    ASSERT_TRUE(peer.ok());
    // Programs the service has never seen, by their paths.
    const std::string programs = root + "/programs";
    fs::create_directories(programs);
    for (const char* name : {"asked-deny", "asked-allow", "blocked-all"}) {
        fs::copy_file(ZV_FIREWALL_PROBE, programs + "/" + name);
        fs::permissions(programs + "/" + name, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                   fs::perms::others_read | fs::perms::others_exec);
    }
    // One connection to the peer: 0 when it was let through.
    auto attempt = [&](const char* name, int wait_ms) {
        return run_quiet({"ip", "netns", "exec", ns_service, programs + "/" + name, "tcp", "10.203.0.2",
                          std::to_string(server_port), std::to_string(wait_ms)});
    };
    auto value = [&](const char* key) { return readReport(report).value(key); };

    startProgram();
    ASSERT_TRUE(shows("connected", "1", 30000)) << state();
    ASSERT_EQ(download(ns_service, "10.203.0.2", server_port), download_bytes);
    ASSERT_TRUE(shows("startup", "0", 30000)) << state();

    // Block all: its card although nothing was blocked; leaving the mode closes it.
    command("fw-mode 3");
    ASSERT_TRUE(shows("fw_service_mode", "3", 10000)) << state();
    ASSERT_TRUE(shows("fw_window", "block_all", 5000)) << state();
    EXPECT_EQ(value("fw_block_all_icons"), "0") << state();
    EXPECT_TRUE(waitFor([&] { return picture("e2e_firewall_block_all.png"); }, 5000));
    // A program refused meanwhile adds its icon.
    EXPECT_NE(attempt("blocked-all", 1000), 0);
    EXPECT_TRUE(shows("fw_block_all_icons", "1", 10000)) << state();
    EXPECT_TRUE(waitFor([&] { return picture("e2e_firewall_block_all_icons.png"); }, 5000));
    command("fw-mode 4");
    ASSERT_TRUE(shows("fw_service_mode", "4", 10000)) << state();
    EXPECT_TRUE(shows("fw_window", "none", 5000)) << state();

    // The first connection of a new program: refused, and its card comes up.
    const auto t0 = std::chrono::system_clock::now();
    EXPECT_NE(attempt("asked-deny", 1500), 0) << "a program never seen waits for the answer";
    ASSERT_TRUE(waitFor([&] { return value("fw_card_app").contains("asked-deny"); }, 15000)) << state();
    const qint64 first = std::chrono::duration_cast<std::chrono::milliseconds>(t0.time_since_epoch()).count();
    qint64 shownAt = 0;
    const auto report_now = readReport(report);
    for (auto it = report_now.cbegin(); it != report_now.cend(); ++it)
        if (it.key().startsWith("fw_ask_shown_") && it.key().contains("asked-deny"))
            shownAt = it.value().toLongLong();
    ASSERT_GT(shownAt, 0) << state();
    std::cout << "[ figure ] ask card on show " << shownAt - first
              << " ms after the program's first connection attempt\n";
    RecordProperty("ask_card_ms", std::to_string(shownAt - first));
    EXPECT_EQ(value("fw_card_host"), "10.203.0.2") << state();
    EXPECT_TRUE(waitFor([&] { return picture("e2e_firewall_ask_card.png"); }, 5000));
    command("fw-deny");
    ASSERT_TRUE(shows("fw_window", "none", 5000)) << state();

    // The second program: Allow, and its next connection gets through.
    EXPECT_NE(attempt("asked-allow", 1500), 0);
    ASSERT_TRUE(waitFor([&] { return value("fw_card_app").contains("asked-allow"); }, 15000)) << state();
    command("fw-allow");
    ASSERT_TRUE(shows("fw_window", "none", 5000)) << state();
    EXPECT_TRUE(waitFor([&] { return attempt("asked-allow", 1000) == 0; }, 15000)) << "allowed, it connects";
    // Both answers have reached the service by now: the denied program stays refused.
    EXPECT_NE(attempt("asked-deny", 1500), 0) << "denied, it stays blocked";
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
