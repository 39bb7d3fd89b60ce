// The tray icon on a real data store fed as the service would: the count badge, which
// alerts become notifications, snooze (on a stepped clock), finished scans, the window
// icon's count, and a desktop without a notification area.
#include <alerts_data.h>
#include <controls/pixmap_utils.h>
#include <data_proxy.h>
#include <settings/local_settings.h>
#include <shell/language_info.h>
#include <shell/root_gui_manager.h>
#include <shell/skin_info.h>
#include <shell/testing/gui_test.h>
#include <tray_icon.h>

#include "../../model/tests/wire.h"

#include <libcore/time/clock.h>
#include <libpkt/proto/network/network.pb.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopWidget>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <vector>

namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;
namespace clk = zorvane::libcore::clock;

namespace {

constexpr std::int64_t t0 = 1'700'000'000;

using zvgui_test::waitFor;

pd::alert_data_t record(std::uint32_t id, int type, std::int64_t time, std::uint32_t importance = 4)
{
    pd::alert_data_t a;
    a.set_id(id);
    a.set_timestamp(std::uint32_t(time));
    a.set_hid(static_cast<pd::alert_handler_t_handlers_e>(type));
    a.mutable_importance()->set_value(importance);
    return a;
}

// The main frame as the tray sees it: what its menu asks for.
class FrameStandIn : public QWidget {
    Q_OBJECT
public:
    QStringList calls;
    void listen(CTrayIcon* tray)
    {
        connect(tray, &CTrayIcon::miniViewerVisibilityRequested, this, &FrameStandIn::setMiniViewerVisible);
        connect(tray, &CTrayIcon::settingsRequested, this, &FrameStandIn::showSettings);
        connect(tray, &CTrayIcon::incognitoOnRequested, this, &FrameStandIn::incognitoOn);
        connect(tray, &CTrayIcon::incognitoOffRequested, this, &FrameStandIn::incognitoOff);
        connect(tray, &CTrayIcon::helpRequested, this, &FrameStandIn::toHelp);
        connect(tray, &CTrayIcon::forumRequested, this, &FrameStandIn::toForum);
        connect(tray, &CTrayIcon::aboutRequested, this, &FrameStandIn::showAbout);
    }
public slots:
    void setMiniViewerVisible(bool on) { calls << QStringLiteral("miniViewer %1").arg(on); }
    void showSettings() { calls << "settings"; }
    void incognitoOn() { calls << "incognitoOn"; }
    void incognitoOff() { calls << "incognitoOff"; }
    void toHelp() { calls << "help"; }
    void toForum() { calls << "forum"; }
    void showAbout() { calls << "about"; }
};

class Tray : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings the tests make are written under a folder of their own.
        ASSERT_TRUE(root.isValid());
        setenv("ZORVANE_ROOT", root.path().toUtf8().constData(), 1);
        clock = std::make_unique<clk::manual_clock_t>(t0 * 1000);
        CRootGUIManager& root = CRootGUIManager::instance();
        ASSERT_TRUE(waitFor([&] { return root.localConnection() != nullptr; }));
        // The checks run when the test says, not on the real second.
        root.secondTimer.stop();
        root.snoozeOff();
        feed(151, handlers({1, 4, 6, 13}));
        frame = std::make_unique<FrameStandIn>();
        frame->resize(400, 300);
        CTrayLinks links;
        links.followConnections = false;
        links.dataProxy = s.proxy.get();
        links.notify = [this](const AlertInfo& a) { notified.push_back(a); };
        tray = std::make_unique<CTrayIcon>(frame.get(), links);
        frame->listen(tray.get());
    }
    void TearDown() override
    {
        tray.reset();
        CRootGUIManager::instance().snoozeOff();
        clock.reset();
        unsetenv("ZORVANE_ROOT");
    }

    static pp::alert_handlers_reply_t handlers(std::initializer_list<int> trayOn)
    {
        pp::alert_handlers_reply_t r;
        for (int id : {1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}) {
            auto* h = r.add_handlers();
            h->set_id(static_cast<pd::alert_handler_t_handlers_e>(id));
            h->set_state(pd::alert_handler_t::state_on_k);
            bool on = false;
            for (int t : trayOn)
                on = on || t == id;
            h->set_tray_state(on ? pd::alert_handler_t::state_on_k : pd::alert_handler_t::state_off_k);
        }
        return r;
    }
    void feed(std::uint32_t type, const google::protobuf::MessageLite& m) { ASSERT_TRUE(s.feed(type, m)); }
    void update(std::vector<pd::alert_data_t> alerts)
    {
        pp::alerts_data_update_t u;
        for (auto& a : alerts) {
            auto* act = u.add_actions();
            act->set_action(pd::alert_data_action_t::action_new_alert_k);
            *act->mutable_alert() = a;
        }
        feed(142, u);
    }
    void check() { QMetaObject::invokeMethod(tray.get(), "checkNewAlerts"); }
    std::vector<std::uint32_t> notifiedIds() const
    {
        std::vector<std::uint32_t> ids;
        for (const auto& a : notified)
            ids.push_back(a.id());
        return ids;
    }

    QTemporaryDir root;
    std::unique_ptr<clk::manual_clock_t> clock;
    wire::Signed s;
    std::unique_ptr<FrameStandIn> frame;
    std::unique_ptr<CTrayIcon> tray;
    std::vector<AlertInfo> notified;
};

