// The graph tab's side panels in the main window, on the program's own backend (no service
// runs: the stores are fed as a service would feed them): the first show selects "All
// apps", a program picked in the panel becomes the graph's key with its name and picture,
// a traffic type the second key, and a remote server's tab brings its own rows and names.
#include "graph_page_controller.h"
#include "main_frame.h"
#include "main_window.h"
#include "settings_port.h"
#include "window_visibility_watch.h"

#include <connection_controller.h>

#include <controls/app_pixmap.h>
#include <controls/elided_label.h>
#include <controls/gui_state.h>
#include <controls/local_data_proxy.h>
#include <shell/formatting.h>
#include <shell/memory_backend.h>
#include <shell/root_gui_manager.h>
#include <shell/testing/gui_test.h>
#include <controls/popup_info_base.h>
#include <views/alerts/alert_info_popup.h>
#include <views/alerts/alert_tab_popup.h>
#include <views/info/app_info_popup.h>
#include <views/info/app_list_popup.h>
#include <views/traffic/app_traff_table.h>
#include <views/traffic/graph_page_views.h>

#include <app_descriptor.h>
#include <apps_data.h>
#include <data_proxy.h>
#include <message_sink.h>

#include <libcore/time/clock.h>
#include <libpkt/proto/network/network.pb.h>

#include "../../model/tests/wire.h"
#include "../../views/alerts/tests/alert_samples.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <tuple>

namespace clk = zorvane::libcore::clock;
namespace pp = zorvane::libpkt::proto;
namespace pd = zorvane::libpkt::data;

namespace {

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
        frame->resize(1000, 640);
        frame->show();
        (void)QTest::qWaitForWindowExposed(frame);
    }
    Zorvane* window() const { return frame->mainViewWidget; }
};

World& world()
{
    static World* w = new World();
    return *w;
}

// A store fed as its service would: a session on a recording sink, then the messages.
struct Feed {
    CDataProxy* proxy;
    std::shared_ptr<CRecordingSink> sink = std::make_shared<CRecordingSink>();
    explicit Feed(CDataProxy* p) : proxy(p) { proxy->onSessionStarted(sink); }
    void traffic(std::int64_t t, const std::vector<wire::App>& apps)
    {
        pp::traffic_data_update_t u;
        u.mutable_data()->set_timestamp(static_cast<std::uint32_t>(t));
        u.mutable_data()->set_block(wire::block32(apps));
        ASSERT_TRUE(proxy->onPacket(sink, 112, u.SerializeAsString()));
    }
    void name(std::int32_t id, const std::u16string& text)
    {
        pp::app_list_reply_t apps;
        auto* a = apps.add_apps();
        a->set_id(id);
        a->set_description(wire::utf16(text));
        ASSERT_TRUE(proxy->onPacket(sink, 101, apps.SerializeAsString()));
    }
};

int rowOf(QAbstractItemView* v, int id)
{
    for (int r = 0; r < v->model()->rowCount(); ++r)
        if (v->model()->index(r, 0).data(257).toInt() == id)
            return r;
    return -1;
}

// The pointer rests on a point of the table. The test's screen is small: the window moves
// until that point is on it. The move goes to the table itself: here the failed local
// connection's overlay lies over the pages on the screen.
void hover(QAbstractItemView* v, QPoint at)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    if (!screen.contains(v->viewport()->mapToGlobal(at))) {
        QWidget* top = v->window();
        top->move(top->pos() + screen.center() - v->viewport()->mapToGlobal(at));
        ASSERT_TRUE(zvgui_test::waitFor([&] { return screen.contains(v->viewport()->mapToGlobal(at)); }, 2000));
    }
    const QPoint global = v->viewport()->mapToGlobal(at);
    QCursor::setPos(global);
    ASSERT_TRUE(zvgui_test::waitFor([&] { return QCursor::pos() == global; }, 2000));
    QMouseEvent move(QEvent::MouseMove, at, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(v->viewport(), &move);
}

