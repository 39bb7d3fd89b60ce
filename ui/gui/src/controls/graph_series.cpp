/*
 * Supplies the arithmetic behind traffic graphs: peaks, rounded axis limits, time grid steps and
 * the curve between samples. Peaks are found first, since scaling and cube root compression depend
 * on them. seriesValueAt() evaluates the same curve pieces that curveControlPoints() defines, so a
 * value can be read at any time between samples. Series must be in ascending time order for that
 * lookup.
 */
#include "graph_series.h"

#include <algorithm>
#include <cmath>

int32_t seriesPeak(const GraphSeries& series, int64_t from, int64_t to, SeriesPeak& out)
{
    // Too short a series returns 0 and leaves the result as the caller set it.
    if (series.size() < 2)
        return 0;
    int32_t countSum = 0;
    double peak = 0;
    for (const GraphSample& s : series) {
        countSum += s.slotsPerStep;
        peak = std::max(peak, double(s.value));
    }
    out.countSum = countSum;
    out.peak = uint64_t(peak);
    out.span = to - from;
    return countSum;
}

void equalizeSeriesPeaks(const GraphSeries& in, const GraphSeries& out, int64_t from, int64_t to, SeriesPeak& inPeak,
                         SeriesPeak& outPeak)
{
    seriesPeak(in, from, to, inPeak);
    seriesPeak(out, from, to, outPeak);
    // Peaks of 300 and 900 both become 900.
    const uint64_t peak = inPeak.peak >= outPeak.peak ? inPeak.peak : outPeak.peak;
    inPeak.peak = peak;
    outPeak.peak = peak;
}

uint64_t niceAxisMax(uint64_t v)
{
    if (v == 0)
        return 1024;
    constexpr uint64_t kib = 1024, mib = kib * kib, gib = mib * kib;
    // The unit is the largest of GiB, MiB and KiB that v exceeds, otherwise 1. The count of units
    // is then rounded in steps of 100, 10 or 1 by its size: 250 KiB gives 300 KiB, 37 KiB gives 40
    // KiB and 5.5 KiB gives 6 KiB.
    const uint64_t a = v > gib ? gib : v > mib ? mib : v > kib ? kib : 1;
    const uint64_t c = v / a;
    if (c > 1000)
        return 1024 * a;
    if (c > 100)
        return (c + 99) / 100 * 100 * a;
    if (c > 10)
        return (c + 9) / 10 * 10 * a;
    return v % a ? (c + 1) * a : c * a;
}

double valueScale(int h, int headroom, uint64_t peak)
{
    // Raises the peak so that the curve stays below the headroom. With h = 100, headroom 20 and
    // peak 800, it becomes 1000, the scale is 10 per pixel and the peak stands 80 pixels high. The
    // height must not be 0.
    if (headroom != 0 && headroom < h)
        peak = uint64_t(std::ceil(double(peak) / double(h - headroom) * double(h)));
    return double(niceAxisMax(peak)) / double(h);
}

int64_t timeGridStep(int64_t from, int64_t to, int w)
{
    if (w <= 0)
        return 10;
    // In double: a window shorter than the width in seconds still gets its step (five
    // minutes over 952 pixels ticks every minute, not every ten seconds).
    const double x = double(uint32_t(to - from)) / double(w) * 300;
    // x is the time that 300 pixels cover, and the largest step strictly below it wins. Three
    // hours over 540 pixels give x = 6000 and hourly ticks.
    for (uint32_t step : {86400u, 43200u, 21600u, 10800u, 3600u, 1800u, 900u, 600u, 300u, 60u, 30u, 15u})
        if (x > double(step))
            return step;
    return 10;
}

void compressSeriesCubeRoot(GraphSeries& series, const SeriesPeak& peak)
{
    if (peak.peak == 0)
        return;
    const double p = double(peak.peak);
    // Lifts small values while the peak keeps its height: with a peak of 1000, a value of 125
    // becomes 500. A zero peak returned earlier because it is the divisor.
    for (GraphSample& s : series)
        s.value = uint64_t(p * std::cbrt(double(s.value) / p));
}

CurvePoints curveControlPoints(const QPointF& p1, const QPointF& p2)
{
    // The two quadratic pieces meet at the midpoint with the same slope and run flat into the
    // samples, so neighbouring segments join without a kink. For (0,0) and (8,4) the midpoint is
    // (4,2) and the controls are (2,0) and (6,4).
    const QPointF m((p1.x() + p2.x()) / 2, (p1.y() + p2.y()) / 2);
    return {m, QPointF((p1.x() + m.x()) / 2, p1.y()), QPointF((p2.x() + m.x()) / 2, p2.y())};
}

double seriesValueAt(const GraphSeries& series, double t)
{
    if (series.size() < 2)
        return 0;
    const double halfStep = double(series[1].time - series[0].time) / 2;
    // The curve lies half a step later than the sample times. With values 0 at time 0 and 100 at
    // time 10, t = 10 looks up 5 and yields 50.
    const double tt = t - halfStep;
    const int64_t whole = int64_t(std::trunc(tt));
    auto it = std::find_if(series.begin(), series.end(), [&](const GraphSample& s) { return s.time > whole; });
    if (it == series.begin() || it == series.end())
        return 0;
    const QPointF p1(double(std::prev(it)->time), double(std::prev(it)->value));
    const QPointF p2(double(it->time), double(it->value));
    const CurvePoints cp = curveControlPoints(p1, p2);
    if (tt == p1.x())
        return p1.y();
    if (tt == cp.m.x())
        return cp.m.y();
    if (tt == p2.x())
        return p2.y();
    const bool first = cp.m.x() > tt;
    const QPointF P0 = first ? p1 : cp.m, P1 = first ? cp.c1 : cp.c2, P2 = first ? cp.m : p2;
    // Solves x(s) = tt for the curve parameter s. Each control point lies halfway in x, so a is 0
    // apart from rounding and the linear branch applies. In the example above, t = 7.5 gives tt =
    // 2.5, b = 5, s = 0.5 and a value of 12.5.
    const double a = P0.x() - 2 * P1.x() + P2.x();
    const double b = -2 * (P0.x() - P1.x());
    const double c = P0.x() - tt;
    double s = -1;
    if (a != 0) {
        const double d = b * b - 4 * a * c;
        if (d >= 0) {
            const double r1 = (std::sqrt(d) - b) / (2 * a);
            const double r2 = (-b - std::sqrt(d)) / (2 * a);
            if (r1 >= 0 && r1 <= 1)
                s = r1;
            else if (r2 >= 0 && r2 <= 1)
                s = r2;
        }
    } else if (b != 0) {
        s = (tt - P0.x()) / b;
    }
    // The initial -1 survives when no root lies in 0 to 1, and the result is then 0.
    if (s < 0 || s > 1)
        return 0;
    return (1 - s) * (1 - s) * P0.y() + 2 * (1 - s) * s * P1.y() + s * s * P2.y();
}
