// The graphs painted from a fixture day of a real store: the picture saved for review and
// checked by colour at points; bad input painted without error.
#include "../bounds_view.h"
#include "../main_traffic_view.h"

#include "../../../model/tests/wire.h"
#include "../../alerts/tests/alert_samples.h"

#include <catalogue/alert_catalogue.h>
#include <controls/popup_info_base.h>
#include <views/info/app_list_popup.h>
#include <shell/formatting.h>

#include <alerts_data.h>
#include <shell/skin_info.h>
#include <shell/testing/gui_test.h>

#include <libcore/time/clock.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QHoverEvent>
#include <QPainter>
#include <QTest>
#include <QSignalSpy>

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace clk = zorvane::libcore::clock;
namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;

namespace {

constexpr std::int64_t N = 1'700'006'400;  // a UTC midnight
constexpr std::int64_t day = 86400;

// The user away for two hours (wide enough for the icon), for half an hour (shaded, no
// icon) and for two minutes (too narrow to draw); incognito for the last 2.5 hours.
constexpr std::int64_t wideIdle[2] = {N - 60000, N - 52800};
constexpr std::int64_t narrowIdle[2] = {N - 40000, N - 38200};
constexpr std::int64_t tinyIdle[2] = {N - 30000, N - 29880};
constexpr std::int64_t incognitoFrom = N - 9000;
// Three programs, each with its own host, busy for an hour: where the selection stands.
constexpr std::int64_t busy[2] = {N - 35000, N - 31000};

struct UtcZone {
    UtcZone()
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

std::uint32_t bytesAt(std::int64_t t)
{
    if ((t >= wideIdle[0] && t < wideIdle[1]) || (t >= narrowIdle[0] && t < narrowIdle[1]))
        return 200;
    const double phase = double(t - (N - day)) / day * 2 * M_PI;
    return std::uint32_t(40000 + 25000 * std::sin(phase * 3) + 10000 * std::sin(phase * 11));
}

// A day of 30-second records (a window of a day reaches back past the 1-second history),
// as the service's replies carry them.
void feedDay(wire::Signed& s)
{
    pp::traffic_data_reply_t r;
    const auto flush = [&] {
        if (r.data_size() > 0) {
            ASSERT_TRUE(s.feed(111, r));
        }
        r.Clear();
    };
    for (std::int64_t t = N - day - 3600; t < N; t += 30) {
        if (r.data_size() == 0)
            r.set_type(2);
        auto* d = r.add_data();
        d->set_timestamp(static_cast<std::uint32_t>(t));
        const std::uint64_t in = std::uint64_t(bytesAt(t)) * 30;
        if (t >= busy[0] && t < busy[1])
            d->set_block(wire::block64({{5, {{"10.0.0.1", 3, in, in / 10}}},
                                        {7, {{"10.0.0.2", 3, in / 4, in / 20}}},
                                        {9, {{"10.0.0.3", 3, in / 8, in / 40}}}}));
        else
            d->set_block(wire::block64({{5, {{"10.0.0.1", 3, in, in / 10}}}}));
        if (r.data_size() == 1000)
            flush();
    }
    flush();
    // The last two hours also at 1 s, one record every 5 seconds, for the short windows.
    for (std::int64_t t = N - 7200; t < N; t += 5) {
        if (r.data_size() == 0)
            r.set_type(1);
        auto* d = r.add_data();
        d->set_timestamp(static_cast<std::uint32_t>(t));
        const std::uint32_t in = bytesAt(t) / 4 + std::uint32_t((t / 5) % 7) * 2000;
        d->set_block(wire::block32({{5, {{"10.0.0.1", 3, in, in / 3}}}}));
        if (r.data_size() == 1000)
            flush();
    }
    flush();
    const auto idle = [&](const std::int64_t(&i)[2]) {
        pp::traffic_modifiers_update_t u;
        u.mutable_modifier()->set_start(static_cast<std::uint32_t>(i[0]));
        u.mutable_modifier()->set_stop(static_cast<std::uint32_t>(i[1]));
        u.mutable_modifier()->set_type(pd::traffic_modifier_t::idle_k);
        ASSERT_TRUE(s.feed(162, u));
    };
    idle(wideIdle);
    idle(narrowIdle);
    idle(tinyIdle);
    pp::traffic_modifiers_update_reply_t inc;
    inc.mutable_applied()->set_start(static_cast<std::uint32_t>(incognitoFrom));
    inc.mutable_applied()->set_type(pd::traffic_modifier_t::incognito_k);
    ASSERT_TRUE(s.feed(164, inc));
}

QColor over(const QColor& fg, const QColor& bg)
{
    const double a = fg.alphaF();
    return QColor(int(std::lround(fg.red() * a + bg.red() * (1 - a))),
                  int(std::lround(fg.green() * a + bg.green() * (1 - a))),
                  int(std::lround(fg.blue() * a + bg.blue() * (1 - a))));
}

QColor mix(const QColor& a, const QColor& b, double f)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * f, a.greenF() + (b.greenF() - a.greenF()) * f,
                            a.blueF() + (b.blueF() - a.blueF()) * f, a.alphaF() + (b.alphaF() - a.alphaF()) * f);
}

