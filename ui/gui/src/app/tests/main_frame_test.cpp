// The main frame and main window in this process, on the program's own backend: the
// graph's time window on the stepped clock, pause, the connection tabs, the certificate
// question of a first remote sign-in, the stored geometry, the dialogs, the start-up
// animation, and their pictures. No service runs here: the local connection fails.
#include "about_dialogs.h"
#include "graph_page_controller.h"
#include "main_frame.h"
#include "main_tab_bar.h"
#include "main_window.h"
#include "remote_tabs.h"
#include "settings_port.h"
#include "startup_animation.h"

#include <connection_controller.h>

#include <controls/basic_controls.h>
#include <controls/confirm_dialog.h>
#include <controls/elided_label.h>
#include <controls/ex_tab_bar.h>
#include <controls/gui_state.h>
#include <controls/pause_button.h>
#include <controls/popup_info_base.h>
#include <shell/memory_backend.h>
#include <shell/root_gui_manager.h>
#include <shell/testing/gui_test.h>
#include <views/alerts/alert_info_popup.h>
#include <views/alerts/alerts_page.h>
#include <views/info/app_alerts.h>
#include <views/info/app_info_popup.h>
#include <views/mini/mini_viewer.h>
#include <views/traffic/graph_page_views.h>
#include <views/traffic/main_traffic_view.h>
#include <views/usage/usage_page.h>
#include <alert_tray_notify.h>
#include <alerts_data.h>
#include <data_proxy.h>
#include <libpkt/proto/alerts/alerts.pb.h>

#include <QCursor>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTableView>

#include <libcore/time/clock.h>
#include <libinet/server/ssl/service_cert.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <QAbstractButton>

namespace gs = ZV::Gui::Settings;
namespace clk = zorvane::libcore::clock;

namespace {

bool waitFor(const std::function<bool()>& ok, int ms = 15000)
{
    for (int waited = 0; waited < ms; waited += 20) {
        if (ok())
            return true;
        QTest::qWait(20);
    }
    return ok();
}

// One frame for the whole binary: the root manager is process-wide.
struct World {
    QTemporaryDir& home = zvgui_test::processHome();
    MainFrame* frame = nullptr;

    World()
    {
        qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
        // No service: nothing is published under this root.
        qputenv("ZORVANE_ROOT", home.filePath("root").toLocal8Bit());
        QDir().mkpath(home.filePath("root"));
        CRootGUIManager::setBackend(std::make_unique<CProgramBackend>());
        frame = new MainFrame();
        frame->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(frame));
    }
    CLocalSettings& store()
    {
        return qobject_cast<CLocalSettingsPort*>(CRootGUIManager::instance().localSettings())->store();
    }
    Zorvane* window() const { return frame->mainViewWidget; }
};

World& world()
{
    static World* w = new World();
    return *w;
}

// Waits until the start-up animation has gone (the local connection fails at once here).
void startupDone()
{
    ASSERT_TRUE(waitFor([] { return !world().frame->isStartupAnimationRunning(); }, 20000));
}

QString picture(QWidget* w, const QString& name) { return zvgui_test::savePicture(w->grab().toImage(), name); }

std::int64_t stored(const char* what)
{
    CConnectionController* c = CRootGUIManager::instance().localConnection();
    const gs::GraphView& g = c->serverSettings()->graph();
    if (QByteArray(what) == "scale")
        return g.scale();
    if (QByteArray(what) == "lower")
        return g.lower_offset();
    return g.upper_offset();
}

