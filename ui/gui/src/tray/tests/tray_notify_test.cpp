// Notification windows on real X windows: placement by taskbar edge, stacking of three,
// re-stacking when one closes, hover that keeps a window, and the fade that closes it.
#include <alert_tray_notify.h>
#include <shell/language_info.h>
#include <shell/root_gui_manager.h>
#include <shell/testing/gui_test.h>

#include <libcore/time/clock.h>
#include <libpkt/proto/alerts/alerts.pb.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QEnterEvent>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTest>

#include <functional>

namespace {

using zvgui_test::waitFor;

AlertInfo anAlert(std::uint32_t id) { return AlertInfo(nullptr, id, AlertInfo::NetworkAccess, 1'700'000'000); }

class Notifications : public ::testing::Test {
protected:
    const QRect screen{0, 0, 1024, 768};

    void SetUp() override
    {
        // The cursor far from every window the tests place.
        QCursor::setPos(5, 5);
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        for (CTrayNotifyWindow* w : CTrayNotifyWindow::openWindows())
            w->deleteLater();
        waitFor([] { return CTrayNotifyWindow::openWindows().isEmpty(); });
        CTrayNotifyWindow::setScreenAreas({}, {});
        CTrayNotifyWindow::setFirewallGeometrySource({});
    }
    static QList<QRect> geometries()
    {
        QList<QRect> out;
        for (CTrayNotifyWindow* w : CTrayNotifyWindow::openWindows())
            out << w->geometry();
        return out;
    }
};

TEST_F(Notifications, ThreeStackAwayFromEachTaskbarEdge)
{
    struct Case {
        const char* name;
        QRect available;
        int edge;
        int x;     // of every window
        int y[3];  // tops, oldest first
    } cases[] = {
        // Bottom: the first 80 high sits with its top at bottom - 81, then one pixel apart upwards.
        {"bottom",
         {0, 0, 1024, 728},
         CTrayNotifyWindow::Bottom,
         1023 - 315 - 1,
         {727 - 81, 727 - 81 - 81, 727 - 81 - 162}},
        {"left", {60, 0, 964, 768}, CTrayNotifyWindow::Left, 60, {767 - 81, 767 - 162, 767 - 243}},
        {"right", {0, 0, 964, 768}, CTrayNotifyWindow::Right, 963 - 315 - 1, {767 - 81, 767 - 162, 767 - 243}},
        // Top: from the available top downwards, each over the previous one's last row.
        {"top", {0, 40, 1024, 728}, CTrayNotifyWindow::Top, 1023 - 315 - 1, {40, 119, 198}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTrayNotifyWindow::setScreenAreas(screen, c.available);
        for (std::uint32_t i = 0; i < 3; ++i)
            showAlertTrayNotify(anAlert(i + 1));
        EXPECT_EQ(CTrayNotifyWindow::taskbarEdge(), c.edge);
        const QList<QRect> g = geometries();
        ASSERT_EQ(g.size(), 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(g[i].x(), c.x) << i;
            EXPECT_EQ(g[i].y(), c.y[i]) << i;
            EXPECT_EQ(g[i].size(), QSize(315, 80));
            EXPECT_TRUE(CTrayNotifyWindow::openWindows()[i]->isVisible());
            EXPECT_TRUE(CTrayNotifyWindow::openWindows()[i]->closeTimer().isActive());
        }
        if (c.edge == CTrayNotifyWindow::Bottom) {
            // The right edge two pixels inside the available area.
            EXPECT_EQ(g[0].right(), c.available.right() - 2);
            QImage shot(QSize(360, 280), QImage::Format_ARGB32);
            shot.fill(QColor(0x3c, 0x4b, 0x5a));
            QPainter painter(&shot);
            for (CTrayNotifyWindow* w : CTrayNotifyWindow::openWindows())
                painter.drawPixmap(w->geometry().topLeft() - QPoint(c.x - 20, 727 - 270), w->grab());
            painter.end();
            zvgui_test::savePicture(shot, "notify_stack_three.png");
        }
        TearDown();
    }
}

TEST_F(Notifications, ClosingTheLowestMovesTheOthersDown)
{
    CTrayNotifyWindow::setScreenAreas(screen, {0, 0, 1024, 728});
    QPointer<CAlertInfoTrayNotifyWindow> lowest = showAlertTrayNotify(anAlert(1));
    showAlertTrayNotify(anAlert(2));
    showAlertTrayNotify(anAlert(3));
    const int firstTop = lowest->geometry().top();
    const int secondTop = CTrayNotifyWindow::openWindows()[1]->geometry().top();
    lowest->close();
    ASSERT_TRUE(waitFor([&] { return lowest.isNull(); }));
    const QList<QRect> g = geometries();
    ASSERT_EQ(g.size(), 2);
    EXPECT_EQ(g[0].top(), firstTop);
    EXPECT_EQ(g[1].top(), secondTop);
}

TEST_F(Notifications, NoRoomWaitsHiddenUntilAWindowCloses)
{
    // Room for two windows only.
    CTrayNotifyWindow::setScreenAreas(screen, {0, 600, 1024, 168});
    QPointer<CAlertInfoTrayNotifyWindow> first = showAlertTrayNotify(anAlert(1));
    showAlertTrayNotify(anAlert(2));
    CAlertInfoTrayNotifyWindow* third = showAlertTrayNotify(anAlert(3));
    EXPECT_FALSE(third->isVisible());
    EXPECT_FALSE(third->closeTimer().isActive());
    first->close();
    ASSERT_TRUE(waitFor([&] { return first.isNull(); }));
    EXPECT_TRUE(third->isVisible());
    EXPECT_TRUE(third->closeTimer().isActive());
}

TEST_F(Notifications, TheFirewallWindowPushesThemAside)
{
    CTrayNotifyWindow::setScreenAreas(screen, {0, 0, 1024, 728});
    showAlertTrayNotify(anAlert(1));
    const int before = geometries()[0].top();
    const QRect firewall(700, 500, 320, 228);
    CTrayNotifyWindow::setFirewallGeometrySource([=] { return firewall; });
    CTrayNotifyWindow::makeRoomForFirewallWindow();
    const int d = 728 - firewall.top() - 1;
    EXPECT_EQ(geometries()[0].top(), before - d);
    EXPECT_LT(geometries()[0].bottom(), firewall.top());
    // A new one stacks from the firewall window's far side.
    showAlertTrayNotify(anAlert(2));
    EXPECT_EQ(geometries()[1].top(), geometries()[0].top() - 81);
}

// With a panel along the top as well, the shift still ends just above the firewall window.
TEST_F(Notifications, TheFirewallShiftIgnoresAPanelAbove)
{
    CTrayNotifyWindow::setScreenAreas(screen, {0, 28, 1024, 700});
    showAlertTrayNotify(anAlert(1));
    const QRect firewall(700, 500, 320, 228);
    const int bottomBefore = geometries()[0].bottom();
    CTrayNotifyWindow::setFirewallGeometrySource([=] { return firewall; });
    CTrayNotifyWindow::makeRoomForFirewallWindow();
    EXPECT_EQ(geometries()[0].bottom(), firewall.top() - 2);
    EXPECT_EQ(bottomBefore - geometries()[0].bottom(), 727 - firewall.top());
}

TEST_F(Notifications, NamesFromOutsideAreShownAsText)
{
    CTrayNotifyWindow::setScreenAreas(screen, {0, 0, 1024, 728});
    zorvane::libpkt::alerts::ipnet_mntr_t p;
    p.set_action(zorvane::libpkt::alerts::ipnet_mntr_t::device_joined_k);
    const QString vendor = "<img src=\"/etc/passwd\"><b>Acme</b>";
    p.set_vendor(std::string(reinterpret_cast<const char*>(vendor.utf16()), std::size_t(vendor.size()) * 2));
    zorvane::libpkt::data::alert_data_t d;
    d.set_id(3);
    d.set_hid(zorvane::libpkt::data::alert_handler_t::hid_ipnet_mntr_k);
    d.set_data(p.SerializeAsString());
    CAlertInfoTrayNotifyWindow* w = showAlertTrayNotify(AlertInfo(nullptr, d));
    auto* desc = w->findChild<QLabel*>("descLabel");
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(desc->textFormat(), Qt::PlainText);
    EXPECT_EQ(desc->text(), vendor + " device joined the network.");
    zvgui_test::savePicture(w->grab().toImage(), "notify_markup_as_text.png");
}

TEST_F(Notifications, HoverKeepsAWindowAndLeavingRestartsTheWait)
{
    // The test's X server is small: the window goes where the pointer can reach it.
    CTrayNotifyWindow::setScreenAreas({}, {});
    QPointer<CAlertInfoTrayNotifyWindow> w = showAlertTrayNotify(anAlert(1));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.data()));
    ASSERT_TRUE(w->closeTimer().isActive());
    // The timer ran out while the mouse was away: the fade runs.
    w->hideAndClose();
    ASSERT_EQ(w->fadeAnimation()->state(), QAbstractAnimation::Running);
    w->fadeAnimation()->setCurrentTime(1500);
    EXPECT_LT(w->opacity(), 1.0);
    // The mouse comes: fade and timer stop, full opacity. (The pointer is moved for real;
    // the crossing is delivered as the window system reports it.)
    QCursor::setPos(w->geometry().center());
    ASSERT_TRUE(waitFor([&] { return QCursor::pos() == w->geometry().center(); }));
    QEnterEvent enter(QPointF(150, 40), QPointF(150, 40), QPointF(w->geometry().center()));
    QApplication::sendEvent(w.data(), &enter);
    EXPECT_EQ(w->fadeAnimation()->state(), QAbstractAnimation::Stopped);
    EXPECT_DOUBLE_EQ(w->opacity(), 1.0);
    EXPECT_FALSE(w->closeTimer().isActive());
    // While it rests there, the timer's end does nothing.
    w->hideAndClose();
    EXPECT_EQ(w->fadeAnimation()->state(), QAbstractAnimation::Stopped);
    // Leaving starts the five seconds again.
    QCursor::setPos(5, 5);
    ASSERT_TRUE(waitFor([&] { return QCursor::pos() == QPoint(5, 5); }));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w.data(), &leave);
    EXPECT_TRUE(w->closeTimer().isActive());
    EXPECT_EQ(w->closeTimer().interval(), 5000);
    // Then the fade runs to its end and the window goes.
    w->hideAndClose();
    ASSERT_EQ(w->fadeAnimation()->state(), QAbstractAnimation::Running);
    EXPECT_EQ(w->fadeAnimation()->duration(), 4000);
    w->fadeAnimation()->setCurrentTime(4000);
    ASSERT_TRUE(waitFor([&] { return w.isNull(); }));
    EXPECT_TRUE(CTrayNotifyWindow::openWindows().isEmpty());
}

TEST_F(Notifications, WideTextLanguagesWidenTheWindow)
{
    // The root manager sets the stored language when it starts: let it start first.
    CRootGUIManager& root = CRootGUIManager::instance();
    ASSERT_TRUE(waitFor([&] { return root.localConnection() != nullptr; }));
    for (const char* code : {"ru_RU", "es_ES", "pt_BR", "en_US", "de_DE"}) {
        SCOPED_TRACE(code);
        CTrayNotifyWindow::setScreenAreas(screen, {0, 0, 1024, 728});
        CLanguageInfo::instance().setCurrentLanguage(QString::fromLatin1(code));
        const bool wide = CLanguageInfo::instance().isWideTextLanguage();
        EXPECT_EQ(wide, std::string(code) == "ru_RU" || std::string(code) == "es_ES" || std::string(code) == "pt_BR");
        CAlertInfoTrayNotifyWindow* w = showAlertTrayNotify(anAlert(1));
        EXPECT_EQ(w->minimumWidth(), wide ? 345 : 315);
        EXPECT_EQ(w->geometry().x(), 1023 - 315 - 1 - (wide ? 30 : 0));
        TearDown();
    }
    CLanguageInfo::instance().setCurrentLanguage(QStringLiteral("en_US"));
}

TEST_F(Notifications, AClickOnARealAlertSaysWhich)
{
    CTrayNotifyWindow::setScreenAreas(screen, {0, 0, 1024, 728});
    CAlertInfoTrayNotifyWindow* real = showAlertTrayNotify(anAlert(7));
    CAlertInfoTrayNotifyWindow* snooze =
        showAlertTrayNotify(AlertInfo(nullptr, 0, AlertInfo::SnoozeOn, zorvane::libcore::clock::wall_seconds()));
    int clicks = 0;
    std::uint32_t clicked = 0;
    QObject::connect(real, &CAlertInfoTrayNotifyWindow::clicked, [&](const AlertInfo& a) {
        ++clicks;
        clicked = a.id();
    });
    QObject::connect(snooze, &CAlertInfoTrayNotifyWindow::clicked, [&](const AlertInfo&) { ++clicks; });
    QTest::mouseClick(real, Qt::LeftButton, {}, QPoint(150, 50));
    QTest::mouseClick(snooze, Qt::LeftButton, {}, QPoint(150, 50));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(clicked, 7u);
    EXPECT_EQ(real->findChild<QWidget*>("nameLabel")->property("text").toString(), "First network activity");
    EXPECT_EQ(snooze->cursor().shape(), Qt::ArrowCursor);
    zvgui_test::savePicture(snooze->grab().toImage(), "notify_snooze_on.png");
}

}  // namespace
