// Idle time from a real X server: an Xvfb started here on a display number it
// picks itself, with synthetic input through the XTest extension.
#include <libplatform/idle/idle_source.h>
#include <libplatform/idle/linux/xss_idle.h>

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool, Status) would break its templates.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace idle = zorvane::libplatform::idle;

namespace {

constexpr const char* xvfb_path = "/usr/bin/Xvfb";

class xvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access(xvfb_path, X_OK) != 0)
            GTEST_SKIP() << "no " << xvfb_path << " on this system (package xvfb) to run an X server";
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        _server = fork();
        ASSERT_GE(_server, 0);
        if (_server == 0) {
            close(fds[0]);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            const std::string fd_arg = std::to_string(fds[1]);
            const char* argv[] = {"Xvfb", "-displayfd", fd_arg.c_str(), "-nolisten", "tcp", "-screen", "0",
                                  "320x240x24", nullptr};
            execv(xvfb_path, const_cast<char* const*>(argv));
            _exit(127);
        }
        close(fds[1]);
        // The server writes its display number once it accepts connections.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (poll(&p, 1, 10'000) > 0) {
            char c = 0;
            if (read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number.push_back(c);
        }
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb gave no display number";
        _display = ":" + number;
    }

    void TearDown() override
    {
        if (_server > 0) {
            kill(_server, SIGTERM);
            waitpid(_server, nullptr, 0);
        }
    }

    // Waits (real time: the X server keeps its own clock) until idle time exceeds `above`.
    static bool idle_above(idle::idle_source_t& source, std::uint64_t above, std::uint64_t& ms)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            if (source.idle_ms(ms) && ms > above)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    pid_t _server = -1;
    std::string _display;
};

TEST_F(xvfb, idle_time_grows_without_input_and_resets_after_input)
{
    auto source = idle::make_system_idle_source({_display, ""});
    std::uint64_t before = 0;
    ASSERT_TRUE(idle_above(*source, 300, before));

    Display* input = XOpenDisplay(_display.c_str());
    ASSERT_NE(input, nullptr);
    int event = 0, error = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(input, &event, &error, &major, &minor)) << "Xvfb without XTest";

    struct case_t {
        const char* name;
        void (*act)(Display*);
    };
    const case_t cases[] = {
        {"pointer motion", [](Display* d) { XTestFakeMotionEvent(d, 0, 10, 20, CurrentTime); }},
        {"key press and release",
         [](Display* d) {
             const KeyCode code = XKeysymToKeycode(d, XK_space);
             XTestFakeKeyEvent(d, code ? code : 65, True, CurrentTime);
             XTestFakeKeyEvent(d, code ? code : 65, False, CurrentTime);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t idle_before = 0;
        ASSERT_TRUE(idle_above(*source, 300, idle_before));
        c.act(input);
        XSync(input, False);
        std::uint64_t after = idle_before;
        ASSERT_TRUE(source->idle_ms(after));
        EXPECT_LT(after, idle_before);
        EXPECT_LT(after, 300u);
    }
    XCloseDisplay(input);
}

TEST_F(xvfb, a_server_that_goes_away_is_a_failure_not_an_exit)
{
    idle::lnx::xss_idle_t x11;
    std::string error;
    ASSERT_TRUE(x11.open(_display, error)) << error;
    std::uint64_t ms = 0;
    ASSERT_TRUE(x11.idle_ms(ms));
    kill(_server, SIGTERM);
    waitpid(_server, nullptr, 0);
    _server = -1;
    ms = 42;
    EXPECT_FALSE(x11.idle_ms(ms));
    EXPECT_EQ(ms, 42u);
    EXPECT_FALSE(x11.idle_ms(ms)) << "asking again stays a failure";
    x11.close();
    EXPECT_FALSE(x11.is_open());
}

TEST_F(xvfb, a_display_that_cannot_be_opened_is_a_clean_error)
{
    struct case_t {
        const char* name;
        std::string display;
        bool unset_env;
    };
    const case_t cases[] = {
        {"no server on that display", ":4095", false},
        {"no display named and none in the environment", "", true},
    };
    const char* saved = getenv("DISPLAY");
    const std::string saved_display = saved ? saved : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.unset_env)
            unsetenv("DISPLAY");
        idle::lnx::xss_idle_t x11;
        std::string error;
        EXPECT_FALSE(x11.open(c.display, error));
        EXPECT_FALSE(error.empty());
        std::uint64_t ms = 42;
        EXPECT_FALSE(x11.idle_ms(ms));
        EXPECT_EQ(ms, 42u);
        auto source = idle::make_system_idle_source({c.display, ""});
        EXPECT_FALSE(source->idle_ms(ms));
        EXPECT_FALSE(source->idle_ms(ms)) << "asking again stays a failure";
        if (saved)
            setenv("DISPLAY", saved_display.c_str(), 1);
    }
    // The display named in the environment is the default.
    setenv("DISPLAY", _display.c_str(), 1);
    std::uint64_t ms = 0;
    EXPECT_TRUE(idle::make_system_idle_source()->idle_ms(ms));
    if (saved)
        setenv("DISPLAY", saved_display.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

}  // namespace
