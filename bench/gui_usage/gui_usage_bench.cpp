// The usage lists' tasks on the fixture month (31 days at 30 s and 600 s, the last day at 1 s,
// 50 applications): each task as the page runs it (the month, hidden applications left out,
// ranked by both directions, folded to 16 rows), and the GUI thread's longest stall while the
// three models and the summary compute together. Goals: each task under 25 ms, the stall under 16 ms.
#include <month_fixture.h>
#include <support/bench_main.h>

#include <usage/traff_stat_models.h>
#include <usage/traffic_stat_summary.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace gui_bench;

namespace {

constexpr double taskGoalMs = 25;
constexpr double stallGoalMs = 16;

double bestApps = 1e9, bestHosts = 1e9, bestProtos = 1e9, worstStall = 0;

UpdateArguments monthArgs()
{
    const std::int64_t now = now_seconds();
    return UpdateArguments{&loaded(), now - month, now, 16, false, {-1, -1, 7}, 2};
}

template <typename F>
void timeTask(benchmark::State& state, F task, double& best, bool hiddenFirst)
{
    UpdateArguments a = monthArgs();
    a.hiddenFirst = hiddenFirst;
    std::size_t rows = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto r = task(a);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        best = std::min(best, ms);
        rows = r->kept.rows.size();
        benchmark::DoNotOptimize(r);
    }
    state.counters["rows"] = double(rows);
}

void BM_apps_task(benchmark::State& state) { timeTask(state, computeAppsStat, bestApps, true); }
void BM_hosts_task(benchmark::State& state) { timeTask(state, computeHostsStat, bestHosts, false); }
void BM_protos_task(benchmark::State& state) { timeTask(state, computeProtosStat, bestProtos, false); }

// The three models and the summary asked at once, as the page's tick asks them; the GUI thread
// runs its event loop meanwhile and a zero-time timer measures the longest gap between its turns.
void BM_gui_thread_stall(benchmark::State& state)
{
    const UpdateArguments a = monthArgs();
    CAppsTraffStatModel apps;
    CHostsTraffStatModel hosts;
    CProtosTraffStatModel protos;
    double longest = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        qint64 last = 0;
        qint64 gap = 0;
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 now = t.nsecsElapsed();
            gap = std::max(gap, now - last);
            last = now;
        });
        probe.start(0);
        QCoreApplication::processEvents();
        last = t.nsecsElapsed();
        int done = 0;
        for (CTraffStatBaseModel* m : std::initializer_list<CTraffStatBaseModel*>{&apps, &hosts, &protos})
            QObject::connect(m, &QAbstractItemModel::modelReset, [&done] { ++done; });
        const qint64 before = t.nsecsElapsed();
        apps.update(a.proxy, a.maxRows, a.from, a.to, a.filter);
        hosts.update(a.proxy, a.maxRows, a.from, a.to, a.filter);
        protos.update(a.proxy, a.maxRows, a.from, a.to, a.filter);
        gap = std::max(gap, t.nsecsElapsed() - before);
        while (done < 3)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        probe.stop();
        for (CTraffStatBaseModel* m : std::initializer_list<CTraffStatBaseModel*>{&apps, &hosts, &protos})
            QObject::disconnect(m, &QAbstractItemModel::modelReset, nullptr, nullptr);
        longest = std::max(longest, double(gap) / 1e6);
    }
    worstStall = std::max(worstStall, longest);
    state.counters["longest_stall_ms"] = longest;
}

}  // namespace

BENCHMARK(BM_apps_task)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_hosts_task)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_protos_task)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_gui_thread_stall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    loaded();
    return zorvane::bench::run_then(argc, argv, [] {
        const auto line = [](const char* what, double v, double goal) {
            std::printf("%-44s %8.2f ms   goal < %.0f ms   %s\n", what, v, goal, v < goal ? "met" : "NOT MET");
        };
        std::printf("\nUsage statistics on the fixture month (best task time):\n");
        line("applications task (computeAppsStat)", bestApps, taskGoalMs);
        line("hosts task (computeHostsStat)", bestHosts, taskGoalMs);
        line("traffic types task (computeProtosStat)", bestProtos, taskGoalMs);
        line("GUI thread's longest stall during them", worstStall, stallGoalMs);
    });
}
