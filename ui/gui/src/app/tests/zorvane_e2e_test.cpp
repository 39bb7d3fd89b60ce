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
#include <tests/support/warden_proc.h>


#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QPoint>
#include <QStringList>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

// After gtest and Qt: Xlib's macros would break their templates.
#include <libplatform/testing/xvfb.h>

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

// A window manager runs on the display once it names its check window on the root.
bool windowManagerRuns(const std::string& display)
{
    Display* d = XOpenDisplay(display.c_str());
    if (!d)
        return false;
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool named = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type,
                                          &format, &count, &after, &data) == Success &&
                       count == 1;
    if (data)
        XFree(data);
    XCloseDisplay(d);
    return named;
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

        // A screen that holds the whole window, for pointer events on any part of it.
        display = x.start(false, screen);
        ASSERT_FALSE(display.empty());
        // A window manager, which carries out the moves the frame hands to it.
        if (::access("/usr/bin/openbox", X_OK) == 0) {
            // Once more should the first one end before it manages the screen.
            int status = 0;
            for (int attempt = 0; attempt < 2 && !windowManagerRuns(display); ++attempt) {
                if (window_manager > 0) {
                    ::kill(window_manager, SIGTERM);
                    ::waitpid(window_manager, nullptr, 0);
                }
                window_manager = spawn_quiet({"/usr/bin/openbox", "--sm-disable"}, {"DISPLAY=" + display});
                if (waitFor([&] { return windowManagerRuns(display) || ::waitpid(window_manager, &status, WNOHANG) > 0; },
                            20000) &&
                    !windowManagerRuns(display))
                    window_manager = -1;  // it ended and is reaped
            }
            ASSERT_TRUE(windowManagerRuns(display)) << "openbox status " << status;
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

    std::unique_ptr<warden_proc_t> startWarden(const std::string& ns, const std::string& at,
                                               const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> env{"ZORVANE_ROOT=" + at};
        env.insert(env.end(), extra.begin(), extra.end());
        auto w = std::make_unique<warden_proc_t>(std::vector<std::string>{"ip", "netns", "exec", ns, warden_exe}, env);
        for (int i = 0; i < 400 && published_local_port(at) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (published_local_port(at) == 0)
            return nullptr;
        return w;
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
            if (*helper > 0) {
                ::kill(*helper, SIGTERM);
                ::waitpid(*helper, nullptr, 0);
                *helper = -1;
            }
        x.stop();
        for (const auto& ns : {ns_service, ns_peer})
            if (!ns.empty())
                run_quiet({"ip", "netns", "delete", ns});
        std::error_code ec;
        if (!root.empty())
            fs::remove_all(root, ec);
    }

    int zvclient_in(const std::string& ns, const std::string& at, const std::vector<std::string>& extra)
    {
        // A UTF-8 locale, so that the command line's non-ASCII password reads as typed.
        std::vector<std::string> args{"env", "LC_ALL=C.UTF-8", "ZORVANE_ROOT=" + at, "XDG_CONFIG_HOME=" + at + "/zvclient",
                                      "HOME=" + at + "/zvclient", "QT_QPA_PLATFORM=offscreen",
                                      "ip", "netns", "exec", ns, zvclient_exe};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_quiet(args);
    }

    void startProgram()
    {
        program = std::make_unique<warden_proc_t>(
            std::vector<std::string>{"ip", "netns", "exec", ns_service, probe_exe},
            std::vector<std::string>{"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "ZORVANE_ROOT=" + root,
                                     "XDG_CONFIG_HOME=" + config, "HOME=" + config, "XDG_RUNTIME_DIR=" + config + "/run",
                                     "ZV_PROBE_REPORT=" + report, "ZV_PROBE_COMMANDS=" + commands,
                                     "ZV_GUI_PICTURES=" + pictures});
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
    std::unique_ptr<warden_proc_t> service;
    std::unique_ptr<warden_proc_t> peer_service;
    std::unique_ptr<warden_proc_t> program;
};

// The graph page's cost on a full-HD screen: the program's CPU time (user and system, from
// /proc) over 20 seconds, idle and while downloads run, at the window's default size and
// maximised. Printed against the goals (1% idle, 3% downloading); a shared machine's noise
// makes them figures to read, not checks.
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
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const long long b = ticks();
        return double(b - a) * 100.0 / (double(seconds) * double(::sysconf(_SC_CLK_TCK)));
    }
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
    };
    std::vector<Row> rows;
    const auto measure = [&](const std::string& size) {
        // Settled: the notification and the first graph reloads are over.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        rows.push_back({size + ", idle", 1, cpuPercent(pid, 20)});
        std::atomic<bool> stop{false};
        std::thread downloads([&] {
            while (!stop)
                download(ns_service, "10.203.0.2", server_port);
        });
        std::this_thread::sleep_for(std::chrono::seconds(3));
        rows.push_back({size + ", downloading", 3, cpuPercent(pid, 20)});
        stop = true;
        downloads.join();
    };
    command("count-paints");
    measure("default size " + readReport(report).value("size").toStdString());
    std::printf("paints: %s\n", readReport(report).value("paints").toStdString().c_str());
    command("maximize");
    ASSERT_TRUE(waitFor([&] { return readReport(report).value("size").startsWith("1920x"); }, 10000)) << state();
    command("count-paints");
    measure("maximised " + readReport(report).value("size").toStdString());
    std::printf("paints: %s\n", readReport(report).value("paints").toStdString().c_str());
    fs::remove(pictures + "/e2e_graph_page_maximised.png");
    command("grab graph_page_maximised");
    EXPECT_TRUE(waitFor([&] { return picture("e2e_graph_page_maximised.png"); }, 10000));

    std::printf("\n%-36s %8s %8s\n", "graph page", "goal %", "cpu %");
    for (const Row& r : rows)
        std::printf("%-36s %8.1f %8.2f  %s\n", r.what.c_str(), r.goal, r.cpu, r.cpu < r.goal ? "met" : "not met");
}