TEST(MainWindow, IntervalButtonsSetTheWindowToNowMinusTwoSeconds)
{
    World& w = world();
    startupDone();
    ASSERT_TRUE(waitFor([&] { return CRootGUIManager::instance().localConnection() != nullptr; }));
    Zorvane* z = w.window();
    z->graphPage()->unPause();
    clk::manual_clock_t manual(1'800'000'000'500);

    struct Case {
        const char* button;
        int seconds;
        bool wholeWindow;  // else the last minute
    };
    const Case cases[] = {
        {"monitor3HoursButton", 10800, true},       {"monitorDayButton", 86400, true},
        {"monitorWeekButton", 604800, true},        {"monitorMonthButton", 2678400, true},
        {"monitor6MonthsButton", 15724800, true},   {"monitorYearButton", 31622400, true},
        {"monitorUnlimitedButton", 31622401, true}, {"monitor5MinutesButton", 300, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        auto* b = z->findChild<QPushButton*>(c.button);
        ASSERT_NE(b, nullptr);
        manual.step(1000);
        // No service runs here, so the connection-state overlay covers and disables the page;
        // the button is checked as a click would check it.
        b->setChecked(true);
        EXPECT_TRUE(b->isChecked());
        const std::int64_t now = clk::wall_ms();
        EXPECT_EQ(z->graphPage()->graphEndMs(), now - 2000);
        EXPECT_EQ(z->graphPage()->graphStartMs(), now - 2000 - std::int64_t(c.seconds) * 1000);
        EXPECT_EQ(stored("scale"), c.seconds);
        auto* slider = z->findChild<QWidget*>("monitorPage")->findChild<CBoundsSpanSlider*>("boundsSlider");
        const int end = int((now - 2000) / 1000);
        EXPECT_EQ(slider->maximum(), end);
        EXPECT_EQ(slider->upperValue(), end);
        EXPECT_EQ(slider->lowerValue(), c.wholeWindow ? end - c.seconds : end - 60);
        auto* view = z->findChild<MainTrafficView*>("monitorAllTrafficView");
        EXPECT_EQ(view->end(), end);
        EXPECT_EQ(view->start(), slider->lowerValue());
    }
    // Choosing the same interval again changes nothing.
    manual.step(5000);
    const std::int64_t before = z->graphPage()->graphEndMs();
    z->graphPage()->monitorIntervalChanged();
    EXPECT_EQ(z->graphPage()->graphEndMs(), before);
    // The re-ranging follows the clock two seconds behind, on its grid of 200 ms frames
    // (the clock stands 500 ms into a second here: the frame before it).
    QMetaObject::invokeMethod(z, "onTimer");
    const std::int64_t behind = clk::wall_ms() - 2000;
    EXPECT_EQ(z->graphPage()->graphEndMs(), behind - behind % 200);
    EXPECT_NE(behind % 200, 0);
    picture(w.frame, "main_window.png");
}

TEST(MainWindow, TheGraphsShowTheActiveConnectionsStore)
{
    World& w = world();
    startupDone();
    Zorvane* z = w.window();
    CRootGUIManager& root = CRootGUIManager::instance();
    CConnectionController* local = root.localConnection();
    ASSERT_NE(local, nullptr);
    auto* main = z->findChild<MainTrafficView*>("monitorAllTrafficView");
    auto* bounds = z->findChild<BoundsView*>("monitorAllBoundsView");
    ASSERT_EQ(main->dataProxy(), local->dataProxy());

    // A remote server's tab chosen: its traffic on the graphs, the window's state still the local one's.
    CRecordingConnection remote(nullptr);
    root.setActiveConnection(&remote);
    EXPECT_EQ(main->dataProxy(), remote.dataProxy());
    EXPECT_EQ(bounds->dataProxy(), remote.dataProxy());
    EXPECT_NE(main->dataProxy(), local->dataProxy());
    root.setActiveConnection(local);
    EXPECT_EQ(main->dataProxy(), local->dataProxy());
    EXPECT_EQ(bounds->dataProxy(), local->dataProxy());
}

TEST(MainWindow, WithNoStoredSpanTheGraphShowsTheLastMinute)
{
    World& w = world();
    startupDone();
    Zorvane* z = w.window();
    clk::manual_clock_t manual(1'800'000'200'000);
    for (int i = 0; i < 3; ++i) {
        manual.step(1000);
        QMetaObject::invokeMethod(z, "onTimer");
    }
    auto* slider = z->findChild<QWidget*>("monitorPage")->findChild<CBoundsSpanSlider*>("boundsSlider");
    const int end = int((clk::wall_ms() - 2000) / 1000);
    EXPECT_EQ(z->graphPage()->currentGraphInterval(), 300);
    EXPECT_EQ(slider->upperValue(), end);
    EXPECT_EQ(slider->lowerValue(), end - 60);
    EXPECT_EQ(stored("lower"), 60);
    EXPECT_EQ(stored("upper"), 0);
}

TEST(MainWindow, PauseFreezesTheEndAndResumeJumpsToNow)
{
    World& w = world();
    startupDone();
    Zorvane* z = w.window();
    clk::manual_clock_t manual(1'800'000'100'000);
    QMetaObject::invokeMethod(z, "onTimer");
    const std::int64_t frozen = clk::wall_ms() - 2000;
    ASSERT_EQ(z->graphPage()->graphEndMs(), frozen);

    QSignalSpy changes(z->graphPage(), &CGraphPageController::pauseChanged);
    z->graphPage()->pause();
    EXPECT_TRUE(CGuiState::instance().paused);
    EXPECT_TRUE(z->findChild<CPauseButton*>("pauseButton")->isChecked());
    manual.step(7000);
    QMetaObject::invokeMethod(z, "onTimer");
    EXPECT_EQ(z->graphPage()->graphEndMs(), frozen);
    z->graphPage()->pause();  // already paused: no second report
    EXPECT_EQ(changes.count(), 1);

    z->graphPage()->unPause();
    QMetaObject::invokeMethod(z, "onTimer");
    EXPECT_EQ(z->graphPage()->graphEndMs(), clk::wall_ms() - 2000);
    EXPECT_FALSE(CGuiState::instance().paused);
    EXPECT_EQ(changes.count(), 2);

    // A drag selection pauses a running display for its length; one on a paused display leaves it paused.
    auto* view = z->findChild<MainTrafficView*>("monitorAllTrafficView");
    emit view->selectionChanged(true);
    EXPECT_TRUE(CGuiState::instance().paused);
    emit view->selectionChanged(false);
    EXPECT_FALSE(CGuiState::instance().paused);
    z->graphPage()->pause();
    emit view->selectionChanged(true);
    emit view->selectionChanged(false);
    EXPECT_TRUE(CGuiState::instance().paused);
    z->graphPage()->unPause();
}

TEST(MainWindow, ClickingThePauseButtonFreezesTheWindowAndASecondClickResumes)
{
    World& w = world();
    startupDone();
    Zorvane* z = w.window();
    z->graphPage()->unPause();
    clk::manual_clock_t manual(1'800'000'200'000);
    QMetaObject::invokeMethod(z, "onTimer");
    const std::int64_t frozen = clk::wall_ms() - 2000;
    ASSERT_EQ(z->graphPage()->graphEndMs(), frozen);

    auto* button = z->findChild<CPauseButton*>("pauseButton");
    ASSERT_NE(button, nullptr);
    // Here the failed local connection's overlay covers the pages and disables them, as it
    // does until a connection signs in; the pages are enabled as a signed-in one leaves them,
    // and the graph, under the overlay, is told of the pointer directly.
    auto* pages = z->findChild<QStackedWidget*>("mainStackedWidget");
    const bool pagesEnabled = pages->isEnabled();
    pages->setEnabled(true);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(z->findChild<MainTrafficView*>("monitorAllTrafficView"), &enter);
    ASSERT_TRUE(button->isEnabled());
    QSignalSpy changes(z->graphPage(), &CGraphPageController::pauseChanged);

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(button->isChecked());
    EXPECT_TRUE(CGuiState::instance().paused);
    manual.step(7000);
    QMetaObject::invokeMethod(z, "onTimer");
    EXPECT_EQ(z->graphPage()->graphEndMs(), frozen);

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(button->isChecked());
    EXPECT_FALSE(CGuiState::instance().paused);
    QMetaObject::invokeMethod(z, "onTimer");
    EXPECT_EQ(z->graphPage()->graphEndMs(), clk::wall_ms() - 2000);
    ASSERT_EQ(changes.count(), 2);
    EXPECT_TRUE(changes.at(0).at(0).toBool());
    EXPECT_FALSE(changes.at(1).at(0).toBool());
    pages->setEnabled(pagesEnabled);
}

TEST(MainWindow, TabsCycleWithTheKeyboardAndTheActiveViewIsStored)
{
    World& w = world();
    startupDone();
    Zorvane* z = w.window();
    auto* stack = z->findChild<QStackedWidget*>("mainStackedWidget");
    z->findChild<QPushButton*>("monitorButton")->click();
    ASSERT_EQ(stack->currentIndex(), 0);
    z->tabBar()->showPreviousTab();
    EXPECT_EQ(stack->currentWidget()->objectName(), "alertsPage");
    z->tabBar()->showNextTab();
    EXPECT_EQ(stack->currentWidget()->objectName(), "monitorPage");
    z->tabBar()->showNextTab();
    EXPECT_EQ(stack->currentWidget()->objectName(), "firewallPage");
    CConnectionController* c = CRootGUIManager::instance().localConnection();
    EXPECT_EQ(c->serverSettings()->active_view(), gs::VIEW_FIREWALL);
    z->tabBar()->showPreviousTab();
    EXPECT_EQ(stack->currentIndex(), 0);
}

TEST(MainFrame, F10ShowsAndHidesTheConnectionTabs)
{
    World& w = world();
    startupDone();
    ASSERT_FALSE(w.frame->remotesShown());
    QApplication::setActiveWindow(w.frame);
    QTest::keyClick(w.frame, Qt::Key_F10);
    ASSERT_TRUE(waitFor([&] { return w.frame->remotesShown() && w.frame->remotesTabBar->isVisible(); }));
    EXPECT_FALSE(CRootGUIManager::instance().singleConnectionMode());
    ASSERT_TRUE(waitFor([&] { return w.frame->mainViewWidget->geometry().left() == 105; }));
    EXPECT_EQ(w.frame->mainViewWidget->geometry(), w.frame->rect().adjusted(105, 6, -6, -6));
    QTest::keyClick(w.frame, Qt::Key_F10);
    ASSERT_TRUE(waitFor([&] { return !w.frame->remotesTabBar->isVisible(); }));
    EXPECT_TRUE(CRootGUIManager::instance().singleConnectionMode());
    EXPECT_EQ(w.frame->mainViewWidget->geometry(), w.frame->rect());
}

// The tab bar slides the view inside a frame that stays put: a bubble of the view closes as
// it would when the window moves, instead of staying cut at the window's edge.
TEST(MainFrame, F10ClosesAnOpenBubble)
{
    World& w = world();
    startupDone();
    ASSERT_FALSE(w.frame->remotesShown());
    QApplication::setActiveWindow(w.frame);
    QPointer<CPopupInfoBaseWidget> bubble = new CPopupInfoBaseWidget(nullptr, 1);
    bubble->resize(200, 120);
    const QRect anchor(w.frame->mapToGlobal(QPoint(300, 200)), QSize(16, 16));
    bubble->showInfo(anchor, QRect());
    ASSERT_TRUE(bubble && bubble->isVisible());
    QTest::keyClick(w.frame, Qt::Key_F10);
    EXPECT_TRUE(waitFor([&] { return bubble.isNull(); })) << "the bubble stayed open";
    ASSERT_TRUE(waitFor([&] { return w.frame->remotesShown(); }));
    QTest::keyClick(w.frame, Qt::Key_F10);
    ASSERT_TRUE(waitFor([&] { return !w.frame->remotesTabBar->isVisible(); }));
}

TEST(MainFrame, ARemoteServerAddsItsTabAndItsRemovalTakesItAway)
{
    World& w = world();
    startupDone();
    ASSERT_EQ(w.frame->remotesTabBar->count(), 1);
    QTcpServer silent;  // answers nothing: the tab shows the server offline
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    gs::RemoteServer r;
    r.set_name("backup-server.example.lan");
    r.set_host("127.0.0.1");
    r.set_default_port(false);
    r.set_port(silent.serverPort());
    r.set_enabled(true);
    r.set_cert_sha256(std::string(64, 'a'));
    const gs::RemoteServer* rec = w.store().addServer(r);
    ASSERT_TRUE(waitFor([&] { return w.frame->remotesTabBar->count() == 2; }));
    ASSERT_TRUE(waitFor([&] { return w.frame->remotesShown() && w.frame->remotesTabBar->isVisible(); }));
    auto* tab = qobject_cast<CRemoteTabWidget*>(w.frame->remotesTabBar->tabButton(1, QTabBar::LeftSide));
    ASSERT_NE(tab, nullptr);
    auto* host = tab->findChild<CElidedLabel*>("hostLabel");
    EXPECT_EQ(host->text(), "backup-server.example.lan");
    EXPECT_EQ(host->toolTip(), "backup-server.example.lan");  // shortened in its 68 pixels
    QTest::qWait(400);                                        // the slide-in's 250 ms
    picture(w.frame, "main_frame_remote_tabs.png");
    picture(tab, "remote_tab_offline.png");

    // A click on the tab makes its connection the active one.
    w.frame->remotesTabBar->setCurrentIndex(1);
    EXPECT_EQ(CRootGUIManager::instance().activeConnection(), tab->connection());
    w.frame->remotesTabBar->setCurrentIndex(0);

    // A disconnected server's tab offers no menu.
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(10, 10), tab->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(tab, &e);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    w.store().removeServer(rec);
    ASSERT_TRUE(waitFor([&] { return w.frame->remotesTabBar->count() == 1; }));
    ASSERT_TRUE(waitFor([&] { return !w.frame->remotesTabBar->isVisible(); }));
    EXPECT_TRUE(CRootGUIManager::instance().singleConnectionMode());
}

// A TLS server on loopback with a certificate of its own, as a remote service shows one.
struct TlsPeer {
    QTemporaryDir dir;
    QProcess server;
    quint16 port = 0;
    QString fingerprint;  // lower-case hex

    bool start()
    {
        const std::string key = dir.filePath("peer.key").toStdString();
        const std::string crt = dir.filePath("peer.crt").toStdString();
        if (!zorvane::libinet::server::ssl::create_service_cert(key, crt))
            return false;
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        port = probe.serverPort();
        probe.close();
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start("openssl", {"s_server", "-quiet", "-accept", QString("127.0.0.1:%1").arg(port), "-cert",
                                 QString::fromStdString(crt), "-key", QString::fromStdString(key)});
        if (!server.waitForStarted())
            return false;
        QProcess fp;
        fp.start("openssl", {"x509", "-in", QString::fromStdString(crt), "-noout", "-fingerprint", "-sha256"});
        fp.waitForFinished();
        fingerprint = QString::fromLatin1(fp.readAll()).section('=', 1).trimmed().remove(':').toLower();
        return waitFor(
            [&] {
                QTcpSocket s;
                s.connectToHost(QHostAddress::LocalHost, port);
                return s.waitForConnected(200);
            },
            5000);
    }
    ~TlsPeer()
    {
        server.kill();
        server.waitForFinished();
    }
};

TEST(MainFrame, AFirstRemoteSignInAsksAboutTheCertificateAndPinsIt)
{
    World& w = world();
    startupDone();
    TlsPeer peer;
    ASSERT_TRUE(peer.start());
    ASSERT_EQ(peer.fingerprint.size(), 64);
    gs::RemoteServer r;
    r.set_name("peer");
    r.set_host("127.0.0.1");
    r.set_default_port(false);
    r.set_port(peer.port);
    r.set_password_hash("digest");
    r.set_enabled(true);
    const gs::RemoteServer* rec = w.store().addServer(r);
    ASSERT_TRUE(waitFor([&] { return w.frame->certificatePrompt() != nullptr; }));
    ZVConfirmDialog* prompt = w.frame->certificatePrompt();
    QString shown;
    for (QLabel* l : prompt->findChildren<QLabel*>())
        shown += l->text() + "\n";
    EXPECT_TRUE(shown.remove(':').remove('\n').toLower().contains(peer.fingerprint)) << shown.toStdString();
    EXPECT_TRUE(waitFor([&] { return prompt->isVisible(); }));
    picture(prompt, "certificate_prompt.png");
    EXPECT_FALSE(rec->has_cert_sha256());  // nothing pinned before the answer
    prompt->accept();
    ASSERT_TRUE(waitFor([&] { return rec->has_cert_sha256(); }));
    EXPECT_EQ(QString::fromStdString(rec->cert_sha256()), peer.fingerprint);
    w.store().removeServer(rec);
    ASSERT_TRUE(waitFor([&] { return w.frame->remotesTabBar->count() == 1; }));
}

TEST(MainFrame, SystemMenuHoldsItsEntriesInOrder)
{
    World& w = world();
    QMenu menu;
    w.frame->buildSystemMenu(&menu);
    EXPECT_EQ(menu.objectName(), "systemMenu");
    QStringList texts;
    for (QAction* a : menu.actions())
        texts << (a->isSeparator() ? QString("-") : a->text());
    EXPECT_EQ(texts, QStringList({"Hide Zorvane", "Show Mini Viewer", "-", "Language", "-", "Skins", "-", "Settings...",
                                  "Snooze on", "Incognito on", "-", "Help", "Forum", "About", "-", "Exit"}));
    menu.popup(w.frame->mapToGlobal(QPoint(0, 0)));
    ASSERT_TRUE(waitFor([&] { return menu.isVisible(); }));
    picture(&menu, "system_menu.png");
    menu.close();
}

// Incognito that cannot go on says why: here the local service is not signed in to.
TEST(MainFrame, IncognitoThatCannotGoOnSaysWhy)
{
    World& w = world();
    startupDone();
    ASSERT_FALSE(CRootGUIManager::instance().localConnection()->isConnected());
    QMenu menu;
    w.frame->buildSystemMenu(&menu);
    QAction* incognito = nullptr;
    for (QAction* a : menu.actions())
        if (a->text() == "Incognito on")
            incognito = a;
    ASSERT_NE(incognito, nullptr);
    incognito->trigger();
    auto* note = w.frame->findChild<QDialog*>("incognitoProblem");
    ASSERT_NE(note, nullptr);
    ASSERT_TRUE(waitFor([&] { return note->isVisible(); }));
    EXPECT_EQ(note->findChild<QLabel*>("titleLabel")->text(), "Incognito mode is not on");
    EXPECT_EQ(note->findChild<QLabel*>("descLabel")->text(),
              "The program is not signed in to this computer's service.");
    picture(note, "incognito_not_signed_in.png");
    // Asked again: the same note, not a second one.
    incognito->trigger();
    EXPECT_EQ(w.frame->findChildren<QDialog*>("incognitoProblem").size(), 1);
    note->close();
}

// The system menu's "Show Mini Viewer" and the sign-ins drive the mini viewer: a row per
// signed-in server, gone at its sign-out; switched off, it goes and its place is stored.
TEST(MainFrame, MiniViewerFollowsTheMenuAndTheSignIns)
{
    World& w = world();
    startupDone();
    CConnectionController* local = CRootGUIManager::instance().localConnection();
    w.store().setMiniViewerGeometry(QRect(40, 100, 200, 60), 60, 1.0);
    QMenu menu;
    w.frame->buildSystemMenu(&menu);
    QAction* show = menu.findChild<QAction*>("miniViewerAction");
    ASSERT_NE(show, nullptr);
    // On with nothing signed in (no service runs here): no window yet.
    show->trigger();
    EXPECT_TRUE(w.store().guiSettings().mini_viewer().visible());
    EXPECT_EQ(miniViewerWindow(), nullptr);

    emit local->authorized(local);
    MiniViewerWindow* mv = miniViewerWindow();
    ASSERT_NE(mv, nullptr);
    ASSERT_EQ(mv->viewers().size(), 1);
    EXPECT_EQ(mv->viewers().first()->connection(), local);
    // Stored bottom edge 159, row height 60.
    EXPECT_EQ(mv->geometry(), QRect(40, 92, 161, 68));
    w.frame->updateMiniViewerOpacity(128);
    EXPECT_DOUBLE_EQ(mv->opacity(), 128 / 255.0);

    QPointer<MiniViewerWindow> gone(mv);
    emit local->disconnected(local);
    EXPECT_EQ(miniViewerWindow(), nullptr);
    ASSERT_TRUE(waitFor([&] { return gone.isNull(); }));

    emit local->authorized(local);
    mv = miniViewerWindow();
    ASSERT_NE(mv, nullptr);
    mv->move(mv->pos() + QPoint(10, 5));
    gone = mv;
    show->trigger();
    EXPECT_EQ(miniViewerWindow(), nullptr);
    ASSERT_TRUE(waitFor([&] { return gone.isNull(); }));
    const auto& stored = w.store().guiSettings().mini_viewer();
    EXPECT_FALSE(stored.visible());
    EXPECT_EQ(stored.geometry().x(), 50);
    EXPECT_EQ(stored.geometry().y(), 164);
    // Later sign-ins add no row while it is off.
    emit local->authorized(local);
    EXPECT_EQ(miniViewerWindow(), nullptr);
}

TEST(MainFrame, ItsOwnControlsMinimizeMaximizeAndCloseToTheTray)
{
    World& w = world();
    startupDone();
    MainFrame* f = w.frame;
    auto* menuButton = f->findChild<QPushButton*>("systemMenuButton");
    auto* minimize = f->findChild<QAbstractButton*>("minimizeButton");
    auto* maximize = f->findChild<QAbstractButton*>("maximizeButton");
    auto* close = f->findChild<QAbstractButton*>("closeButton");
    ASSERT_TRUE(menuButton && minimize && maximize && close);
    // Top right, the menu button left of them, above the main window.
    EXPECT_EQ(close->geometry().right(), f->width() - 1);
    EXPECT_EQ(close->y(), 0);
    EXPECT_LT(maximize->geometry().right(), close->x());
    EXPECT_LT(minimize->geometry().right(), maximize->x());
    EXPECT_LT(menuButton->geometry().right(), minimize->x());
    for (QWidget* b : {static_cast<QWidget*>(menuButton), static_cast<QWidget*>(minimize),
                       static_cast<QWidget*>(maximize), static_cast<QWidget*>(close)})
        EXPECT_EQ(f->childAt(b->geometry().center()), b) << b->objectName().toStdString();
    // Through the window: the test's X screen is smaller than the frame.
    QTest::mouseMove(f->windowHandle(), close->geometry().center());
    ASSERT_TRUE(waitFor([&] { return close->underMouse(); }));
    close->repaint();
    const QImage shot = f->grab().toImage();
    picture(f, "main_frame_controls.png");
    // The hovered close control is red, the others keep the tab bar's colour.
    EXPECT_GT(shot.pixelColor(close->geometry().topLeft() + QPoint(2, 2)).red(), 180);
    EXPECT_LT(shot.pixelColor(close->geometry().topLeft() + QPoint(2, 2)).green(), 100);

    QTest::mouseClick(maximize, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return f->isMaximized(); }));
    QTest::mouseClick(maximize, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !f->isMaximized(); }));

    // A double-click on the free tab-bar area maximizes and restores, as on a title bar.
    auto* space = w.window()->findChild<QWidget*>("tabBarSpacerWidget");
    ASSERT_NE(space, nullptr);
    const QPoint free(space->width() / 3, space->height() - 8);
    QTest::mouseDClick(space, Qt::LeftButton, {}, free);
    ASSERT_TRUE(waitFor([&] { return f->isMaximized(); }));
    QTest::mouseDClick(space, Qt::LeftButton, {}, free);
    ASSERT_TRUE(waitFor([&] { return !f->isMaximized(); }));

    QTest::mouseClick(minimize, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return bool(f->windowState() & Qt::WindowMinimized); }));
    f->showNormal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));

    // Close hides the window to the tray, or minimises it where the desktop has no
    // notification area (as this X server); the program goes on either way.
    QTest::mouseClick(close, Qt::LeftButton);
    if (QSystemTrayIcon::isSystemTrayAvailable())
        ASSERT_TRUE(waitFor([&] { return !f->isVisible(); }));
    else
        ASSERT_TRUE(waitFor([&] { return f->isVisible() && f->isMinimized(); }));
    QTest::qWait(50);
    EXPECT_EQ(w.frame, f);
    f->showNormal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
}

