// The client's initial traffic load (one day at 1 s, 31 days at 30 s and
// 600 s, 50 applications, the blocks bench/db_handlers stores) fed to a
// CDataProxy as the reply packets a service sends (at most 1000 rows each),
// then the 31-day statistics queries on the loaded store; and the month's and
// a year's load (one day at 1 s, 365 days at 30 s and 600 s) with their packets
// made one at a time as a service streams them, the month's first, so that the
// whole process's peak is the program's. Counters: entries held, wire megabytes, the heap
// the store holds, the peak resident memory of the process and the store's
// part of it (the peak above what was resident before the load: the month's
// fixture packets stay resident through the run and are not the store's).
// At the end each figure is printed beside its goal.
#include "month_fixture.h"
#include "slot_arena.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace gui_bench;
using steady = std::chrono::steady_clock;

constexpr std::int64_t year = 365 * day;

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double status_mb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = field;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stod(line.substr(key.size())) / 1024.0;
    return 0;
}

double peak_mb() { return status_mb("VmHWM:"); }

// Heap bytes in use (small blocks and mapped ones) and the series' arena blocks, in megabytes: what the
// store holds once loaded.
double heap_mb()
{
    const auto m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd + CSlotArena::mappedBytes()) / 1e6;
}

// Freed memory back to the system, then the peak restarted from what is resident now.
double start_peak()
{
    malloc_trim(0);
    reset_peak();
    return status_mb("VmRSS:");
}

double ms_since(steady::time_point t0) { return std::chrono::duration<double, std::milli>(steady::now() - t0).count(); }

struct Figures {
    double monthLoadMs = 0;
    double monthPeakMb = 0;
    double processPeakMb = 0;
    double streamedPeakMb = 0;
    double bytesPerSample = 0;
    double yearLoadS = 0;
    double yearPeakMb = 0;
    double yearBytesPerSample = 0;
    double appsMs = 0;
    double hostsMs = 0;
    double graphMs = 0;
};

Figures& figures()
{
    static Figures f;
    return f;
}

std::size_t entries_of(const CDataProxy& proxy)
{
    return proxy.entryCount(1) + proxy.entryCount(30) + proxy.entryCount(600);
}

void BM_initial_load(benchmark::State& state)
{
    wire();
    auto sink = std::make_shared<DropSink>();
    std::size_t entries = 0;
    double peak = 0, held = 0, process = 0, total = 0;
    int runs = 0;
    bool first = true;
    for (auto _ : state) {
        state.PauseTiming();
        // As the program meets it, the first run takes its memory from the system;
        // the others reuse what the first freed, as a second session would.
        const double base = first ? start_peak() : (reset_peak(), status_mb("VmRSS:"));
        first = false;
        const double before = heap_mb();
        state.ResumeTiming();
        const auto t0 = steady::now();
        auto proxy = std::make_unique<CDataProxy>();
        load(*proxy, sink);
        total += ms_since(t0);
        ++runs;
        state.PauseTiming();
        held = heap_mb() - before;
        process = std::max(process, peak_mb());
        peak = std::max(peak, peak_mb() - base);
        entries = entries_of(*proxy);
        proxy.reset();
        state.ResumeTiming();
    }
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["wire_MB"] = static_cast<double>(wire().bytes) / 1e6;
    state.counters["held_MB"] = held;
    state.counters["peak_rss_MB"] = process;
    state.counters["store_peak_MB"] = peak;
    auto& f = figures();
    f.monthLoadMs = total / runs;
    f.monthPeakMb = peak;
    f.processPeakMb = process;
    f.bytesPerSample = held * 1e6 / static_cast<double>(entries);
}

struct Streamed {
    std::size_t entries = 0;
    double seconds = 0, held = 0, storePeak = 0, processPeak = 0;
};

// One day at 1 s and `span` at 30 s and 600 s, each packet made, then handed
// over; only the store's work is timed.
Streamed stream(std::int64_t span)
{
    auto sink = std::make_shared<DropSink>();
    const auto& b = blocks();
    Streamed r;
    const double base = start_peak();
    const double before = heap_mb();
    auto proxy = std::make_unique<CDataProxy>();
    proxy->onSessionStarted(sink);
    double ms = 0;
    const auto feed = [&](const std::string& p) {
        const auto t0 = steady::now();
        proxy->onPacket(sink, 111, p);
        ms += ms_since(t0);
    };
    const std::int64_t now = now_seconds();
    each_reply(1, now - day, 1, day, b.b1, feed);
    each_reply(2, now - span, 30, span / 30, b.b30, feed);
    each_reply(4, now - span, 600, span / 600, b.b600, feed);
    r.seconds = ms / 1000.0;
    r.held = heap_mb() - before;
    r.processPeak = peak_mb();
    r.storePeak = r.processPeak - base;
    r.entries = entries_of(*proxy);
    return r;
}

