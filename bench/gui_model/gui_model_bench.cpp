// The client's initial traffic load (one day at 1 s, 31 days at 30 s and
// 600 s, 50 applications, the blocks bench/db_handlers stores) fed to a
// CDataProxy as the reply packets a service sends (at most 1000 rows each),
// then the 31-day statistics queries on the loaded store. Counters: entries
// held, wire megabytes, the heap the store holds and the peak resident memory.
#include "data_proxy.h"

#include <libpkt/proto/network/network.pb.h>

#include <libcore/time/clock.h>

#include <support/traffic_blocks.h>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace pp = zorvane::libpkt::proto;

constexpr int apps = 50;
constexpr std::int64_t day = 86400;
constexpr std::int64_t month = 31 * day;

std::int64_t now_seconds()
{
    static const std::int64_t now = (zorvane::libcore::clock::wall_seconds() / 600) * 600;
    return now;
}

template <typename T>
std::string block_of(int active, std::int64_t seed)
{
    const std::vector<std::uint8_t> bytes = zorvane::bench::traffic_block<T>(active, seed, apps);
    return std::string(bytes.begin(), bytes.end());
}

// Serialised 111 payloads of one resolution, as the service's completion cuts them.
void replies(std::vector<std::string>& out, std::uint32_t type, std::int64_t from, std::int64_t period,
             std::int64_t count, const std::vector<std::string>& blocks)
{
    pp::traffic_data_reply_t r;
    for (std::int64_t i = 0; i < count; ++i) {
        if (r.data_size() == 0)
            r.set_type(type);
        auto* d = r.add_data();
        d->set_timestamp(static_cast<std::uint32_t>(from + i * period));
        d->set_block(blocks[static_cast<std::size_t>(i) % blocks.size()]);
        if (r.data_size() == 1000 || i + 1 == count) {
            out.push_back(r.SerializeAsString());
            r.Clear();
        }
    }
}

struct Wire {
    std::vector<std::string> r1, r30, r600;
    std::size_t bytes = 0;
};

const Wire& wire()
{
    static const Wire w = [] {
        Wire w;
        std::vector<std::string> b1, b30, b600;
        for (int s = 0; s < 16; ++s) {
            b1.push_back(block_of<std::uint32_t>(8, s));
            b30.push_back(block_of<std::uint64_t>(25, s));
            b600.push_back(block_of<std::uint64_t>(apps, s));
        }
        const std::int64_t now = now_seconds();
        replies(w.r1, 1, now - day, 1, day, b1);
        replies(w.r30, 2, now - month, 30, month / 30, b30);
        replies(w.r600, 4, now - month, 600, month / 600, b600);
        for (const auto* v : {&w.r1, &w.r30, &w.r600})
            for (const auto& p : *v)
                w.bytes += p.size();
        return w;
    }();
    return w;
}

class DropSink : public IMessageSink {
public:
    bool send(const google::protobuf::MessageLite&, std::uint32_t) override { return true; }
};

void load(CDataProxy& proxy, const MessageSinkPtr& sink)
{
    proxy.onSessionStarted(sink);
    for (const auto* v : {&wire().r1, &wire().r30, &wire().r600})
        for (const auto& p : *v)
            proxy.onPacket(sink, 111, p);
}

void reset_peak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

double peak_mb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Heap bytes in use, in megabytes: what the store holds once loaded.
double heap_mb()
{
    return static_cast<double>(mallinfo2().uordblks) / 1e6;
}

void BM_initial_load(benchmark::State& state)
{
    wire();
    auto sink = std::make_shared<DropSink>();
    std::size_t entries = 0;
    double peak = 0, held = 0;
    for (auto _ : state) {
        reset_peak();
        const double before = heap_mb();
        auto proxy = std::make_unique<CDataProxy>();
        load(*proxy, sink);
        held = heap_mb() - before;
        peak = std::max(peak, peak_mb());
        state.PauseTiming();
        entries = proxy->entryCount(1) + proxy->entryCount(30) + proxy->entryCount(600);
        proxy.reset();
        state.ResumeTiming();
    }
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["wire_MB"] = static_cast<double>(wire().bytes) / 1e6;
    state.counters["held_MB"] = held;
    state.counters["peak_rss_MB"] = peak;
}

CDataProxy& loaded()
{
    static CDataProxy* proxy = [] {
        auto* p = new CDataProxy;
        load(*p, std::make_shared<DropSink>());
        return p;
    }();
    return *proxy;
}

void BM_month_apps_statistics(benchmark::State& state)
{
    auto& proxy = loaded();
    const std::int64_t now = now_seconds();
    AppHostsStatistics out;
    for (auto _ : state) {
        proxy.appsStatistics(now - month, now, out, true, -1, -1, true, 4, true);
        benchmark::DoNotOptimize(out.sums[0]);
    }
    state.counters["rows"] = static_cast<double>(out.rows.size());
}

void BM_month_hosts_statistics(benchmark::State& state)
{
    auto& proxy = loaded();
    const std::int64_t now = now_seconds();
    HostAppsStatistics out;
    for (auto _ : state) {
        proxy.hostsStatistics(now - month, now, out, true, -1, -1, true, 4);
        benchmark::DoNotOptimize(out.sums[0]);
    }
    state.counters["rows"] = static_cast<double>(out.rows.size());
}

void BM_month_traffic_statistics(benchmark::State& state)
{
    auto& proxy = loaded();
    const std::int64_t now = now_seconds();
    TypeAppsStatistics out;
    for (auto _ : state) {
        proxy.queryTrafficStatistics(now - month, now, out, {-1, -1, 7}, 4);
        benchmark::DoNotOptimize(out.sums[0]);
    }
}

void BM_month_totals(benchmark::State& state)
{
    auto& proxy = loaded();
    const std::int64_t now = now_seconds();
    TrafficTotals t;
    for (auto _ : state) {
        // An unaligned range: both edges come from the 1 s and 30 s series.
        proxy.trafficTotalsFiltered(now - month + 7, now - 7, t, {-1, -1, 3});
        benchmark::DoNotOptimize(t.firstBytes);
    }
}

void BM_month_graph(benchmark::State& state)
{
    auto& proxy = loaded();
    const std::int64_t now = now_seconds();
    std::deque<GraphPoint> a, b;
    for (auto _ : state) {
        proxy.graphData(0, now - month, now, 3600, a, b);
        benchmark::DoNotOptimize(a.size());
    }
    state.counters["points"] = static_cast<double>(a.size());
}

}  // namespace

BENCHMARK(BM_initial_load)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_month_apps_statistics)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_month_hosts_statistics)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_month_traffic_statistics)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_month_totals)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_month_graph)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
