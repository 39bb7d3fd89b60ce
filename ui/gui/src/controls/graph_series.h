#pragma once
// Series of traffic samples and the arithmetic of drawing them as curves. Every
// function here is pure (no shared state), so the traffic views may call them from
// any thread.
#include <QPointF>

#include <cstdint>
#include <deque>

#include <model/traffic_queries.h>

// The data store's graph step record; its slot count is what the curves call the count.
using GraphSample = GraphPoint;
using GraphSeries = std::deque<GraphSample>;

struct SeriesPeak {
    int32_t countSum = 0;
    uint64_t peak = 0;
    int64_t span = 0;
};

int32_t seriesPeak(const GraphSeries& series, int64_t from, int64_t to, SeriesPeak& out);
void equalizeSeriesPeaks(const GraphSeries& in, const GraphSeries& out, int64_t from, int64_t to, SeriesPeak& inPeak,
                         SeriesPeak& outPeak);
uint64_t niceAxisMax(uint64_t value);
double valueScale(int height, int headroom, uint64_t peak);
int64_t timeGridStep(int64_t from, int64_t to, int width);
void compressSeriesCubeRoot(GraphSeries& series, const SeriesPeak& peak);

struct CurvePoints {
    QPointF m, c1, c2;
};
CurvePoints curveControlPoints(const QPointF& p1, const QPointF& p2);
double seriesValueAt(const GraphSeries& series, double time);