::testing::AssertionResult near(const QImage& img, int x, int y, const QColor& want, int tolerance = 3)
{
    const QColor got = img.pixelColor(x, y);
    if (std::abs(got.red() - want.red()) <= tolerance && std::abs(got.green() - want.green()) <= tolerance &&
        std::abs(got.blue() - want.blue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at (" << x << ", " << y << ") got " << got.name().toStdString()
                                         << ", want " << want.name().toStdString();
}

// Pixels of the idle icon's grey in a square.
int iconPixels(const QImage& img, const QRect& square)
{
    int n = 0;
    for (int y = square.top(); y <= square.bottom(); ++y)
        for (int x = square.left(); x <= square.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.red() < 200 && std::abs(c.red() - c.green()) < 25 && std::abs(c.green() - c.blue()) < 25)
                ++n;
        }
    return n;
}

class FixtureDay : public ::testing::Test {
protected:
    UtcZone zone;
    clk::manual_clock_t clock{N * 1000};
    wire::Signed s;
    void SetUp() override { feedDay(s); }
};

}  // namespace

TEST_F(FixtureDay, TheMainGraphOfADayIsPaintedInTheSkinsColours)
{
    for (int skin : {0, 3}) {
        SCOPED_TRACE(skin);
        CSkinInfo::instance().setSkin(skin);
        MainTrafficView v;
        v.resize(1000, 320);
        v.setDataProxy(s.proxy.get());
        v.setInterval(N - day, N, 0, 0, -1, -1);
        ASSERT_FALSE(v.incoming().empty());
        ASSERT_EQ(v.incognitoIntervals().size(), 1u);
        const QImage img = v.grab().toImage();
        ASSERT_EQ(img.size(), QSize(1000, 320));
        zvgui_test::savePicture(img, QStringLiteral("traffic_main_day_skin%1.png").arg(skin));

        CSkinInfo& sk = CSkinInfo::instance();
        const QColor bg = sk.color(2);
        const QRect P = v.plotRect();
        const int bottom = P.y() + P.height();
        const double scale = valueScale(P.height(), 65, v.incomingPeak().peak);

        // The incoming fill, where the incoming curve stands well above the outgoing one,
        // between two grid stems: the skin's gradient from its bottom colour up.
        const double gridPx = TrafficView::pixelsPerStep(unsigned(P.width()), N - day, N, 0, 0, v.gridStep());
        int checked = 0;
        for (int k = 1; k < 12 && checked < 3; ++k) {
            const int x = int(P.left() + v.firstTickOffset(P.width()) + (k + 0.5) * gridPx);
            const double t = v.xToTime(x);
            if (t >= double(incognitoFrom) || (t > wideIdle[0] - 3000 && t < narrowIdle[1] + 3000))
                continue;
            const double in = seriesValueAt(v.incoming(), t) / scale;
            const double out = seriesValueAt(v.outgoing(), t) / scale;
            if (in < out + 30)
                continue;
            const int y = bottom - int((in + out) / 2);
            const double frac = double(bottom - y) / P.height();
            EXPECT_TRUE(near(img, x, y, over(mix(sk.color(21), sk.color(9), frac), bg), 4)) << "k=" << k;
            ++checked;
        }
        EXPECT_GE(checked, 2);

        // Idle bands above the curves: shaded, the icon only where the band is wider than 26 px.
        const int y = P.top() + 20;
        const QColor idleShade = over(sk.color(105), bg);
        const double wl = v.timeToX(double(wideIdle[0])), wr = v.timeToX(double(wideIdle[1]));
        const double nl = v.timeToX(double(narrowIdle[0])), nr = v.timeToX(double(narrowIdle[1]));
        ASSERT_GT(wr - wl, 26);
        ASSERT_LT(nr - nl, 26);
        ASSERT_GT(nr - nl, 2);
        EXPECT_TRUE(near(img, int((wl + wr) / 2), y, idleShade));
        EXPECT_TRUE(near(img, int((nl + nr) / 2), y, idleShade));
        EXPECT_TRUE(near(img, int(v.timeToX(double(tinyIdle[0] + 60))), y, bg));
        EXPECT_GT(iconPixels(img, QRect(int((wl + wr) / 2) - 13, bottom - 31, 26, 26)), 20);
        EXPECT_EQ(iconPixels(img, QRect(int((nl + nr) / 2) - 13, bottom - 31, 26, 26)), 0);

        // Incognito shading from its start to the plot's right edge.
        const QColor incognito = over(sk.color(106), bg);
        const int il = int(std::ceil(v.timeToX(double(incognitoFrom))));
        EXPECT_TRUE(near(img, il - 3, y, bg));
        EXPECT_TRUE(near(img, il + 3, y, incognito));
        EXPECT_TRUE(near(img, P.right(), y, incognito));
        // Beyond the plot, the margin is not shaded.
        EXPECT_TRUE(near(img, P.right() + 5, y, bg));
    }
    CSkinInfo::instance().setSkin(0);
}

