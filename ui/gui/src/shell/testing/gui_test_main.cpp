// main of the desktop program's widget tests: a private Xvfb for the whole run, the
// QApplication on it, then gtest. Listing the tests needs no X server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>

#include <shell/screen_scale.h>

#include <cstdio>
#include <cstring>
#include <memory>

// After gtest and Qt: Xlib's macros would break their templates.
#include <libplatform/testing/xvfb.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

zorvane::libplatform::testing::xvfb_t* runningServer = nullptr;

// A crashing test must not leave its X server behind.
void stopServerAndDie(int sig)
{
    if (runningServer)
        runningServer->stop();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// A desktop's scale as its settings daemon publishes it: Xft.dpi in the root window's
// resources, read by Qt when it connects. The test server does not reset when its last
// client leaves, so the property stays after this connection closes.
bool publishXftDpi(const char* display, const QByteArray& dpi)
{
    Display* d = XOpenDisplay(display);
    if (!d)
        return false;
    const QByteArray text = "Xft.dpi:\t" + dpi + "\n";
    XChangeProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.constData()), text.size());
    XSync(d, False);
    XCloseDisplay(d);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;

    std::unique_ptr<zorvane::libplatform::testing::xvfb_t> x;
    if (listing) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        if (!zorvane::libplatform::testing::have_xvfb()) {
            std::fprintf(stderr, "gui tests: no Xvfb (scripts/deps.sh installs xvfb)\n");
            return 1;
        }
        x = std::make_unique<zorvane::libplatform::testing::xvfb_t>();
        const std::string display = x->start();
        if (display.empty()) {
            std::fprintf(stderr, "gui tests: Xvfb did not start\n");
            return 1;
        }
        runningServer = x.get();
        for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTERM, SIGINT})
            ::signal(sig, stopServerAndDie);
        qputenv("DISPLAY", display.c_str());
        const QByteArray dpi = qgetenv("ZV_TEST_XFT_DPI");
        if (!dpi.isEmpty() && !publishXftDpi(display.c_str(), dpi)) {
            std::fprintf(stderr, "gui tests: cannot publish Xft.dpi on %s\n", display.c_str());
            return 1;
        }
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    // The program's own scale set-up; a test may ask for a scale through QT_SCALE_FACTOR.
    followDesktopScale();
    // Tests write their settings under a folder of their own, never the user's.
    QApplication app(argc, argv);
    const int rc = RUN_ALL_TESTS();
    runningServer = nullptr;
    return rc;
}
