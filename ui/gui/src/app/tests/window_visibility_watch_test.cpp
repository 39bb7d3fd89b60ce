// The visibility watch on real X windows under the tests' Xvfb: another top-level window
// of this process laid over the watched one, moved and taken away. With no window manager
// the server stacks each newly made window on top, where the test put it; under one
// (openbox) each top-level sits in a frame of the manager's, stacked as the manager keeps it.
#include "window_visibility_watch.h"

#include <shell/testing/gui_test.h>

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <vector>

// After gtest and Qt: Xlib's macros would break their templates.
#include <X11/Xlib.h>
#include "window_manager.h"

namespace {

TEST(WindowVisibilityWatch, SaysCoveredOnlyWhileNothingOfTheWindowShows)
{
    QWidget watched;
    watched.setWindowFlag(Qt::FramelessWindowHint);
    watched.setGeometry(100, 100, 300, 200);
    watched.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&watched));

    CWindowVisibilityWatch watch;
    QSignalSpy changes(&watch, &CWindowVisibilityWatch::obscuredChanged);
    ASSERT_TRUE(watch.watch(watched.winId()));
    EXPECT_FALSE(watch.isObscured());

    QWidget cover;
    cover.setWindowFlag(Qt::FramelessWindowHint);
    const struct {
        const char* what;
        QRect cover;
        bool obscured;
    } rows[] = {
        {"the same place and size", {100, 100, 300, 200}, true},
        {"moved one pixel to the right", {101, 100, 300, 200}, false},
        {"larger on every side", {50, 50, 400, 300}, true},
        {"a row of one pixel left at the top", {0, 101, 600, 400}, false},
        {"the same again", {100, 100, 300, 200}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        cover.setGeometry(row.cover);
        cover.show();
        cover.raise();
        ASSERT_TRUE(zvgui_test::waitFor([&] { return watch.isObscured() == row.obscured; }));
        ASSERT_FALSE(changes.isEmpty());
        EXPECT_EQ(changes.takeLast().at(0).toBool(), row.obscured);
    }

    // The cover taken away: the window shows again.
    cover.hide();
    ASSERT_TRUE(zvgui_test::waitFor([&] { return !watch.isObscured(); }));
    EXPECT_FALSE(changes.takeLast().at(0).toBool());
}

// A compositing manager as it makes itself known: it owns the screen's selection.
class compositor_t {
public:
    compositor_t() : d(XOpenDisplay(nullptr))
    {
        if (!d)
            return;
        owner = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False), owner, CurrentTime);
        XSync(d, False);
    }
    ~compositor_t()
    {
        // Its window goes with the connection, and the selection with it.
        if (d)
            XCloseDisplay(d);
    }
    bool ok() const { return d && owner; }

private:
    Display* d;
    Window owner = 0;
};

// The state before any event: the window already under others when it is shown, or when
// the watch starts. Only the windows above it count, and only what of it the screen shows
// (the screen is 320x240: the window reaches past its edges). Under a compositing manager
// the server reports every window unobscured, and so does the start.
TEST(WindowVisibilityWatch, KnowsTheFirstStateFromTheWindowsAbove)
{
    enum class start_t { before_the_show, on_show, on_show_composited };
    const struct {
        const char* what;
        std::vector<QRect> covers;
        start_t start;
        bool obscured;
    } rows[] = {
        {"shown under a window of the same place and size", {{100, 100, 300, 200}}, start_t::before_the_show, true},
        {"watched from under a window of the same place and size", {{100, 100, 300, 200}}, start_t::on_show, true},
        {"shown under a window larger on every side", {{50, 50, 400, 300}}, start_t::before_the_show, true},
        {"under a window over all that the screen shows of it", {{100, 100, 220, 140}}, start_t::on_show, true},
        {"under a window that leaves a column", {{101, 100, 300, 200}}, start_t::on_show, false},
        {"shown partly covered", {{100, 100, 150, 200}}, start_t::on_show, false},
        {"shown under two windows that only together cover it",
         {{100, 100, 150, 200}, {250, 100, 150, 200}},
         start_t::before_the_show,
         true},
        {"under two windows that overlap and together cover it",
         {{90, 90, 200, 220}, {150, 80, 300, 300}},
         start_t::on_show,
         true},
        {"under four windows round a hole",
         {{100, 100, 300, 50}, {100, 150, 50, 100}, {200, 150, 200, 100}, {150, 200, 50, 50}},
         start_t::on_show,
         false},
        {"under a window of the same place and size, composited",
         {{100, 100, 300, 200}},
         start_t::on_show_composited,
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        QWidget watched;
        watched.setWindowFlag(Qt::FramelessWindowHint);
        watched.setGeometry(100, 100, 300, 200);
        // Created first: the covers, created after it, stack above it.
        watched.winId();
        std::vector<std::unique_ptr<QWidget>> covers;
        for (const QRect& r : row.covers) {
            covers.push_back(std::make_unique<QWidget>());
            covers.back()->setWindowFlag(Qt::FramelessWindowHint);
            covers.back()->setGeometry(r);
            covers.back()->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(covers.back().get()));
        }
        CWindowVisibilityWatch watch;
        if (row.start == start_t::before_the_show) {
            ASSERT_TRUE(watch.watch(watched.winId()));
            EXPECT_FALSE(watch.isObscured());
            watched.show();
            ASSERT_TRUE(zvgui_test::waitFor([&] { return watch.isObscured() == row.obscured; }));
        } else {
            watched.show();
            ASSERT_TRUE(zvgui_test::waitFor([&] { return watched.windowHandle()->isExposed(); }));
            std::unique_ptr<compositor_t> compositor;
            if (row.start == start_t::on_show_composited) {
                compositor = std::make_unique<compositor_t>();
                ASSERT_TRUE(compositor->ok());
            }
            ASSERT_TRUE(watch.watch(watched.winId()));
            EXPECT_EQ(watch.isObscured(), row.obscured);
        }
        // From there on the events tell: the covers taken away, it shows.
        covers.clear();
        ASSERT_TRUE(zvgui_test::waitFor([&] { return !watch.isObscured(); }));
    }
}