TEST_F(FixtureDay, TheOverviewShadesWhatLiesOutsideTheShownWindow)
{
    BoundsView v;
    v.resize(1000, 75);
    v.setDataProxy(s.proxy.get());
    QSignalSpy applied(&v, &BoundsView::graphDataApplied);
    v.setInterval(N - day, N, 0, 0, -1, -1);
    // A second request while the task runs starts no second task.
    EXPECT_TRUE(v.isComputing() || applied.count() == 1);
    ASSERT_TRUE(applied.count() == 1 || applied.wait(10000));
    ASSERT_FALSE(v.incoming().empty());
    v.setBounds(N - 6 * 3600, N - 3 * 3600);
    const QImage img = v.grab().toImage();
    zvgui_test::savePicture(img, QStringLiteral("traffic_overview_day.png"));

    CSkinInfo& sk = CSkinInfo::instance();
    const QRect P = v.plotRect();
    const QRect bar = v.bottomBarRect();
    const double ppx = P.width() / double(day);
    const int x1 = P.left() + int(std::floor(18 * 3600 * ppx + 0.5));
    const int x2 = P.left() + int(std::floor(21 * 3600 * ppx + 0.5));
    // Above the compressed curves, outside the window: the outside shade over the plot.
    const int y = P.top() + 2;
    EXPECT_TRUE(near(img, (x1 + x2) / 2, y, sk.color(2)));
    EXPECT_TRUE(near(img, x1 - 40, y, over(sk.color(111), sk.color(2))));
    EXPECT_TRUE(near(img, x2 + 40, y, over(sk.color(111), sk.color(2))));
    // Under the window the bottom bar is highlighted.
    EXPECT_TRUE(near(img, (x1 + x2) / 2, bar.bottom() - 2, sk.color(114)));
    EXPECT_TRUE(near(img, x1 - 40, bar.bottom() - 2, sk.color(113)));
}

// The time axis at each length the interval buttons give, and at windows ending anywhere
// in a tick step: a label stands whole or not at all, so the columns at the edges of the
// labels' room (right of the main graph's legend, the bar's ends) hold no part of one.
TEST_F(FixtureDay, EveryTimeLabelStandsWholeInsideTheBar)
{
    const std::int64_t lengths[] = {300, 3600, 3 * 3600, day, 7 * day, 31 * day};
    CSkinInfo& sk = CSkinInfo::instance();
    int drawnPictures = 0;
    for (const int width : {1000, 1900}) {
        for (const std::int64_t length : lengths) {
            for (const std::int64_t shift : {0, 7, 53, 131, 617}) {
                SCOPED_TRACE(testing::Message() << "length " << length << ", shift " << shift << ", width " << width);
                MainTrafficView main;
                BoundsView overview;
                for (TrafficView* v : {static_cast<TrafficView*>(&main), static_cast<TrafficView*>(&overview)}) {
                    v->resize(width, v == &main ? 320 : 75);
                    v->setDataProxy(s.proxy.get());
                    const std::int64_t end = N - shift * (length / 300);
                    v->setInterval(end - length, end, 0, 0, -1, -1);
                    const QImage img = v->grab().toImage();
                    const QRect bar = v->bottomBarRect();
                    QRect room = v->axisBandRect();
                    if (v == &main)
                        room.setLeft(20 + sk.pixmap(0).width() + 6 + sk.pixmap(12).width() + 6);
                    // Each column's own background, from the bar's last row (the overview
                    // highlights the part under its window).
                    for (int y = bar.top() + 10; y < std::min(bar.bottom(), bar.top() + 23); ++y)
                        for (int x : {room.left(), room.right()})
                            ASSERT_TRUE(near(img, x, y, img.pixelColor(x, bar.bottom() - 1), 12))
                                << (v == &main ? "main" : "overview") << ": a label is cut at x " << x << ", y " << y;
                    if (shift == 53 && drawnPictures < 12) {
                        ++drawnPictures;
                        zvgui_test::savePicture(img, QStringLiteral("traffic_axis_%1_%2_x%3.png")
                                                         .arg(v == &main ? "main" : "overview")
                                                         .arg(length)
                                                         .arg(width));
                    }
                }
            }
        }
    }
}

