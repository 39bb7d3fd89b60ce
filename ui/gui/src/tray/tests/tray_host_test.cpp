// The tray icon with and without a notification area: a desktop without one lets the
// program run and says so once; trayer on the test's X server then takes the icon.
#include <shell/root_gui_manager.h>
#include <shell/testing/gui_test.h>
#include <tray/testing/tray_host.h>
#include <tray_icon.h>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <memory>

namespace {

CTrayLinks noLinks()
{
    CTrayLinks links;
    links.followConnections = false;
    links.notify = [](const AlertInfo&) {};
    return links;
}

// Run by TrayHost.NoNotificationAreaSaysSoOnce in a process of its own, so that the
// process's first tray icon is this one.
TEST(TrayHost, DISABLED_TwoIconsWithoutANotificationArea)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    QWidget frame;
    auto first = std::make_unique<CTrayIcon>(&frame, noLinks());
    first.reset();
    auto second = std::make_unique<CTrayIcon>(&frame, noLinks());
    EXPECT_TRUE(second->isVisible());
    std::printf("tray child: still running\n");
}

TEST(TrayHost, NoNotificationAreaSaysSoOnce)
{
    QProcess child;
    child.start(
        QCoreApplication::applicationFilePath(),
        {"--gtest_also_run_disabled_tests", "--gtest_filter=TrayHost.DISABLED_TwoIconsWithoutANotificationArea"});
    ASSERT_TRUE(child.waitForFinished(30000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    const QString err = QString::fromUtf8(child.readAllStandardError());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString() << err.toStdString();
    EXPECT_TRUE(out.contains("tray child: still running"));
    EXPECT_EQ(err.count("this desktop has no notification area"), 1) << err.toStdString();
}

TEST(TrayHost, ANotificationAreaTakesTheIcon)
{
    if (!zvgui_test::TrayHost::installed())
        GTEST_SKIP() << "no trayer (scripts/deps.sh installs it)";
    QWidget frame;
    CTrayIcon icon(&frame, noLinks());
    zvgui_test::TrayHost host;
    ASSERT_TRUE(host.start());
    EXPECT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    // Docked: the tray gives the icon its place.
    ASSERT_TRUE(zvgui_test::waitFor([&] { return icon.geometry().isValid(); }, 10000));
    EXPECT_GT(icon.geometry().width(), 0);
    // The tray draws the icon a moment after it gives it its place: the picture waits for
    // the icon's square to show more than one colour.
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect place = icon.geometry();
    const auto drawn = [&] {
        const QImage square = screen->grabWindow(0, place.x(), place.y(), place.width(), place.height()).toImage();
        for (int y = 0; y < square.height(); ++y)
            for (int x = 0; x < square.width(); ++x)
                if (square.pixel(x, y) != square.pixel(0, 0))
                    return true;
        return false;
    };
    EXPECT_TRUE(zvgui_test::waitFor(drawn, 10000));
    const QImage shot = screen->grabWindow(0, 0, 0, 160, 40).toImage();
    zvgui_test::savePicture(shot.scaled(shot.size() * 3), "tray_docked.png");
    host.stop();
    EXPECT_FALSE(host.isRunning());
}

}  // namespace
