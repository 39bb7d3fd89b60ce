// The main traffic graph on the fixture month: what its reload costs the GUI thread for
// windows of 5 minutes, 3 hours, a day and 31 days (goal: one frame, 16 ms), and the paint
// of a 1000x320 day read from the 1-second history (goal: 8 ms). Each benchmark reports its
// goal and whether the mean met it; a summary follows the table.
#include "month_fixture.h"

#include <views/traffic/main_traffic_view.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace {

using namespace gui_bench;

struct Result {
    double goalMs;
    double meanMs;
};
std::map<std::string, Result>& results()
{
    static std::map<std::string, Result> r;
    return r;
}

void report(benchmark::State& state, const std::string& name, double goalMs, double totalMs)
{
    const double mean = state.iterations() ? totalMs / double(state.iterations()) : 0;
    state.counters["goal_ms"] = goalMs;
    state.counters["mean_ms"] = mean;
    state.counters["met"] = mean <= goalMs ? 1 : 0;
    results()[name] = {goalMs, mean};
}

double msSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The window as the main window sets it: ending two seconds before now. Alternating the
// start by a second makes every call a reload, as a moving window does.
void BM_main_graph_reload(benchmark::State& state)
{
    const std::int64_t span = state.range(0);
    CDataProxy& proxy = loaded();
    MainTrafficView view;
    view.resize(1000, 320);
    view.setDataProxy(&proxy);
    const std::int64_t end = now_seconds() - 2;
    int k = 0;
    double total = 0, task = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        view.setInterval(end - span + (k & 1), end + (k & 1), 0, 0, -1, -1);
        total += msSince(t0);
        // A long window's series come from a worker task: its time is not the GUI thread's.
        if (view.isComputing()) {
            state.PauseTiming();
            const auto t1 = std::chrono::steady_clock::now();
            while (view.isComputing())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QCoreApplication::processEvents();
            task += msSince(t1);
            state.ResumeTiming();
        }
        ++k;
        benchmark::DoNotOptimize(view.incoming().size());
    }
    state.counters["samples"] = double(view.incoming().size());
    if (task > 0)
        state.counters["task_ms"] = task / double(state.iterations());
    report(state, "reload " + std::to_string(span) + " s", 16, total);
}

void BM_main_graph_paint_day(benchmark::State& state)
{
    CDataProxy& proxy = loaded();
    MainTrafficView view;
    view.resize(1000, 320);
    view.setDataProxy(&proxy);
    // Starting inside the last day: the 1-second history.
    const std::int64_t end = now_seconds() - 2;
    view.setInterval(end - day + 10, end, 0, 0, -1, -1);
    QImage img(1000, 320, QImage::Format_ARGB32_Premultiplied);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        QPainter p(&img);
        view.render(&p);
        p.end();
        total += msSince(t0);
        benchmark::DoNotOptimize(img.constBits());
    }
    report(state, "paint 1000x320 day", 8, total);
}

}  // namespace

BENCHMARK(BM_main_graph_reload)->Arg(300)->Arg(10800)->Arg(day)->Unit(benchmark::kMillisecond);
// Each of its iterations waits for the task; the GUI thread's share alone would ask for thousands.
BENCHMARK(BM_main_graph_reload)->Arg(month)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_main_graph_paint_day)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    loaded();
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%-24s %10s %10s  %s\n", "GUI thread", "goal ms", "mean ms", "");
    for (const auto& [name, r] : results())
        std::printf("%-24s %10.2f %10.3f  %s\n", name.c_str(), r.goalMs, r.meanMs,
                    r.meanMs <= r.goalMs ? "met" : "not met");
    return 0;
}
