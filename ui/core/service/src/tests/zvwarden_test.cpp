// ZvWarden as a real process: command line, unit install and removal, and foreground
// runs in a network namespace of the test's own with a sandboxed data folder.
#include "support/warden_proc.h"

#include <gtest/gtest.h>

#include <grp.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <atomic>
#include <cstdio>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace zorvane::service::testing;

const std::string exe = ZV_WARDEN_EXE;
const std::string storage_db = ZV_STORAGE_DB;

// The file must exist and be executable by this process. PATH is not searched, so callers pass
// full paths.
bool have_program(const char* path) { return ::access(path, X_OK) == 0; }

// Stands in for systemd's notification socket: collects the datagrams the service sends.
class notify_socket_t {
public:
    // The socket is bound before the constructor returns, so a service started afterwards finds it
    // ready. When the bind fails no reader starts, the list stays empty and every lookup gives -1.
    explicit notify_socket_t(const std::string& path_) : path(path_)
    {
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return;
        // The 100 ms receive timeout lets the reader look at `stop` again while nothing arrives.
        // Without it recv would block and the destructor's join could wait forever.
        timeval tv{0, 100'000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        reader = std::thread([this] {
            char buf[4096];
            while (!stop) {
                // One recv takes one whole datagram, so each entry of `got` is one message. A
                // timeout returns -1 and only goes round the loop again.
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n > 0) {
                    std::lock_guard lk(lock);
                    got.emplace_back(buf, static_cast<std::size_t>(n));
                }
            }
        });
    }
    ~notify_socket_t()
    {
        // The reader is told to stop and joined before the descriptor is closed, so it never
        // receives on a closed or reused number.
        stop = true;
        if (reader.joinable())
            reader.join();
        ::close(fd);
    }
    // Index of the first message holding `text`, -1 when none.
    int index(const std::string& text)
    {
        // The reader may be adding a message at this moment, and growing the vector would move the
        // strings being searched.
        std::lock_guard lk(lock);
        for (std::size_t i = 0; i < got.size(); ++i)
            if (got[i].find(text) != std::string::npos)
                return static_cast<int>(i);
        return -1;
    }
    bool wait_for(const std::string& text)
    {
        // Polls up to 200 times, 25 ms apart, so it gives up after about five seconds.
        for (int i = 0; i < 200; ++i) {
            if (index(text) >= 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    // Public because the tests hand it to the service in NOTIFY_SOCKET.
    const std::string path;

private:
    int fd = -1;
    std::atomic<bool> stop{false};
    std::thread reader;
    // Guards `got`, which the reader thread fills and the test thread searches.
    std::mutex lock;
    std::vector<std::string> got;
};

// Each test gets its own root folder and, when it asks for one, its own network namespace. Both go
// in TearDown, so nothing a service run stores reaches the next test.
class zvwarden_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so it needs a writable string and `root`
        // is taken from it afterwards.
        std::string tmpl = (fs::temp_directory_path() / "zv_warden_XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        // An empty log.conf: every level to the screen, so the test reads the log.
        data = make_data_folder(root);
    }

    void TearDown() override
    {
        // Empty when the test made no namespace or adding it failed, so there is nothing to
        // delete.
        if (!ns.empty())
            run_quiet({"ip", "netns", "delete", ns});
        // With an error code the removal reports a failure instead of throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // A namespace for the device and the listeners; false (with a skip) where there is none.
    bool make_namespace()
    {
        if (::geteuid() != 0)
            return false;
        if (!have_program("/usr/sbin/ip") && !have_program("/sbin/ip") && !have_program("/usr/bin/ip"))
            return false;
        // This entry is there only while the kernel's connection tracking is available.
        if (!fs::exists("/proc/sys/net/netfilter/nf_conntrack_acct"))
            return false;
        static int serial = 0;
        // The process id keeps parallel test programs apart and the counter keeps tests of one
        // program apart: process 4312 makes zvw4312_1, then zvw4312_2.
        ns = "zvw" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
        if (run_quiet({"ip", "netns", "add", ns}) != 0) {
            // Cleared so that TearDown does not try to delete a namespace that was never made.
            ns.clear();
            return false;
        }
        return run_quiet({"ip", "-n", ns, "link", "set", "lo", "up"}) == 0;
    }

    // `data` already ends in '/', so file names are appended to it directly. Tests that need a
    // full start call this before run_service.
    void give_type_database() { fs::copy_file(storage_db, data + "storage.db"); }

    // The local port the service published, 0 when none within a few seconds.
    unsigned published_port()
    {
        // Up to 100 tries 50 ms apart, about five seconds. Zero means "not published yet" here, so
        // it can never be returned as a real port.
        for (int i = 0; i < 100; ++i) {
            if (const unsigned port = read_published_port())
                return port;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }

    unsigned read_published_port() { return published_local_port(root); }

    // A TCP listener on `ip`:`port` inside the test's namespace; -1 when it cannot be made.
    int listen_in_namespace(const char* ip, std::uint16_t port)
    {
        int fd = -1;
        // setns moves only the calling thread, so a short-lived thread enters the namespace and
        // the test thread stays where it was. A socket belongs to the namespace it was created in,
        // so the descriptor still serves there after the thread has ended. The join also makes it
        // safe to read `fd` afterwards.
        std::thread([&] {
            const int ns_fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
            if (ns_fd < 0 || ::setns(ns_fd, CLONE_NEWNET) != 0)
                return;
            ::close(ns_fd);
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            ::inet_pton(AF_INET, ip, &a.sin_addr);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
                ::close(fd);
                // Both failures end as -1, the one value callers have to check.
                fd = -1;
            }
        }).join();
        // The caller owns the descriptor and closes it; the port stays occupied until then.
        return fd;
    }

    // Needs a namespace, so NEED_NAMESPACE must have passed first. `ip netns exec` replaces itself
    // with the service, so a signal sent to the started process reaches the service itself.
    std::unique_ptr<warden_proc_t> run_service(std::vector<std::string> env = {})
    {
        env.push_back("ZORVANE_ROOT=" + root);
        return std::make_unique<warden_proc_t>(std::vector<std::string>{"ip", "netns", "exec", ns, exe}, env);
    }

    std::string root;
    std::string data;
    std::string ns;
};

// A macro because GTEST_SKIP returns from the function it stands in, so it has to expand in the
// test body. It comes first in a test, as run_service and listen_in_namespace use the name it
// sets.
#define NEED_NAMESPACE()                                                                                               \
    if (!make_namespace())                                                                                             \
    GTEST_SKIP() << "needs root, the ip program and conntrack to run the service in a network namespace"

// The names must match the log text exactly, as started() and stopped() build their search strings
// from them. The order matters too: some tests use entry 5, the database thread, as their sign
// that a run has come up.
const char* const service_threads[] = {
    "WORKER (Worker thread)",         "PULLER (Driver data pull-out thread)", "HELPER (Long time tasks helper thread)",
    "ALERTS (Alert handlers thread)", "STATS (Statistics storage thread)",    "DATABASE (Database handlers thread)",
};

std::string started(const char* thread) { return std::string("Thread STARTED: ") + thread; }

std::string stopped(const char* thread) { return std::string("Thread STOPPED: ") + thread; }

// Sums the start lines of all the threads. Zero shows that a failed start never got as far as its
// threads.
int service_threads_started(warden_proc_t& p)
{
    int n = 0;
    for (const char* t : service_threads)
        n += p.count(started(t));
    return n;
}

// Needs neither root nor a namespace, since none of these calls gets as far as running the
// service.
TEST_F(zvwarden_test, command_line_without_a_service_manager)
{
    struct case_t {
        const char* what;
        // Given after the program's own path; the expected exit code and the texts that must
        // appear follow.
        std::vector<std::string> args;
        int code;
        std::vector<std::string> shown;
    };
    const case_t cases[] = {
        {"help", {"-h"}, 0, {"Zorvane System Service", "-t, --stop - stop service"}},
        {"unknown argument prints the usage and fails", {"--instal"}, 2, {"Usage:"}},
        {"options are case-sensitive", {"-I"}, 2, {"Usage:"}},
        {"start without systemd fails", {"-s"}, 1, {"Starting service...", "Failed."}},
        {"stop without systemd fails", {"--stop"}, 1, {"Stopping service...", "Failed."}},
    };
    const std::string units = root + "/units";
    for (const auto& c : cases) {
        std::vector<std::string> args{exe};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The bus address names a socket that does not exist, so start and stop fail the same way
        // on every machine and never touch the real service manager.
        warden_proc_t p(args, {"ZORVANE_UNIT_DIR=" + units, "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + root + "/no-bus"});
        EXPECT_EQ(p.wait_exit(), c.code) << c.what << "\n" << p.output();
        for (const auto& s : c.shown)
            EXPECT_GE(p.index(s), 0) << c.what << ": " << s << "\n" << p.output();
        // No case may claim success, not even the help, which exits with 0.
        EXPECT_EQ(p.count("Done."), 0) << c.what;
    }
}

// The steps build on each other: install, install again, uninstall, uninstall again. The unit
// folder lies under `root`, so the machine's own units are left alone.
TEST_F(zvwarden_test, install_writes_the_unit_and_uninstall_removes_it)
{
    const std::string units = root + "/units";
    const std::vector<std::string> env{"ZORVANE_UNIT_DIR=" + units,
                                       "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + root + "/no-bus"};
    const std::string unit = units + "/Zorvane.service";
    {
        warden_proc_t p({exe, "-i"}, env);
        ASSERT_EQ(p.wait_exit(), 0) << p.output();
        EXPECT_LT(p.index("Installing service..."), p.index("Done."));
        // How a user comes to see the traffic; a staged install makes no group here.
        EXPECT_GE(p.index("To add a user: usermod -aG zorvane USER (the user then logs in again)."), 0) << p.output();
        // The hint depends on the machine running the test, so it is expected only where the group
        // does not exist.
        if (::getgrnam("zorvane") == nullptr) {
            EXPECT_GE(p.index("make it with: groupadd --system zorvane"), 0) << p.output();
        }
    }
    // Everything after this reads or removes the unit, so the test ends here when there is none.
    ASSERT_TRUE(fs::exists(unit));
    std::stringstream text;
    text << std::ifstream(unit).rdbuf();
    // The unit must name the program by its resolved absolute path, in quotes so that a path with
    // spaces stays one word.
    EXPECT_NE(text.str().find("ExecStart=\"" + fs::canonical(exe).string() + "\""), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("Description=Zorvane Control Service"), std::string::npos);
    // This link is what enabling a unit amounts to: multi-user.target pulls the service in at
    // boot.
    EXPECT_TRUE(fs::is_symlink(units + "/multi-user.target.wants/Zorvane.service"));
    {
        // Installing over an existing unit is an error, here through the long option as well.
        warden_proc_t p({exe, "--install"}, env);
        EXPECT_EQ(p.wait_exit(), 1) << p.output();
        EXPECT_GE(p.index("Failed."), 0) << p.output();
    }
    {
        // The last mode wins; both lines are printed.
        warden_proc_t p({exe, "-i", "-u"}, env);
        // Exit code 0 shows that only the uninstall ran: with the unit still in place an install
        // would have given 1, as just above.
        EXPECT_EQ(p.wait_exit(), 0) << p.output();
        EXPECT_GE(p.index("Installing service..."), 0);
        EXPECT_GE(p.index("Uninstalling service..."), 0);
    }
    EXPECT_FALSE(fs::exists(unit));
    // is_symlink looks at the link itself. A link left behind with its unit gone would not show up
    // with exists(), which follows it.
    EXPECT_FALSE(fs::is_symlink(units + "/multi-user.target.wants/Zorvane.service"));
    {
        // With nothing left to remove, uninstalling fails as well.
        warden_proc_t p({exe, "-u"}, env);
        EXPECT_EQ(p.wait_exit(), 1) << p.output();
        EXPECT_GE(p.index("Failed."), 0) << p.output();
    }
}

// The overall exposure figure of `systemd-analyze security --offline=yes` for a unit
// file; negative when the tool gave none.
double exposure_of(const std::string& unit_file, std::string& report)
{
    warden_proc_t p({"systemd-analyze", "security", "--offline=yes", "--no-pager", unit_file}, {"SYSTEMD_COLORS=0"});
    // The exit code is not used; whether the report holds the figure decides.
    p.wait_exit();
    report = p.output();
    const std::string mark = "Overall exposure level for ";
    const auto at = report.find(mark);
    if (at == std::string::npos)
        return -1;
    const auto colon = report.find(": ", at);
    // Skips the colon and the space, and atof stops at the first character that is no part of a
    // number: "Overall exposure level for Zorvane.service: 4.2 OK" gives 4.2.
    return colon == std::string::npos ? -1 : std::atof(report.c_str() + colon + 2);
}

// Checks the unit first as text, then with systemd's own tools. The service is never started, so
// neither root nor a namespace is needed.
TEST_F(zvwarden_test, the_installed_unit_restarts_a_crashed_service_at_once_and_confines_it)
{
    const std::string units = root + "/units";
    const std::string unit = units + "/Zorvane.service";
    {
        warden_proc_t p({exe, "-i"},
                        {"ZORVANE_UNIT_DIR=" + units, "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + root + "/no-bus"});
        ASSERT_EQ(p.wait_exit(), 0) << p.output();
    }
    std::stringstream read;
    read << std::ifstream(unit).rdbuf();
    const std::string text = read.str();
    // Within a second of a crash (kill -9 too), while its table drops what it would judge.
    EXPECT_NE(text.find("\nRestart=on-failure\n"), std::string::npos) << text;
    // Set explicitly because systemd's default pause before a restart is 100ms; the text must
    // match to the letter.
    EXPECT_NE(text.find("\nRestartSec=500ms\n"), std::string::npos) << text;
    // Writable: its own folders only; the rest as the sandbox tests of the service found it needs.
    for (const char* line :
         {"StateDirectory=Zorvane\n", "RuntimeDirectory=zorvane\n", "ProtectSystem=strict\n", "ProtectHome=read-only\n",
          "PrivateTmp=yes\n", "NoNewPrivileges=yes\n", "UMask=0077\n",
          "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n", "SystemCallFilter=@system-service bpf\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    // The space at the end means that at least one more capability follows on the same line.
    EXPECT_NE(text.find("CapabilityBoundingSet=CAP_NET_ADMIN "), std::string::npos) << text;
    // The search covers the whole file, so the name may not appear anywhere in it, not even in a
    // comment.
    EXPECT_EQ(text.find("CAP_SYS_ADMIN"), std::string::npos) << text;
    // DNS comes through a log group, not a packet socket.
    EXPECT_EQ(text.find("CAP_NET_RAW"), std::string::npos) << text;

    // The skip comes after the text checks, so those still count on a machine without the tool.
    if (!have_program("/usr/bin/systemd-analyze") && !have_program("/bin/systemd-analyze"))
        GTEST_SKIP() << "no systemd-analyze to rate the unit";
    // Every line one systemd knows and takes (a misspelt key would only be ignored).
    {
        warden_proc_t verify({"systemd-analyze", "verify", "--man=no", unit}, {"SYSTEMD_COLORS=0"});
        EXPECT_EQ(verify.wait_exit(), 0) << verify.output();
        // A warning need not change the exit code, so the tool must also have printed nothing.
        EXPECT_EQ(verify.output(), "") << "systemd-analyze verify";
    }
    std::string report;
    const double exposure = exposure_of(unit, report);
    // Rules out the -1 of a missing figure, which would otherwise pass the upper limit below.
    ASSERT_GE(exposure, 0) << report;
    // An unconfined service rates 9.6 ("unsafe").
    EXPECT_LE(exposure, 6.0) << report;
    std::printf("systemd-analyze security --offline=yes: %.1f\n", exposure);
}

TEST_F(zvwarden_test, foreground_run_starts_six_threads_and_stops_on_sigterm)
{
    NEED_NAMESPACE();
    give_type_database();
    // Made before the service starts and declared before `p`, so it is there for the first message
    // and outlives the process.
    notify_socket_t manager(root + "/notify");
    auto p = run_service({"NOTIFY_SOCKET=" + manager.path});
    for (const char* t : service_threads)
        ASSERT_TRUE(p->wait_for(started(t))) << t << "\n" << p->output();
    // Progress while starting, then readiness.
    EXPECT_TRUE(manager.wait_for("READY=1"));
    EXPECT_GE(manager.index("EXTEND_TIMEOUT_USEC="), 0);
    // index() finds the first match, so this compares the first progress message with the first
    // readiness message.
    EXPECT_LT(manager.index("EXTEND_TIMEOUT_USEC="), manager.index("READY=1"));
    EXPECT_GE(p->index("Loading configuration."), 0);
    // The bare prefix finds the first thread of any kind, so the configuration must be loaded
    // before all of them.
    EXPECT_LT(p->index("Loading configuration."), p->index("Thread STARTED"));
    EXPECT_TRUE(fs::exists(data + "zorvane.db"));
    ASSERT_TRUE(p->wait_for("Listener started: sid=0, port=26887")) << p->output();
    EXPECT_GE(p->index("Started listener: name='Local listener', bound_ip_addr='127.0.0.1:26887'"), 0);
    // The published port must be the one the listener reported above; 26887 is what a free port
    // range yields.
    EXPECT_EQ(published_port(), 26887u);
    // Sent only once the threads, the listener and the published port have been seen, so this is a
    // stop from full operation.
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait_exit(), 0) << p->output();
    EXPECT_GT(manager.index("STOPPING=1"), manager.index("READY=1"));
    const int cleaning = p->log_index("Shutdown signal received. Cleaning up.");
    ASSERT_GE(cleaning, 0) << p->output();
    const int shut_down = p->log_index("Service shut down.");
    // Each thread's stop line must lie between the start of the cleanup and the final line, so no
    // thread outlives the shutdown message. A missing final line would give -1 and fail the second
    // comparison.
    for (const char* t : service_threads) {
        const int at = p->index(stopped(t));
        EXPECT_GT(at, cleaning) << t << "\n" << p->output();
        EXPECT_LT(at, shut_down) << t;
    }
    EXPECT_EQ(p->log_index("Service startup failed"), -1);
    EXPECT_GE(p->index("Done."), 0);
    // Remote access is off on a new install: nothing listened beyond loopback.
    EXPECT_EQ(p->count("name='Main listener'"), 0) << p->output();
}

// The test takes the device's lock itself, playing another process that already holds the device.
TEST_F(zvwarden_test, device_held_elsewhere_fails_the_libraries_stage)
{
    NEED_NAMESPACE();
    give_type_database();
    fs::create_directories(root + "/run/zorvane");
    // O_CLOEXEC keeps the descriptor out of the service, which would otherwise inherit the very
    // lock it is meant to run into.
    const int lock = ::open((root + "/run/zorvane/zvcallout.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    // Must succeed before the service starts, and the lock is held until the service has exited.
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    auto p = run_service();
    EXPECT_EQ(p->wait_exit(), 1) << p->output();
    ::close(lock);
    // The log must go from the cause outwards: the device, the stage that needed it, the whole
    // start, and last the shutdown line.
    const int device = p->log_index("Unable to start driver API library (16)");
    const int stage = p->log_index("Libraries initialization failed");
    const int failed = p->log_index("Service startup failed");
    ASSERT_GE(device, 0) << p->output();
    EXPECT_LT(device, stage);
    EXPECT_LT(stage, failed);
    EXPECT_GT(p->log_index("Service shut down."), failed) << p->output();
    // The failure comes before any thread is started, so there is none to stop.
    EXPECT_EQ(service_threads_started(*p), 0);
    EXPECT_GE(p->index("the service did not start: Libraries initialization failed"), 0) << p->output();
    EXPECT_GE(p->index("Failed."), 0);
}

TEST_F(zvwarden_test, missing_type_database_fails_the_configuration)
{
    // The type database is left out on purpose; give_type_database is what the other runs call at
    // this point.
    NEED_NAMESPACE();
    auto p = run_service();
    EXPECT_EQ(p->wait_exit(), 1) << p->output();
    EXPECT_GE(p->index("Unable to initialize helper tools"), 0) << p->output();
    // Missing type data ends the run earlier than a failed library stage, so neither of that
    // stage's messages may appear, while the shutdown line still comes once.
    EXPECT_EQ(p->log_index("Service startup failed"), -1);
    EXPECT_EQ(p->count("Service shut down."), 1) << p->output();
    EXPECT_EQ(p->count("Libraries initialization failed"), 0);
    EXPECT_EQ(service_threads_started(*p), 0);
    EXPECT_GE(p->index("Service shut down."), 0) << p->output();
}

TEST_F(zvwarden_test, bad_configuration_files_run_on_defaults)
{
    NEED_NAMESPACE();
    give_type_database();
    // Control bytes, unclosed brackets, a value without a key, repeated equals signs and bytes
    // that are not valid UTF-8.
    std::ofstream(data + "zorvane.conf") << "\x01\x02[[[\n=db_file_path\nstorage_path===\n\xff\xfe";
    // The section header is never closed and the range is upside down, with its low end 9000 above
    // its high end 10.
    std::ofstream(data + "server.conf") << "[x\nport_range_select=1\nport_range_low=9000\nport_range_high=10\n";
    auto p = run_service();
    for (const char* t : service_threads)
        ASSERT_TRUE(p->wait_for(started(t))) << t << "\n" << p->output();
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait_exit(), 0) << p->output();
    EXPECT_GE(p->index("Service shut down."), 0);
}

// Damaged files at start: the service sets aside what it can replace and says so, or
// names what only its administrator can mend; it never runs unreachable or silent.
TEST_F(zvwarden_test, damaged_files_at_start_are_set_aside_or_named)
{
    NEED_NAMESPACE();
    give_type_database();
    struct case_t {
        const char* name;
        std::function<void()> damage;
        // True when the service is expected to start in spite of the damage, false when it must
        // exit with code 1.
        bool runs;
        const char* line;
    };
    // The lambdas only describe the damage; each runs later, after its case's clean run has made
    // the files it spoils.
    const case_t cases[] = {
        {"a database that is not SQLite", [&] { std::ofstream(data + "zorvane.db") << std::string(5000, 'x'); }, true,
         "is not an SQLite database: moved to '"},
        {"a folder in place of the key",
         [&] {
             // The clean run left a file here, and a folder cannot be created until that is gone.
             fs::remove(data + "service.key");
             fs::create_directory(data + "service.key");
         },
         true, "the service's key and certificate cannot be used"},
        {"a key of garbage", [&] { std::ofstream(data + "service.key") << "garbage"; }, true,
         "the service's key and certificate cannot be used"},
        {"a damaged log.conf", [&] { std::ofstream(data + "log.conf") << "log_level_screen\n[[[\n"; }, true,
         "is not a list of key = value lines: every level goes to the terminal"},
        {"a folder in place of the state file", [&] { fs::create_directories(root + "/var/lib/Zorvane/state"); }, false,
         "is not a file: move it away"},
    };
    // All cases share one root folder and one namespace, so each has to stop its service and tidy
    // up before the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A first clean run makes the key, the certificate and the database.
        {
            auto p = run_service();
            // Entry 5 is the database thread. Together with the published port it shows that the
            // clean run is fully up before it is told to stop.
            ASSERT_TRUE(p->wait_for(started(service_threads[5]))) << p->output();
            ASSERT_NE(published_port(), 0u);
            p->signal(SIGTERM);
            ASSERT_EQ(p->wait_exit(), 0) << p->output();
        }
        std::error_code gone;
        // Taken away before every damage, as the last case makes a folder of this name and could
        // not do so over an existing file. The error code lets it be missing.
        fs::remove(root + "/var/lib/Zorvane/state", gone);
        c.damage();
        auto p = run_service();
        if (c.runs) {
            for (const char* t : service_threads)
                ASSERT_TRUE(p->wait_for(started(t))) << t << "\n" << p->output();
            EXPECT_NE(published_port(), 0u);
            // Exactly once: the damage must be reported, but not over and over.
            EXPECT_EQ(p->count(c.line), 1) << p->output();
            EXPECT_EQ(p->count("Failed to init ssl context"), 0) << p->output();
            p->signal(SIGTERM);
            EXPECT_EQ(p->wait_exit(), 0) << p->output();
        } else {
            // No signal is sent here; the service has to give up by itself.
            EXPECT_EQ(p->wait_exit(), 1) << p->output();
            EXPECT_EQ(p->count(c.line), 1) << p->output();
        }
        // The next case starts from clean files.
        std::error_code ec;
        fs::remove_all(root + "/var/lib/Zorvane/state", ec);
        fs::remove_all(data + "service.key", ec);
        // Opening the file for writing empties it, which brings back the logging to the screen
        // that wait_for and count read.
        std::ofstream(data + "log.conf") << "";
        // Clears whatever carries ".backup" in its name, so copies do not pile up from case to
        // case.
        for (const auto& e : fs::directory_iterator(data))
            if (e.path().filename().string().find(".backup") != std::string::npos)
                fs::remove_all(e.path(), ec);
    }
}

// A data folder on a read-only mount (made in a mount namespace of the service's own):
// the service runs on the database it can read, says once that it cannot store, and
// stops cleanly on SIGTERM, what it had stored still there.
TEST_F(zvwarden_test, database_on_a_read_only_mount_runs_and_says_once_it_cannot_store)
{
    NEED_NAMESPACE();
    give_type_database();
    {
        // This ordinary run creates the database that the read-only run then has to open.
        auto p = run_service();
        ASSERT_TRUE(p->wait_for(started(service_threads[5]))) << p->output();
        p->signal(SIGTERM);
        ASSERT_EQ(p->wait_exit(), 0) << p->output();
    }
    // Taken after the first service has exited, so nothing is still writing; the last check
    // compares with it.
    const auto stored = fs::file_size(data + "zorvane.db");
    // Drops the '/' at the end of `data`.
    const std::string folder = data.substr(0, data.size() - 1);
    // Binding the folder onto itself makes it a mount of its own, which can then be made read-only
    // without touching the file system around it. The exec leaves no shell in between, so SIGTERM
    // reaches the service.
    const std::string script = "mount --bind '" + folder + "' '" + folder + "' && mount -o remount,bind,ro '" + folder +
                               "' && exec ip netns exec " + ns + " " + exe;
    // The private mount namespace keeps the read-only mount away from the rest of the machine, and
    // it disappears with the service.
    warden_proc_t p({"unshare", "--mount", "--propagation", "private", "sh", "-c", script}, {"ZORVANE_ROOT=" + root});
    for (const char* t : service_threads)
        ASSERT_TRUE(p.wait_for(started(t))) << t << "\n" << p.output();
    EXPECT_TRUE(p.wait_for("writing stopped until it succeeds again")) << p.output();
    EXPECT_EQ(p.count("the service runs on it but cannot store"), 1) << p.output();
    // A few seconds of its periodic writes: still the one line.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // Counted again after the wait: a line for each failed write would have raised the number by
    // now.
    EXPECT_EQ(p.count("cannot store in '"), 1) << p.output();
    EXPECT_EQ(p.count("SQLITE_READONLY"), 1) << p.output();
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait_exit(), 0) << p.output();
    EXPECT_GE(p.index("Service shut down."), 0) << p.output();
    // An equal size shows that the read-only run neither shortened nor extended the file.
    EXPECT_EQ(fs::file_size(data + "zorvane.db"), stored);
}

TEST_F(zvwarden_test, occupied_ports_move_the_listeners_within_their_ranges)
{
    NEED_NAMESPACE();
    give_type_database();
    // Both ports are taken before the service starts, in the same namespace, so its own bind to
    // them has to fail.
    const int local = listen_in_namespace("127.0.0.1", 26887);
    const int main = listen_in_namespace("0.0.0.0", 7007);
    ASSERT_GE(local, 0);
    ASSERT_GE(main, 0);
    auto p = run_service();
    for (const char* t : service_threads)
        ASSERT_TRUE(p->wait_for(started(t))) << t << "\n" << p->output();
    // The prefix carries no port number, as the one chosen is not known beforehand.
    ASSERT_TRUE(p->wait_for("Listener started: sid=0, port=")) << p->output();
    EXPECT_EQ(p->count("port=26887"), 0) << p->output();
    // The main listener stays closed while remote access is off.
    EXPECT_EQ(p->count("port=7007"), 0) << p->output();
    const unsigned port = published_port();
    // The replacement must come from 20000 to 30000, and clients can find it because the published
    // port has moved with it.
    EXPECT_GE(port, 20000u);
    EXPECT_LE(port, 30000u);
    EXPECT_NE(port, 26887u);
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait_exit(), 0) << p->output();
    ::close(local);
    ::close(main);
}

TEST_F(zvwarden_test, sigterm_during_the_start_stops_once_started)
{
    NEED_NAMESPACE();
    give_type_database();
    auto p = run_service();
    // Waiting for this line makes sure that the service is running and still at the beginning of
    // its start when the signals arrive.
    ASSERT_TRUE(p->wait_for("Loading configuration.")) << p->output();
    p->signal(SIGTERM);
    // A second signal of another kind must neither cut the shutdown short nor run it twice, hence
    // the exit code 0 and the single final line.
    p->signal(SIGINT);
    EXPECT_EQ(p->wait_exit(), 0) << p->output();
    EXPECT_GE(p->index("Service shut down."), 0) << p->output();
    EXPECT_EQ(p->count("Service shut down."), 1);
}

}  // namespace
