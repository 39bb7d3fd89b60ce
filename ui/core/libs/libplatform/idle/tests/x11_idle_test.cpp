// Idle time from a real X server: an Xvfb started here on a display number it
// picks itself, with synthetic input through the XTest extension.
#include <libplatform/idle/idle_source.h>
#include <libplatform/idle/linux/xss_idle.h>

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool, Status) would break its templates.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <libplatform/testing/xvfb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace libplatform = zorvane::libplatform;
namespace idle = zorvane::libplatform::idle;
namespace testing_x = zorvane::libplatform::testing;

namespace {

class xvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A machine without Xvfb skips these tests instead of failing them.
        if (!testing_x::have_xvfb())
            GTEST_SKIP() << "no " << testing_x::xvfb_path << " on this system (package xvfb) to run an X server";
        display_ = server_.start();
        // A fatal failure in SetUp keeps the test body from running against no server.
        ASSERT_FALSE(display_.empty()) << "Xvfb gave no display number";
    }

    // Also runs after a skip and after the test that stops the server itself, so stop has to
    // accept a server that is not running.
    void TearDown() override { server_.stop(); }

    // Waits (real time: the X server keeps its own clock) until idle time exceeds `above`.
    static bool idle_above(idle::idle_source_t& source, std::uint64_t above, std::uint64_t& ms)
    {
        // Polls every 20 ms for at most 5 s. On true, ms holds the reading that passed the bound.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            if (source.idle_ms(ms) && ms > above)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    testing_x::xvfb_t server_;
    std::string display_;
};

TEST_F(xvfb, idle_time_grows_without_input_and_resets_after_input)
{
    auto source = idle::make_system_idle_source({display_, "", ""});
    std::uint64_t before = 0;
    ASSERT_TRUE(idle_above(*source, 300, before));

    // Input is sent over a connection of its own, so the source has to learn of it from the
    // server.
    Display* input = XOpenDisplay(display_.c_str());
    ASSERT_NE(input, nullptr);
    int event = 0, error = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(input, &event, &error, &major, &minor)) << "Xvfb without XTest";

    struct case_t {
        const char* name;
        void (*act)(Display*);
    };
    // These lambdas capture nothing, which lets them convert to the plain function pointer in
    // case_t.
    const case_t cases[] = {
        {"pointer motion", [](Display* d) { XTestFakeMotionEvent(d, 0, 10, 20, CurrentTime); }},
        {"key press and release",
         [](Display* d) {
             // XKeysymToKeycode gives 0 when no key carries the symbol; code 65 is then used. The
             // release is sent too, so the key does not stay down.
             const KeyCode code = XKeysymToKeycode(d, XK_space);
             XTestFakeKeyEvent(d, code ? code : 65, True, CurrentTime);
             XTestFakeKeyEvent(d, code ? code : 65, False, CurrentTime);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t idle_before = 0;
        // Waits past 300 ms again before each input. With 310 before, a reading of 5 afterwards
        // passes both checks; an input that did not count would leave at least 310 and fail them.
        ASSERT_TRUE(idle_above(*source, 300, idle_before));
        c.act(input);
        // Returns once the server has handled the fake input. Without it the read below, on
        // another connection, could be served first.
        XSync(input, False);
        // Starts at the old value, so a read that left it alone would fail the first comparison.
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
    libplatform::error_t error;
    ASSERT_TRUE(x11.open(display_, error)) << error.text();
    std::uint64_t ms = 0;
    // Proves the connection works, so the failure below comes from the server's end.
    ASSERT_TRUE(x11.idle_ms(ms));
    server_.stop();
    ms = 42;
    // The query meets the broken connection, the exit handler sets lost_ and idle_ms returns
    // false. With Xlib's default handlers the test process would end here.
    EXPECT_FALSE(x11.idle_ms(ms));
    EXPECT_EQ(ms, 42u);
    // This call returns at the lost_ check and makes no further request on the dead connection.
    EXPECT_FALSE(x11.idle_ms(ms)) << "asking again stays a failure";
    // is_open looks only at the display pointer, so it turns false through close, not through the
    // loss of the server.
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
    // Copied because the environment calls below may invalidate the pointer; after that `saved` is
    // only tested for null.
    const std::string saved_display = saved ? saved : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.unset_env)
            unsetenv("DISPLAY");
        idle::lnx::xss_idle_t x11;
        libplatform::error_t error;
        EXPECT_FALSE(x11.open(c.display, error));
        EXPECT_FALSE(error.what.empty());
        std::uint64_t ms = 42;
        EXPECT_FALSE(x11.idle_ms(ms));
        EXPECT_EQ(ms, 42u);
        // The whole source falls through to its other readers when X fails, so false also requires
        // that neither of them gives an idle time. The second call does not try the display again,
        // since open_tried is set.
        auto source = idle::make_system_idle_source({c.display, "", ""});
        EXPECT_FALSE(source->idle_ms(ms));
        EXPECT_FALSE(source->idle_ms(ms)) << "asking again stays a failure";
        if (saved)
            setenv("DISPLAY", saved_display.c_str(), 1);
    }
    // The display named in the environment is the default.
    setenv("DISPLAY", display_.c_str(), 1);
    std::uint64_t ms = 0;
    EXPECT_TRUE(idle::make_system_idle_source()->idle_ms(ms));
    if (saved)
        setenv("DISPLAY", saved_display.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

// The tests' X server keeps its state when its last client leaves. One that resets then
// also drops a client connecting meanwhile: a window manager that a test started while
// it polled the display ended at once, unable to open it.
TEST_F(xvfb, the_server_keeps_its_state_and_its_next_client_when_the_last_one_leaves)
{
    // A long, because Xlib takes format 32 property data as an array of long whatever its size.
    // Each round writes its own number, so a value left from an earlier round is not mistaken for
    // this one.
    for (long round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        Display* last = XOpenDisplay(display_.c_str());
        ASSERT_NE(last, nullptr);
        const Atom mark = XInternAtom(last, "ZV_TEST_MARK", False);
        XChangeProperty(last, DefaultRootWindow(last), mark, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&round), 1);
        XSync(last, False);
        // From here until the next open this test has no client on the server, which is the moment
        // a reset would happen.
        XCloseDisplay(last);

        Display* next = XOpenDisplay(display_.c_str());
        ASSERT_NE(next, nullptr) << "the client that came as the last one left was dropped";
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // A missing property also returns Success, but with a count of 0, so the count is checked
        // as well.
        const bool read = XGetWindowProperty(next, DefaultRootWindow(next), XInternAtom(next, "ZV_TEST_MARK", False), 0,
                                             1, False, XA_INTEGER, &type, &format, &count, &after, &data) == Success;
        // -1 stands for nothing read and can never equal a round, which starts at 0.
        const long seen = read && count == 1 ? *reinterpret_cast<const long*>(data) : -1;
        if (data)
            XFree(data);
        // Closed before the check, so a failed round leaves no connection open.
        XCloseDisplay(next);
        ASSERT_EQ(seen, round) << "the root window's property went with the last client";
    }
}

}  // namespace
