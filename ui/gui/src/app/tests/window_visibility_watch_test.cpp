// The visibility watch on real X windows under the tests' Xvfb: another top-level window
// of this process laid over the watched one, moved and taken away. With no window manager
// the server stacks each newly mapped window on top, where the test put it.
#include "window_visibility_watch.h"

#include <shell/testing/gui_test.h>

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <vector>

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

// The state before any event: the window already under others when it is shown, or when
// the watch starts. Only the windows above it count, and only what of it the screen shows
// (the screen is 320x240: the window reaches past its edges).
TEST(WindowVisibilityWatch, KnowsTheFirstStateFromTheWindowsAbove)
{
    enum class start_t { before_the_show, on_show };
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
        {"shown under two windows that only together cover it", {{100, 100, 150, 200}, {250, 100, 150, 200}},
         start_t::before_the_show, true},
        {"under two windows that overlap and together cover it", {{90, 90, 200, 220}, {150, 80, 300, 300}},
         start_t::on_show, true},
        {"under four windows round a hole", {{100, 100, 300, 50}, {100, 150, 50, 100}, {200, 150, 200, 100},
                                               {150, 200, 50, 50}}, start_t::on_show, false},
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
            ASSERT_TRUE(watch.watch(watched.winId()));
            EXPECT_EQ(watch.isObscured(), row.obscured);
        }
        // From there on the events tell: the covers taken away, it shows.
        covers.clear();
        ASSERT_TRUE(zvgui_test::waitFor([&] { return !watch.isObscured(); }));
    }
}

TEST(WindowVisibilityWatch, DoesNothingForNoWindow)
{
    CWindowVisibilityWatch watch;
    EXPECT_FALSE(watch.watch(0));
    EXPECT_FALSE(watch.isObscured());
}

} // namespace
