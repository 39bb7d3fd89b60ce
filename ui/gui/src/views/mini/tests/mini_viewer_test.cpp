// The mini viewer on a real window: its place from the settings file, the rows added and
// removed at a kept bottom edge, the place kept across a close in client.conf, the row
// graph's step table, markers and idle bands, and a picture with two servers.
#include "../../../model/tests/wire.h"

#include <mini/mini_graph_renderer.h>
#include <mini/mini_viewer.h>

#include <controls/elided_label.h>

#include <connection_controller.h>
#include <settings/local_settings.h>
#include <shell/root_gui_manager.h>
#include <shell/testing/gui_test.h>
#include <shell/testing/quiet_root.h>

#include <libcore/time/clock.h>
#include <libpkt/proto/alerts/alerts.pb.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <memory>

namespace {

namespace clk = zorvane::libcore::clock;
namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;

// A temporary home whose settings file the window reads and writes.
struct Home {
    QTemporaryDir dir;
    Home()
    {
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toLocal8Bit());
        qunsetenv("ZORVANE_ROOT");
    }
    ~Home() { setMiniViewerStore(nullptr); }
};

// Connections that never connect: a row needs only their store and name.
struct Servers {
    std::vector<std::unique_ptr<CConnectionController>> all;
    std::list<ZV::Gui::Settings::RemoteServer> records;
    CConnectionController* add(const char* name)
    {
        records.emplace_back();
        records.back().set_name(name);
        records.back().set_host("127.0.0.1");
        all.push_back(std::make_unique<CRemoteConnectionController>(&records.back()));
        return all.back().get();
    }
};

void closeAll()
{
    if (MiniViewerWindow* w = miniViewerWindow()) {
        QPointer<MiniViewerWindow> gone(w);
        w->removeAllViewers();
        zvgui_test::waitFor([&] { return gone.isNull(); });
    }
}

// What the stored geometry was written from: the window (x, bottom edge, width) and its row height.
QRect storedWindow(int x, int bottom, int width) { return QRect(QPoint(x, bottom - 59), QSize(width, 60)); }

class MiniViewer : public ::testing::Test {
protected:
    Home home;
    CLocalSettings store;
    Servers servers;

    void SetUp() override
    {
        store.load();
        setMiniViewerStore(&store);
    }
    void TearDown() override { closeAll(); }
};

TEST_F(MiniViewer, PlaceFromTheStoredGeometry)
{
    const QRect none;
    struct Case {
        const char* name;
        QRect window;  // null: nothing stored
        int rowHeight;
        QRect expected;  // null: the default place
    } cases[] = {
        // x 100, bottom 700, width 300, row height 60: y 700 - 7 - 60, width 8 + trunc(3.48 x 44).
        {"whole", storedWindow(100, 700, 300), 60, QRect(100, 633, 161, 68)},
        {"nothing stored", none, 0, none},
        {"x is 0", storedWindow(0, 700, 300), 60, none},
        {"row height is 0", storedWindow(100, 700, 300), 0, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Home fresh;
        CLocalSettings s;
        s.load();
        if (!c.window.isNull())
            s.setMiniViewerGeometry(c.window, c.rowHeight, 1.0);
        setMiniViewerStore(&s);
        CConnectionController* conn = servers.add(c.name);
        MiniViewerWindow* w = showMiniViewerFor(conn, nullptr);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->objectName(), "MiniViewerWindow");
        EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
        if (!c.expected.isNull()) {
            EXPECT_EQ(w->geometry(), c.expected);
            EXPECT_EQ(w->geometry().bottom(), 700);
        } else {
            // The default place, one row (46 pixels) higher, at the minimum size.
            const QPoint d = MiniViewerWindow::defaultPosition();
            EXPECT_EQ(w->geometry(), QRect(d.x(), d.y() - 46, 115, 55));
        }
        closeAll();
        setMiniViewerStore(&store);
    }
}