// The badge over the state picture: none, the digit, "9+" from ten on.
TEST_F(Tray, BadgeCounts)
{
    struct {
        int unread;
        int shown;
        const char* badge;
        const char* picture;
    } cases[] = {
        {0, 0, nullptr, "tray_badge_0.png"},
        {7, 7, ":/Tray/7.png", "tray_badge_7.png"},
        {10, 10, ":/Tray/9+.png", "tray_badge_9plus.png"},
        {99, 10, ":/Tray/9+.png", "tray_badge_99plus.png"},
    };
    const QPixmap base(QStringLiteral(":/Tray/normal.png"));
    std::uint32_t id = 1;
    int stored = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unread);
        std::vector<pd::alert_data_t> more;
        for (; stored < c.unread; ++stored)
            more.push_back(record(id++, 1, t0 - 100, 1));
        if (!more.empty())
            update(more);
        ASSERT_EQ(s.proxy->alerts()->notSeenCount(), std::size_t(c.unread));
        tray->updateTrayIcon(base);
        EXPECT_EQ(tray->shownCount(), c.shown);
        const QImage expected = c.badge ? overlayPixmaps(base, QPixmap(c.badge)).toImage() : base.toImage();
        EXPECT_EQ(tray->shownPixmap().toImage().convertToFormat(QImage::Format_ARGB32),
                  expected.convertToFormat(QImage::Format_ARGB32));
        zvgui_test::savePicture(
            tray->shownPixmap().toImage().scaled(64, 64, Qt::KeepAspectRatio, Qt::FastTransformation), c.picture);
    }
    // The window icon: the state picture with the taskbar badge in its corner.
    check();
    const QPixmap window = frame->windowIcon().pixmap(32, 32);
    EXPECT_FALSE(window.isNull());
    zvgui_test::savePicture(window.toImage().scaled(128, 128, Qt::KeepAspectRatio, Qt::FastTransformation),
                            "window_icon_9plus.png");
}