TEST_F(zorvane_e2e, signs_in_shows_the_service_and_reaches_the_peer_as_a_remote_server)
{
    for (const char* name : {"e2e_main_window_connected.png", "e2e_certificate_prompt.png",
                             "e2e_remote_tab_connected.png", "e2e_main_frame_remote.png",
                             "e2e_remote_tab_disconnected.png", "e2e_remote_menu.png", "e2e_notification.png",
                             "e2e_main_window_alert.png", "e2e_overlay_service_stopped.png", "e2e_skin_before.png",
                             "e2e_skin_after.png", "e2e_skin_before_tabs_screen.png", "e2e_skin_after_tabs_screen.png",
                             "e2e_skin_at_once_tabs_screen.png", "e2e_alerts_page.png", "e2e_alert_bubble.png"})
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
    if (tray_host > 0)
        EXPECT_TRUE(shows("tray_available", "1", 10000)) << state();
    ASSERT_TRUE(waitFor([&] { return readReport(report).value("notifications").toInt() >= 1; }, 30000)) << state();
    EXPECT_TRUE(waitFor([&] { return readReport(report).value("tray_count").toInt() >= 1; }, 10000)) << state();
    EXPECT_TRUE(waitFor([&] { return picture("e2e_notification.png") && picture("e2e_main_window_alert.png"); },
                        5000));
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
    std::cout << "mini graphs before the skin change: " << readReport(report).value("grab_skin_before_graph").toStdString()
              << ", at once: " << readReport(report).value("grab_skin_at_once_graph").toStdString()
              << ", after: " << readReport(report).value("grab_skin_after_graph").toStdString() << "\n";
    EXPECT_GE(before.value("yellow"), 8) << state();
    EXPECT_EQ(before.value("aqua"), 0) << state();
    // The tabs' state icons keep their own few yellow pixels (the heavy-traffic sign among
    // them) whatever the skin; the curves' yellow is gone.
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
        return zvclient_in(ns_peer, peer_root, {"--remote", "10.203.0.1", "--port", port, "--password", password,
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
    const pid_t held = spawn_quiet({"env", "LC_ALL=C.UTF-8", "ZORVANE_ROOT=" + peer_root, "XDG_CONFIG_HOME=" + peer_root + "/zvclient",
                                    "HOME=" + peer_root + "/zvclient", "QT_QPA_PLATFORM=offscreen", "ip", "netns",
                                    "exec", ns_peer, zvclient_exe, "--remote", "10.203.0.1", "--password", password,
                                    "--wait", "120"});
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

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