TEST(MainFrame, SystemMenuOpensUnderItsButton)
{
    World& w = world();
    MainFrame* f = w.frame;
    auto* button = f->findChild<QPushButton*>("systemMenuButton");
    ASSERT_NE(button, nullptr);
    // Its top-left corner at the button's bottom-left one. The test's X screen (320 × 240)
    // is too small to hold the menu there, so the place asked for is checked, and the click
    // shows that menu.
    EXPECT_EQ(f->systemMenuPosition(), button->mapToGlobal(QPoint(0, button->height())));
    QString shown;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget()); m && m->isVisible()) {
            shown = m->objectName();
            m->close();
            poll.stop();
        }
    });
    poll.start();
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !shown.isEmpty(); }));
    EXPECT_EQ(shown, "systemMenu");
}

TEST(MainFrame, TheBorderShowsResizeCursors)
{
    World& w = world();
    startupDone();
    MainFrame* f = w.frame;
    QWindow* win = f->windowHandle();
    const int x = f->width(), y = f->height();
    struct Case {
        const char* where;
        QPoint at;
        Qt::CursorShape shape;
    };
    const Case cases[] = {
        {"left", {1, y / 2}, Qt::SizeHorCursor},        {"right", {x - 2, y / 2}, Qt::SizeHorCursor},
        {"top", {x / 3, 0}, Qt::SizeVerCursor},         {"bottom", {x / 2, y - 5}, Qt::SizeVerCursor},
        {"top left", {2, 2}, Qt::SizeFDiagCursor},      {"bottom right", {x - 1, y - 1}, Qt::SizeFDiagCursor},
        {"top right", {x - 3, 1}, Qt::SizeBDiagCursor}, {"bottom left", {0, y - 3}, Qt::SizeBDiagCursor},
        {"inside", {x / 2, y / 2}, Qt::ArrowCursor},    {"just inside", {5, y / 2}, Qt::ArrowCursor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        QTest::mouseMove(win, c.at);
        QWidget* under = f->childAt(c.at);
        ASSERT_NE(under, nullptr);
        EXPECT_EQ(under->cursor().shape(), c.shape) << under->objectName().toStdString();
        EXPECT_EQ(win->cursor().shape(), c.shape);
    }
}

TEST(MainFrame, ADragMovesOrResizesOnlyOnceThePointerMovesWithTheButtonHeld)
{
    World& w = world();
    startupDone();
    MainFrame* f = w.frame;
    QWindow* win = f->windowHandle();
    std::vector<Qt::Edges> drags;
    MainFrame::setSystemDrag([&](QWindow* handed, Qt::Edges e) {
        EXPECT_EQ(handed, win);
        drags.push_back(e);
    });
    auto* space = w.window()->findChild<QWidget*>("tabBarSpacerWidget");
    ASSERT_NE(space, nullptr);
    auto freeSpace = [&] { return space->mapTo(f, QPoint(space->width() / 3, space->height() - 8)); };
    auto tryDrag = [&](const char* where, QPoint at, Qt::Edges edges) {
        SCOPED_TRACE(where);
        drags.clear();
        // Press and release together, as a click or a tool sends them: nothing follows the pointer.
        QTest::mouseClick(win, Qt::LeftButton, {}, at);
        EXPECT_TRUE(drags.empty());
        const QPoint inward(at.x() < f->width() / 2 ? 1 : -1, at.y() < f->height() / 2 ? 1 : -1);
        QTest::mousePress(win, Qt::LeftButton, {}, at, 400);
        QTest::mouseMove(win, at + inward);
        EXPECT_TRUE(drags.empty());  // a shake under the drag distance
        QTest::mouseMove(win, at + inward * 12);
        ASSERT_EQ(drags.size(), 1u);
        EXPECT_EQ(drags[0], edges);
        QTest::mouseRelease(win, Qt::LeftButton, {}, at + inward * 12);
        EXPECT_EQ(drags.size(), 1u);
        EXPECT_FALSE(f->isMaximized());
    };
    tryDrag("free tab-bar area", freeSpace(), {});
    tryDrag("left border", QPoint(1, f->height() / 2), Qt::LeftEdge);
    tryDrag("bottom-right corner", QPoint(f->width() - 2, f->height() - 2), Qt::RightEdge | Qt::BottomEdge);

    // The connection tabs shown (as with two connections): the window still moves.
    QApplication::setActiveWindow(f);
    QTest::keyClick(f, Qt::Key_F10);
    ASSERT_TRUE(waitFor([&] { return f->mainViewMargins() == QMargins(105, 6, 6, 6); }));
    ASSERT_FALSE(CRootGUIManager::instance().singleConnectionMode());
    picture(f, "main_frame_controls_with_tabs.png");
    tryDrag("free tab-bar area with the connection tabs", freeSpace(), {});
    tryDrag("margin above the main view", QPoint(f->width() / 2, 5), {});
    QTest::keyClick(f, Qt::Key_F10);
    ASSERT_TRUE(waitFor([&] { return f->mainViewMargins() == QMargins(0, 0, 0, 0); }));
    MainFrame::setSystemDrag({});
}

// This X server has no notification area: hiding would leave nothing to bring the window back.
TEST(MainFrame, WithoutANotificationAreaHidingMinimisesAndSaysWhyOnce)
{
    World& w = world();
    startupDone();
    MainFrame* f = w.frame;
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    QMenu menu;
    f->buildSystemMenu(&menu);
    auto* hide = menu.findChild<QAction*>("hideAction");
    ASSERT_NE(hide, nullptr);
    hide->trigger();
    EXPECT_TRUE(f->isVisible());
    EXPECT_TRUE(f->isMinimized());
    const QList<QLabel*> notes = f->findChildren<QLabel*>("noTrayNote");
    ASSERT_EQ(notes.size(), 1);
    QLabel* note = notes.front();
    EXPECT_TRUE(note->isVisibleTo(f));
    EXPECT_TRUE(note->text().contains("no notification area"));

    f->showNormal();
    ASSERT_TRUE(waitFor([&] { return !f->isMinimized() && note->isVisible(); }));
    QTest::qWait(50);
    picture(f, "main_frame_no_tray_note.png");
    QTest::mouseClick(note, Qt::LeftButton);
    EXPECT_FALSE(note->isVisible());

    // The close request minimises too, and the note does not come again.
    f->close();
    ASSERT_TRUE(waitFor([&] { return f->isMinimized(); }));
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(f->findChildren<QLabel*>("noTrayNote").size(), 1);
    EXPECT_FALSE(note->isVisibleTo(f));
    f->showNormal();
    ASSERT_TRUE(waitFor([&] { return !f->isMinimized(); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
}

TEST(Dialogs, AboutShowsTheVersionAndAStoredUpdate)
{
    World& w = world();
    auto* port = qobject_cast<CLocalSettingsPort*>(CRootGUIManager::instance().localSettings());
    VersionDetails none;
    port->setNewVersion(none);
    {
        CAboutDialog plain(w.frame);
        EXPECT_TRUE(plain.findChild<QWidget*>("newVersionWidget")->isHidden());
        EXPECT_EQ(plain.findChild<CElidedLabel*>("versionLabel")->text(), "Version 1.1.21b");
    }
    VersionDetails v;
    v.status = 2;
    v.major = 1;
    v.minor = 2;
    v.build = 345;
    port->setNewVersion(v);
    CAboutDialog dlg(w.frame);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_FALSE(dlg.findChild<QWidget*>("newVersionWidget")->isHidden());
    EXPECT_EQ(dlg.findChild<CElidedLabel*>("newVerAvailableLabel")->text(), "Update available 1.2.345");
    EXPECT_EQ(dlg.size(), QSize(319, 184));
    picture(&dlg, "about_dialog.png");
    // The numbers are unsigned on the wire and in the store: one past the int range stays itself.
    v.major = 3000000000u;
    port->setNewVersion(v);
    {
        CAboutDialog big(w.frame);
        EXPECT_EQ(big.findChild<CElidedLabel*>("newVerAvailableLabel")->text(), "Update available 3000000000.2.345");
    }
    port->setNewVersion(none);
}

TEST(Dialogs, UpdateDialogByStatusAndOnlyOneAtATime)
{
    World& w = world();
    auto* port = qobject_cast<CLocalSettingsPort*>(CRootGUIManager::instance().localSettings());
    VersionDetails v;
    v.status = 3;
    v.major = 2;
    v.minor = 0;
    v.build = 15;
    port->setNewVersion(v);
    QMetaObject::invokeMethod(w.frame, "newVersionAvailable");
    ZVUpdateDialog* dlg = w.frame->updateDialog();
    ASSERT_NE(dlg, nullptr);
    QMetaObject::invokeMethod(w.frame, "newVersionAvailable");
    EXPECT_EQ(w.frame->updateDialog(), dlg);  // no second one
    EXPECT_EQ(dlg->findChild<CElidedLabel*>("versionLabel")->text(), "Zorvane 2.0.15 is now available.");
    EXPECT_EQ(dlg->findChild<CElidedLabel*>("descLabel")->text(), "Security updates.");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg));
    picture(dlg, "update_dialog.png");
    dlg->close();
    ASSERT_TRUE(waitFor([&] { return w.frame->updateDialog() == nullptr; }));
    QMetaObject::invokeMethod(w.frame, "newVersionAvailable");
    ASSERT_NE(w.frame->updateDialog(), nullptr);  // closed and deleted: the next notice opens one
    w.frame->updateDialog()->close();
    port->setNewVersion(VersionDetails());
}

TEST(StartupAnimation, LayersCoverTheStackAndFadeOutOnTheErrorPhase)
{
    world();  // the program's settings: no settings file yet, so this is a first run
    QWidget host;
    host.resize(700, 450);
    auto* covered = new QWidget(&host);
    covered->setGeometry(10, 40, 680, 400);
    auto* c = new CStartupAnimationController(&host, covered);
    ASSERT_TRUE(c->isFirstRun());
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    SALayer1Widget* loading = c->loadingLayer();
    SALayer2Widget* desc = c->descriptionLayer();
    EXPECT_EQ(loading->geometry(), covered->geometry());
    EXPECT_EQ(desc->geometry(), covered->geometry());
    EXPECT_EQ(loading->findChild<CElidedLabel*>("visualNetworkLabel")->text(), "Visualizing network...");
    QTest::qWait(100);
    zvgui_test::savePicture(host.grab().toImage(), "startup_animation_0_start.png");
    QSignalSpy finished(c, &CStartupAnimationController::animationFinished);
    QPointer<CStartupAnimationController> guard(c);
    auto* descEffect = qobject_cast<QGraphicsOpacityEffect*>(desc->graphicsEffect());
    ASSERT_NE(descEffect, nullptr);
    // A failed connection fades both layers out at once (the description over 1 s on a first run).
    emit c->errorPhaseStarted();
    ASSERT_TRUE(waitFor([&] { return descEffect->opacity() < 0.7; }, 3000));
    EXPECT_GT(descEffect->opacity(), 0.05);
    zvgui_test::savePicture(host.grab().toImage(), "startup_animation_1_fading.png");
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }, 5000));
    EXPECT_TRUE(waitFor([&] { return guard.isNull(); }));  // it deletes itself, and the layers with it
    EXPECT_TRUE(waitFor([&] { return host.findChildren<SALayer1Widget*>().isEmpty(); }));
    zvgui_test::savePicture(host.grab().toImage(), "startup_animation_2_done.png");
}