// The bubble closed and the pointer taken away, so that no later move reopens it.
void closeBubble()
{
    CPopupInfoBaseWidget::closeCurrentPopup(true);
    ASSERT_TRUE(zvgui_test::waitFor([] { return CPopupInfoBaseWidget::currentPopup() == nullptr; }));
    QCursor::setPos(0, 0);
    ASSERT_TRUE(zvgui_test::waitFor([] { return QCursor::pos() == QPoint(0, 0); }, 2000));
}

void clickRow(QAbstractItemView* v, int row)
{
    ASSERT_GE(row, 0);
    QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, v->visualRect(v->model()->index(row, 0)).center());
}

TEST(GraphPanels, AllAppsFirstThenAProgramIsTheGraphsKeyAndARemoteTabShowsItsOwnRows)
{
    World& w = world();
    CRootGUIManager& root = CRootGUIManager::instance();
    ASSERT_TRUE(
        zvgui_test::waitFor([&] { return !w.frame->isStartupAnimationRunning() && root.localConnection(); }, 20000));
    Zorvane* z = w.window();
    CConnectionController* local = root.localConnection();
    const std::int64_t now = 1'800'000'000;
    clk::manual_clock_t manual(now * 1000 + 500);
    CGuiState::instance().paused = false;

    // The shown server's store: a connection of its own, so that the failing local
    // connection's retries (which clear its store) stay out of the way.
    CRecordingConnection first(nullptr);
    Feed feed(first.dataProxy());
    feed.traffic(
        now - 30,
        {{5, {{"10.0.0.1", 3, 40000, 5000}}}, {6, {{"10.0.0.2", 3, 900, 100}}}, {8, {{"10.0.0.3", 7, 9000, 9000}}}});
    feed.name(5, u"Browser");
    feed.name(6, u"Updater");
    first.dataProxy()->apps()->setHidden(6, true);
    root.setActiveConnection(&first);

    auto* graph = z->findChild<MainTrafficView*>("monitorAllTrafficView");
    auto* nameLabel = z->findChild<CElidedLabel*>("monitorGraphNameLabel");
    auto* iconLabel = z->findChild<QLabel*>("monitorGraphIconLabel");
    auto* appPanel = z->findChild<CAppPanel*>("monitorAppPanel");
    auto* traffPanel = z->findChild<CTraffPanel*>("monitorTraffPanel");
    ASSERT_TRUE(graph && nameLabel && iconLabel && appPanel && traffPanel);
    auto* appsView = appPanel->findChild<CMonitorAppTraffTableView*>("appsView");
    auto* traffView = traffPanel->findChild<CMonitorAppTraffTableView*>("traffView");
    ASSERT_TRUE(appsView && traffView);
    z->findChild<QPushButton*>("monitor5MinutesButton")->setChecked(true);
    QMetaObject::invokeMethod(z, "onTimer");
    // The failed local connection's overlay disables the window and its pages; a signed-in
    // connection leaves them enabled, as here.
    auto* pages = z->findChild<QStackedWidget*>("mainStackedWidget");
    const bool windowEnabled = z->isEnabled(), pagesEnabled = pages->isEnabled();
    z->setEnabled(true);
    pages->setEnabled(true);

    // "Apps": the panel shows with "All apps" selected, the graph for every program.
    QTest::mouseClick(z->findChild<QPushButton*>("monitorAppsButton"), Qt::LeftButton);
    ASSERT_TRUE(appPanel->isVisible());
    ASSERT_TRUE(zvgui_test::waitFor([&] { return appsView->model()->rowCount() == 4 && !appPanel->updating(); }));
    EXPECT_EQ(appsView->selectionModel()->selectedRows().value(0).data().toString(), "All apps");
    EXPECT_EQ(appPanel->currentAppId(), -1);
    EXPECT_EQ(rowOf(appsView, 6), 1) << "the hidden program right below the summary";
    QMetaObject::invokeMethod(z, "onTimer");
    EXPECT_EQ(graph->firstKey(), -1);
    EXPECT_TRUE(nameLabel->text().isEmpty());

    // A program picked: the graph's first key, its name and picture above the graph.
    clickRow(appsView, rowOf(appsView, 5));
    EXPECT_EQ(appPanel->currentAppId(), 5);
    EXPECT_EQ(nameLabel->text(), "Browser");
    AppDescriptor browser(5);
    ASSERT_TRUE(first.dataProxy()->findApp(5, browser));
    ASSERT_FALSE(iconLabel->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_EQ(iconLabel->pixmap(Qt::ReturnByValue).toImage(), appPixmap(browser).toImage());
    QMetaObject::invokeMethod(z, "onTimer");
    EXPECT_EQ(graph->firstKey(), 5);
    EXPECT_EQ(graph->secondKey(), -1);
    // A reset of the views that keeps the shown store keeps the program picked.
    root.emitResetNeeded();
    EXPECT_EQ(appPanel->currentAppId(), 5);
    EXPECT_EQ(nameLabel->text(), "Browser");
    pages->setEnabled(true);
    // The second's tick refreshes the rows; the selection stays on the program.
    feed.traffic(now - 20, {{8, {{"10.0.0.3", 7, 90000, 0}}}});
    manual.step(1000);
    z->graphPage()->secondTick();
    ASSERT_TRUE(zvgui_test::waitFor([&] {
        return !appPanel->updating() &&
               appsView->model()->index(rowOf(appsView, 8), 0).data(264).toULongLong() > 100000;
    }));
    EXPECT_EQ(appPanel->currentAppId(), 5);
    // Resting on the program's picture opens its bubble for the panel's range.
    const QRect browserCell = appsView->visualRect(appsView->model()->index(rowOf(appsView, 5), 0));
    hover(appsView, browserCell.topLeft() + QPoint(12, browserCell.height() / 2));
    ASSERT_TRUE(
        zvgui_test::waitFor([] { return qobject_cast<CAppInfoPopupWidget*>(CPopupInfoBaseWidget::currentPopup()); }));
    EXPECT_EQ(qobject_cast<CAppInfoPopupWidget*>(CPopupInfoBaseWidget::currentPopup())->content()->appId(), 5);
    closeBubble();
    const QString shot =
        zvgui_test::savePicture(z->findChild<QWidget*>("monitorPage")->grab().toImage(), "graph_page_apps_panel.png");
    EXPECT_FALSE(shot.isEmpty());

    // "Traffic": the type picked is the second key, its name above the graph.
    QTest::mouseClick(z->findChild<QPushButton*>("monitorTrafficButton"), Qt::LeftButton);
    ASSERT_TRUE(traffPanel->isVisible());
    ASSERT_TRUE(zvgui_test::waitFor([&] { return traffView->model()->rowCount() == 3 && !traffPanel->updating(); }));
    EXPECT_EQ(traffPanel->currentTypeId(), -1);
    clickRow(traffView, rowOf(traffView, 7));
    EXPECT_EQ(traffPanel->currentTypeId(), 7);
    // Resting on a type's applications opens their list for the type.
    const QRect appsCell = traffView->visualRect(traffView->model()->index(rowOf(traffView, 7), 3));
    hover(traffView, appsCell.topLeft() + QPoint(10, appsCell.height() / 2));
    ASSERT_TRUE(
        zvgui_test::waitFor([] { return qobject_cast<CAppInfoListWidget3*>(CPopupInfoBaseWidget::currentPopup()); }));
    EXPECT_EQ(qobject_cast<CAppInfoListWidget3*>(CPopupInfoBaseWidget::currentPopup())->id(), 7u);
    closeBubble();
    QMetaObject::invokeMethod(z, "onTimer");
    EXPECT_EQ(graph->secondKey(), 7);
    EXPECT_EQ(graph->firstKey(), -1);
    zvgui_test::savePicture(z->findChild<QWidget*>("monitorPage")->grab().toImage(), "graph_page_traffic_panel.png");

    // Another server's tab: the panels show its store, "All apps" selected again, and its
    // programs are named by its own store.
    QTest::mouseClick(z->findChild<QPushButton*>("monitorAppsButton"), Qt::LeftButton);
    clickRow(appsView, rowOf(appsView, 5));
    ASSERT_EQ(appPanel->currentAppId(), 5);
    CRecordingConnection remote(nullptr);
    Feed far(remote.dataProxy());
    far.traffic(now - 25, {{5, {{"10.0.0.7", 3, 123000, 1000}}}, {42, {{"10.0.0.8", 3, 7000, 700}}}});
    far.name(5, u"Remote shell");
    root.setActiveConnection(&remote);
    EXPECT_EQ(graph->dataProxy(), remote.dataProxy());
    EXPECT_EQ(appPanel->model()->dataProxy(), remote.dataProxy());
    EXPECT_EQ(appPanel->currentAppId(), -1);
    EXPECT_TRUE(nameLabel->text().isEmpty());
    ASSERT_TRUE(zvgui_test::waitFor([&] { return appsView->model()->rowCount() == 3 && !appPanel->updating(); }));
    EXPECT_EQ(rowOf(appsView, 8), -1) << "the first server's program is not the other's";
    // The reset put the local connection's overlay back over the pages.
    pages->setEnabled(true);
    clickRow(appsView, rowOf(appsView, 5));
    EXPECT_EQ(appPanel->currentAppId(), 5);
    EXPECT_EQ(nameLabel->text(), "Remote shell");
    QMetaObject::invokeMethod(z, "onTimer");
    EXPECT_EQ(graph->firstKey(), 5);
    root.setActiveConnection(local);
    EXPECT_EQ(appPanel->model()->dataProxy(), local->dataProxy());
    EXPECT_EQ(appPanel->currentAppId(), -1);
    QMetaObject::invokeMethod(z, "onTimer");
    EXPECT_EQ(graph->firstKey(), -1);
    z->findChild<QPushButton*>("monitorAllButton")->setChecked(true);
    pages->setEnabled(pagesEnabled);
    z->setEnabled(windowEnabled);
}

// Under a remote server's tab the pop-ups of the graph page read that server's store: its
// program 5 is not the local store's program 5. The other pages show the local store, and so
// do their pop-ups.
TEST(GraphPanels, UnderARemoteTabThePopUpsOfTheGraphPageReadThatServersStore)
{
    World& w = world();
    CRootGUIManager& root = CRootGUIManager::instance();
    ASSERT_TRUE(
        zvgui_test::waitFor([&] { return !w.frame->isStartupAnimationRunning() && root.localConnection(); }, 20000));
    Zorvane* z = w.window();
    CConnectionController* local = root.localConnection();
    const std::int64_t now = 1'800'000'000;
    clk::manual_clock_t manual(now * 1000 + 500);
    CGuiState::instance().paused = false;
    auto* pages = z->findChild<QStackedWidget*>("mainStackedWidget");
    pages->setCurrentWidget(z->findChild<QWidget*>("monitorPage"));

    Feed home(local->dataProxy());
    home.traffic(now - 30, {{5, {{"10.0.0.1", 3, 2000, 200}}}});
    home.name(5, u"Local editor");
    CRecordingConnection remote(nullptr);
    Feed far(remote.dataProxy());
    far.traffic(now - 25, {{5, {{"10.0.0.7", 3, 123000, 1000}}}});
    far.name(5, u"Remote shell");
    root.setActiveConnection(&remote);
    const bool windowEnabled = z->isEnabled(), pagesEnabled = pages->isEnabled();
    z->setEnabled(true);
    pages->setEnabled(true);
    EXPECT_EQ(shownDataProxy(), remote.dataProxy());

    auto* appPanel = z->findChild<CAppPanel*>("monitorAppPanel");
    auto* traffPanel = z->findChild<CTraffPanel*>("monitorTraffPanel");
    ASSERT_TRUE(appPanel && traffPanel);
    auto* appsView = appPanel->findChild<CMonitorAppTraffTableView*>("appsView");
    auto* traffView = traffPanel->findChild<CMonitorAppTraffTableView*>("traffView");
    z->findChild<QPushButton*>("monitor5MinutesButton")->setChecked(true);
    QTest::mouseClick(z->findChild<QPushButton*>("monitorAppsButton"), Qt::LeftButton);
    ASSERT_TRUE(appPanel->isVisible());
    ASSERT_TRUE(zvgui_test::waitFor([&] { return rowOf(appsView, 5) >= 0 && !appPanel->updating(); }));

    // The program's bubble: the remote store's name and its traffic of the panel's range.
    const QRect cell = appsView->visualRect(appsView->model()->index(rowOf(appsView, 5), 0));
    hover(appsView, cell.topLeft() + QPoint(12, cell.height() / 2));
    ASSERT_TRUE(
        zvgui_test::waitFor([] { return qobject_cast<CAppInfoPopupWidget*>(CPopupInfoBaseWidget::currentPopup()); }));
    auto* bubble = qobject_cast<CAppInfoPopupWidget*>(CPopupInfoBaseWidget::currentPopup());
    EXPECT_EQ(bubble->content()->findChild<CElidedLabel*>("appDescription")->text(), "Remote shell");
    EXPECT_EQ(bubble->content()->findChild<QLabel*>("downlLabel")->text(), formatBytes(123000, false));
    zvgui_test::savePicture(bubble->grab().toImage(), "graph_page_remote_app_bubble.png");
    closeBubble();

    // The list of a traffic type's programs: the remote store's figures and names.
    QTest::mouseClick(z->findChild<QPushButton*>("monitorTrafficButton"), Qt::LeftButton);
    ASSERT_TRUE(traffPanel->isVisible());
    ASSERT_TRUE(zvgui_test::waitFor([&] { return rowOf(traffView, 3) >= 0 && !traffPanel->updating(); }));
    const QRect appsCell = traffView->visualRect(traffView->model()->index(rowOf(traffView, 3), 3));
    hover(traffView, appsCell.topLeft() + QPoint(10, appsCell.height() / 2));
    ASSERT_TRUE(
        zvgui_test::waitFor([] { return qobject_cast<CAppInfoListWidget3*>(CPopupInfoBaseWidget::currentPopup()); }));
    auto* list = qobject_cast<CAppInfoListWidget3*>(CPopupInfoBaseWidget::currentPopup());
    auto* rows = list->findChild<QWidget*>("appListWidget")->findChild<QAbstractItemView*>("tableView");
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->model()->rowCount(), 1);
    EXPECT_EQ(rows->model()->index(0, 0).data().toString(), "Remote shell");
    closeBubble();

    // An alert mark's bubble: the remote store's alert of that id.
    samples::pa::network_access_mntr_t access;
    *access.mutable_app() = samples::app(5, "remote-curl", "/usr/bin/curl");
    *access.mutable_remote() = samples::endpoint("93.184.216.34", "us");
    pp::alerts_data_reply_t alerts;
    *alerts.add_alerts() = samples::record(7001, 1, now - 20, &access);
    ASSERT_TRUE(remote.dataProxy()->onPacket(far.sink, 141, alerts.SerializeAsString()));
    showAlertInfoPopup(z, QRect(300, 300, 10, 10), {7001});
    QPointer<CAlertInfoWidget> alertBubble = qobject_cast<CAlertInfoWidget*>(currentAlertInfoPopup());
    ASSERT_FALSE(alertBubble.isNull());
    EXPECT_EQ(alertBubble->findChild<CElidedLabel*>("appNameLabel")->text(), "remote-curl");
    zvgui_test::savePicture(alertBubble->grab().toImage(), "graph_page_remote_alert_bubble.png");
    QTest::mouseClick(alertBubble->findChild<QPushButton*>("closeButton"), Qt::LeftButton);
    ASSERT_TRUE(zvgui_test::waitFor([&] { return alertBubble.isNull(); }));

    // Another page: its pop-ups read the local store again.
    pages->setCurrentWidget(z->findChild<QWidget*>("alertsPage"));
    EXPECT_EQ(shownDataProxy(), local->dataProxy());
    pages->setCurrentWidget(z->findChild<QWidget*>("monitorPage"));
    EXPECT_EQ(shownDataProxy(), remote.dataProxy());

    root.setActiveConnection(local);
    EXPECT_EQ(shownDataProxy(), local->dataProxy());
    z->findChild<QPushButton*>("monitorAllButton")->setChecked(true);
    pages->setEnabled(pagesEnabled);
    z->setEnabled(windowEnabled);
}