TEST_F(MiniViewer, RowsComeAndGoAtTheSameBottomEdge)
{
    store.setMiniViewerGeometry(storedWindow(100, 700, 300), 60, 1.0);
    CConnectionController* a = servers.add("a");
    CConnectionController* b = servers.add("b");
    CConnectionController* c = servers.add("c");
    MiniViewerWindow* w = showMiniViewerForAll({a, b, c}, nullptr);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->viewers().size(), 3);
    EXPECT_EQ(w->geometry(), QRect(100, 700 - 3 * 60 - 7, 161, 3 * 60 + 8));
    // The first row is the bottom one; only it started an empty window.
    EXPECT_TRUE(w->viewers().first()->isFirst());
    EXPECT_GT(w->viewers().first()->y(), w->viewers().last()->y());
    // The same connection again adds no second row.
    showMiniViewerFor(b, nullptr);
    EXPECT_EQ(w->viewers().size(), 3);

    removeFromMiniViewer(b);
    ASSERT_EQ(w->viewers().size(), 2);
    EXPECT_EQ(w->viewers().first()->connection(), a);
    EXPECT_EQ(w->viewers().last()->connection(), c);
    EXPECT_EQ(w->geometry(), QRect(100, 700 - 2 * 60 - 7, 161, 2 * 60 + 8));
    EXPECT_EQ(w->geometry().bottom(), 700);

    // The last row gone, the window goes, and nothing was stored.
    QPointer<MiniViewerWindow> gone(w);
    removeFromMiniViewer(a);
    removeFromMiniViewer(c);
    EXPECT_EQ(miniViewerWindow(), nullptr);
    EXPECT_TRUE(zvgui_test::waitFor([&] { return gone.isNull(); }));
    EXPECT_EQ(store.guiSettings().mini_viewer().geometry().y(), 700);
}