TEST(StartupAnimation, FirstTrafficRaisesTheLogoThenFades)
{
    world();
    QWidget host;
    host.resize(700, 450);
    auto* covered = new QWidget(&host);
    covered->setGeometry(0, 0, 700, 450);
    auto* c = new CStartupAnimationController(&host, covered);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    SALayer2Widget* desc = c->descriptionLayer();
    EXPECT_EQ(desc->iconGain(), 0);
    emit c->secondPhaseStarted();
    ASSERT_TRUE(waitFor([&] { return desc->iconGain() == 29; }, 3000));
    zvgui_test::savePicture(host.grab().toImage(), "startup_animation_3_second_phase.png");
    QSignalSpy finished(c, &CStartupAnimationController::animationFinished);
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }, 8000));
}

// The graph page as its form lays it out, without the overlay of the connection's state
// that covers it here (no service runs): the picture of the form itself.
TEST(MainWindow, GraphPagePicture)
{
    World& w = world();
    startupDone();
    ASSERT_TRUE(waitFor([&] { return CRootGUIManager::instance().localConnection() != nullptr; }));
    Zorvane* z = w.window();
    clk::manual_clock_t manual(1'800'000'000'500);
    CGuiState::instance().paused = false;
    z->findChild<QPushButton*>("monitor5MinutesButton")->setChecked(true);
    z->findChild<QPushButton*>("monitorAllButton")->setChecked(true);
    QMetaObject::invokeMethod(z, "onTimer");
    auto* page = z->findChild<QWidget*>("monitorPage");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->findChild<QWidget*>("boundsSlider")->parentWidget()->objectName(), "monitorAllBoundsView");
    EXPECT_FALSE(picture(page, "graph_page.png").isEmpty());
}

