// ZvPresence as the service runs it: a separate process on an X server (Xvfb,
// input through XTest), with logind's lock signals from a stand-in on a private
// bus, signing in to a small service in this process.
#include <libplatform/testing/fake_logind.h>
#include "support/test_service.h"

#include <libinet/server/ssl/service_cert.h>
#include <libplatform/logins/logins.h>
#include <libplatform/testing/private_bus.h>

#include <gtest/gtest.h>

// After gtest: Xlib's macros would break its templates.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <libplatform/testing/xvfb.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zorvane::idlemon::testing {
namespace {

namespace fs = std::filesystem;
using report_t = test_service_t::report_t;

using zorvane::libplatform::testing::fake_logind_t;
using zorvane::libplatform::testing::xvfb_path;
// The tests print it after a cast to int64_t, so the program is handed -6148914691236517206 rather
// than 12297829382473034410.
constexpr std::uint64_t good_cookie = 0xAAAAAAAAAAAAAAAAull;  // top bit set: travels as a negative number

// A file that cannot be opened gives an empty string, so a search in the result finds nothing
// instead of throwing.
std::string read_text(const fs::path& p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A port on which nothing listens (bound, then closed).
std::uint16_t closed_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves sin_port at 0, which lets the kernel pick a free port; getsockname
    // then reads back which one it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Holds everything one test shares with its child process; gtest builds a new fixture for each
// test, so no reports or pids carry over.
class presence_test : public zorvane::libplatform::testing::private_bus_test_t {
protected:
    void SetUp() override
    {
        private_bus_test_t::SetUp();
        // A skip or a fatal failure in the base's SetUp returns only from that function, so it has
        // to be checked here before the bus address is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        if (access(xvfb_path, X_OK) != 0)
            GTEST_SKIP() << "no " << xvfb_path << " on this system (package xvfb) to run an X server";
        display_ = xvfb_.start();
        ASSERT_FALSE(display_.empty());

        // The child finds this tree through ZORVANE_ROOT, so the paths below it must be the ones
        // the program looks up under its root.
        root_ = dir_ + "/root";
        const fs::path lib = fs::path(root_) / "var/lib/Zorvane";
        fs::create_directories(lib / "idlemon");
        key_ = (lib / "service.key").string();
        // The certificate has to lie beside the key: start_service gets its path by replacing the
        // file name in key_.
        ASSERT_TRUE(libinet::server::ssl::create_service_cert(key_, (lib / "service.crt").string()));
        log_dir = dir_ + "/log";
        fs::create_directories(log_dir);
        // Sends the program's log to files in log_dir, where log_text() reads them. The temporary
        // stream closes at the end of the statement, so the file is complete before a child
        // starts.
        std::ofstream(lib / "idlemon/log.conf")
            << "log_path=" << log_dir << "/\nlog_level_file=7\nlog_level_screen=0\nlog_enable_chache=0\n";
        // Opening the stream is enough to create the file, which stays empty; the first test looks
        // for the log line saying that a main configuration was loaded.
        std::ofstream(lib / "idlemon/idlemon.conf") << "";

        // The id must agree with XDG_SESSION_ID in spawn and with the end of
        // fake_logind_t::session_path.
        logind_ = std::make_unique<fake_logind_t>(address_, "c7");
        ASSERT_TRUE(logind_->ready());
    }

    // gtest calls this even after a SetUp that skipped or failed, when service_ and logind_ may
    // still be null; reset() then does nothing.
    void TearDown() override
    {
        stop_input();
        for (const pid_t pid : children) {
            // Zero means the child is still running. For one that wait_exit has already reaped,
            // waitpid gives -1 and no signal is sent, as its pid may belong to another process by
            // now.
            if (waitpid(pid, nullptr, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        service_.reset();
        logind_.reset();
        xvfb_.stop();
        private_bus_test_t::TearDown();
    }

    void start_service(std::uint64_t cookie, std::uint32_t idle_timeout)
    {
        // The idle time-out, in seconds, is not given to the child directly: the service sends it
        // in the reply that accepts the cookie.
        service_ = std::make_unique<test_service_t>(key_, fs::path(key_).replace_filename("service.crt").string(),
                                                    cookie, idle_timeout);
        ASSERT_TRUE(service_->start());
    }

    // The tests fill this by position, so the order of the fields matters; wayland is left out of
    // those lists and keeps its default.
    struct run_t {
        std::vector<std::string> args;
        std::string cookie;    // in the environment; empty: none
        std::string display;   // empty: the test's X server
        bool wayland = false;  // no X display; the desktop's idle monitor on the session bus
    };

    // Starts the program as the service does; its output goes to files.
    pid_t spawn(const run_t& r)
    {
        // The child gets a filtered copy of this environment. The names set below are dropped
        // first, so values from the desktop running the tests neither leak in nor appear twice; in
        // an X run the Wayland and session bus variables stay unset.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string kv = *e;
            const std::string name = kv.substr(0, kv.find('='));
            if (name != "DISPLAY" && name != "ZORVANE_ROOT" && name != "XDG_SESSION_ID" &&
                name != "DBUS_SESSION_BUS_ADDRESS" && name != "WAYLAND_DISPLAY" &&
                name != libplatform::logins::cookie_env_name)
                env.push_back(kv);
        }
        // The private bus doubles as the session bus here, since serve_idle_monitor() puts the
        // idle monitor on the same connection as logind.
        if (r.wayland) {
            env.push_back("WAYLAND_DISPLAY=wayland-0");
            env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
        } else {
            env.push_back("DISPLAY=" + (r.display.empty() ? display_ : r.display));
        }
        env.push_back("ZORVANE_ROOT=" + root_);
        env.push_back("XDG_SESSION_ID=c7");
        if (!r.cookie.empty())
            env.push_back(std::string(libplatform::logins::cookie_env_name) + "=" + r.cookie);
        // envp and argv point into the strings of env and args, so those vectors must be complete
        // before this and stay unchanged until execve.
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args{"ZvPresence"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // Both files are truncated at each spawn, so stderr_text() shows the latest run only.
        const std::string out = dir_ + "/stdout", err = dir_ + "/stderr";

        const pid_t pid = fork();
        if (pid == 0) {
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(o, 1);
            dup2(e, 2);
            execve(ZV_PRESENCE_EXE, argv.data(), envp.data());
            // Reached only when execve fails. _exit keeps the child from running the parent's exit
            // handlers, and 127 differs from the codes 0 to 3 that the tests expect.
            _exit(127);
        }
        if (pid > 0)
            children.push_back(pid);
        return pid;
    }

    // The exit status of a program that ended by itself, -1 when it did not end in time.
    static int wait_exit(pid_t pid, int timeout_ms = 10'000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            // Death by a signal is moved out of the range of exit codes: SIGKILL, 9, gives 1009.
            if (waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The child is still running and unreaped at this point; TearDown kills it.
        return -1;
    }

    std::string stderr_text() { return read_text(dir_ + "/stderr"); }

    // The files are joined in whatever order the directory gives, so the result suits a search for
    // a line but not a check of order across files.
    std::string log_text()
    {
        std::string all;
        for (const auto& f : fs::directory_iterator(log_dir))
            all += read_text(f.path());
        return all;
    }

    void start_input() { input_.start(display_); }
    void stop_input() { input_.stop(); }

    std::string display_, root_, key_, log_dir;
    zorvane::libplatform::testing::xvfb_t xvfb_;
    std::vector<pid_t> children;
    std::unique_ptr<fake_logind_t> logind_;
    std::unique_ptr<test_service_t> service_;
    zorvane::libplatform::testing::pointer_motion_t input_;
};

// In each report the first number is 1 for idle and 2 for active, the second the time-out that
// applied. Waiting for n reports first makes index n - 1 valid.
TEST_F(presence_test, reports_idle_active_and_lock_then_ends_with_the_session)
{
    start_service(good_cookie, 1);
    const pid_t pid = spawn(
        {{"--port", std::to_string(service_->port())}, std::to_string(static_cast<std::int64_t>(good_cookie)), ""});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(service_->wait_signed_in()) << stderr_text();

    // No input since the X server started: idle after the one-second time-out.
    ASSERT_TRUE(service_->wait_reports(1));
    EXPECT_EQ(service_->reports()[0], (report_t{1, 1}));

    // The pointer keeps moving until stop_input() below, so there is real input during the lock as
    // well.
    start_input();
    ASSERT_TRUE(service_->wait_reports(2));
    EXPECT_EQ(service_->reports()[1], (report_t{2, 1}));

    // Locked while at work: idle at once, with time-out 0; nothing more while locked.
    logind_->signal("Lock");
    ASSERT_TRUE(service_->wait_reports(3));
    EXPECT_EQ(service_->reports()[2], (report_t{1, 0}));
    // Longer than the one-second time-out, so an unwanted report would have had time to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(service_->reports().size(), 3u) << "input while locked is not reported";

    // With the pointer still moving, unlocking gives an active report, which carries the service's
    // time-out of 1 again and not the lock's 0.
    logind_->signal("Unlock");
    ASSERT_TRUE(service_->wait_reports(4));
    EXPECT_EQ(service_->reports()[3], (report_t{2, 1}));
    stop_input();

    // The service ends the session: the monitor ends, as after a normal run.
    service_->drop();
    EXPECT_EQ(wait_exit(pid), 0) << stderr_text();

    // Read after the exit, when the program can add no more lines.
    const std::string log = log_text();
    EXPECT_NE(log.find("Log configuration file loaded: " + root_ + "/var/lib/Zorvane/idlemon/log.conf"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Main configuration file loaded: "), std::string::npos);
    EXPECT_NE(log.find("Idle monitor successfully started."), std::string::npos);
    EXPECT_NE(log.find("type='outgoing'"), std::string::npos);
}

TEST_F(presence_test, a_wayland_session_reports_idle_and_active_from_the_desktops_idle_monitor)
{
    ASSERT_TRUE(logind_->serve_idle_monitor());
    // 5000 ms is already past the one-second time-out, so the first report is idle; it carries the
    // time-out, 1, not the 5 seconds measured.
    logind_->set_idle_ms(5000);
    start_service(good_cookie, 1);
    run_t r{{"--port", std::to_string(service_->port())}, std::to_string(static_cast<std::int64_t>(good_cookie)), ""};
    r.wayland = true;
    const pid_t pid = spawn(r);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(service_->wait_signed_in()) << stderr_text();
    ASSERT_TRUE(service_->wait_reports(1));
    EXPECT_EQ(service_->reports()[0], (report_t{1, 1}));
    // The user touches the keyboard: the desktop's idle time drops.
    logind_->set_idle_ms(0);
    ASSERT_TRUE(service_->wait_reports(2));
    EXPECT_EQ(service_->reports()[1], (report_t{2, 1}));
    service_->drop();
    EXPECT_EQ(wait_exit(pid), 0) << stderr_text();
}

TEST_F(presence_test, a_wrong_cookie_is_refused_and_the_monitor_ends)
{
    start_service(good_cookie, 1);
    // Given on the command line this time, which still works.
    const pid_t pid = spawn({{"-k", "12345", "-p", std::to_string(service_->port())}, "", ""});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(service_->wait_refused());
    // An unreachable service also ends with 3, so the text on stderr has to tell the two apart.
    EXPECT_EQ(wait_exit(pid), 3);
    EXPECT_NE(stderr_text().find("error 102"), std::string::npos) << stderr_text();
    EXPECT_TRUE(service_->reports().empty());
}

TEST_F(presence_test, told_to_stop_it_shuts_down_cleanly)
{
    // Ten minutes, so that no idle report can fall due while the test runs.
    start_service(good_cookie, 600);
    const pid_t pid = spawn(
        {{"--port", std::to_string(service_->port())}, std::to_string(static_cast<std::int64_t>(good_cookie)), ""});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(service_->wait_signed_in()) << stderr_text();
    kill(pid, SIGTERM);
    // If SIGTERM itself had killed the program, wait_exit would give 1015; 0 shows that it handled
    // the signal and returned normally.
    EXPECT_EQ(wait_exit(pid), 0) << stderr_text();
    EXPECT_TRUE(service_->reports().empty()) << "an active user produces no message";
}

TEST_F(presence_test, bad_input_ends_with_a_message_and_a_failure_code)
{
    start_service(good_cookie, 1);
    const std::string port = std::to_string(service_->port());
    const std::string cookie = std::to_string(static_cast<std::int64_t>(good_cookie));
    struct case_t {
        const char* name;
        run_t run;
        int code;
        const char* message;
    };
    // Code 2 stands for a command line that cannot be parsed, such as a port above 65535, 1 for a
    // missing setting or display, and 3 for no session with the service.
    const case_t cases[] = {
        {"-k without a value", {{"--port", port, "-k"}, "", ""}, 2, "option -k needs a value"},
        {"a port of 70000", {{"-p", "70000"}, cookie, ""}, 2, "invalid port '70000'"},
        {"no port at all", {{}, cookie, ""}, 1, "no port"},
        {"no cookie anywhere", {{"--port", port}, "", ""}, 1, "no cookie"},
        {"a service that is not there",
         {{"--port", std::to_string(closed_port())}, cookie, ""},
         3,
         "no session with the service"},
        {"an X display that cannot be opened", {{"--port", port}, cookie, ":4095"}, 1, "X display ':4095'"},
    };
    // One run at a time: each must end before the next spawn overwrites the stderr file that is
    // searched here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t pid = spawn(c.run);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(wait_exit(pid), c.code);
        EXPECT_NE(stderr_text().find(c.message), std::string::npos) << stderr_text();
    }
    EXPECT_TRUE(service_->reports().empty());
}

}  // namespace
}  // namespace zorvane::idlemon::testing
