#pragma once
// The records a traffic graph is drawn from and the computations that fill them. The series
// helpers and store records carry the names they landed with: GraphSample is the store's
// GraphPoint (its count is `slotsPerStep`), TimeInterval is TrafficInterval, and the curve
// maths are timeGridStep (tick step), niceAxisMax (rounded peak), valueScale (bytes per
// pixel with headroom) and compressSeriesCubeRoot of controls/graph_series.h; the tick base
// is stepOrigin and the slider's span per period minimumSpan, both of shell/formatting.h.
#include <alert_info.h>
#include <traffic_queries.h>

#include <controls/graph_series.h>

#include <QSharedPointer>

#include <cstdint>
#include <deque>

class CDataProxy;

using TimeInterval = TrafficInterval;
using TimeIntervals = std::deque<TimeInterval>;

struct GraphData {
    virtual ~GraphData() = default;
    GraphSeries incoming;
    SeriesPeak incomingPeak;
    GraphSeries outgoing;
    SeriesPeak outgoingPeak;
    TimeIntervals idle;
};

struct BoundsViewGraphData : GraphData {
    std::deque<AlertInfo> alerts;
};

struct GraphDataUpdateArguments {
    GraphDataUpdateArguments(CDataProxy* proxy, std::int64_t start, std::int64_t end, int dataStep, int firstKey,
                             int secondKey)
        : proxy(proxy), start(start), end(end), dataStep(dataStep), firstKey(firstKey), secondKey(secondKey)
    {}
    CDataProxy* proxy;  // not owned; outlives the task
    std::int64_t start;
    std::int64_t end;
    int dataStep;
    int firstKey;
    int secondKey;
};

// Up to three hours the graphs show each bucket's busiest record; longer windows its average.
inline bool isFineRange(std::int64_t start, std::int64_t end) { return end - start < 10801; }
// The store query's kind for the range: 1 the busiest record, 0 the average.
inline int seriesKind(std::int64_t start, std::int64_t end) { return isFineRange(start, end) ? 1 : 0; }

// The two series, their equal peaks and the idle intervals of [start, end].
QSharedPointer<GraphData> fillGraphSeries(GraphDataUpdateArguments& args, QSharedPointer<GraphData>& record);
// The main graph's rule: both keys filter, the series and idle intervals reach one second past
// the end, the peaks are taken over [start, end].
QSharedPointer<GraphData> fillMainGraphSeries(GraphDataUpdateArguments args, QSharedPointer<GraphData> record);
// The overview's record, run as a worker task: the series compressed by their cube root so
// that small rates stay visible beside large ones, plus the alerts of the range.
QSharedPointer<BoundsViewGraphData> computeGraphData(GraphDataUpdateArguments args,
                                                     QSharedPointer<BoundsViewGraphData> record);