TEST_F(MiniViewer, MovedClosedAndReopenedComesBackFromTheSettingsFile)
{
    store.setMiniViewerGeometry(storedWindow(60, 200, 300), 60, 1.0);
    CConnectionController* conn = servers.add("office");
    MiniViewerWindow* w = showMiniViewerFor(conn, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    w->setOpacityLevel(128);
    EXPECT_DOUBLE_EQ(w->opacity(), 128 / 255.0);
    const QRect before = w->geometry();
    // A drag: press, a move with the button held, release.
    const QPoint at(30, 30);
    const auto send = [&](QEvent::Type type, const QPoint& global, Qt::MouseButtons held) {
        QMouseEvent e(type, w->mapFromGlobal(global), global, Qt::LeftButton, held, {});
        QApplication::sendEvent(w, &e);
    };
    const QPoint start = w->mapToGlobal(at);
    send(QEvent::MouseButtonPress, start, Qt::LeftButton);
    send(QEvent::MouseMove, start + QPoint(-25, 12), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, start + QPoint(-25, 12), Qt::NoButton);
    const QRect moved = before.translated(-25, 12);
    ASSERT_EQ(w->geometry(), moved);

    QPointer<MiniViewerWindow> gone(w);
    closeMiniViewer();
    EXPECT_TRUE(zvgui_test::waitFor([&] { return gone.isNull(); }));
    store.flush();
    ASSERT_TRUE(QFile::exists(CLocalSettings::settingsFilePath()));

    // Read back from the file by a store of its own.
    CLocalSettings reread;
    reread.load();
    const auto& mv = reread.guiSettings().mini_viewer();
    EXPECT_FALSE(mv.visible());
    EXPECT_EQ(mv.geometry().x(), moved.x());
    EXPECT_EQ(mv.geometry().y(), moved.bottom());
    EXPECT_EQ(mv.geometry().width(), moved.width());
    EXPECT_EQ(mv.geometry().height(), 60);
    EXPECT_DOUBLE_EQ(mv.opacity(), 128 / 255.0);
    setMiniViewerStore(&reread);
    MiniViewerWindow* again = showMiniViewerFor(conn, nullptr);
    EXPECT_EQ(again->geometry(), moved);
    EXPECT_DOUBLE_EQ(again->opacity(), 128 / 255.0);
}

TEST_F(MiniViewer, TheGripResizesAndTheWindowCannotBeDraggedMeanwhile)
{
    store.setMiniViewerGeometry(storedWindow(60, 200, 300), 60, 1.0);
    MiniViewerWindow* w = showMiniViewerFor(servers.add("office"), nullptr);
    CResizeButton* grip = w->resizeButton();
    ASSERT_EQ(grip->objectName(), "m_resizeButton");
    const QPoint g = grip->mapToGlobal(QPoint(8, 8));
    const auto send = [&](QWidget* to, QEvent::Type type, const QPoint& global, Qt::MouseButtons held) {
        QMouseEvent e(type, to->mapFromGlobal(global), global, Qt::LeftButton, held, {});
        QApplication::sendEvent(to, &e);
    };
    const QPoint topLeft = w->pos();
    send(grip, QEvent::MouseButtonPress, g, Qt::LeftButton);
    EXPECT_TRUE(w->isResizing());
    // The window's own drag does nothing while the grip is held.
    send(w, QEvent::MouseButtonPress, g, Qt::LeftButton);
    send(w, QEvent::MouseMove, g + QPoint(0, 30), Qt::LeftButton);
    EXPECT_EQ(w->pos(), topLeft);
    // Twice the maximum height: the maximum size; below the minimum: the minimum size.
    send(grip, QEvent::MouseMove, g + QPoint(0, 2 * w->maxSize().height()), Qt::LeftButton);
    EXPECT_EQ(w->size(), w->maxSize());
    send(grip, QEvent::MouseMove, g + QPoint(0, -200), Qt::LeftButton);
    EXPECT_EQ(w->size(), w->minSize());
    // 30 pixels more: a row of 90, the graph 3.48 times its height.
    send(grip, QEvent::MouseMove, g + QPoint(0, 30), Qt::LeftButton);
    EXPECT_EQ(w->size(), QSize(8 + int(3.48 * (89 - 16)), 89 + 8));
    send(grip, QEvent::MouseButtonRelease, g + QPoint(0, 30), Qt::NoButton);
    EXPECT_FALSE(w->isResizing());
    EXPECT_EQ(w->rowHeight(), (w->height() - 9) / 1);
}

TEST_F(MiniViewer, RowsTakeTheGraphIntervalTheirServerKeeps)
{
    CConnectionController* a = servers.add("a");
    CConnectionController* b = servers.add("b");
    auto* g = a->serverSettings()->mutable_graph();
    g->set_scale(ZV::Gui::Settings::SCALE_DAY);
    g->set_lower_offset(3600);
    g->set_upper_offset(600);
    MiniViewerWindow* w = showMiniViewerForAll({a, b}, nullptr);
    applyMiniViewerViews(w, {a, b});
    MiniGraphRenderer& ra = w->viewerFor(a)->renderer();
    EXPECT_EQ(ra.startSpan(), 86400);
    EXPECT_EQ(ra.startOffset(), 3600);
    EXPECT_EQ(ra.endOffset(), 600);
    // A server without a stored graph view keeps the three hours.
    MiniGraphRenderer& rb = w->viewerFor(b)->renderer();
    EXPECT_EQ(rb.startSpan(), 10800);
    EXPECT_EQ(rb.startOffset(), 0);
    // The main graph's interval buttons: the span, with the offsets the server keeps.
    w->setViewerInterval(10800, a);
    EXPECT_EQ(ra.startSpan(), 10800);
    EXPECT_EQ(ra.startOffset(), 3600);
    EXPECT_EQ(ra.endOffset(), 600);
    // A connection without a row changes nothing.
    w->setViewerInterval(300, servers.add("c"));
    EXPECT_EQ(rb.startSpan(), 10800);
}

TEST(MiniGraph, SampleStepFollowsTheSecondsPerPixel)
{
    struct Case {
        qint64 span;
        int width;
        qint64 step;
    } cases[] = {
        {10800, 104, 21600},  // x = 31153.8
        {10800, 640, 3600},   // x = 5062.5
        {300, 640, 60},       // x = 140.6
        {30, 640, 10},        // x = 14.1: below every step
        {31622400, 100, 86400},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MiniGraphRenderer::sampleStepFor(0, c.span, c.width), c.step) << c.span << " " << c.width;
    }
    EXPECT_EQ(MiniGraphRenderer::sampleStepFor(0, 10800, 104) / 20, 1080);
    EXPECT_EQ(MiniGraphRenderer::sampleStepFor(0, 10800, 640) / 20, 180);
}

