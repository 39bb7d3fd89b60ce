// What the main graph paints while the main window re-ranges it every 30 ms: the picture on
// screen after whole-pixel shifts is the one a fresh paint gives, a shift paints only what
// it uncovered and what does not move, and nothing is painted while the window is hidden or
// minimised; the overview's bounds, slid each second, repaint only their lines' columns. The
// clock is the manual one, stepped as the window's timer would.
#include "../bounds_view.h"
#include "../main_traffic_view.h"

#include "../../../model/tests/wire.h"
#include "../../alerts/tests/alert_samples.h"

#include <shell/testing/gui_test.h>

#include <libcore/time/clock.h>

#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QWindow>

#include <cmath>
#include <functional>
#include <string>
#include <cstdlib>
#include <ctime>

namespace clk = zorvane::libcore::clock;
namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;

namespace {

constexpr std::int64_t N = 1'700'006'400;  // a UTC midnight

// Ten minutes of 1-second records with a wavy rate, and incognito from 40 s before the end.
void feed(wire::Signed& s, bool incognito = true, bool wave = true)
{
    pp::traffic_data_reply_t r;
    r.set_type(1);
    for (std::int64_t t = N - 600; t < N + 60; ++t) {
        auto* d = r.add_data();
        d->set_timestamp(static_cast<std::uint32_t>(t));
        const std::uint64_t in = 30000 + (wave ? std::uint64_t(20000 * std::sin(double(t % 97) / 97 * 6.28)) : 0) +
                                 std::uint64_t((t * 7919) % 9000);
        d->set_block(wire::block32({{5, {{"10.0.0.1", 3, in, in / 4}}}}));
    }
    ASSERT_TRUE(s.feed(111, r));
    if (!incognito)
        return;
    pp::traffic_modifiers_update_reply_t inc;
    inc.mutable_applied()->set_start(static_cast<std::uint32_t>(N - 40));
    inc.mutable_applied()->set_type(pd::traffic_modifier_t::incognito_k);
    ASSERT_TRUE(s.feed(164, inc));
}

// Counts the view's paints and the area they covered.
class PaintCounter : public QObject {
public:
    int paints = 0;
    QRegion painted;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) {
            ++paints;
            painted += static_cast<QPaintEvent*>(e)->region();
        }
        return false;
    }
    void reset()
    {
        paints = 0;
        painted = QRegion();
    }
};

std::int64_t area(const QRegion& r)
{
    std::int64_t n = 0;
    for (const QRect& q : r)
        n += std::int64_t(q.width()) * q.height();
    return n;
}

// Pixels whose colour differs by more than `tolerance` in a channel.
int differing(const QImage& a, const QImage& b, int tolerance = 8)
{
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            if (std::abs(p.red() - q.red()) > tolerance || std::abs(p.green() - q.green()) > tolerance ||
                std::abs(p.blue() - q.blue()) > tolerance)
                ++n;
        }
    return n;
}

void flushEvents()
{
    // Posted updates are painted synchronously here: no waiting involved.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

class Graph : public ::testing::Test {
protected:
    clk::manual_clock_t clock{(N - 30) * 1000};
    wire::Signed s;
    MainTrafficView v;
    PaintCounter counter;

    void SetUp() override
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        feed(s);
        // The pointer away from the graph: under it the cursor lines repaint everything.
        QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight() - QPoint(2, 2));
        v.setObjectName(QStringLiteral("monitorAllTrafficView"));
        // Inside the tests' small screen, the pointer beside it.
        v.setGeometry(0, 0, 300, 220);
        v.setDataProxy(s.proxy.get());
        tick();
        v.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
        flushEvents();
        v.installEventFilter(&counter);
    }

    // One re-ranging as the main window does it: 20 seconds ending two seconds ago, with
    // the milliseconds as margins.
    void tick()
    {
        const std::int64_t endMs = clk::wall_ms() - 2000;
        const std::int64_t startMs = endMs - 20000;
        v.setInterval(startMs / 1000, endMs / 1000, quint16(startMs % 1000), quint16(endMs % 1000), -1, -1);
    }

    // Steps the clock by 30 ms and re-ranges, `n` times, painting what each asks for.
    void run(int n)
    {
        for (int i = 0; i < n; ++i) {
            clock.step(30);
            tick();
            flushEvents();
        }
    }

    QImage onScreen() const
    {
        return QGuiApplication::primaryScreen()->grabWindow(v.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }
};

}  // namespace