// The Usage tab holds the usage page; the tab switch refreshes it, and while it is current the
// window's one-second tick moves its window's end to the present second.
TEST(MainWindow, TheUsageTabShowsTheUsagePageThatFollowsTheTick)
{
    World& w = world();
    startupDone();
    ASSERT_TRUE(waitFor([&] { return CRootGUIManager::instance().localConnection() != nullptr; }));
    Zorvane* z = w.window();
    clk::manual_clock_t manual(1'800'000'000'500);
    z->findChild<QPushButton*>("usageButton")->setChecked(true);
    auto* stack = z->findChild<QStackedWidget*>("mainStackedWidget");
    ASSERT_NE(stack, nullptr);
    auto* usage = qobject_cast<CUsagePage*>(stack->currentWidget());
    ASSERT_NE(usage, nullptr);
    EXPECT_EQ(usage->objectName(), "usagePage");
    auto* slider = usage->findChild<CBoundsSpanSlider*>("boundsSlider");
    EXPECT_EQ(slider->maximum(), 1'800'000'000);
    EXPECT_EQ(slider->upperValue(), 1'800'000'000);
    manual.step(5000);
    EXPECT_TRUE(waitFor([&] { return slider->upperValue() == 1'800'000'005; }, 5000)) << slider->upperValue();
    z->findChild<QPushButton*>("monitorButton")->setChecked(true);
}

// Alerts of the local store, as the service would have sent them: a first activity of
// firefox towards example.com, a DNS change, a proxy change.
std::vector<std::uint32_t> addLocalAlerts(CDataProxy* d, std::int64_t t0)
{
    namespace pa = zorvane::libpkt::alerts;
    namespace pd = zorvane::libpkt::data;
    const auto u16 = [](const QString& s) {
        return std::string(reinterpret_cast<const char*>(s.utf16()), std::size_t(s.size()) * 2);
    };
    std::vector<std::uint32_t> ids;
    const auto add = [&](std::uint32_t id, int type, const google::protobuf::MessageLite& p) {
        pd::alert_data_t a;
        a.set_id(id);
        a.set_hid(static_cast<pd::alert_handler_t::handlers_e>(type));
        a.set_timestamp(std::uint32_t(t0 + id));
        a.set_data(p.SerializeAsString());
        d->alerts()->addAlertData(a);
        ids.push_back(id);
    };
    pa::network_access_mntr_t na;
    na.mutable_app()->set_id(77);
    na.mutable_app()->set_filename(u16("firefox"));
    na.mutable_app()->set_path(u16("/usr/lib/firefox/firefox"));
    na.mutable_remote()->mutable_host()->mutable_addr()->set_family(pd::ip_addr_t::ipv4_k);
    na.mutable_remote()->mutable_host()->mutable_addr()->set_ipv4(0x22D8B85Du);
    na.mutable_remote()->mutable_region()->set_country_code("us");
    na.mutable_hostname()->set_name("example.com");
    add(501, 1, na);
    pa::dns_addrs_mntr_t dns;
    dns.set_action(pa::dns_addrs_mntr_t::addresses_changed_k);
    add(502, 10, dns);
    pa::proxy_mntr_t px;
    px.set_changes(1);
    add(503, 9, px);
    return ids;
}

TEST(MainWindow, AlertsTabFollowsTheStoreOnTheTickAndANotificationOpensItsAlert)
{
    World& w = world();
    startupDone();
    Zorvane* z = w.window();
    CDataProxy* d = CRootGUIManager::instance().localConnection()->dataProxy();
    ASSERT_NE(d, nullptr);
    const auto ids = addLocalAlerts(d, 1'800'000'000);
    auto* alertsButton = z->findChild<QAbstractButton*>("alertsButton");
    QTest::mouseClick(alertsButton, Qt::LeftButton);
    auto* page = z->findChild<CAlertsPage*>("alertsPage");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(z->findChild<QStackedWidget*>("mainStackedWidget")->currentWidget(), page);
    // The window's one-second tick brings the rows in.
    ASSERT_TRUE(waitFor([&] { return page->listModel()->rowCount() == int(d->alerts()->count()); }));
    ASSERT_TRUE(waitFor([&] {
        return page->findChild<QStackedWidget*>("stackedWidget")->currentWidget()->objectName() == "pageAlertsTable";
    }));

    // Elsewhere, then a click on a notification of the DNS alert: back on the tab, that row current.
    QTest::mouseClick(z->findChild<QAbstractButton*>("monitorButton"), Qt::LeftButton);
    emit CAlertTrayNotifyClicks::instance().clicked(*d->alerts()->alert(ids[1]));
    EXPECT_TRUE(alertsButton->isChecked());
    auto* view = page->findChild<QTableView*>("alertsView");
    EXPECT_EQ(view->currentIndex().data(CAlertsInfoModel::AlertIdRole).value<quint32>(), ids[1]);
    EXPECT_TRUE(d->alerts()->alert(ids[1])->flags() & CAlertsData::Read);
    picture(z, "main_window_alerts_tab.png");
    QTest::mouseClick(z->findChild<QAbstractButton*>("monitorButton"), Qt::LeftButton);
}

// A selected alert row keeps the card's light background in the real window, where the
// frame's style sheet and the connection's state govern the view's palette: its dark and
// skin-blue texts would be unreadable on the selection blue. Looked at at 1x and 2x.
TEST(MainWindow, ASelectedAlertRowKeepsItsCardReadable)
{
    World& w = world();
    startupDone();
    Zorvane* z = w.window();
    CDataProxy* d = CRootGUIManager::instance().localConnection()->dataProxy();
    ASSERT_NE(d, nullptr);
    const auto ids = addLocalAlerts(d, 1'800'000'050);
    auto* alertsButton = z->findChild<QAbstractButton*>("alertsButton");
    QTest::mouseClick(alertsButton, Qt::LeftButton);
    auto* page = z->findChild<CAlertsPage*>("alertsPage");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitFor([&] { return page->listModel()->rowCount() == int(d->alerts()->count()); }));
    auto* view = page->findChild<QTableView*>("alertsView");
    ASSERT_TRUE(waitFor([&] { return view->isVisible(); }));
    const QModelIndexList hits = view->model()->match(view->model()->index(0, 0), CAlertsInfoModel::AlertIdRole,
                                                      QVariant::fromValue<quint32>(ids[0]), 1, Qt::MatchExactly);
    ASSERT_EQ(hits.size(), 1);
    const int row = hits.first().row();
    view->scrollTo(hits.first());
    const QRect cell = view->visualRect(hits.first());
    if (view->isEnabled())
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    else
        view->selectRow(row);
    ASSERT_TRUE(view->selectionModel()->isRowSelected(row, {}));
    QCoreApplication::processEvents();
    // The page's own palette holds in the window too.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        EXPECT_EQ(view->palette().color(g, QPalette::Highlight).name(),
                  g == QPalette::Disabled ? QColor(51, 153, 255).name() : QString("#f9f9f9"))
            << int(g);

    struct Scale {
        qreal ratio;
        const char* file;
    } scales[] = {{1, "main_window_alerts_selected_row.png"}, {2, "main_window_alerts_selected_row_2x.png"}};
    for (const Scale& s : scales) {
        SCOPED_TRACE(s.ratio);
        QImage shot(view->viewport()->size() * s.ratio, QImage::Format_ARGB32_Premultiplied);
        shot.setDevicePixelRatio(s.ratio);
        shot.fill(Qt::magenta);
        view->viewport()->render(&shot);
        zvgui_test::savePicture(shot, s.file);
        // Blank spots of the card: left of its icon, near its bottom, and between its text
        // and the details column.
        const QRect r = view->visualRect(hits.first());
        for (const QPoint& p : {QPoint(r.left() + 5, r.center().y()), QPoint(r.left() + 5, r.bottom() - 6),
                                QPoint(r.right() - 250, r.bottom() - 6)}) {
            const QColor got = shot.pixelColor(p * s.ratio);
            EXPECT_GT(got.lightness(), 225)
                << "selected row filled with " << got.name().toStdString() << " at " << p.x() << "," << p.y()
                << "; view enabled " << view->isEnabled() << ", highlight "
                << view->palette().highlight().color().name().toStdString();
        }
    }
    QTest::mouseClick(z->findChild<QAbstractButton*>("monitorButton"), Qt::LeftButton);
}

TEST(MainWindow, AnAlertBubblePausesTheGraphWhileOpen)
{
    World& w = world();
    startupDone();
    Zorvane* z = w.window();
    CDataProxy* d = CRootGUIManager::instance().localConnection()->dataProxy();
    const auto ids = addLocalAlerts(d, 1'800'000'100);
    QTest::mouseClick(z->findChild<QAbstractButton*>("monitorButton"), Qt::LeftButton);
    z->graphPage()->unPause();
    const QRect anchor(300, 300, 10, 10);

    // The first activity: application and host rows; closing resumes the graph.
    showAlertInfoPopup(z, anchor, {ids[0]});
    auto* bubble = qobject_cast<CAlertInfoWidget*>(currentAlertInfoPopup());
    ASSERT_NE(bubble, nullptr);
    EXPECT_TRUE(CGuiState::instance().paused);
    ASSERT_TRUE(bubble->isVisible());
    EXPECT_EQ(bubble->findChild<CElidedLabel*>("appNameLabel")->text(), "firefox");
    EXPECT_EQ(bubble->findChild<CElidedLabel*>("hostNameLabel")->text(), "example.com");
    EXPECT_TRUE(bubble->findChild<QWidget*>("hostNameWidget")->isVisible());
    EXPECT_FALSE(bubble->findChild<QWidget*>("learnMoreWidget")->isVisible());
    // Above its anchor (only the arrow reaches down to it).
    EXPECT_LT(bubble->geometry().top(), anchor.top());
    EXPECT_LE(bubble->geometry().bottom(), anchor.bottom());
    EXPECT_EQ(bubble->currentSide(), 2);
    picture(bubble, "alert_bubble_first_activity.png");
    QPointer<CAlertInfoWidget> gone = bubble;
    QTest::mouseClick(bubble->findChild<QPushButton*>("closeButton"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return gone.isNull(); }));
    EXPECT_FALSE(CGuiState::instance().paused);

    // Resuming or pausing from the window while one is open closes it.
    showAlertInfoPopup(z, anchor, {ids[2]});
    gone = qobject_cast<CAlertInfoWidget*>(currentAlertInfoPopup());
    ASSERT_TRUE(gone);
    z->graphPage()->unPause();
    ASSERT_TRUE(waitFor([&] { return gone.isNull(); }));

    // Opened on a paused graph it leaves the graph paused.
    z->graphPage()->pause();
    showAlertInfoPopup(z, anchor, {ids[2]});
    gone = qobject_cast<CAlertInfoWidget*>(currentAlertInfoPopup());
    ASSERT_TRUE(gone);
    gone->close();
    ASSERT_TRUE(waitFor([&] { return gone.isNull(); }));
    EXPECT_TRUE(CGuiState::instance().paused);
    z->graphPage()->unPause();

    // A DNS change: "Learn more." leads to the alert on the alerts tab.
    // The local connection has no service here: each failed retry ends its session and
    // empties its store, so a bubble opened just after shows an alert it no longer has
    // (no "Learn more."). The alerts are put back and the bubble opened again then.
    std::vector<std::uint32_t> shown = ids;
    QPushButton* learn = nullptr;
    for (int tries = 0; tries < 3 && !(learn && learn->isVisible()); ++tries) {
        if (tries > 0)
            shown = addLocalAlerts(d, 1'800'000'100);
        showAlertInfoPopup(z, anchor, {shown[1]});
        bubble = qobject_cast<CAlertInfoWidget*>(currentAlertInfoPopup());
        ASSERT_NE(bubble, nullptr);
        learn = bubble->findChild<QPushButton*>("learnMore");
    }
    ASSERT_TRUE(learn->isVisible());
    EXPECT_EQ(learn->text(), "Learn more.");
    picture(bubble, "alert_bubble_dns.png");
    QTest::mouseClick(learn, Qt::LeftButton);
    EXPECT_TRUE(z->findChild<QAbstractButton*>("alertsButton")->isChecked());
    auto* view = z->findChild<CAlertsPage*>("alertsPage")->findChild<QTableView*>("alertsView");
    ASSERT_TRUE(waitFor([&] { return view->currentIndex().isValid(); }));
    EXPECT_EQ(view->currentIndex().data(CAlertsInfoModel::AlertIdRole).value<quint32>(), shown[1]);
    QTest::mouseClick(z->findChild<QAbstractButton*>("monitorButton"), Qt::LeftButton);
}

TEST(MainWindow, AStripBubbleShowsSeveralAlertsAndScrollsByOneTab)
{
    World& w = world();
    startupDone();
    Zorvane* z = w.window();
    CDataProxy* d = CRootGUIManager::instance().localConnection()->dataProxy();
    namespace pa = zorvane::libpkt::alerts;
    namespace pd = zorvane::libpkt::data;
    QList<std::uint32_t> ids;
    for (std::uint32_t i = 0; i < 12; ++i) {
        pd::alert_data_t a;
        a.set_id(601 + i);
        a.set_hid(static_cast<pd::alert_handler_t::handlers_e>(i % 2 ? 10 : 11));
        a.set_timestamp(1'800'000'200 + i);
        if (i % 2 == 0) {
            pa::inet_access_mntr_t p;
            p.set_state(pa::inet_access_mntr_t::connected_k);
            a.set_data(p.SerializeAsString());
        }
        d->alerts()->addAlertData(a);
        ids << a.id();
    }
    ids << 999;  // not in the store: no tab
    z->graphPage()->unPause();
    showAlertInfoPopup(z, QRect(300, 300, 10, 10), ids);
    auto* strip = qobject_cast<CAlertInfoTabWidget*>(currentAlertInfoPopup());
    ASSERT_NE(strip, nullptr);
    EXPECT_TRUE(CGuiState::instance().paused);
    auto* tabs = strip->findChild<QTabBar*>("alertTabs");
    auto* left = strip->findChild<QPushButton*>("leftButton");
    auto* right = strip->findChild<QPushButton*>("rightButton");
    auto* name = strip->findChild<CElidedLabel*>("nameLabel");
    ASSERT_EQ(tabs->count(), 12);
    EXPECT_EQ(tabs->currentIndex(), 0);
    // The name line: time, one space, title.
    EXPECT_TRUE(name->text().endsWith(" Internet access changed")) << name->text().toStdString();
    EXPECT_TRUE(left->isVisible() && right->isVisible());
    EXPECT_FALSE(left->isEnabled());
    EXPECT_TRUE(right->isEnabled());
    picture(strip, "alert_strip_bubble.png");

    // One click scrolls by one tab over 250 ms (the animation stepped to its end); the
    // current tab then moves to the nearest one fully in view.
    QScrollBar* bar = strip->findChild<QScrollArea*>("alertsScrollArea")->horizontalScrollBar();
    // The bubble judges a press by where the real pointer is, and this frame lies beyond
    // the small X screen's reach: the arrow is clicked through the button itself.
    right->click();
    QPropertyAnimation* anim = strip->scrollAnimation();
    ASSERT_EQ(anim->state(), QAbstractAnimation::Running);
    EXPECT_EQ(anim->duration(), 250);
    // A second click while it runs extends it by another tab.
    right->click();
    EXPECT_EQ(anim->endValue().toInt(), 2 * tabs->tabRect(0).width());
    anim->setCurrentTime(250);
    ASSERT_EQ(bar->value(), std::min(2 * tabs->tabRect(0).width(), bar->maximum()));
    EXPECT_TRUE(left->isEnabled());
    EXPECT_EQ(anim->state(), QAbstractAnimation::Stopped);
    EXPECT_GE(tabs->currentIndex(), 1);
    QWidget* port = strip->findChild<QScrollArea*>("alertsScrollArea")->viewport();
    const QRect visible(tabs->mapFrom(port, QPoint(0, 0)), port->size());
    EXPECT_TRUE(visible.contains(tabs->tabRect(tabs->currentIndex())));

    // From a DNS change to another kind: the "Learn more." row goes.
    tabs->setCurrentIndex(1);
    EXPECT_TRUE(strip->findChild<QWidget*>("learnMoreWidget")->isVisibleTo(strip));
    tabs->setCurrentIndex(2);
    EXPECT_FALSE(strip->findChild<QWidget*>("learnMoreWidget")->isVisibleTo(strip));
    QPointer<CAlertInfoTabWidget> gone = strip;
    closeAlertPopups();
    ASSERT_TRUE(waitFor([&] { return gone.isNull(); }));
    EXPECT_FALSE(CGuiState::instance().paused);
}

// Under a remote server's tab the graph's bubbles show that server's alerts. The alerts tab
// lists the local store's only, where the same id names another alert: a DNS change of the
// remote server offers no "Learn more.", on the single bubble as on the strip, and asking
// the bubble for its alert leaves the graph page on show.
TEST(MainWindow, UnderARemoteTabADnsBubbleDoesNotLeadToTheLocalAlertsTab)
{
    World& w = world();
    startupDone();
    Zorvane* z = w.window();
    CRootGUIManager& root = CRootGUIManager::instance();
    CConnectionController* local = root.localConnection();
    ASSERT_NE(local, nullptr);
    const int retryInterval = local->retryInterval();
    local->setRetryInterval(3'600'000);
    namespace pa = zorvane::libpkt::alerts;
    namespace pd = zorvane::libpkt::data;
    const auto add = [](CDataProxy* d, std::uint32_t id, int type, const google::protobuf::MessageLite& p) {
        pd::alert_data_t a;
        a.set_id(id);
        a.set_hid(static_cast<pd::alert_handler_t::handlers_e>(type));
        a.set_timestamp(1'800'000'300 + id % 100);
        a.set_data(p.SerializeAsString());
        d->alerts()->addAlertData(a);
    };
    pa::dns_addrs_mntr_t dns;
    dns.set_action(pa::dns_addrs_mntr_t::addresses_changed_k);
    pa::proxy_mntr_t proxy;
    proxy.set_changes(1);

    // The server's tab (it answers nothing: it stays in its sign-in), picked with the mouse.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    gs::RemoteServer r;
    r.set_name("dns-watch.example.lan");
    r.set_host("127.0.0.1");
    r.set_default_port(false);
    r.set_port(silent.serverPort());
    r.set_enabled(true);
    r.set_cert_sha256(std::string(64, 'b'));
    const gs::RemoteServer* rec = w.store().addServer(r);
    ASSERT_TRUE(waitFor([&] { return w.frame->remotesTabBar->count() == 2 && w.frame->remotesTabBar->isVisible(); }));
    auto* tab = qobject_cast<CRemoteTabWidget*>(w.frame->remotesTabBar->tabButton(1, QTabBar::LeftSide));
    ASSERT_NE(tab, nullptr);
    QTest::mouseClick(w.frame->remotesTabBar, Qt::LeftButton, {}, w.frame->remotesTabBar->tabRect(1).center());
    ASSERT_EQ(root.activeConnection(), tab->connection());
    CDataProxy* far = tab->connection()->dataProxy();
    ASSERT_NE(far, local->dataProxy());

    auto* alertsButton = z->findChild<QAbstractButton*>("alertsButton");
    auto* pages = z->findChild<QStackedWidget*>("mainStackedWidget");
    QWidget* graphPage = z->findChild<QWidget*>("monitorPage");
    z->findChild<QPushButton*>("monitorButton")->click();
    ASSERT_EQ(pages->currentWidget(), graphPage);
    z->graphPage()->unPause();

    struct Case {
        const char* bubble;
        QList<std::uint32_t> ids;
    };
    for (const Case& c : {Case{"single", {7702}}, Case{"strip", {7702, 7703}}}) {
        SCOPED_TRACE(c.bubble);
        // The remote server's DNS change and proxy change; the local store's alert 7702 is a
        // proxy change.
        add(far, 7702, 10, dns);
        add(far, 7703, 9, proxy);
        add(local->dataProxy(), 7702, 9, proxy);
        const QString title = far->alerts()->alert(7702)->title();
        ASSERT_NE(title, local->dataProxy()->alerts()->alert(7702)->title());

        showAlertInfoPopup(z, QRect(300, 300, 10, 10), c.ids);
        QPointer<CPopupInfoBaseWidget> bubble = qobject_cast<CPopupInfoBaseWidget*>(currentAlertInfoPopup());
        ASSERT_FALSE(bubble.isNull());
        ASSERT_TRUE(bubble->isVisible());
        // It shows the remote server's alert...
        EXPECT_TRUE(bubble->findChild<CElidedLabel*>("nameLabel")->text().endsWith(title))
            << bubble->findChild<CElidedLabel*>("nameLabel")->text().toStdString();
        // ...and no link to a tab that does not hold it.
        EXPECT_FALSE(bubble->findChild<QWidget*>("learnMoreWidget")->isVisibleTo(bubble));
        picture(bubble, QStringLiteral("alert_bubble_remote_dns_%1.png").arg(c.bubble));
        if (auto* one = qobject_cast<CAlertInfoWidget*>(bubble))
            one->gotoAlertTab();
        else if (auto* strip = qobject_cast<CAlertInfoTabWidget*>(bubble))
            strip->gotoAlertTab();
        EXPECT_FALSE(alertsButton->isChecked());
        EXPECT_EQ(pages->currentWidget(), graphPage);
        if (alertsButton->isChecked()) {
            const QModelIndex current =
                z->findChild<CAlertsPage*>("alertsPage")->findChild<QTableView*>("alertsView")->currentIndex();
            ADD_FAILURE() << "the alerts tab opened on its own alert "
                          << current.data(CAlertsInfoModel::AlertIdRole).value<quint32>() << ": "
                          << current.data().toString().toStdString();
            z->findChild<QPushButton*>("monitorButton")->click();
        }
        closeAlertPopups();
        ASSERT_TRUE(waitFor([&] { return bubble.isNull(); }));
    }
    EXPECT_FALSE(CGuiState::instance().paused);

    QTest::mouseClick(w.frame->remotesTabBar, Qt::LeftButton, {}, w.frame->remotesTabBar->tabRect(0).center());
    EXPECT_EQ(root.activeConnection(), local);
    local->dataProxy()->alerts()->eraseBetween(1'800'000'300, 1'800'000'400);
    w.store().removeServer(rec);
    ASSERT_TRUE(waitFor([&] { return w.frame->remotesTabBar->count() == 1 && !w.frame->remotesTabBar->isVisible(); }));
    local->setRetryInterval(retryInterval);
}

// Under a remote server's tab the tray notifies that server's alerts and an application's
// bubble lists them. The alerts tab lists the local store's only, where the same id names
// another alert: a click on the remote server's alert shows that server's tab on the graph
// page (the tab comes back when the local one was picked after the notification came) and
// selects nothing on the alerts tab. A local alert's notification still opens there.
TEST(MainWindow, AnotherServersAlertClickedInTheTrayOrAnAppBubbleSelectsNoLocalAlert)
{
    World& w = world();
    startupDone();
    Zorvane* z = w.window();
    CRootGUIManager& root = CRootGUIManager::instance();
    CConnectionController* local = root.localConnection();
    ASSERT_NE(local, nullptr);
    const int retryInterval = local->retryInterval();
    local->setRetryInterval(3'600'000);
    CDataProxy* near = local->dataProxy();
    namespace pa = zorvane::libpkt::alerts;
    namespace pd = zorvane::libpkt::data;
    const auto add = [](CDataProxy* d, std::uint32_t id, int type, const google::protobuf::MessageLite& p) {
        pd::alert_data_t a;
        a.set_id(id);
        a.set_hid(static_cast<pd::alert_handler_t::handlers_e>(type));
        a.set_timestamp(1'700'000'500 + id % 100);
        a.set_data(p.SerializeAsString());
        d->alerts()->addAlertData(a);
    };
    const auto u16 = [](const QString& s) {
        return std::string(reinterpret_cast<const char*>(s.utf16()), std::size_t(s.size()) * 2);
    };
    pa::network_access_mntr_t na;
    na.mutable_app()->set_id(77);
    na.mutable_app()->set_filename(u16("firefox"));
    na.mutable_app()->set_path(u16("/usr/lib/firefox/firefox"));
    na.mutable_remote()->mutable_host()->mutable_addr()->set_family(pd::ip_addr_t::ipv4_k);
    na.mutable_remote()->mutable_host()->mutable_addr()->set_ipv4(0x22D8B85Du);
    na.mutable_hostname()->set_name("example.com");
    pa::proxy_mntr_t proxy;
    proxy.set_changes(1);

    // The server's tab (it answers nothing: it stays in its sign-in), picked with the mouse.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    gs::RemoteServer r;
    r.set_name("alerts-elsewhere.example.lan");
    r.set_host("127.0.0.1");
    r.set_default_port(false);
    r.set_port(silent.serverPort());
    r.set_enabled(true);
    r.set_cert_sha256(std::string(64, 'c'));
    const gs::RemoteServer* rec = w.store().addServer(r);
    ASSERT_TRUE(waitFor([&] { return w.frame->remotesTabBar->count() == 2 && w.frame->remotesTabBar->isVisible(); }));
    auto* tab = qobject_cast<CRemoteTabWidget*>(w.frame->remotesTabBar->tabButton(1, QTabBar::LeftSide));
    ASSERT_NE(tab, nullptr);
    tab->connection()->setRetryInterval(3'600'000);
    // The pictures show the two-column layout, not its way there.
    ASSERT_TRUE(waitFor([&] { return w.frame->mainViewMargins() == QMargins(105, 6, 6, 6); }));
    const auto pickTab = [&](int index) {
        QTest::mouseClick(w.frame->remotesTabBar, Qt::LeftButton, {}, w.frame->remotesTabBar->tabRect(index).center());
    };
    pickTab(1);
    ASSERT_EQ(root.activeConnection(), tab->connection());
    CDataProxy* far = tab->connection()->dataProxy();
    ASSERT_NE(far, near);

    auto* alertsButton = z->findChild<QAbstractButton*>("alertsButton");
    auto* monitorButton = z->findChild<QAbstractButton*>("monitorButton");
    auto* pages = z->findChild<QStackedWidget*>("mainStackedWidget");
    QWidget* graphPage = z->findChild<QWidget*>("monitorPage");
    auto* alertsPage = z->findChild<CAlertsPage*>("alertsPage");
    auto* alertsView = alertsPage->findChild<QTableView*>("alertsView");
    const auto selectedId = [&] {
        const QModelIndex current = alertsView->currentIndex();
        return current.isValid() ? current.data(CAlertsInfoModel::AlertIdRole).value<quint32>() : 0u;
    };

    enum class Click { Tray, AppBubble };
    struct Case {
        const char* name;
        Click click;
        bool remoteAlert;     // false: the local store's alert of the same id
        bool localTabPicked;  // the user picked the local tab after the notification came
        bool toAlertsTab;
    };
    const Case cases[] = {
        {"tray, from the alerts tab", Click::Tray, true, false, false},
        {"tray, the local tab picked since", Click::Tray, true, true, false},
        {"application bubble on the graph page", Click::AppBubble, true, false, false},
        {"tray, a local alert", Click::Tray, false, false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The remote server's alert 7712 is firefox's activity; the local one is a proxy change.
        add(far, 7712, 1, na);
        add(near, 7712, 9, proxy);
        const AlertInfo clicked = *(c.remoteAlert ? far : near)->alerts()->alert(7712);
        ASSERT_NE(far->alerts()->alert(7712)->title(), near->alerts()->alert(7712)->title());
        ASSERT_EQ(root.activeConnection(), tab->connection());

        if (c.click == Click::Tray) {
            // On the alerts tab, its rows in: the wrong alert would show selected there.
            QTest::mouseClick(alertsButton, Qt::LeftButton);
            ASSERT_TRUE(waitFor([&] { return alertsPage->listModel()->rowCount() == int(near->alerts()->count()); }));
            QPointer<CAlertInfoTrayNotifyWindow> note = showAlertTrayNotify(clicked);
            ASSERT_FALSE(note.isNull());
            EXPECT_EQ(note->findChild<CElidedLabel*>("nameLabel")->text(), clicked.title());
            picture(note, QStringLiteral("tray_notify_%1_%2.png").arg(n + 1).arg(c.remoteAlert ? "remote" : "local"));
            if (c.localTabPicked) {
                pickTab(0);
                ASSERT_EQ(root.activeConnection(), local);
            }
            QTest::mouseClick(note, Qt::LeftButton, {}, QPoint(30, note->height() / 2));
            note->close();
            ASSERT_TRUE(waitFor([&] { return note.isNull(); }));
        } else {
            QTest::mouseClick(monitorButton, Qt::LeftButton);
            ASSERT_EQ(pages->currentWidget(), graphPage);
            QPointer<CAppInfoPopupWidget> bubble =
                showAppInfoPopup(z, QRect(200, 80, 40, 20), QRect(), {77, 0, 0}, 3, {}, true);
            ASSERT_TRUE(waitFor([&] { return bubble && bubble->isVisible(); }));
            auto* list = bubble->content()->findChild<QTableView*>("tableView");
            ASSERT_NE(list, nullptr);
            // It lists the remote server's alert...
            ASSERT_EQ(list->model()->rowCount(), 1);
            const QModelIndex row = list->model()->index(0, 0);
            EXPECT_EQ(row.data(Qt::UserRole + 2).toUInt(), 7712u);
            EXPECT_EQ(row.data().toString(), clicked.title());
            picture(bubble, "app_bubble_remote_alerts.png");
            // ...and a press on it.
            QTest::mousePress(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
            QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
            CPopupInfoBaseWidget::closeCurrentPopup(true);
            ASSERT_TRUE(waitFor([&] { return bubble.isNull(); }));
        }

        // The window shows the alert's server...
        EXPECT_EQ(root.activeConnection(), tab->connection());
        EXPECT_EQ(w.frame->remotesTabBar->currentIndex(), 1);
        EXPECT_TRUE(w.frame->isVisible());
        EXPECT_EQ(alertsButton->isChecked(), c.toAlertsTab);
        EXPECT_EQ(pages->currentWidget(), c.toAlertsTab ? static_cast<QWidget*>(alertsPage) : graphPage);
        // ...and the alerts tab selects the local alert only when that is the one clicked.
        if (c.toAlertsTab)
            EXPECT_EQ(selectedId(), 7712u);
        else
            EXPECT_NE(selectedId(), 7712u) << "the alerts tab selected its own alert: "
                                           << alertsView->currentIndex().data().toString().toStdString();
        // For the picture only: the tab buttons cross-fade to their new state in 200 ms.
        QTest::qWait(300);
        picture(w.frame, QStringLiteral("remote_alert_click_%1.png").arg(++n));
        QTest::mouseClick(monitorButton, Qt::LeftButton);
        if (root.activeConnection() != tab->connection())
            pickTab(1);
    }

    pickTab(0);
    EXPECT_EQ(root.activeConnection(), local);
    near->alerts()->eraseBetween(1'700'000'500, 1'700'000'600);
    w.store().removeServer(rec);
    ASSERT_TRUE(waitFor([&] { return w.frame->remotesTabBar->count() == 1 && !w.frame->remotesTabBar->isVisible(); }));
    local->setRetryInterval(retryInterval);
}

TEST(MainWindow, BubblesKnowTheWindowCloseOnAResetAndLeadToTheAlertsPage)
{
    World& w = world();
    startupDone();
    Zorvane* z = w.window();
    EXPECT_EQ(CPopupInfoBaseWidget::mainWindow(), w.frame);
    z->findChild<QPushButton*>("monitorButton")->click();
    QPointer<CAppInfoPopupWidget> popup = showAppInfoPopup(z, QRect(200, 80, 40, 20), QRect(), {5, 0, 0}, 3, {}, false);
    ASSERT_TRUE(waitFor([&] { return popup && popup->isVisible(); }));
    CRootGUIManager::instance().emitResetNeeded();
    EXPECT_TRUE(waitFor([&] { return popup.isNull(); }));

    // An alert of the local store pressed in an application's bubble: the alerts page.
    emit CInfoAlertRequests::instance().selectAlert(
        AlertInfo(CRootGUIManager::instance().localConnection()->dataProxy(), 0, AlertInfo::Proxy, 0));
    EXPECT_EQ(z->findChild<QStackedWidget*>("mainStackedWidget")->currentWidget()->objectName(), "alertsPage");
    z->findChild<QPushButton*>("monitorButton")->click();
}

TEST(MainWindow, AClickOnAGroupMarkOpensTheStripAndPausesTheGraphUntilItCloses)
{
    World& w = world();
    startupDone();
    Zorvane* z = w.window();
    auto* local = CRootGUIManager::instance().localConnection();
    CDataProxy* d = local->dataProxy();
    // Each failed retry of the service-less local connection empties its store: no new
    // attempt while this test runs (the one under way may still end, and the loop below
    // puts the alerts back then).
    const int retryInterval = local->retryInterval();
    local->setRetryInterval(3'600'000);
    z->findChild<QPushButton*>("monitorButton")->click();
    z->graphPage()->unPause();
    // The failed local connection's overlay disables the pages; enabled as a signed-in one
    // leaves them, so that the graph takes the click.
    auto* pages = z->findChild<QStackedWidget*>("mainStackedWidget");
    const bool pagesEnabled = pages->isEnabled();
    pages->setEnabled(true);
    auto* view = z->findChild<MainTrafficView*>("monitorAllTrafficView");
    ASSERT_TRUE(view->isVisible());
    // The real pointer goes back where it was: later tests move a synthetic one.
    const QPoint pointer = QCursor::pos();
    clk::manual_clock_t manual(1'800'000'400'000);
    QMetaObject::invokeMethod(z, "onTimer");
    ASSERT_GT(view->end(), view->start());

    // Two alerts a second apart in the middle of the window: one mark for both.
    namespace pa = zorvane::libpkt::alerts;
    namespace pd = zorvane::libpkt::data;
    const std::int64_t t = (view->start() + view->end()) / 2;
    pd::alert_data_t a;
    a.set_id(701);
    a.set_hid(static_cast<pd::alert_handler_t::handlers_e>(11));
    a.set_timestamp(std::uint32_t(t));
    pa::inet_access_mntr_t ia;
    ia.set_state(pa::inet_access_mntr_t::connected_k);
    a.set_data(ia.SerializeAsString());
    d->alerts()->addAlertData(a);
    pd::alert_data_t b;
    b.set_id(702);
    b.set_hid(static_cast<pd::alert_handler_t::handlers_e>(9));
    b.set_timestamp(std::uint32_t(t + 1));
    d->alerts()->addAlertData(b);
    manual.step(1000);
    QMetaObject::invokeMethod(z, "onTimer");
    ASSERT_EQ(view->alerts().size(), 2u);
    view->grab();
    ASSERT_EQ(view->alertMarks().size(), 1u);
    EXPECT_EQ(view->alertMarks()[0].alerts, (QList<int>{0, 1}));
    // On the mark's picture, away from the point it shrinks to (which the strip points at);
    // the strip judges presses by the real pointer, so that is put there too.
    const auto clickMark = [&]() -> CAlertInfoTabWidget* {
        view->grab();
        if (view->alertMarks().size() != 1)
            return nullptr;
        const QPoint onMark = alertMarkRect(view->alertMarks()[0].anchor).center().toPoint();
        QCursor::setPos(view->mapToGlobal(onMark));
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, onMark);
        return qobject_cast<CAlertInfoTabWidget*>(currentAlertInfoPopup());
    };
    CAlertInfoTabWidget* strip = clickMark();
    ASSERT_NE(strip, nullptr);
    auto* tabs = strip->findChild<QTabBar*>("alertTabs");
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->currentIndex(), 0);
    // The mark's alerts in time order: the first tab is the internet access.
    EXPECT_TRUE(strip->findChild<CElidedLabel*>("nameLabel")->text().endsWith(" Internet access changed"));
    EXPECT_TRUE(CGuiState::instance().paused);
    EXPECT_TRUE(z->findChild<CPauseButton*>("pauseButton")->isChecked());
    // The press went to the mark, not to the selection line; the open mark shrinks to a point.
    EXPECT_EQ(view->selectionX(), 0);
    EXPECT_EQ(view->openAlertId(), 701);
    picture(view, "main_graph_open_mark.png");
    picture(w.frame, "main_graph_strip_open.png");
    // Paused, the window stands still.
    const std::int64_t end = view->end();
    manual.step(5000);
    QMetaObject::invokeMethod(z, "onTimer");
    EXPECT_EQ(view->end(), end);

    QPointer<CAlertInfoTabWidget> gone = strip;
    QTest::mouseClick(strip->findChild<QPushButton*>("closeButton"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return gone.isNull(); }));
    EXPECT_FALSE(CGuiState::instance().paused);
    EXPECT_EQ(view->openAlertId(), -1);

    // On a graph the user paused, the pause stays when the strip closes.
    z->graphPage()->pause();
    // A failed retry of the service-less local connection empties its store; the two
    // alerts are put back then and the mark clicked again.
    for (int tries = 0; tries < 3; ++tries) {
        if (tries > 0) {
            CPopupInfoBaseWidget::closeCurrentPopup(true);
            d->alerts()->addAlertData(a);
            d->alerts()->addAlertData(b);
            QMetaObject::invokeMethod(z, "onTimer");
        }
        strip = clickMark();
        if (strip && strip->findChild<QTabBar*>("alertTabs")->count() == 2)
            break;
    }
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->findChild<QTabBar*>("alertTabs")->count(), 2);
    gone = strip;
    QTest::mouseClick(strip->findChild<QPushButton*>("closeButton"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return gone.isNull(); }));
    EXPECT_TRUE(CGuiState::instance().paused);
    EXPECT_TRUE(z->findChild<CPauseButton*>("pauseButton")->isChecked());
    z->graphPage()->unPause();
    d->alerts()->eraseBetween(t, t + 2);
    pages->setEnabled(pagesEnabled);
    QCursor::setPos(pointer);
    local->setRetryInterval(retryInterval);
}

TEST(MainFrame, GeometryIsStoredAtExitAndRestoredAtStart)
{
    World& w = world();
    w.frame->showNormal();
    w.frame->setGeometry(120, 80, 820, 560);
    ASSERT_TRUE(waitFor([&] { return w.frame->geometry().size() == QSize(820, 560); }));
    const QRect normal = w.frame->normalGeometry();
    QMetaObject::invokeMethod(w.frame, "onCloseApp");
    const gs::MainGeometry& g = w.store().guiSettings().main_geometry();
    EXPECT_EQ(QRect(g.x(), g.y(), g.width(), g.height()), normal);
    EXPECT_FALSE(g.maximized());

    MainFrame again;
    EXPECT_EQ(again.geometry(), normal);
}

}  // namespace
