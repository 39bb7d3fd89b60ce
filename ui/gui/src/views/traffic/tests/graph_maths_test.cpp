// The graphs' maths on tables: time and pixel mapping, ticks, grid and labels of each kind of
// window, the fine and coarse series, the overview's compression, the repaint throttle.
#include "../bounds_view.h"
#include "../main_traffic_view.h"

#include "../../../model/tests/wire.h"

#include <libcore/time/clock.h>
#include <shell/testing/gui_test.h>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <set>

namespace clk = zorvane::libcore::clock;

namespace {

// A local midnight in UTC+0 (TZ set below), a multiple of 600.
constexpr std::int64_t N = 1'700'006'400;

using zvgui_test::TimeZone;

// Counts the loads of the series while still doing them, so a test can tell a mere repaint from a
// reload. The margins 24, 34 and 29 are the ones the plot rectangle is checked against below.
class Probe : public TrafficView {
public:
    Probe() : TrafficView(nullptr, 24, 34, 29) {}
    int reloads = 0;
    void updateGraphData() override
    {
        ++reloads;
        TrafficView::updateGraphData();
    }
};

// Reads the local wall clock instead of taking t modulo 86400, which would miss clock changes.
// Three hours after midnight on the Berlin spring day it is 04:00, so this gives 14400 and not
// 10800.
std::int64_t localSecondsOfDay(std::int64_t t)
{
    const QTime lt = QDateTime::fromSecsSinceEpoch(t).time();
    return lt.hour() * 3600 + lt.minute() * 60 + lt.second();
}

}  // namespace

