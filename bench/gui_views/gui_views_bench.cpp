// The main traffic graph on the fixture month: what its reload costs the GUI thread for
// windows of 5 minutes, 3 hours, a day and 31 days (goal: one frame, 16 ms), and the paint
// of a 1000x320 day read from the 1-second history (goal: 8 ms). Each benchmark reports its
// goal and whether the mean met it; a summary follows the table. Then the event loop's
// latency (99th percentile, goal 50 ms) while the overview's task of a year's range runs and
// the main graph reloads on the GUI thread as the 30 ms re-ranging does.
#include "month_fixture.h"

#include <views/traffic/bounds_view.h>
#include <views/traffic/main_traffic_view.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QEventLoop>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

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

// A 5 ms timer stands for the loop's other events: how late each fire comes is the loop's
// latency. Every sixth fire the main graph of 5 minutes reloads, its start a second on, as
// the re-ranging does once a second (here six times as often), and takes the history's lock
// while the overview's task walks a year of it.
void BM_event_loop_latency_year_overview(benchmark::State& state)
{
    CDataProxy& proxy = loaded();
    BoundsView overview;
    overview.resize(1000, 75);
    overview.setDataProxy(&proxy);
    MainTrafficView main;
    main.resize(1000, 320);
    main.setDataProxy(&proxy);
    const std::int64_t end = now_seconds() - 2;
    constexpr std::int64_t year = 366 * day;
    std::vector<double> late;
    double task = 0;
    int k = 0, fires = 0;
    for (auto _ : state) {
        QEventLoop loop;
        QObject::connect(&overview, &BoundsView::graphDataApplied, &loop, &QEventLoop::quit);
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(5);
        auto last = std::chrono::steady_clock::now();
        QObject::connect(&timer, &QTimer::timeout, [&] {
            const auto now = std::chrono::steady_clock::now();
            late.push_back(std::max(0.0, std::chrono::duration<double, std::milli>(now - last).count() - 5));
            last = now;
            if (++fires % 6 == 0) {
                ++k;
                main.setInterval(end - 300 + (k & 1), end + (k & 1), 0, 0, -1, -1);
            }
        });
        const auto t0 = std::chrono::steady_clock::now();
        overview.setInterval(end - year + (k & 1), end + (k & 1), 0, 0, -1, -1);
        ++k;
        last = std::chrono::steady_clock::now();
        timer.start();
        if (overview.isComputing())
            loop.exec();
        timer.stop();
        task += msSince(t0);
    }
    std::sort(late.begin(), late.end());
    const double p99 = late.empty() ? 0 : late[std::min(late.size() - 1, late.size() * 99 / 100)];
    state.counters["task_ms"] = task / double(state.iterations());
    state.counters["fires"] = double(late.size());
    state.counters["p99_late_ms"] = p99;
    state.counters["max_late_ms"] = late.empty() ? 0 : late.back();
    state.counters["goal_ms"] = 50;
    state.counters["met"] = p99 < 50 ? 1 : 0;
    results()["loop latency p99, year"] = {50, p99};
}

}  // namespace

BENCHMARK(BM_event_loop_latency_year_overview)->Iterations(5)->Unit(benchmark::kMillisecond);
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
    std::printf("\n%-30s %10s %10s  %s\n", "GUI thread", "goal ms", "mean ms", "");
    for (const auto& [name, r] : results())
        std::printf("%-30s %10.2f %10.3f  %s\n", name.c_str(), r.goalMs, r.meanMs,
                    r.meanMs <= r.goalMs ? "met" : "not met");
    return 0;
}