// Runs before anything else is loaded: the process's own peak is then the program's.
void BM_month_streamed(benchmark::State& state)
{
    Streamed r;
    for (auto _ : state) {
        r = stream(month);
        state.SetIterationTime(r.seconds);
    }
    state.counters["entries"] = static_cast<double>(r.entries);
    state.counters["peak_rss_MB"] = r.processPeak;
    figures().streamedPeakMb = r.processPeak;
}

void BM_year_load(benchmark::State& state)
{
    Streamed r;
    for (auto _ : state) {
        r = stream(year);
        state.SetIterationTime(r.seconds);
    }
    state.counters["entries"] = static_cast<double>(r.entries);
    state.counters["held_MB"] = r.held;
    state.counters["store_peak_MB"] = r.storePeak;
    auto& f = figures();
    f.yearLoadS = r.seconds;
    f.yearPeakMb = r.storePeak;
    f.yearBytesPerSample = r.held * 1e6 / static_cast<double>(r.entries);
}

// The mean of the run google benchmark keeps (its last one).
template <typename Query>
void timed(benchmark::State& state, double& mean, Query query)
{
    double total = 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        const auto t0 = steady::now();
        query();
        total += ms_since(t0);
        ++n;
    }
    if (n > 0)
        mean = total / static_cast<double>(n);
}

void BM_month_apps_statistics(benchmark::State& state)
{
    auto& proxy = loaded();
    const std::int64_t now = now_seconds();
    AppHostsStatistics out;
    timed(state, figures().appsMs, [&] {
        proxy.appsStatistics(now - month, now, out, true, -1, -1, true, 4, true);
        benchmark::DoNotOptimize(out.sums[0]);
    });
    state.counters["rows"] = static_cast<double>(out.rows.size());
}

void BM_month_hosts_statistics(benchmark::State& state)
{
    auto& proxy = loaded();
    const std::int64_t now = now_seconds();
    HostAppsStatistics out;
    timed(state, figures().hostsMs, [&] {
        proxy.hostsStatistics(now - month, now, out, true, -1, -1, true, 4);
        benchmark::DoNotOptimize(out.sums[0]);
    });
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
    timed(state, figures().graphMs, [&] {
        proxy.graphData(0, now - month, now, 3600, a, b);
        benchmark::DoNotOptimize(a.size());
    });
    state.counters["points"] = static_cast<double>(a.size());
}

void row(const char* name, double value, double goal, const char* unit)
{
    const bool ran = value > 0;
    std::printf("%-38s %10.2f %-4s  <= %8.2f %-4s  %s\n", name, value, unit, goal, unit,
                !ran            ? "not run"
                : value <= goal ? "met"
                                : "not met");
}

}  // namespace

BENCHMARK(BM_month_streamed)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_initial_load)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_month_apps_statistics)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_month_hosts_statistics)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_month_traffic_statistics)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_month_totals)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_month_graph)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_year_load)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const auto& f = figures();
    std::printf("\n%-38s %15s  %16s\n", "figure", "measured", "goal");
    row("month: store's peak while loading", f.monthPeakMb, 150, "MiB");
    row("month: process's peak, packets streamed", f.streamedPeakMb, 150, "MiB");
    row("month: bytes a stored sample", f.bytesPerSample, 48, "B");
    row("month: load", f.monthLoadMs, 800, "ms");
    row("year: load", f.yearLoadS, 8, "s");
    row("year: store's peak while loading", f.yearPeakMb, 1000, "MiB");
    row("month statistics by application", f.appsMs, 42, "ms");
    row("month statistics by host", f.hostsMs, 46, "ms");
    row("month graph", f.graphMs, 60, "ms");
    std::printf("(process peak with the month's fixture packets resident: %.1f MiB; year: %.1f bytes a sample)\n",
                f.processPeakMb, f.yearBytesPerSample);
    return 0;
}