TEST(TrafficViewMaths, TimeAndPixelsMapBothWays)
{
    TimeZone tz("UTC");
    struct Case {
        const char* what;
        int width;
        std::int64_t start, end;
        quint16 leftMs, rightMs;
    };
    const Case cases[] = {
        {"five minutes", 1000, N - 300, N, 0, 0},
        {"five minutes with margins", 1000, N - 300, N, 250, 750},
        {"a day", 1000, N - 86400, N, 0, 0},
        {"a narrow month", 200, N - 31 * 86400, N, 500, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Probe v;
        v.resize(c.width, 320);
        v.setInterval(c.start, c.end, c.leftMs, c.rightMs, -1, -1);
        const QRect P = v.plotRect();
        EXPECT_EQ(P, QRect(24, 34, c.width - 48, 320 - 34 - 29));
        // The milliseconds move each end of the window on its own: margins of 250 and 750 on five
        // minutes make it 300.5 s long, from 0.25 s after start to 0.75 s after end.
        const double from = double(c.start) + c.leftMs / 1000.0, to = double(c.end) + c.rightMs / 1000.0;
        EXPECT_DOUBLE_EQ(v.secondsPerPixel(), (to - from) / P.width());
        EXPECT_NEAR(v.timeToX(from), P.x(), 1e-6);
        EXPECT_NEAR(v.timeToX(to), P.x() + P.width(), 1e-6);
        const double inside = from + (to - from) * 0.37;
        EXPECT_NEAR(v.xToTime(v.timeToX(inside)), inside, 1e-3);
        // Outside the plot there is no time to interpolate. One pixel to the left gives 0 and one
        // to the right gives openEnd, so a range dragged past an edge is open on that side.
        EXPECT_EQ(v.xToTime(P.x() - 1), 0);
        EXPECT_EQ(v.xToTime(P.x() + P.width() + 1), double(TrafficView::openEnd));
        // The static form must agree with the view's own scale. For five minutes on a 952 px plot,
        // a 60 s step is 60 * 952 / 300 = 190.4 px.
        EXPECT_NEAR(
            TrafficView::pixelsPerStep(unsigned(P.width()), c.start, c.end, c.leftMs / 1000.0, c.rightMs / 1000.0, 60),
            60 / v.secondsPerPixel(), 1e-9);
    }
    // Degenerate windows map to nothing.
    EXPECT_EQ(TrafficView::pixelsPerStep(100, N, N, 0, 0, 60), 0);
    // No width, no span or no step each give 0, so callers have to expect a zero step length.
    EXPECT_EQ(TrafficView::pixelsPerStep(0, N - 60, N, 0, 0, 60), 0);
    EXPECT_EQ(TrafficView::pixelsPerStep(100, N - 60, N, 0, 0, 0), 0);
    // A view that was never given an interval answers 0 as well.
    Probe empty;
    empty.resize(500, 200);
    EXPECT_EQ(empty.timeToX(N), 0);
    EXPECT_EQ(empty.alignedStart(), 0);
}

// The first tick is the start rounded up to a multiple of the step: N + 7 with a 60 s step gives N
// + 60. A start already on a multiple keeps it, but a left margin of 400 ms puts that moment
// outside the window, so N + 1800 moves on to N + 3600. In these cases the data step is a tenth of
// the tick step, and the grid step divides the tick step evenly.
TEST(TrafficViewMaths, TicksGridAndDataStepOfEachWindow)
{
    TimeZone tz("UTC");
    struct Case {
        const char* what;
        bool overview;
        int width;
        std::int64_t start, end;
        quint16 leftMs;
        std::int64_t tick, grid, data, firstTick;
    };
    const Case cases[] = {
        // The main graph: the step follows the width.
        {"5 min main", false, 1000, N + 7, N + 307, 0, 60, 60, 6, N + 60},
        {"3 h main", false, 1000, N + 100, N + 10900, 0, 1800, 900, 180, N + 1800},
        {"a day main", false, 1000, N - 86400, N, 0, 21600, 5400, 2160, N - 86400},
        {"a tick exactly on the start", false, 1000, N + 1800, N + 12600, 0, 1800, 900, 180, N + 1800},
        {"on the start with a left margin", false, 1000, N + 1800, N + 12600, 400, 1800, 900, 180, N + 3600},
        // The overview's own steps: every 30 min on 3 h, every 4 h on a day, the base rule beyond.
        {"3 h overview", true, 1000, N + 100, N + 10900, 0, 1800, 900, 180, N + 1800},
        {"a day overview", true, 1000, N - 86400 + 60, N + 60, 0, 14400, 3600, 1440, N - 86400 + 14400},
        {"a week overview", true, 1000, N - 7 * 86400, N, 0, 86400, 21600, 8640, N - 7 * 86400},
        {"5 min overview", true, 1000, N + 7, N + 307, 0, 60, 60, 6, N + 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<TrafficView> v;
        if (c.overview)
            v = std::make_unique<BoundsView>();
        else
            v = std::make_unique<Probe>();
        v->resize(c.width, c.overview ? 75 : 320);
        v->setInterval(c.start, c.end, c.leftMs, 0, -1, -1);
        EXPECT_EQ(v->tickStep(), c.tick);
        EXPECT_EQ(v->gridStep(), c.grid);
        EXPECT_EQ(v->dataStep(), c.data);
        EXPECT_EQ(v->alignedStart(), c.firstTick);
        const auto ticks = v->axisTicks(v->axisBandRect().width());
        // front() below needs at least one tick.
        ASSERT_FALSE(ticks.empty());
        EXPECT_EQ(ticks.front().time, c.firstTick);
        // Even spacing can be asked for only because UTC has no clock changes; the Berlin test
        // below checks local multiples instead.
        for (std::size_t i = 1; i < ticks.size(); ++i)
            EXPECT_EQ(ticks[i].time - ticks[i - 1].time, c.tick);
        // The offset and the ticks agree only when both are given the same band width.
        EXPECT_NEAR(ticks.front().x, v->firstTickOffset(v->axisBandRect().width()), 1e-9);
    }
}

TEST(TrafficViewMaths, LabelsOfEachWindow)
{
    TimeZone tz("UTC");
    // The expected texts need the US date order and the AM suffix. The default locale holds for
    // the whole process, so it is put back at the end of the test.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case {
        const char* what;
        bool overview;
        std::int64_t span;
        std::int64_t at;
        const char* suffix;
        const char* text;
    };
    const std::int64_t t = N + 10 * 3600 + 25 * 60 + 7;  // 10:25:07
    const Case cases[] = {
        {"up to 5 min: seconds always", false, 300, t, "", "10:25:07"},
        {"up to 5 min: two digits", false, 300, t - 2, "", "10:25:05"},
        {"3 h: the am/pm part apart", false, 10800, t, " AM", "10:25"},
        {"two days main: date and time", false, 2 * 86400, N + 6 * 3600, " AM", "11/15/23 6:00"},
        {"a month main: the date", false, 31 * 86400, N, "", "11/15/23"},
        {"a week overview: the date alone", true, 7 * 86400, N + 6 * 3600, "", "11/15/23"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<TrafficView> v;
        if (c.overview)
            v = std::make_unique<BoundsView>();
        else
            v = std::make_unique<Probe>();
        v->resize(1000, 320);
        // Some labelled times lie after this window's end, which does no harm: the text follows
        // the window's length and kind, not the time's place in it. The same 10:25:07 shows its
        // seconds on five minutes and loses them on three hours.
        v->setInterval(N - c.span, N, 0, 0, -1, -1);
        const auto [suffix, text] = v->timeLabel(QDateTime::fromSecsSinceEpoch(c.at));
        EXPECT_EQ(suffix, QString::fromLatin1(c.suffix));
        EXPECT_EQ(text, QString::fromLatin1(c.text));
    }
    QLocale::setDefault(QLocale::c());
}

// A fixed step in seconds would drift off the local hours here. On the autumn day 04:00 comes five
// hours after midnight, so adding 14400 s to midnight would land on 03:00. The hour from 02:00
// also runs twice that night, and ticks in both passes would carry the same label.
TEST(TrafficViewMaths, AcrossClockChangesTicksStayOnLocalMultiplesAndNoLabelRepeats)
{
    TimeZone tz("Europe/Berlin");
    QLocale::setDefault(QLocale::c());
    constexpr std::int64_t march29 = 1774738800;    // 2026-03-29 00:00 CET; 02:00 becomes 03:00
    constexpr std::int64_t october25 = 1792879200;  // 2026-10-25 00:00 CEST; 03:00 becomes 02:00
    struct Case {
        const char* what;
        bool overview;
        std::int64_t start, end;
        std::int64_t tick;
    };
    const Case cases[] = {
        {"3 h over the spring change", false, march29 + 1800, march29 + 1800 + 10800, 1800},
        {"3 h over the autumn change", false, october25 + 1800, october25 + 1800 + 10800, 1800},
        {"the spring day, overview", true, march29 + 60, march29 + 60 + 86400, 14400},
        {"the autumn day, overview", true, october25 + 60, october25 + 60 + 86400, 14400},
        {"the spring day, main", false, march29 + 600, march29 + 600 + 86400, 21600},
        {"a week over the spring change", true, march29 - 3 * 86400, march29 + 4 * 86400, 86400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<TrafficView> v;
        if (c.overview)
            v = std::make_unique<BoundsView>();
        else
            v = std::make_unique<Probe>();
        v->resize(1000, c.overview ? 75 : 320);
        v->setInterval(c.start, c.end, 0, 0, -1, -1);
        ASSERT_EQ(v->tickStep(), c.tick);
        const auto ticks = v->axisTicks(v->axisBandRect().width());
        // Fewer ticks would leave the order and the repeated labels all but unchecked.
        ASSERT_GE(ticks.size(), 3u);
        std::set<QString> labels;
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            SCOPED_TRACE(QDateTime::fromSecsSinceEpoch(ticks[i].time).toString(Qt::ISODate).toStdString());
            // Counts from local midnight, so for a step of a whole day only midnight itself
            // passes.
            EXPECT_EQ(localSecondsOfDay(ticks[i].time) % std::min<std::int64_t>(c.tick, 86400), 0);
            EXPECT_GE(ticks[i].time, c.start);
            if (i > 0) {
                EXPECT_GT(ticks[i].x, ticks[i - 1].x);
            }
            const QString label = v->timeLabel(QDateTime::fromSecsSinceEpoch(ticks[i].time)).second;
            // insert reports false for a label already seen, which is how a repeat shows up.
            EXPECT_TRUE(labels.insert(label).second) << label.toStdString();
        }
        // And it paints.
        EXPECT_FALSE(v->grab().isNull());
    }
}

// One second more of span changes what a sample means. Up to 10,800 s a sample holds the busiest
// second of its bucket, here 9000; from 10,801 s on it holds the average over the bucket, 9000 /
// 180 = 50.
TEST(GraphData, FineUpToThreeHoursCoarseBeyond)
{
    clk::manual_clock_t clock{N * 1000};
    wire::Signed s;
    // One busy second (9000 bytes in) in an otherwise quiet stretch.
    zorvane::libpkt::proto::traffic_data_reply_t r;
    r.set_type(1);
    const std::int64_t busy = N - 5000 + 37;
    // One record for each of 180 seconds, all zero except the busy one, so neither the maximum nor
    // the average has any other traffic in it.
    for (std::int64_t t = N - 5000; t < N - 5000 + 180; t += 1) {
        auto* d = r.add_data();
        d->set_timestamp(static_cast<std::uint32_t>(t));
        d->set_block(wire::block32({{5, {{"10.0.0.1", 3, t == busy ? 9000u : 0u, t == busy ? 900u : 0u}}}}));
    }
    ASSERT_TRUE(s.feed(111, r));
    struct Case {
        const char* what;
        std::int64_t span;
        std::uint64_t in, out;
    };
    const Case cases[] = {
        {"10,800 s: the busiest second", 10800, 9000, 900},
        {"10,801 s: the bucket's average", 10801, 9000 / 180, 900 / 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(isFineRange(N - c.span, N), c.span == 10800);
        // The step is 180 in both cases, so the difference comes from the span alone.
        GraphDataUpdateArguments args(s.proxy.get(), N - c.span, N, 180, -1, -1);
        QSharedPointer<GraphData> record(new GraphData);
        fillGraphSeries(args, record);
        // The loop reads outgoing at incoming's indexes.
        ASSERT_EQ(record->incoming.size(), record->outgoing.size());
        // Taking the maximum over the samples spares the test from knowing which bucket the busy
        // second falls in.
        std::uint64_t in = 0, out = 0;
        for (std::size_t i = 0; i < record->incoming.size(); ++i) {
            in = std::max(in, record->incoming[i].value);
            out = std::max(out, record->outgoing[i].value);
        }
        EXPECT_EQ(in, c.in);
        EXPECT_EQ(out, c.out);
        // Both peaks are the larger one.
        EXPECT_EQ(record->incomingPeak.peak, c.in);
        EXPECT_EQ(record->outgoingPeak.peak, c.in);
    }
}

// A value is shown as peak * cbrt(value / peak), which lifts small traffic without moving the peak
// or zero. For 4000 of 8000 that is 8000 * 0.7937 = 6349, and for 8 it is about 800.
TEST(GraphData, TheOverviewCompressesByTheCubeRoot)
{
    clk::manual_clock_t clock{N * 1000};
    wire::Signed s;
    zorvane::libpkt::proto::traffic_data_reply_t r;
    r.set_type(1);
    struct Point {
        std::int64_t at;
        std::uint32_t bytes;
    };
    // 60-second buckets from N - 3600: a peak, half of it, an eighth, a thousandth, nothing.
    const Point points[] = {{N - 3000, 8000}, {N - 2400, 4000}, {N - 1800, 1000}, {N - 1200, 8}};
    for (const Point& p : points) {
        auto* d = r.add_data();
        d->set_timestamp(static_cast<std::uint32_t>(p.at));
        d->set_block(wire::block32({{5, {{"10.0.0.1", 3, p.bytes, 0}}}}));
    }
    ASSERT_TRUE(s.feed(111, r));
    // An hour is within the fine range, so a lone second of 8000 bytes stays 8000 and is not
    // spread over its 60 s bucket.
    GraphDataUpdateArguments args(s.proxy.get(), N - 3600, N, 60, -1, -1);
    QSharedPointer<BoundsViewGraphData> record(new BoundsViewGraphData);
    record = computeGraphData(args, record);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->incomingPeak.peak, 8000u);
    const auto valueAt = [&](std::int64_t t) {
        for (const GraphSample& g : record->incoming)
            if (g.time <= t && t < g.time + 60)
                return g.value;
        // No sample covers t. The largest value matches no expectation, so a gap cannot pass for a
        // zero.
        return std::uint64_t(~0ull);
    };
    struct Expect {
        const char* what;
        std::int64_t at;
        std::uint64_t value;
    };
    const Expect expects[] = {
        {"the peak stays", N - 3000, 8000},
        {"half the peak: 0.79 of it", N - 2400, std::uint64_t(8000 * std::cbrt(0.5))},
        {"an eighth: half, truncated", N - 1800, 3999},
        {"a thousandth: a tenth", N - 1200, std::uint64_t(8000 * std::cbrt(0.001))},
        {"nothing stays nothing", N - 600, 0},
    };
    for (const Expect& e : expects) {
        SCOPED_TRACE(e.what);
        EXPECT_EQ(valueAt(e.at), e.value);
    }
    // A plain number beside the computed ones, so the check does not rest on the formula alone.
    EXPECT_EQ(valueAt(N - 2400), 6349u);
}

// A repaint is due once the curves have moved by a pixel. On the 952 px plot five minutes give
// 0.315 s a pixel, so margins of 400 ms are enough; 31 days give about 2813 s a pixel, and there
// the margins alone change nothing.
TEST(TrafficViewMaths, ClockRepaintsAreThrottledAndOnlyChangesReload)
{
    TimeZone tz("UTC");
    clk::manual_clock_t clock{N * 1000};
    struct Case {
        const char* what;
        std::int64_t span;
        bool marginsRepaint;
    };
    const Case cases[] = {
        {"5 min: new margins move the curves by more than a pixel", 300, true},
        {"31 days: nothing until a pixel's worth of time", 31 * 86400, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Probe v;
        v.resize(1000, 320);
        v.setInterval(N - c.span, N, 0, 0, -1, -1);
        ASSERT_EQ(v.reloads, 1);
        EXPECT_EQ(v.setInterval(N - c.span, N, 400, 400, -1, -1), c.marginsRepaint);
        EXPECT_EQ(v.reloads, 1);
        if (!c.marginsRepaint) {
            const double spp = v.secondsPerPixel();
            // Stops one second short of a pixel's worth of clock time; the next step of two
            // seconds goes one second past it.
            clock.step(std::uint64_t(spp * 1000) - 1000);
            EXPECT_FALSE(v.setInterval(N - c.span, N, 410, 410, -1, -1));
            clock.step(2000);
            EXPECT_TRUE(v.setInterval(N - c.span, N, 420, 420, -1, -1));
            EXPECT_EQ(v.reloads, 1);
        }
        // A new key alone reloads.
        v.setInterval(N - c.span, N, 420, 420, -1, 7);
        EXPECT_EQ(v.reloads, 2);
        EXPECT_EQ(v.secondKey(), 7);
    }
}

TEST(TrafficViewMaths, TheThirtyMillisecondReRangingRepaintsOnceTheCurvesMovedAPixel)
{
    TimeZone tz("UTC");
    clk::manual_clock_t clock{N * 1000};
    Probe v;
    v.resize(1000, 320);
    // A second of the main window's re-ranging on a 5-minute graph: 33 calls, the margins
    // 30 ms further each time, the whole seconds fixed.
    v.setInterval(N - 300, N, 0, 0, -1, -1);
    const double spp = v.secondsPerPixel();
    int repaints = 0;
    for (int i = 1; i <= 33; ++i) {
        // Read before the call, since a repaint moves the margin.
        const double shownBefore = v.leftMargin();
        const bool r = v.setInterval(N - 300, N, quint16(i * 30), quint16(i * 30), -1, -1);
        // Each repaint comes once the curves moved by a whole pixel, and none earlier; the
        // shown window then moves by whole pixels, never past the asked one.
        EXPECT_EQ(r, i * 0.030 - shownBefore >= spp) << i;
        // The view takes over only whole pixels of the asked margin and leaves the rest for later
        // calls. The first repaint comes at call 11, where 0.33 s is asked and 0.315 shown; the
        // next ones come at 22 and 32.
        const double steps = v.leftMargin() / spp;
        EXPECT_NEAR(steps, std::round(steps), 1e-6) << i;
        EXPECT_LE(v.leftMargin(), i * 0.030 + 1e-9) << i;
        EXPECT_LT(i * 0.030 - v.leftMargin(), spp) << i;
        if (r)
            ++repaints;
    }
    // 0.99 s over 0.315 s a pixel.
    EXPECT_EQ(repaints, 3);
    // The whole seconds and the keys stayed the same, so the series of the first call serve all
    // 33.
    EXPECT_EQ(v.reloads, 1);
}
