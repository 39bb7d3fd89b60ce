#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "controls/graph_series.h"

namespace {
constexpr uint64_t KiB = 1024, MiB = KiB * KiB, GiB = MiB * KiB;

GraphSeries series(std::initializer_list<std::pair<int64_t, uint64_t>> points)
{
    GraphSeries s;
    for (auto [t, v] : points)
        s.push_back(GraphSample{1, v, t});
    return s;
}
}  // namespace

TEST(GraphSeries, NiceAxisMax)
{
    struct {
        uint64_t in, out;
    } cases[] = {
        {0, 1024},
        {1, 1},
        {7, 7},
        {10, 10},
        {11, 20},
        {101, 200},
        {1000, 1000},
        {1001, 1024},
        {1024, 1024},
        {1025, 2048},
        {1500, 2048},
        {2048, 2048},
        {5'000'000, 5 * MiB},
        {123'456'789, 200 * MiB},
        {3 * GiB + 5, 4 * GiB},
        {100 * GiB + 1, 100 * GiB},
        {2000 * GiB, 1024 * GiB},
    };
    for (const auto& c : cases)
        EXPECT_EQ(niceAxisMax(c.in), c.out) << c.in;
}

TEST(GraphSeries, ValueScaleKeepsHeadroom)
{
    EXPECT_DOUBLE_EQ(valueScale(100, 0, 1000), 10.0);
    // 1000 bytes over 80 of 100 pixels: the peak rises to 1250, whose axis is 2 KiB.
    EXPECT_DOUBLE_EQ(valueScale(100, 20, 1000), 2048.0 / 100);
    // Headroom as tall as the plot is ignored.
    EXPECT_DOUBLE_EQ(valueScale(100, 100, 1000), 10.0);
}

TEST(GraphSeries, TimeGridStep)
{
    struct {
        int64_t span;
        int width;
        int64_t step;
    } cases[] = {
        {3600, 300, 1800},  // equal to a threshold does not count
        {10, 300, 10},      {3900, 300, 3600},  {86400 * 2, 300, 86400}, {90000, 300, 86400}, {600, 300, 300},
        {300, 300, 60},     {10800, 87, 21600}, {1000, 1, 86400},        {300, 952, 60},  // fewer seconds than pixels: the fraction counts
        {10800, 952, 1800},
    };
    for (const auto& c : cases)
        EXPECT_EQ(timeGridStep(1000, 1000 + c.span, c.width), c.step) << c.span << "/" << c.width;
}

TEST(GraphSeries, PeaksAndEqualizing)
{
    SeriesPeak one{};
    EXPECT_EQ(seriesPeak(series({{0, 5}}), 0, 10, one), 0);
    EXPECT_EQ(one.peak, 0u);
    SeriesPeak in{}, out{};
    const GraphSeries a = series({{0, 5}, {10, 50}, {20, 7}});
    const GraphSeries b = series({{0, 80}, {10, 3}});
    equalizeSeriesPeaks(a, b, 0, 30, in, out);
    EXPECT_EQ(in.peak, 80u);
    EXPECT_EQ(out.peak, 80u);
    EXPECT_EQ(in.countSum, 3);
    EXPECT_EQ(out.span, 30);
}

TEST(GraphSeries, CubeRootCompression)
{
    GraphSeries s = series({{0, 0}, {10, 1000}, {20, 125}});
    compressSeriesCubeRoot(s, SeriesPeak{0, 1000, 0});
    EXPECT_EQ(s[0].value, 0u);
    EXPECT_EQ(s[1].value, 1000u);
    EXPECT_EQ(s[2].value, 499u);  // 1000 x 0.49999.. truncated
}

TEST(GraphSeries, ValueAtFollowsTheDrawnCurve)
{
    // Samples every 10 s; the curve puts them at time + 5.
    const GraphSeries s = series({{100, 10}, {110, 30}, {120, 20}});
    struct {
        double t;
        double value;
    } cases[] = {
        {105, 10},  // exactly on the first curve point
        {115, 30},  // on the second
        {110, 20},  // halfway between: the midpoint m
        {125, 0},   // the last point has no segment after it
        {100, 0},   // before the first curve point
        {90, 0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(seriesValueAt(s, c.t), c.value, 1e-9) << c.t;
    // Between the points the curve rises monotonically and stays within them.
    double last = 10;
    for (double t = 105.5; t < 115; t += 0.5) {
        const double v = seriesValueAt(s, t);
        EXPECT_GE(v, last - 1e-9) << t;
        EXPECT_LE(v, 30 + 1e-9) << t;
        last = v;
    }
    EXPECT_EQ(seriesValueAt(series({{0, 9}}), 5), 0);
    EXPECT_EQ(seriesValueAt(GraphSeries{}, 5), 0);
}

TEST(GraphSeries, CurveControlPointsLeaveAndArriveLevel)
{
    const CurvePoints cp = curveControlPoints(QPointF(0, 10), QPointF(20, 30));
    EXPECT_EQ(cp.m, QPointF(10, 20));
    EXPECT_EQ(cp.c1, QPointF(5, 10));
    EXPECT_EQ(cp.c2, QPointF(15, 30));
}

// The traffic views compute on worker threads: the helpers share nothing.
TEST(GraphSeries, SafeFromManyThreads)
{
    GraphSeries s;
    for (int i = 0; i < 200; ++i)
        s.push_back(GraphSample{1, uint64_t((i * 7919) % 5000), 1000 + i * 30});
    std::vector<double> expected;
    for (int i = 0; i < 100; ++i)
        expected.push_back(seriesValueAt(s, 1000 + i * 57.3));
    const uint64_t axis = niceAxisMax(123'456'789);

    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int k = 0; k < 8; ++k)
        threads.emplace_back([&, k] {
            for (int round = 0; round < 50; ++round) {
                for (int i = 0; i < 100; ++i)
                    if (seriesValueAt(s, 1000 + i * 57.3) != expected[size_t(i)])
                        ++failures[size_t(k)];
                if (niceAxisMax(123'456'789) != axis || timeGridStep(0, 3600, 300) != 1800)
                    ++failures[size_t(k)];
                GraphSeries copy = s;
                SeriesPeak in{}, out{};
                equalizeSeriesPeaks(copy, s, 0, 6000, in, out);
                compressSeriesCubeRoot(copy, in);
                if (in.peak != out.peak)
                    ++failures[size_t(k)];
            }
        });
    for (auto& t : threads)
        t.join();
    for (int f : failures)
        EXPECT_EQ(f, 0);
}
