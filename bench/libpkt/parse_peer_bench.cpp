// A 1000-row traffic reply read as a peer's message (size and depth limits,
// unknown fields dropped) beside a bare ParseFromString of the same bytes.
#include <libpkt/parse_peer.h>
#include <libpkt/proto/network/network.pb.h>
#include <libpkt/testing/traffic_reply.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

using namespace zorvane;
namespace p = libpkt::proto;

// ReportRuns fills this while the benchmarks run, and main reads it once they are done. The key is
// the full benchmark name, so a later run of the same name replaces the earlier figure.
std::map<std::string, double> rates;  // items per second, by benchmark

std::string bulk_reply() { return libpkt::testing::bulk_traffic_reply().SerializeAsString(); }

void BM_parse_peer(benchmark::State& state)
{
    const std::string payload = bulk_reply();
    for (auto _ : state) {
        // A new message each round, here and in BM_parse_from_string, so both loops pay alike for
        // building and freeing it.
        p::traffic_data_reply_t r;
        benchmark::DoNotOptimize(libpkt::parse_peer(r, payload));
    }
    // One item is one whole reply. This call also creates the items_per_second counter that
    // ratio_reporter_t looks up.
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * std::int64_t(payload.size()));
}
BENCHMARK(BM_parse_peer);

void BM_parse_from_string(benchmark::State& state)
{
    const std::string payload = bulk_reply();
    for (auto _ : state) {
        p::traffic_data_reply_t r;
        benchmark::DoNotOptimize(r.ParseFromString(payload));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * std::int64_t(payload.size()));
}
BENCHMARK(BM_parse_from_string);

class ratio_reporter_t : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            if (auto it = r.counters.find("items_per_second"); it != r.counters.end())
                rates[r.benchmark_name()] = it->second;
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ratio_reporter_t reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto a = rates.find("BM_parse_peer"), b = rates.find("BM_parse_from_string");
    // A benchmark left out by a filter has no entry, and then no ratio is printed. Rates are the
    // inverse of cost, so the bare rate goes on top: 50,000/s bare against 40,000/s for parse_peer
    // gives 1.25.
    if (a != rates.end() && b != rates.end() && a->second > 0)
        std::printf("\n1000-row reply: parse_peer %.0f/s, bare ParseFromString %.0f/s, cost ratio %.2f\n", a->second,
                    b->second, b->second / a->second);
    benchmark::Shutdown();
    return 0;
}