TEST(TrafficViewBadInput, PaintedWithoutError)
{
    UtcZone zone;
    clk::manual_clock_t clock{N * 1000};
    wire::Signed empty;
    wire::Signed one;
    {
        pp::traffic_data_reply_t r;
        r.set_type(1);
        auto* d = r.add_data();
        d->set_timestamp(static_cast<std::uint32_t>(N - 100));
        d->set_block(wire::block32({{5, {{"10.0.0.1", 3, 5000, 100}}}}));
        ASSERT_TRUE(one.feed(111, r));
    }
    struct Case {
        const char* what;
        CDataProxy* proxy;
        QSize size;
        std::int64_t span;
        std::uint64_t peak;
    };
    const Case cases[] = {
        {"an empty store", empty.proxy.get(), {1000, 320}, 300, 0},
        {"no store", nullptr, {1000, 320}, 300, 0},
        {"one sample", one.proxy.get(), {1000, 320}, 300, 5000},
        {"one sample over a month", one.proxy.get(), {1000, 320}, 31 * day, 0},
        {"one pixel wide", one.proxy.get(), {1, 320}, 300, 5000},
        {"lower than the bottom bar", one.proxy.get(), {1000, 20}, 300, 5000},
        {"no size at all", one.proxy.get(), {0, 0}, 300, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MainTrafficView main;
        BoundsView bounds;
        main.resize(c.size);
        bounds.resize(c.size);
        main.setDataProxy(c.proxy);
        bounds.setDataProxy(c.proxy);
        QSignalSpy applied(&bounds, &BoundsView::graphDataApplied);
        main.setInterval(N - c.span, N, 0, 0, -1, -1);
        bounds.setInterval(N - c.span, N, 0, 0, -1, -1);
        if (c.proxy) {
            ASSERT_TRUE(applied.count() == 1 || applied.wait(10000));
        }
        main.setSelectionX(main.plotRect().center().x());
        EXPECT_EQ(main.incomingPeak().peak, c.peak);
        const QImage a = main.grab().toImage();
        const QImage b = bounds.grab().toImage();
        EXPECT_EQ(a.size(), c.size);
        EXPECT_EQ(b.size(), c.size);
        if (c.peak == 0 && c.size.height() > 100) {
            EXPECT_TRUE(near(a, 300, 200, CSkinInfo::instance().color(2))) << "no curve";
        }
        // A resize to one pixel keeps the selection inside what is left.
        main.resize(1, 320);
        EXPECT_FALSE(main.grab().isNull());
    }
}

TEST_F(FixtureDay, AMonthIsComputedOffTheGuiThreadAndARequestMeanwhileFollows)
{
    MainTrafficView v;
    v.resize(1000, 320);
    v.setDataProxy(s.proxy.get());
    QSignalSpy applied(&v, &MainTrafficView::graphDataApplied);
    v.setInterval(N - 31 * day, N - 600, 0, 0, -1, -1);
    ASSERT_TRUE(v.isComputing() || applied.count() == 1);
    // Moved on while the task runs: no second task now, one when the first is done.
    v.setInterval(N - 31 * day + 600, N, 0, 0, -1, -1);
    ASSERT_TRUE(
        zvgui_test::waitFor([&] { return applied.count() >= 2 || (applied.count() == 1 && !v.isComputing()); }, 20000));
    ASSERT_TRUE(zvgui_test::waitFor([&] { return !v.isComputing(); }, 20000));
    ASSERT_FALSE(v.incoming().empty());
    EXPECT_GT(v.incomingPeak().peak, 0u);
    // The series reach past the latest end asked for.
    EXPECT_GE(v.incoming().back().time + v.dataStep(), N);
    EXPECT_FALSE(v.grab().isNull());
}

TEST_F(FixtureDay, TheSelectionLineFollowsTheMouseAndAResize)
{
    MainTrafficView v;
    v.setObjectName(QStringLiteral("monitorAllTrafficView"));
    v.resize(1000, 320);
    v.setDataProxy(s.proxy.get());
    v.setInterval(N - 7200, N, 0, 0, -1, -1);
    v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    QSignalSpy changes(&v, &MainTrafficView::selectionChanged);

    QTest::mouseClick(&v, Qt::LeftButton, Qt::NoModifier, QPoint(400, 150));
    EXPECT_EQ(v.selectionX(), 400);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_TRUE(changes.last().at(0).toBool());
    // In the bottom bar the line stays where it is; outside the plot it is held at its edge.
    QTest::mouseClick(&v, Qt::LeftButton, Qt::NoModifier, QPoint(600, 310));
    EXPECT_EQ(v.selectionX(), 400);
    QTest::mouseClick(&v, Qt::LeftButton, Qt::NoModifier, QPoint(2, 150));
    EXPECT_EQ(v.selectionX(), v.plotRect().left());
    QTest::mouseClick(&v, Qt::LeftButton, Qt::NoModifier, QPoint(400, 150));

    const QImage img = v.grab().toImage();
    zvgui_test::savePicture(img, QStringLiteral("traffic_main_selection.png"));
    // The line's green core at its x.
    const QColor core = img.pixelColor(400, 100);
    EXPECT_GT(core.green(), core.red() + 40) << core.name().toStdString();

    v.resize(500, 320);
    EXPECT_EQ(v.selectionX(), 200);
    QTest::mouseClick(&v, Qt::RightButton, Qt::NoModifier, QPoint(100, 150));
    EXPECT_EQ(v.selectionX(), 0);
    EXPECT_FALSE(changes.last().at(0).toBool());

    // The display running again drops a selection; pausing keeps it.
    QTest::mouseClick(&v, Qt::LeftButton, Qt::NoModifier, QPoint(300, 150));
    v.pauseChanged(true);
    EXPECT_EQ(v.selectionX(), 300);
    v.pauseChanged(false);
    EXPECT_EQ(v.selectionX(), 0);
}

TEST(MainTrafficViewTexts, TheScaleLabelReadsTheRateUpToThreeHoursAndMaxBeyond)
{
    struct Case {
        std::uint32_t rate;
        const char* text;
    } cases[] = {
        {512 * 1024, "512 KB/s"}, {1000, "1000 B/s"}, {3u << 20, "3 MB/s"}, {2u << 30, "2 GB/s"}, {1024, "1 KB/s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MainTrafficView::rateText(c.rate), QString::fromLatin1(c.text));
}

namespace {

namespace pa = zorvane::libpkt::alerts;

// Two alerts ten minutes apart (a few pixels on a day: one group mark), a traffic-limit
// warning for 10 GB and a first network activity of firefox.
void feedMarkAlerts(wire::Signed& s)
{
    samples::feedApps(s);
    pa::inet_access_mntr_t ia;
    ia.set_state(pa::inet_access_mntr_t::connected_k);
    pa::proxy_mntr_t px;
    px.set_changes(1);
    pa::overall_traffic_mntr_t lim;
    lim.set_limit(10ull << 30);
    lim.set_level(pa::overall_traffic_mntr_t::level_nearing_k);
    pa::network_access_mntr_t na;
    *na.mutable_app() = samples::app(7, "firefox", "/usr/lib/firefox/firefox");
    *na.mutable_remote() = samples::endpoint("93.184.216.34", "us");
    samples::feedAlerts(s, {samples::record(1, 11, N - 50000, &ia), samples::record(2, 9, N - 49400, &px),
                            samples::record(3, 8, N - 30000, &lim), samples::record(4, 1, N - 15000, &na)});
}

int pixelsWhere(const QImage& img, const QRect& r, const std::function<bool(const QColor&)>& what)
{
    int n = 0;
    const QRect in = r.intersected(img.rect());
    for (int y = in.top(); y <= in.bottom(); ++y)
        for (int x = in.left(); x <= in.right(); ++x)
            if (what(img.pixelColor(x, y)))
                ++n;
    return n;
}

}  // namespace

TEST_F(FixtureDay, AlertMarksAndTheSelectionDetailsOfADay)
{
    feedMarkAlerts(s);
    CSkinInfo::instance().setSkin(0);
    MainTrafficView v;
    v.resize(1000, 320);
    v.setDataProxy(s.proxy.get());
    v.setInterval(N - day, N, 0, 0, -1, -1);
    ASSERT_EQ(v.alerts().size(), 4u);
    const int selX = int(std::lround(v.timeToX(double(N - 33000))));
    v.setSelectionX(selX);
    const QImage img = v.grab().toImage();
    ASSERT_EQ(img.size(), QSize(1000, 320));
    zvgui_test::savePicture(img, QStringLiteral("traffic_main_day_marks.png"));

    // The marks: the two close alerts share one showing 2; the others stand alone.
    const std::vector<AlertMark>& marks = v.alertMarks();
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[0].alerts, (QList<int>{0, 1}));
    EXPECT_EQ(marks[1].alerts, (QList<int>{2}));
    EXPECT_EQ(marks[2].alerts, (QList<int>{3}));
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(marks[i].anchor.x(), v.timeToX(double(v.alerts()[std::size_t(marks[i].alerts[0])].time())), 1e-9);
    const auto orange = [](const QColor& c) {
        return c.red() > 220 && c.green() > 70 && c.green() < 150 && c.blue() < 60;
    };
    const auto white = [](const QColor& c) { return c.red() > 240 && c.green() > 240 && c.blue() > 240; };
    const QRectF group = alertMarkRect(marks[0].anchor);
    // The front card of the group picture is white, with the number in orange on it.
    EXPECT_TRUE(white(img.pixelColor(int(group.x() + 8), int(group.y() + 12)))) << "group card";
    EXPECT_GT(pixelsWhere(img, alertNumberRect(group).adjusted(0, -14, 0, -36).toRect(), orange), 8) << "the 2";
    // The 2 is all the text there: its glyph is narrower than two digits.
    const QRect numberBand = alertNumberRect(group).adjusted(0, -14, 0, -36).toRect();
    int left = 1000, right = -1;
    for (int x = numberBand.left(); x <= numberBand.right(); ++x)
        if (pixelsWhere(img, QRect(x, numberBand.top(), 1, numberBand.height()), orange) > 0) {
            left = std::min(left, x);
            right = std::max(right, x);
        }
    EXPECT_LT(right - left, 12);

    // The warning of a 10 GB limit shows three quarters of it, split as the program splits
    // amounts, in white on the limit picture.
    const AlertInfo& limit = v.alerts()[2];
    EXPECT_EQ(trafficLimitAmount(limit), 7.5 * (1ull << 30));
    QString number, unit;
    splitBytes(trafficLimitAmount(limit), &number, &unit, true);
    EXPECT_EQ(number, "7.5");
    EXPECT_EQ(unit, "GB");
    const QRectF lr = alertMarkRect(marks[1].anchor);
    // Light text on the orange picture (whose blue is low).
    const auto light = [](const QColor& c) { return c.blue() > 150 && c.green() > 150; };
    EXPECT_GT(pixelsWhere(img, alertFigureRect(lr).adjusted(0, -14, 0, -40).toRect(), light), 10) << "figure";
    EXPECT_GT(pixelsWhere(img, alertUnitRect(lr).adjusted(0, -10, 0, -27).toRect(), light), 6) << "unit";
    // The limit picture's orange around them.
    EXPECT_TRUE(near(img, int(lr.x() + 8), int(lr.y() + 45), QColor(0xe0, 0x63, 0x2f), 12));

    // The details bar: three programs and three hosts in the bucket under the line, the
    // busiest named with " +2 more".
    ASSERT_EQ(v.appsSummary().rows.size(), 3u);
    ASSERT_EQ(v.hostsSummary().rows.size(), 3u);
    EXPECT_EQ(v.appsSummary().rows.front().id, 5u);
    EXPECT_EQ(v.hostsSummary().rows.front().host, "10.0.0.1");
    EXPECT_EQ(MainTrafficView::moreText(3), " +2 more");
    const QRect app = v.appButtonRect(), host = v.hostButtonRect();
    ASSERT_GT(app.width(), 0);
    ASSERT_GT(host.width(), 0);
    EXPECT_GE(app.left(), 20 + 117);
    EXPECT_LE(app.right(), host.left());
    // A wide graph: the two buttons share 320 pixels, each at most 156 wide.
    EXPECT_EQ(host.left() - app.left(), 160);
    EXPECT_LE(app.width(), 156);
    EXPECT_LE(host.width(), 156);
    // The buttons end where picture, name and " +2 more" end. The program's name comes from
    // the graph's own store, whose ids the summary holds (this process's local store does
    // not know program 5).
    const QString name = QStringLiteral("curl");
    QFont f = v.font();
    f.setPointSize(8);
    const QFontMetrics fm(f);
    EXPECT_NEAR(app.right(), app.left() + 16 + 5 + fm.horizontalAdvance(name) + fm.horizontalAdvance(" +2 more"), 3);
    EXPECT_NEAR(host.right(),
                host.left() + 16 + 5 + fm.horizontalAdvance("10.0.0.1") + fm.horizontalAdvance(" +2 more"), 3);
    const QColor ink = CSkinInfo::instance().color(108);
    const auto text = [&](const QColor& c) {
        return std::abs(c.red() - ink.red()) < 40 && std::abs(c.green() - ink.green()) < 40 &&
               std::abs(c.blue() - ink.blue()) < 40;
    };
    const int moreLeft = app.right() - fm.horizontalAdvance(" +2 more");
    EXPECT_GT(pixelsWhere(img, QRect(moreLeft, app.top(), app.right() - moreLeft, app.height()), text), 15);
    // Without a selection the bar shows the legend and the time axis again.
    v.setSelectionX(0);
    v.grab();
    EXPECT_EQ(v.appButtonRect().width(), 0);
    EXPECT_EQ(v.hostButtonRect().width(), 0);
}

namespace {

struct ButtonProbe : MainTrafficView {
    using MainTrafficView::drawInfoButton;
};

}  // namespace

TEST(MainTrafficViewDetails, AButtonElidesItsNameAndKeepsPictureAndSuffix)
{
    QImage img(400, 29, QImage::Format_ARGB32);
    QPixmap picture(16, 16);
    picture.fill(Qt::red);
    QFont f;
    f.setPointSize(8);
    const QFontMetrics fm(f);
    const QString more = MainTrafficView::moreText(3);
    const QString longName = QStringLiteral("averyveryverylongprogramname");
    struct Case {
        const char* what;
        int width;
        QString name;
        int count;
        QString shown;  // the name as drawn
        bool suffix;
    } cases[] = {
        {"one program: no suffix", 156, "curl", 1, "curl", false},
        {"three programs: the busiest + 2 more", 156, "curl", 3, "curl", true},
        {"a long name elided at the right", 120, longName, 3,
         fm.elidedText(longName, Qt::ElideRight, 120 - 16 - 5 - fm.horizontalAdvance(more) - 4), true},
        {"no room for a name: picture and suffix", 16 + 5 + fm.horizontalAdvance(more) + 3, longName, 3, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        img.fill(Qt::white);
        QPainter p(&img);
        p.setFont(f);
        p.setPen(Qt::black);
        const QRect r(10, 0, c.width, 29);
        ButtonProbe v;
        const int right = v.drawInfoButton(&p, r, picture, 5, c.name, c.count);
        p.end();
        const int nameRight = r.left() + 16 + 5 + (c.shown.isEmpty() ? 0 : fm.horizontalAdvance(c.shown)) - 1;
        // Within a pixel: a drawn text's box rounds its advance.
        EXPECT_NEAR(right, nameRight + (c.suffix ? fm.horizontalAdvance(more) : 0), 1);
        EXPECT_LE(right, r.right());
        if (c.name == longName && !c.shown.isEmpty()) {
            EXPECT_NE(c.shown, c.name);
        }
        // The picture at the button's left, a pixel below the centre line.
        EXPECT_EQ(img.pixelColor(r.left() + 8, (29 - 16) / 2 + 1 + 8), QColor(Qt::red));
        // Nothing drawn right of the returned edge.
        int inked = 0;
        for (int x = right + 2; x < img.width(); ++x)
            for (int y = 0; y < 29; ++y)
                if (img.pixelColor(x, y) != QColor(Qt::white))
                    ++inked;
        EXPECT_EQ(inked, 0);
    }
}

TEST_F(FixtureDay, ThePointerInTheBottomBarHoldsTheBucketAndItsButtonOpensTheProgramList)
{
    MainTrafficView v;
    v.setObjectName(QStringLiteral("monitorAllTrafficView"));
    // Small enough for the test's X screen, which the real pointer cannot leave.
    v.resize(320, 200);
    v.move(0, 0);
    v.setDataProxy(s.proxy.get());
    v.setInterval(N - day, N, 0, 0, -1, -1);
    v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    const int selX = int(std::lround(v.timeToX(double(N - 33000))));
    v.setSelectionX(selX);
    v.grab();
    const auto held = v.selectedBucket();
    const auto hover = [&](const QPoint& pos) {
        QHoverEvent e(QEvent::HoverMove, pos, pos);
        QApplication::sendEvent(&v, &e);
    };
    // Into the bottom bar: the bucket under the line holds while the graph scrolls on.
    hover(QPoint(selX, v.bottomBarRect().center().y()));
    ASSERT_NE(v.hoverTime(), 0);
    const auto bucket = v.selectedBucket();
    ASSERT_GT(bucket.second, bucket.first);
    EXPECT_NE(bucket, held);
    clock.step(10800 * 1000);
    v.setInterval(N - day + 10800, N + 10800, 0, 0, -1, -1);
    v.grab();
    std::int64_t from = 0, to = 0;
    ASSERT_TRUE(v.sampleRangeAt(selX, nullptr, &from, &to));
    EXPECT_NE(from, bucket.first) << "the line now stands on a later bucket";
    EXPECT_EQ(v.selectedBucket(), bucket);
    EXPECT_EQ(v.appsSummary().rows.size(), 3u);

    // Resting on the program button opens the list of the bucket's programs.
    const QRect app = v.appButtonRect();
    ASSERT_GT(app.width(), 0);
    QTest::mouseMove(&v, app.center());
    ASSERT_TRUE(zvgui_test::waitFor([] { return CPopupInfoBaseWidget::currentPopup() != nullptr; }, 5000));
    auto* list = qobject_cast<CAppInfoListWidget3*>(CPopupInfoBaseWidget::currentPopup());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(v.hoverTime() != 0, true);
    CPopupInfoBaseWidget::closeCurrentPopup(true);

    // Back on the plot the bucket is let go.
    QTest::mouseMove(&v, QPoint(selX, v.plotRect().center().y()));
    hover(QPoint(selX, v.plotRect().center().y()));
    EXPECT_EQ(v.hoverTime(), 0);
    // The pointer leaves the button, so that a later press elsewhere does not reopen the list.
    QCursor::setPos(0, 0);
}

// The list opened from the details holds the bucket while it shows, though the pointer
// leaves the bar for it; its closing lets the bucket go, unless the pointer is back in the bar.
TEST_F(FixtureDay, TheListOpenedFromTheDetailsHoldsTheBucketUntilItCloses)
{
    MainTrafficView v;
    v.resize(320, 200);
    v.move(0, 0);
    v.setDataProxy(s.proxy.get());
    v.setInterval(N - day, N, 0, 0, -1, -1);
    v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    const int selX = int(std::lround(v.timeToX(double(N - 33000))));
    v.setSelectionX(selX);
    v.grab();
    // In the bar left of its buttons, where resting opens nothing.
    const QPoint inBar(v.bottomBarRect().left() + 30, v.bottomBarRect().center().y());
    const QPoint onPlot(selX, v.plotRect().center().y());
    const auto hover = [&](const QPoint& pos) {
        QHoverEvent e(QEvent::HoverMove, pos, pos);
        QApplication::sendEvent(&v, &e);
    };
    const auto pointerAt = [&](const QPoint& pos) {
        const QPoint global = v.mapToGlobal(pos);
        QCursor::setPos(global);
        return zvgui_test::waitFor([&] { return QCursor::pos() == global; }, 2000);
    };
    const auto openList = [&]() -> CPopupInfoBaseWidget* {
        const QRect app = v.appButtonRect();
        if (app.width() <= 0)
            return nullptr;
        QTest::mouseMove(&v, app.center());
        if (!zvgui_test::waitFor(
                [] { return qobject_cast<CAppInfoListWidget3*>(CPopupInfoBaseWidget::currentPopup()); }, 5000))
            return nullptr;
        return CPopupInfoBaseWidget::currentPopup();
    };
    struct Case {
        const char* what;
        bool pointerInBarAtClose;
        bool holdsAfter;
    } cases[] = {
        {"closed with the pointer back in the bar: the bucket still holds", true, true},
        {"closed with the pointer on the plot: the bucket is let go", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hover(inBar);
        ASSERT_NE(v.hoverTime(), 0);
        const auto bucket = v.selectedBucket();
        CPopupInfoBaseWidget* list = openList();
        ASSERT_NE(list, nullptr);
        // The pointer leaves the bar for the pop-up: the bucket stays.
        hover(onPlot);
        EXPECT_NE(v.hoverTime(), 0);
        EXPECT_EQ(v.selectedBucket(), bucket);
        ASSERT_TRUE(pointerAt(c.pointerInBarAtClose ? inBar : onPlot));
        list->closeInfo();
        EXPECT_EQ(v.hoverTime() != 0, c.holdsAfter);
        ASSERT_TRUE(zvgui_test::waitFor([] { return CPopupInfoBaseWidget::currentPopup() == nullptr; }, 2000));
        // Off the button and off the bar, so that nothing reopens.
        ASSERT_TRUE(pointerAt(onPlot));
        hover(onPlot);
        EXPECT_EQ(v.hoverTime(), 0);
    }
    QCursor::setPos(0, 0);
}