// The re-ranging comes when either graph next moves on by a whole pixel or the window by a
// whole second, whatever the pixel rate: a step a moment sooner changes nothing on either.
// While paused it is the second's.
TEST(GraphPanels, TheReRangingStepsWhenAGraphNextMovesAWholePixel)
{
    World& w = world();
    CRootGUIManager& root = CRootGUIManager::instance();
    ASSERT_TRUE(
        zvgui_test::waitFor([&] { return !w.frame->isStartupAnimationRunning() && root.localConnection(); }, 20000));
    Zorvane* z = w.window();
    clk::manual_clock_t manual(1'800'000'000'000 + 123);
    CGuiState::instance().paused = false;
    auto* pages = z->findChild<QStackedWidget*>("mainStackedWidget");
    pages->setCurrentWidget(z->findChild<QWidget*>("monitorPage"));
    auto* graph = z->findChild<MainTrafficView*>("monitorAllTrafficView");
    auto* overview = z->findChild<BoundsView*>("monitorAllBoundsView");
    ASSERT_TRUE(graph && overview);
    const QTimer& timer = root.animationTimer;
    // What a graph shows: from ten seconds a pixel its margins move nothing, only its seconds.
    const auto edge = [](const TrafficView* v) {
        return v->secondsPerPixel() >= 10 ? double(v->start()) : v->start() + v->leftMargin();
    };
    const auto shown = [&] { return std::make_tuple(graph->start(), edge(graph), overview->start(), edge(overview)); };

    const struct {
        const char* button;
        int shortest;  // ms: the least step this range may take once in step
    } rows[] = {{"monitor5MinutesButton", 30}, {"monitor3HoursButton", 900}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.button);
        z->findChild<QPushButton*>(row.button)->setChecked(true);
        QMetaObject::invokeMethod(z, "onTimer");
        std::int64_t waited = 0;
        int steps = 0;
        while (waited < 10000) {
            const int next = timer.interval();
            if (steps > 0) {  // the first from wherever the switch left the clock
                ASSERT_GE(next, row.shortest);
            }
            ASSERT_LE(next, 1000);
            const auto before = shown();
            if (next > 30) {
                manual.step(std::uint64_t(next - 2));
                QMetaObject::invokeMethod(z, "onTimer");
                EXPECT_EQ(shown(), before) << "a step 2 ms early, after " << waited << " ms";
                manual.step(2);
            } else {
                manual.step(std::uint64_t(next));
            }
            QMetaObject::invokeMethod(z, "onTimer");
            EXPECT_NE(shown(), before) << "the step due after " << waited << " ms";
            EXPECT_EQ(z->graphPage()->graphEndMs() % 200, 0) << "off the frame grid after " << waited << " ms";
            waited += next;
            ++steps;
        }
        // One step for each pixel either graph moves and each second, no more; and both graphs
        // move in the same frames, five a second at most, however fast they move.
        const double moves = 10.0 / graph->secondsPerPixel() + 10.0 / overview->secondsPerPixel();
        std::printf("%s: %d steps in 10 s, the graphs moving %.0f pixels\n", row.button, steps, moves);
        EXPECT_LE(steps, int(moves) + 12);
        EXPECT_LE(steps, 51);
    }

    z->graphPage()->setPause(true);
    EXPECT_EQ(timer.interval(), 1000);
    const auto before = shown();
    manual.step(1000);
    QMetaObject::invokeMethod(z, "onTimer");
    EXPECT_EQ(shown(), before);
    EXPECT_EQ(timer.interval(), 1000);
    // Going on again steps at the graphs' pace at once.
    z->findChild<QPushButton*>("monitor5MinutesButton")->setChecked(true);
    z->graphPage()->setPause(false);
    EXPECT_LT(timer.interval(), 1000);

    // Another page on show: the step that comes finds nothing to move and no step follows;
    // the graph page back, they step again at once.
    pages->setCurrentWidget(pages->findChild<QWidget*>("alertsPage", Qt::FindDirectChildrenOnly));
    QMetaObject::invokeMethod(z, "onTimer");
    EXPECT_FALSE(timer.isActive());
    const auto away = shown();
    manual.step(5000);
    pages->setCurrentWidget(z->findChild<QWidget*>("monitorPage"));
    EXPECT_TRUE(timer.isActive());
    EXPECT_LT(timer.interval(), 1000);
    EXPECT_NE(shown(), away);
}

