/*
 * Lets the graphs read a CDataProxy through the CGraphSource interface by forwarding their queries
 * and reducing alert records to bare times. The CMiniTrafficGraph overload at the end wraps a
 * proxy in such a source.
 */
#include "graph_source_proxy.h"

#include <model/alerts_data.h>
#include <model/data_proxy.h>

#include "mini_traffic_graph.h"

void CDataProxyGraphSource::graphData(int64_t from, int64_t to, int64_t step, GraphSeries& in, GraphSeries& out) const
{
    proxy_->graphData(0, from, to, step, in, out);
}

void CDataProxyGraphSource::graphDataForKey(uint32_t key, int64_t from, int64_t to, int64_t step, GraphSeries& in,
                                            GraphSeries& out) const
{
    // The key goes on as a signed number with the same bits, so 0xFFFFFFFF is passed as -1.
    proxy_->graphDataForKey(0, from, to, step, in, out, int32_t(key));
}

void CDataProxyGraphSource::graphDataForKey2(uint32_t key, int64_t from, int64_t to, int64_t step, GraphSeries& in,
                                             GraphSeries& out) const
{
    proxy_->graphDataForKey2(0, from, to, step, in, out, int32_t(key));
}

std::vector<int64_t> CDataProxyGraphSource::alertTimes(int64_t from, int64_t to) const
{
    std::deque<AlertInfo> alerts;
    proxy_->alerts()->alertsBetween(from, to, alerts, -1, false);
    std::vector<int64_t> times;
    times.reserve(alerts.size());
    for (const AlertInfo& a : alerts)
        times.push_back(a.time());
    return times;
}

void CMiniTrafficGraph::init(CDataProxy* proxy, int64_t span, const QSize& size)
{
    // Stored in the graph first, because the other init gets a raw pointer and the adapter must
    // outlive this call.
    ownSource = std::make_unique<CDataProxyGraphSource>(proxy);
    init(ownSource.get(), span, size);
}