TEST(MiniGraph, AlertsCloserThanAMarkerShareIt)
{
    struct Case {
        double gap;
        std::size_t markers;
        int firstCount;
    } cases[] = {{6, 1, 2}, {8, 1, 2}, {9, 2, 1}};
    for (const Case& c : cases) {
        const auto m = groupAlertMarkers({QPointF(20, 30), QPointF(20 + c.gap, 30)}, 0);
        ASSERT_EQ(m.size(), c.markers) << c.gap;
        EXPECT_EQ(m.front().count, c.firstCount) << c.gap;
    }
    // A point left of the graph opens no marker.
    EXPECT_TRUE(groupAlertMarkers({QPointF(-1, 30)}, 0).empty());
}

TEST(MiniGraph, IdleBandsJoinAcrossSmallGapsAndSkipThinOnes)
{
    using Spans = std::vector<std::pair<double, double>>;
    EXPECT_EQ(MiniGraphRenderer::idleBands({{10, 20}, {23, 30}}), (Spans{{10, 30}}));
    EXPECT_EQ(MiniGraphRenderer::idleBands({{10, 20}, {24, 30}}), (Spans{{10, 20}, {24, 30}}));
    EXPECT_EQ(MiniGraphRenderer::idleBands({{10, 12}, {40, 50}}), (Spans{{40, 50}}));
    EXPECT_TRUE(MiniGraphRenderer::idleBands({}).empty());
}

TEST(MiniGraph, OneRenderASecondAndBoundsKeepTheMinimumSpan)
{
    clk::manual_clock_t clock{1'800'000'000'000};
    wire::Signed s;
    MiniGraphRenderer r(s.proxy.get(), QSize(104, 33));
    const QPixmap& first = r.pixmap();
    EXPECT_EQ(first.size(), QSize(104, 33 + 16));
    const qint64 key = first.cacheKey();
    EXPECT_EQ(r.pixmap().cacheKey(), key);
    r.invalidate();
    EXPECT_NE(r.pixmap().cacheKey(), key);
    const qint64 again = r.pixmap().cacheKey();
    clock.step(1000);
    EXPECT_NE(r.pixmap().cacheKey(), again);

    // 3 hours: the interval stays at least 360 seconds long.
    const qint64 now = 1'800'000'001;
    r.setBounds(now - 3600, -1);
    EXPECT_EQ(r.startOffset(), 3600);
    r.setBounds(-1, now - 3500);  // 100 s long: refused
    EXPECT_EQ(r.endOffset(), 0);
    r.setBounds(-1, now - 3000);
    EXPECT_EQ(r.endOffset(), 3000);
    // A start closer than 360 seconds to the end: 360 seconds back.
    MiniGraphRenderer fresh(s.proxy.get(), QSize(104, 33));
    fresh.setBounds(now - 100, -1);
    EXPECT_EQ(fresh.startOffset(), 360);
}