// A window laid over the whole main window: the graphs take no step while it is there, and
// catch up at once when it goes.
TEST(GraphPanels, TheGraphsStandStillWhileTheWindowIsCovered)
{
    World& w = world();
    CRootGUIManager& root = CRootGUIManager::instance();
    ASSERT_TRUE(
        zvgui_test::waitFor([&] { return !w.frame->isStartupAnimationRunning() && root.localConnection(); }, 20000));
    Zorvane* z = w.window();
    clk::manual_clock_t manual(1'800'000'000'000 + 456);
    CGuiState::instance().paused = false;
    z->graphPage()->setPause(false);
    auto* pages = z->findChild<QStackedWidget*>("mainStackedWidget");
    pages->setCurrentWidget(z->findChild<QWidget*>("monitorPage"));
    z->findChild<QPushButton*>("monitor5MinutesButton")->setChecked(true);
    auto* graph = z->findChild<MainTrafficView*>("monitorAllTrafficView");
    auto* watch = z->findChild<CWindowVisibilityWatch*>("windowVisibilityWatch");
    ASSERT_TRUE(graph && watch);
    const QTimer& timer = root.animationTimer;
    QMetaObject::invokeMethod(z, "onTimer");
    ASSERT_TRUE(timer.isActive());

    QWidget cover;
    cover.setWindowFlag(Qt::FramelessWindowHint);
    cover.setGeometry(w.frame->frameGeometry().adjusted(-10, -10, 10, 10));
    cover.show();
    cover.raise();
    ASSERT_TRUE(zvgui_test::waitFor([&] { return watch->isObscured(); }));
    EXPECT_FALSE(timer.isActive());

    const qint64 start = graph->start();
    const auto endMs = z->graphPage()->graphEndMs();
    // The seconds go by as the second's tick would take them; the steps stay stopped.
    for (int i = 0; i < 5; ++i) {
        manual.step(1000);
        QMetaObject::invokeMethod(z, "onTimer");
        EXPECT_FALSE(timer.isActive());
    }
    QApplication::processEvents();
    EXPECT_EQ(graph->start(), start);
    EXPECT_EQ(z->graphPage()->graphEndMs(), endMs);

    // Uncovered: the graph catches up with the five seconds at once.
    cover.hide();
    ASSERT_TRUE(zvgui_test::waitFor([&] { return !watch->isObscured(); }));
    EXPECT_TRUE(timer.isActive());
    EXPECT_GT(graph->start(), start);
    EXPECT_GE(z->graphPage()->graphEndMs(), endMs + 4800);
}

}  // namespace