TEST_F(Graph, WholePixelShiftsPaintOnlyWhatTheyUncoverAndShowAFreshPicture)
{
    struct Case {
        const char* what;
        const char* picture;
        std::function<void(MainTrafficView&)> set;
    };
    const Case cases[] = {
        {"the pointer away", "pointer_away", [](MainTrafficView&) {}},
        {"a selection line", "selection", [](MainTrafficView& v) { v.setSelectionX(150); }},
        {"the pointer over the plot", "pointer_over",
         [](MainTrafficView& v) { QCursor::setPos(v.mapToGlobal(QPoint(120, 100))); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.set(v);
        if (std::string(c.picture) == "pointer_over") {
            ASSERT_TRUE(zvgui_test::waitFor([&] { return v.underMouse(); }));
        }
        flushEvents();
        // Within one second: shifts only, no reload (the re-ranging crosses no whole second).
        clock.step(1000 - std::uint64_t(clk::wall_ms() % 1000));
        tick();
        flushEvents();
        int shifts = 0;
        for (int i = 0; i < 30; ++i) {
            const double before = v.leftMargin();
            const std::int64_t start = v.start();
            clock.step(30);
            tick();
            const bool moved = v.leftMargin() != before && v.start() == start;
            counter.reset();
            flushEvents();
            if (moved && counter.paints > 0) {
                ++shifts;
                // The uncovered strip, the margins beside the plot, the scale label, the
                // axis and the lines that stay at their pixel; the rest of the plot only moved.
                const QRect P = v.plotRect();
                QRegion inner(QRect(P.left() + 30, P.top() + 1, P.width() - 60, P.height() - 1));
                // Without a selection the axis labels move with the plot: only the bar's ends paint.
                const QRect B = v.bottomBarRect();
                if (v.selectionX() == 0)
                    inner += QRect(B.left() + 130, B.top() + 1, B.width() - 230, B.height() - 1);
                for (int x : {v.selectionX(), v.underMouse() ? v.mapFromGlobal(QCursor::pos()).x() : 0})
                    if (x != 0)
                        inner -= QRect(x - 20, 0, 40, v.height());
                EXPECT_TRUE((counter.painted & inner).isEmpty()) << i;
                EXPECT_LT(area(counter.painted), std::int64_t(v.width()) * v.height() / 2) << i;
            }
        }
        EXPECT_GE(shifts, 8);

        const QImage screen = onScreen();
        const QImage fresh = v.grab().toImage().convertToFormat(QImage::Format_RGB32);
        zvgui_test::savePicture(screen, QStringLiteral("traffic_main_shifted_%1_screen.png").arg(c.picture));
        zvgui_test::savePicture(fresh, QStringLiteral("traffic_main_shifted_%1_fresh.png").arg(c.picture));
        ASSERT_EQ(screen.size(), fresh.size());
        EXPECT_LE(differing(screen, fresh), screen.width() * screen.height() / 1000);
    }
}

// Each whole second the window slides on and the series are reloaded: the picture is
// shifted as within a second and only the newest part of the plot is painted, the new
// samples and the curve's segments they shape; the screen still shows a fresh picture.
TEST_F(Graph, AWholeSecondsSlidePaintsOnlyTheNewestPartOfThePlot)
{
    // A steady rate, whose rounded peak stays as the window slides.
    wire::Signed steady;
    feed(steady, true, false);
    v.setDataProxy(steady.proxy.get());
    run(5);
    int slides = 0;
    for (int i = 0; i < 100; ++i) {
        const std::int64_t start = v.start();
        clock.step(30);
        tick();
        counter.reset();
        flushEvents();
        if (v.start() != start) {
            ++slides;
            const QRect P = v.plotRect();
            EXPECT_TRUE((counter.painted & QRect(P.left() + 30, P.top(), P.width() / 2 - 30, P.height())).isEmpty())
                << i;
        }
    }
    EXPECT_GE(slides, 2);
    const QImage screen = onScreen();
    const QImage fresh = v.grab().toImage().convertToFormat(QImage::Format_RGB32);
    zvgui_test::savePicture(screen, QStringLiteral("traffic_main_slid_screen.png"));
    zvgui_test::savePicture(fresh, QStringLiteral("traffic_main_slid_fresh.png"));
    EXPECT_LE(differing(screen, fresh), screen.width() * screen.height() / 1000);
}

// The shifts paint the marks only where they reach: one coming in at the right edge and one
// gliding through the plot show on screen as a fresh paint shows them.
TEST_F(Graph, MarksComingInAndGlidingOnShowAsAFreshPaintShowsThem)
{
    zorvane::libpkt::alerts::proxy_mntr_t px;
    px.set_changes(1);
    samples::feedAlerts(s, {samples::record(1, 9, N - 43, &px), samples::record(2, 9, N - 31, &px)});
    clock.step(1000 - std::uint64_t(clk::wall_ms() % 1000));
    tick();
    flushEvents();
    run(60);
    ASSERT_EQ(v.alerts().size(), 2u);
    ASSERT_EQ(v.alertMarks().size(), 2u);
    const QImage screen = onScreen();
    const QImage fresh = v.grab().toImage().convertToFormat(QImage::Format_RGB32);
    zvgui_test::savePicture(screen, QStringLiteral("traffic_main_marks_shifted_screen.png"));
    zvgui_test::savePicture(fresh, QStringLiteral("traffic_main_marks_shifted_fresh.png"));
    EXPECT_LE(differing(screen, fresh), screen.width() * screen.height() / 1000);
}

TEST(GraphWithoutTraffic, AShiftPaintsTheTimeAxisAlone)
{
    clk::manual_clock_t clock{(N - 30) * 1000};
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    wire::Signed s;
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight() - QPoint(2, 2));
    MainTrafficView v;
    v.setGeometry(0, 0, 300, 220);
    v.setDataProxy(s.proxy.get());
    const auto tick = [&] {
        const std::int64_t endMs = clk::wall_ms() - 2000, startMs = endMs - 20000;
        v.setInterval(startMs / 1000, endMs / 1000, quint16(startMs % 1000), quint16(endMs % 1000), -1, -1);
    };
    tick();
    v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    flushEvents();
    // Shown since the last re-ranging: the first paints it whole.
    clock.step(100);
    tick();
    flushEvents();
    PaintCounter counter;
    v.installEventFilter(&counter);
    int shifts = 0;
    for (int i = 0; i < 30; ++i) {
        const std::int64_t start = v.start();
        clock.step(30);
        tick();
        counter.reset();
        flushEvents();
        if (v.start() == start && counter.paints > 0) {
            ++shifts;
            EXPECT_TRUE((counter.painted - v.bottomBarRect()).isEmpty()) << i;
        }
    }
    EXPECT_GE(shifts, 8);
    const QImage screen =
        QGuiApplication::primaryScreen()->grabWindow(v.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage fresh = v.grab().toImage().convertToFormat(QImage::Format_RGB32);
    zvgui_test::savePicture(screen, QStringLiteral("traffic_main_shifted_blank_screen.png"));
    EXPECT_LE(differing(screen, fresh), screen.width() * screen.height() / 1000);
}

TEST_F(Graph, NothingIsPaintedWhileTheWindowIsNotOnScreen)
{
    struct Case {
        const char* what;
        std::function<void(MainTrafficView&)> away;
        std::function<void(MainTrafficView&)> back;
    };
    const Case cases[] = {
        {"hidden", [](MainTrafficView& v) { v.hide(); }, [](MainTrafficView& v) { v.show(); }},
        {"minimised", [](MainTrafficView& v) { v.showMinimized(); }, [](MainTrafficView& v) { v.showNormal(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // On screen, the re-ranging paints: the counting sees it.
        counter.reset();
        run(10);
        EXPECT_GT(counter.paints, 0);

        c.away(v);
        flushEvents();
        counter.reset();
        // Two seconds of re-ranging: shifts and two reloads.
        run(67);
        EXPECT_EQ(counter.paints, 0);

        // Back on screen, the next re-ranging paints the whole up-to-date picture.
        c.back(v);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
        run(3);
        ASSERT_TRUE(zvgui_test::waitFor([&] { return counter.paints > 0; }));
        flushEvents();
        const QImage screen = onScreen();
        const QImage fresh = v.grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_LE(differing(screen, fresh), screen.width() * screen.height() / 1000);
    }
}

// With nothing shaded, the rows above the scale line look the same wherever the window
// stands: shifts neither move nor paint them, so the header laid over them is not painted
// either, and the screen still shows a fresh picture.
TEST(GraphWithHeader, ShiftsLeaveTheRowsAboveTheScaleLineAndTheHeaderAlone)
{
    clk::manual_clock_t clock{(N - 30) * 1000};
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    wire::Signed s;
    feed(s, false);
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight() - QPoint(2, 2));
    MainTrafficView v;
    v.setGeometry(0, 0, 300, 220);
    QWidget header(&v);
    header.setObjectName(QStringLiteral("monitorAllTrafficViewHeaderWidget"));
    header.setGeometry(0, 0, 300, 34);
    v.setDataProxy(s.proxy.get());
    const auto tick = [&] {
        const std::int64_t endMs = clk::wall_ms() - 2000, startMs = endMs - 20000;
        v.setInterval(startMs / 1000, endMs / 1000, quint16(startMs % 1000), quint16(endMs % 1000), -1, -1);
    };
    tick();
    v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    flushEvents();
    clock.step(1000 - std::uint64_t(clk::wall_ms() % 1000));
    tick();
    flushEvents();
    PaintCounter graph, onHeader;
    v.installEventFilter(&graph);
    header.installEventFilter(&onHeader);
    int shifts = 0;
    for (int i = 0; i < 30; ++i) {
        const std::int64_t start = v.start();
        const double before = v.leftMargin();
        clock.step(30);
        tick();
        graph.reset();
        onHeader.reset();
        flushEvents();
        if (v.start() == start && v.leftMargin() != before && graph.paints > 0) {
            ++shifts;
            EXPECT_TRUE((graph.painted & QRect(0, 0, v.width(), v.plotRect().top())).isEmpty()) << i;
            EXPECT_EQ(onHeader.paints, 0) << i;
        }
    }
    EXPECT_GE(shifts, 8);
    const QImage screen =
        QGuiApplication::primaryScreen()->grabWindow(v.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage fresh = v.grab().toImage().convertToFormat(QImage::Format_RGB32);
    zvgui_test::savePicture(screen, QStringLiteral("traffic_main_shifted_header_screen.png"));
    EXPECT_LE(differing(screen, fresh), screen.width() * screen.height() / 1000);
}

// The overview's bounds slide on with its window each second, as the re-ranging sets them:
// the screen shows a fresh picture after each slide, and the bounds' own repaint is the
// columns their lines came from and stand at, not the whole strip.
TEST(Overview, BoundsSlidingWithTheWindowPaintOnlyTheirLinesColumns)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    clk::manual_clock_t clock{(N - 40) * 1000};
    wire::Signed s;
    feed(s, false, false);
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight() - QPoint(2, 2));
    BoundsView v;
    v.setObjectName(QStringLiteral("monitorAllBoundsView"));
    v.setGeometry(0, 0, 300, 75);
    v.setDataProxy(s.proxy.get());
    // Five minutes ending two seconds ago, the last minute of it the main graph's window.
    const auto frame = [&] {
        const std::int64_t endMs = clk::wall_ms() - 2000;
        const std::int64_t startMs = endMs - 300000;
        v.setInterval(startMs / 1000, endMs / 1000, quint16(startMs % 1000), quint16(endMs % 1000), -1, -1);
        v.setBounds(endMs / 1000 - 60, endMs / 1000);
    };
    const auto settle = [&] {
        flushEvents();
        if (v.isComputing()) {
            QSignalSpy applied(&v, &BoundsView::graphDataApplied);
            ASSERT_TRUE(applied.wait(5000));
        }
        flushEvents();
    };
    frame();
    v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    settle();
    PaintCounter counter;
    v.installEventFilter(&counter);
    const QRect U(0, 0, v.width(), v.plotRect().bottom() + 1);
    int slides = 0;
    for (int i = 0; i < 40; ++i) {
        const std::int64_t upper = v.upper();
        clock.step(200);
        counter.reset();
        frame();
        settle();
        if (v.upper() == upper)
            continue;
        ++slides;
        SCOPED_TRACE(i);
        EXPECT_LT(area(counter.painted & U), area(QRegion(U)) / 4);
        const QImage screen =
            QGuiApplication::primaryScreen()->grabWindow(v.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage fresh = v.grab().toImage().convertToFormat(QImage::Format_RGB32);
        if (slides == 3 || differing(screen, fresh) > screen.width() * screen.height() / 1000) {
            zvgui_test::savePicture(screen, QStringLiteral("traffic_overview_slid_screen.png"));
            zvgui_test::savePicture(fresh, QStringLiteral("traffic_overview_slid_fresh.png"));
        }
        ASSERT_EQ(screen.size(), fresh.size());
        EXPECT_LE(differing(screen, fresh), screen.width() * screen.height() / 1000);
    }
    EXPECT_GE(slides, 6);
}
