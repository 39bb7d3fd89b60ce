#pragma once
// What the graphs of the controls read of one connection's data store. The adapter
// over CDataProxy (graph_source_proxy.h) is what the program uses; tests script it.
#include <cstdint>
#include <functional>
#include <vector>

#include "graph_series.h"

class CGraphSource {
public:
    virtual ~CGraphSource() = default;
    // Each clears both series and fills them for [from, to] in steps of `step` seconds.
    virtual void graphData(int64_t from, int64_t to, int64_t step, GraphSeries& in, GraphSeries& out) const = 0;
    virtual void graphDataForKey(uint32_t key, int64_t from, int64_t to, int64_t step, GraphSeries& in,
                                 GraphSeries& out) const = 0;
    virtual void graphDataForKey2(uint32_t key, int64_t from, int64_t to, int64_t step, GraphSeries& in,
                                  GraphSeries& out) const = 0;
    // Times of the alerts in [from, to], ascending, away reports left out.
    virtual std::vector<int64_t> alertTimes(int64_t from, int64_t to) const = 0;
};

// The local connection's source; the root manager installs the provider at start.
void setLocalGraphSourceProvider(std::function<const CGraphSource*()> provider);
const CGraphSource* localGraphSource();