// Traffic of the last three hours in the 1-second history (a second every 15), some
// alerts and an idle period.
void feedTraffic(CDataProxy* proxy, std::int64_t now, std::uint64_t scale)
{
    auto sink = std::make_shared<CRecordingSink>();
    proxy->onSessionStarted(sink);
    const auto feed = [&](std::uint32_t type, const google::protobuf::MessageLite& m) {
        ASSERT_TRUE(proxy->onPacket(sink, type, m.SerializeAsString()));
    };
    pp::traffic_data_reply_t r;
    r.set_type(1);
    for (std::int64_t t = now - 10800; t < now; t += 15) {
        const std::uint64_t k = std::uint64_t((t / 15) % 41);
        auto* d = r.add_data();
        d->set_timestamp(std::uint32_t(t));
        d->set_block(wire::block32({{5, {{"203.0.113.5", 3, scale * (40 + k * k), scale * (5 + 3 * k)}}}}));
    }
    feed(111, r);
    pp::alerts_data_reply_t alerts;
    for (std::uint32_t i = 0; i < 4; ++i) {
        auto* a = alerts.add_alerts();
        a->set_id(100 + i);
        a->set_timestamp(std::uint32_t(now - 9000 + std::int64_t(i) * (i < 2 ? 40 : 2400)));
        a->set_hid(pd::alert_handler_t::hid_app_info_mntr_k);
        a->mutable_importance()->set_value(2);
    }
    feed(141, alerts);
    pp::traffic_modifiers_update_t idle;
    idle.mutable_modifier()->set_start(std::uint32_t(now - 5400));
    idle.mutable_modifier()->set_stop(std::uint32_t(now - 4200));
    idle.mutable_modifier()->set_type(pd::traffic_modifier_t::idle_k);
    feed(162, idle);
}

TEST_F(MiniViewer, PictureOfTwoServers)
{
    const std::int64_t now = 1'800'000'000;
    clk::manual_clock_t clock{now * 1000};
    CConnectionController* local = CRootGUIManager::instance().localConnection();
    ASSERT_NE(local, nullptr);
    CConnectionController* office = servers.add("office");
    feedTraffic(local->dataProxy(), now, 1000);
    feedTraffic(office->dataProxy(), now, 300);
    store.setMiniViewerGeometry(storedWindow(20, 220, 300), 60, 1.0);
    MiniViewerWindow* w = showMiniViewerForAll({local, office}, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    ASSERT_EQ(w->viewers().size(), 2);
    EXPECT_EQ(w->geometry().bottom(), 220);
    // The bottom row (the first) shows no name beside another; the other names its server.
    EXPECT_FALSE(w->viewers().first()->nameLabel()->isVisible());
    EXPECT_TRUE(w->viewers().last()->nameLabel()->isVisible());
    EXPECT_EQ(w->viewers().last()->nameLabel()->text(), "office");
    QApplication::processEvents();
    const QImage shot = w->grab().toImage();
    zvgui_test::savePicture(shot, "mini_viewer_two_servers.png");
    zvgui_test::savePicture(shot.scaled(shot.size() * 3), "mini_viewer_two_servers_x3.png");
    // The graphs drew: the two close alerts share a marker, the later two have their own.
    const auto& markers = w->viewers().first()->renderer().markers();
    ASSERT_EQ(markers.size(), 3u);
    EXPECT_EQ(markers[0].count, 2);
    // Something other than the panel's own colour inside each row's graph.
    for (CMiniViewer* v : w->viewers()) {
        const QRect g = QRect(v->mapTo(w, QPoint(0, 16)), QSize(v->width() - 8, v->height() - 18));
        int coloured = 0;
        for (int y = g.top(); y < g.bottom(); y += 2)
            for (int x = g.left(); x < g.right(); x += 2)
                coloured += shot.pixelColor(x, y).saturation() > 60;
        EXPECT_GT(coloured, 20) << v->connection()->connectionName().toStdString();
    }
}

}  // namespace
