/*
 * Adapts a CDataProxy to CGraphSource, so that graphs can read a connection's store without
 * knowing the proxy's type.
 */
#pragma once
#include "graph_source.h"

class CDataProxy;

// The graphs' view of a connection's data store.
class CDataProxyGraphSource : public CGraphSource {
public:
    explicit CDataProxyGraphSource(CDataProxy* proxy) : proxy_(proxy) {}
    CDataProxy* proxy() const { return proxy_; }

    void graphData(int64_t from, int64_t to, int64_t step, GraphSeries& in, GraphSeries& out) const override;
    void graphDataForKey(uint32_t key, int64_t from, int64_t to, int64_t step, GraphSeries& in,
                         GraphSeries& out) const override;
    void graphDataForKey2(uint32_t key, int64_t from, int64_t to, int64_t step, GraphSeries& in,
                          GraphSeries& out) const override;
    std::vector<int64_t> alertTimes(int64_t from, int64_t to) const override;

private:
    // Not owned: nothing here deletes it, so the proxy must outlive this adapter and the graphs
    // reading through it.
    CDataProxy* proxy_;
};
