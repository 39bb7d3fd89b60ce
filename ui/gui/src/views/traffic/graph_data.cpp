/*
 * Queries the store for the two series and idle intervals of a range and puts them into a graph
 * record, with peaks equalized between incoming and outgoing. The plain fill and the overview's
 * task share one helper; the task then adds alerts and compresses the curves. The main graph has
 * its own path. Each entry point hands back the record it was given, untouched if the proxy is
 * null.
 */
#include "graph_data.h"

#include <alerts_data.h>
#include <data_proxy.h>

namespace {

void fillSeries(const GraphDataUpdateArguments& a, GraphData& r)
{
    const int kind = seriesKind(a.start, a.end);
    // The first key wins: a selected program hides the traffic-type selection.
    if (a.firstKey != -1)
        a.proxy->graphDataForKey(kind, a.start, a.end, a.dataStep, r.incoming, r.outgoing, a.firstKey);
    else if (a.secondKey == -1)
        a.proxy->graphData(kind, a.start, a.end, a.dataStep, r.incoming, r.outgoing);
    else
        a.proxy->graphDataForKey2(kind, a.start, a.end, a.dataStep, r.incoming, r.outgoing, a.secondKey);
    equalizeSeriesPeaks(r.incoming, r.outgoing, a.start, a.end, r.incomingPeak, r.outgoingPeak);
    a.proxy->intervalsInRange(a.start, a.end, r.idle);
}

}  // namespace

QSharedPointer<GraphData> fillGraphSeries(GraphDataUpdateArguments& args, QSharedPointer<GraphData>& record)
{
    if (args.proxy && record)
        fillSeries(args, *record);
    return record;
}

QSharedPointer<BoundsViewGraphData> computeGraphData(GraphDataUpdateArguments args,
                                                     QSharedPointer<BoundsViewGraphData> record)
{
    if (!args.proxy || !record)
        return record;
    fillSeries(args, *record);
    // Only the first key narrows the alerts; the second plays no part here.
    args.proxy->alerts()->alertsBetween(args.start, args.end, record->alerts, args.firstKey, false);
    // Compression has to follow fillSeries, which sets both the series and the peak used here.
    compressSeriesCubeRoot(record->incoming, record->incomingPeak);
    compressSeriesCubeRoot(record->outgoing, record->outgoingPeak);
    return record;
}

QSharedPointer<GraphData> fillMainGraphSeries(GraphDataUpdateArguments a, QSharedPointer<GraphData> r)
{
    if (!a.proxy || !r)
        return r;
    // The kind comes from the unextended range: a span of exactly 10800 s keeps kind 1, though the
    // query runs to end + 1.
    const int kind = seriesKind(a.start, a.end);
    if (a.firstKey == -1 && a.secondKey == -1)
        a.proxy->graphData(kind, a.start, a.end + 1, a.dataStep, r->incoming, r->outgoing);
    else
        a.proxy->graphDataFiltered(kind, a.start, a.end + 1, a.dataStep, r->incoming, r->outgoing, a.firstKey,
                                   a.secondKey);
    a.proxy->intervalsInRange(a.start, a.end + 1, r->idle);
    equalizeSeriesPeaks(r->incoming, r->outgoing, a.start, a.end, r->incomingPeak, r->outgoingPeak);
    return r;
}