// Heavy traffic: more than 78,643,200 bytes a second over the last 5 seconds, both
// directions together; the picture is held 5 seconds after the last heavy second.
TEST_F(Tray, HeavyTrafficShowsTheBurningPictureInTheTrayAndTheWindowIcon)
{
    const auto image = [](const QPixmap& p) { return p.toImage().convertToFormat(QImage::Format_ARGB32); };
    const QImage trayNormal = image(QPixmap(QStringLiteral(":/Tray/normal.png")));
    const QImage trayHeavy = image(QPixmap(QStringLiteral(":/Tray/burning.png")));
    const QImage windowNormal = image(QPixmap(QStringLiteral(":/Taskbar/normal.png")));
    const QImage windowHeavy = image(QPixmap(QStringLiteral(":/Taskbar/burning.png")));
    CRemoteStatePixmap& trayState = tray->trayStatePixmap();
    CRemoteStatePixmap& windowState = tray->windowStatePixmap();
    // The pictures' fades run once the event loop has started their state machines.
    QCoreApplication::processEvents();
    trayState.setDataProxy(s.proxy.get());
    windowState.setDataProxy(s.proxy.get());
    const auto traffic = [&](std::int64_t t, std::uint64_t in, std::uint64_t out) {
        pp::traffic_data_update_t u;
        u.mutable_data()->set_timestamp(std::uint32_t(t));
        u.mutable_data()->set_block(wire::block32({{5, {{"10.0.0.1", 3, in, out}}}}));
        feed(112, u);
    };

    struct Case {
        const char* what;
        std::int64_t stepMs;
        std::uint64_t in, out;  // added to the second before the start
        bool heavy;
    } cases[] = {
        {"exactly the threshold", 0, 393'216'000 - 1000, 1000, false},
        {"one byte a second more", 0, 5, 0, true},
        {"5 s after the last heavy second", 5000, 0, 0, true},
        {"the second after that", 1000, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clock->step(c.stepMs);
        if (c.in + c.out > 0)
            traffic(t0 - 1, c.in, c.out);
        trayState.updateState();
        windowState.updateState();
        EXPECT_EQ(trayState.shownPicture(), c.heavy ? CRemoteStatePixmap::Heavy : CRemoteStatePixmap::Normal);
        // The change cross-fades over a second; then the icons show the picture alone.
        const QImage& trayWanted = c.heavy ? trayHeavy : trayNormal;
        const QImage& windowWanted = c.heavy ? windowHeavy : windowNormal;
        EXPECT_TRUE(waitFor([&] { return image(tray->shownPixmap()) == trayWanted; }));
        EXPECT_TRUE(waitFor([&] { return image(frame->windowIcon().pixmap(32, 32)) == windowWanted; }));
        if (c.heavy && c.stepMs == 0) {
            zvgui_test::savePicture(
                tray->shownPixmap().toImage().scaled(64, 64, Qt::KeepAspectRatio, Qt::FastTransformation),
                "tray_heavy.png");
            zvgui_test::savePicture(frame->windowIcon().pixmap(32, 32).toImage().scaled(128, 128, Qt::KeepAspectRatio,
                                                                                        Qt::FastTransformation),
                                    "window_icon_heavy.png");
        }
    }
}

TEST_F(Tray, TheSamePictureTwiceSetsTheIconOnce)
{
    const QPixmap base(QStringLiteral(":/Tray/offline.png"));
    tray->updateTrayIcon(base);
    const int sets = tray->iconSets();
    tray->updateTrayIcon(base);
    tray->updateTrayIcon(QPixmap());
    EXPECT_EQ(tray->iconSets(), sets);
    update({record(1, 1, t0 - 10, 1)});
    tray->updateTrayIcon(QPixmap());
    EXPECT_EQ(tray->iconSets(), sets + 1);
    EXPECT_EQ(tray->shownCount(), 1);
}

// The second's check sets the window icon only when its picture or count changed.
TEST_F(Tray, TheSameWindowPictureTwiceSetsTheWindowIconOnce)
{
    QSignalSpy sets(frame.get(), &QWidget::windowIconChanged);
    check();
    ASSERT_FALSE(frame->windowIcon().isNull());
    const int first = sets.count();
    check();
    check();
    EXPECT_EQ(sets.count(), first);
    const QImage before = frame->windowIcon().pixmap(32, 32).toImage();
    update({record(1, 1, t0 - 10, 1)});
    check();
    EXPECT_EQ(sets.count(), first + 1);
    EXPECT_NE(frame->windowIcon().pixmap(32, 32).toImage(), before);
    // An icon set by someone else is replaced at the next check.
    frame->setWindowIcon(QIcon());
    const int other = sets.count();
    check();
    EXPECT_EQ(sets.count(), other + 1);
    EXPECT_FALSE(frame->windowIcon().isNull());
}

// Which stored alerts become notifications: from the next alert time on, flagged for the
// tray, their kind's tray setting on, and an away report only with alerts in it.
TEST_F(Tray, NewAlertsAreNotifiedOnce)
{
    update({
        record(1, 1, t0 - 1),  // a second before the tray started: old
        record(2, 1, t0),      // at the next alert time: new
        record(3, 1, t0, 2),   // not flagged for the tray
        record(4, 9, t0),      // proxy: its tray setting is off
        record(5, 6, t0),      // away report without alerts
        record(6, 13, t0 + 1),
    });
    check();
    EXPECT_EQ(notifiedIds(), (std::vector<std::uint32_t>{2, 6}));
    EXPECT_EQ(tray->nextAlertTime(), t0 + 2);
    notified.clear();
    // Stored after that check with the same second as its latest: never notified.
    update({record(7, 1, t0 + 1), record(8, 4, t0 + 2), record(9, 4, t0 + 2)});
    check();
    EXPECT_EQ(notifiedIds(), (std::vector<std::uint32_t>{8, 9}));
    notified.clear();
    check();
    EXPECT_TRUE(notified.empty());
}

TEST_F(Tray, SnoozeSilencesAlertsButNotScans)
{
    CRootGUIManager& root = CRootGUIManager::instance();
    update({record(1, 1, t0 - 5, 1)});
    tray->updateTrayIcon(QPixmap());
    root.snoozeOn();
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_EQ(notified[0].type(), AlertInfo::SnoozeOn);
    EXPECT_EQ(notified[0].time(), t0);
    // The snooze picture with the count over it.
    EXPECT_EQ(tray->shownPixmap().toImage().convertToFormat(QImage::Format_ARGB32),
              overlayPixmaps(QPixmap(":/Tray/snooze.png"), QPixmap(":/Tray/1.png"))
                  .toImage()
                  .convertToFormat(QImage::Format_ARGB32));
    zvgui_test::savePicture(tray->shownPixmap().toImage().scaled(64, 64), "tray_snooze_1.png");
    // A state change does not replace the snooze picture.
    const int sets = tray->iconSets();
    emit tray->trayStatePixmap().repaintNeeded();
    EXPECT_EQ(tray->iconSets(), sets);

    notified.clear();
    clock->step(60'000);
    update({record(2, 1, t0 + 30), record(3, 13, t0 + 40)});
    // Two scans finish meanwhile (one passed, one failed): those are still notified.
    pp::app_list_modify_reply_t scans;
    for (auto [id, status] : {std::pair{42u, pd::application_t::verification_t::passed_k},
                              std::pair{43u, pd::application_t::verification_t::failed_k}}) {
        auto* act = scans.add_applied();
        act->set_action(pd::application_action_t::verify_k);
        act->mutable_info()->mutable_app()->set_id(id);
        act->mutable_info()->mutable_app()->mutable_verification()->set_status(status);
    }
    feed(104, scans);
    check();
    ASSERT_EQ(notified.size(), 2u);
    EXPECT_EQ(notified[0].type(), AlertInfo::VirusScanClean);
    EXPECT_EQ(notified[1].type(), AlertInfo::VirusScanFailed);
    EXPECT_EQ(notified[0].time(), t0 + 60);
    EXPECT_TRUE(notified[0].hasApp());
    EXPECT_EQ(tray->nextAlertTime(), t0 + 41);
    notified.clear();

    // An hour later snooze ends: the notification of its end with its period.
    clock->step(3'600'000);
    root.snoozeOff();
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_EQ(notified[0].type(), AlertInfo::SnoozeOff);
    EXPECT_LE(std::int32_t(notified[0].id()), -2);
    ASSERT_NE(notified[0].awayReport(), nullptr);
    EXPECT_EQ(notified[0].awayReport()->from, t0);
    EXPECT_EQ(notified[0].awayReport()->to, t0 + 3660);
    // What came during snooze is not notified afterwards.
    notified.clear();
    check();
    EXPECT_TRUE(notified.empty());
}

TEST_F(Tray, NotificationsOffInTheSettingsStopsTheCheck)
{
    CLocalSettings settings;
    settings.setTrayNotifications(false);
    CTrayLinks links;
    links.followConnections = false;
    links.dataProxy = s.proxy.get();
    links.notify = [this](const AlertInfo& a) { notified.push_back(a); };
    links.settings = &settings;
    tray = std::make_unique<CTrayIcon>(frame.get(), links);
    frame->listen(tray.get());
    update({record(1, 1, t0)});
    QMetaObject::invokeMethod(tray.get(), "checkNewAlerts");
    EXPECT_TRUE(notified.empty());
    EXPECT_EQ(tray->nextAlertTime(), t0);
    // The count still follows the state picture.
    tray->updateTrayIcon(QPixmap(":/Tray/burning.png"));
    EXPECT_EQ(tray->shownCount(), 1);
}

TEST_F(Tray, MenuEntriesFollowSnooze)
{
    QMetaObject::invokeMethod(tray.get(), "menuAboutToShow");
    QMenu* menu = tray->trayMenu();
    EXPECT_EQ(menu->objectName(), "TrayMenu");
    auto* snooze = menu->findChild<QAction*>("traySnooze");
    ASSERT_NE(snooze, nullptr);
    EXPECT_EQ(snooze->text(), "Snooze on");
    snooze->trigger();
    EXPECT_TRUE(CRootGUIManager::instance().isSnoozed());
    QMetaObject::invokeMethod(tray.get(), "menuAboutToShow");
    EXPECT_EQ(menu->findChild<QAction*>("traySnooze")->text(), "Snooze off");
    auto* skins = menu->findChild<QMenu*>("traySkinsMenu");
    ASSERT_NE(skins, nullptr);
    EXPECT_EQ(skins->actions().size(), 12);
    auto* languages = menu->findChild<QMenu*>("trayLanguageMenu");
    ASSERT_NE(languages, nullptr);
    EXPECT_EQ(languages->actions().size(), 11);
    for (const char* name : {"traySettings", "trayIncognito", "trayHelp", "trayForum", "trayAbout"})
        menu->findChild<QAction*>(name)->trigger();
    menu->findChild<QAction*>("trayMiniViewer")->trigger();
    EXPECT_EQ(frame->calls, QStringList({"settings", "incognitoOn", "help", "forum", "about", "miniViewer 1"}));
}

TEST_F(Tray, LanguageAndSkinChoices)
{
    CLocalSettings settings;
    settings.setLanguage("de_DE");
    CTrayLinks links;
    links.followConnections = false;
    links.dataProxy = s.proxy.get();
    links.settings = &settings;
    tray = std::make_unique<CTrayIcon>(frame.get(), links);
    frame->listen(tray.get());
    QMetaObject::invokeMethod(tray.get(), "menuAboutToShow");
    auto* languages = tray->trayMenu()->findChild<QMenu*>("trayLanguageMenu");
    const int german = CLanguageInfo::instance().indexOfLanguageCode("de_DE");
    ASSERT_GE(german, 0);
    EXPECT_TRUE(languages->actions()[german]->isChecked());
    QSignalSpy langChanged(&settings, &CLocalSettings::langUpdated);
    QSignalSpy skinChanged(&settings, &CLocalSettings::skinUpdated);
    // The stored language again: nothing; another one: stored.
    tray->selectLanguage(german);
    EXPECT_EQ(langChanged.count(), 0);
    const int french = CLanguageInfo::instance().indexOfLanguageCode("fr_FR");
    tray->selectLanguage(french);
    EXPECT_EQ(settings.language(), "fr_FR");
    // A skin is stored every time, the stored one too.
    tray->selectSkin(3);
    tray->selectSkin(3);
    EXPECT_EQ(skinChanged.count(), 2);
    EXPECT_EQ(settings.guiSettings().skin(), 3);
    // Skin names are listed literally ("&" is no mnemonic).
    QMetaObject::invokeMethod(tray.get(), "menuAboutToShow");
    auto* skins = tray->trayMenu()->findChild<QMenu*>("traySkinsMenu");
    for (int i = 0; i < skins->actions().size(); ++i) {
        QString shown = skins->actions()[i]->text();
        EXPECT_EQ(shown.replace("&&", "&"), CSkinInfo::skinName(unsigned(i)));
    }
    EXPECT_TRUE(skins->actions()[3]->isChecked());
}

TEST_F(Tray, ASingleClickBringsBackAFrameBesideTheDesktop)
{
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    const QRect d = QApplication::desktop()->geometry();
    // Overlapping by one column: left alone.
    frame->move(d.right(), 10);
    ASSERT_TRUE(waitFor([&] { return frame->geometry().left() == d.right(); }));
    tray->activated(QSystemTrayIcon::Trigger);
    QCoreApplication::processEvents();
    EXPECT_EQ(frame->geometry().left(), d.right());
    // Wholly to the right: centred on the desktop.
    frame->move(d.right() + 1, 10);
    ASSERT_TRUE(waitFor([&] { return frame->geometry().left() > d.right(); }));
    tray->activated(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(waitFor([&] { return d.contains(frame->geometry().center()); }));
    EXPECT_EQ(frame->geometry().left(), d.center().x() - frame->width() / 2);
    // Other activations do nothing here.
    frame->move(d.right() + 1, 10);
    ASSERT_TRUE(waitFor([&] { return frame->geometry().left() > d.right(); }));
    tray->activated(QSystemTrayIcon::DoubleClick);
    tray->activated(QSystemTrayIcon::Context);
    QCoreApplication::processEvents();
    EXPECT_GT(frame->geometry().left(), d.right());
}

}  // namespace

#include "tray_icon_test.moc"