// A window manager on the tests' display for the tests of one fixture.
class WindowVisibilityWatchUnderAWindowManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFile::exists(QStringLiteral("/usr/bin/openbox")))
            GTEST_SKIP() << "needs openbox (scripts/deps.sh installs it)";
        ASSERT_TRUE(config.isValid());
        // Its own defaults, not a user's configuration.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        manager.setProcessEnvironment(env);
        manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        manager.start(QStringLiteral("/usr/bin/openbox"), {QStringLiteral("--sm-disable")});
        ASSERT_TRUE(manager.waitForStarted(10000));
        ASSERT_TRUE(zvgui_test::waitFor(
            [this] { return zvgui_test::windowManagerRuns() || manager.state() == QProcess::NotRunning; }, 20000));
        ASSERT_TRUE(zvgui_test::windowManagerRuns()) << "openbox ended with " << manager.exitCode();
        // It names itself before it takes windows on, and one mapped before that stays unmapped:
        // a window shown again until one comes on show.
        bool ready = false;
        for (int attempt = 0; attempt < 10 && !ready; ++attempt) {
            QWidget probe;
            probe.setGeometry(0, 0, 20, 20);
            probe.show();
            ready = QTest::qWaitForWindowExposed(&probe, 1000);
        }
        ASSERT_TRUE(ready);
    }

    void TearDown() override
    {
        if (manager.state() == QProcess::NotRunning)
            return;
        manager.terminate();
        if (!manager.waitForFinished(5000)) {
            manager.kill();
            manager.waitForFinished(5000);
        }
    }

    QTemporaryDir config;
    QProcess manager;
};

TEST_F(WindowVisibilityWatchUnderAWindowManager, KnowsTheFirstStateInTheManagersFrames)
{
    const struct {
        const char* what;
        QRect cover;
        bool onTop;       // kept above the others: the watched window is mapped below it
        bool watchFirst;  // the watch starts before the show, else after
        bool obscured;
    } rows[] = {
        {"shown below a window kept on top", {10, 10, 300, 220}, true, true, true},
        {"watched from below a window kept on top", {10, 10, 300, 220}, true, false, true},
        {"watched from below a window shown after it", {10, 10, 300, 220}, false, false, true},
        {"watched from below a window that leaves a column", {60, 10, 250, 220}, false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        QWidget cover;
        cover.setWindowFlag(Qt::FramelessWindowHint);
        cover.setWindowFlag(Qt::WindowStaysOnTopHint, row.onTop);
        cover.setGeometry(row.cover);
        QWidget watched;
        watched.setWindowFlag(Qt::FramelessWindowHint);
        watched.setGeometry(40, 40, 200, 120);
        CWindowVisibilityWatch watch;
        if (!row.onTop) {
            watched.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&watched));
        }
        cover.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
        if (row.watchFirst) {
            ASSERT_TRUE(watch.watch(watched.winId()));
        }
        if (row.onTop) {
            watched.show();
            ASSERT_TRUE(zvgui_test::waitFor([&] { return watched.windowHandle()->isExposed(); }));
        }
        if (row.watchFirst) {
            ASSERT_TRUE(zvgui_test::waitFor([&] { return watch.isObscured() == row.obscured; }));
        } else {
            ASSERT_TRUE(watch.watch(watched.winId()));
            EXPECT_EQ(watch.isObscured(), row.obscured);
        }
        cover.hide();
        ASSERT_TRUE(zvgui_test::waitFor([&] { return !watch.isObscured(); }));
    }
}

TEST(WindowVisibilityWatch, DoesNothingForNoWindow)
{
    CWindowVisibilityWatch watch;
    EXPECT_FALSE(watch.watch(0));
    EXPECT_FALSE(watch.isObscured());
}

}  // namespace
