// The visibility watch on real X windows under the tests' Xvfb: another top-level window
// of this process laid over the watched one, moved and taken away. With no window manager
// the server stacks each newly mapped window on top, where the test put it.
#include "window_visibility_watch.h"

#include <shell/testing/gui_test.h>

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QWidget>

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

TEST(WindowVisibilityWatch, DoesNothingForNoWindow)
{
    CWindowVisibilityWatch watch;
    EXPECT_FALSE(watch.watch(0));
    EXPECT_FALSE(watch.isObscured());
}

} // namespace
