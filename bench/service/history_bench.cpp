// The desktop program's first history request, end to end: ZvWarden of this build in a
// namespace, on a database of a day of 1-second rows and a month of 30- and 600-second
// rows of 50 applications; a console signs in and asks for the day (1 s) and the month
// (30 s and 600 s) as the program does, and the time until the last reply has arrived is
// taken, with the service's resident memory before and at its peak during the replies.
// Beside it, the storage-layer anchor: the same rows read through db_traffic_storage_t
// (bench/db_handlers). Needs root; run by hand.
#include <tests/support/warden_env.h>

#include <main_mng/network_mng/tests/client_proc.h>

#include <libpkt/proto/network/network.pb.h>

#include <benchmark/benchmark.h>
#include <support/history_db.h>
#include <support/proc_usage.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;
namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;

namespace {

using zorvane::service::testing::warden_env_t;

// The goals only choose between "met" and "not met" in the printed lines; missing one does not
// make the benchmark fail.
constexpr double seconds_goal = 1.5;
constexpr double peak_rise_goal_mib = 40;

// Gives 0 when the process has ended or the field is absent, so a reading of 0 means no figure,
// not an empty process.
double rss_mib(pid_t pid, const char* field = "VmRSS")
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // With the colon the key matches a whole field name. For "VmRSS:  20480 kB" the number parsed
    // after it is 20480, in kB, which makes 20 MiB.
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stod(line.substr(key.size())) / 1024.0;
    return 0;
}

// Replies of at most 1,000 rows: the messages a resolution's rows make.
std::size_t replies_of(std::int64_t rows) { return static_cast<std::size_t>((rows + 999) / 1000); }

void BM_history_first_request(benchmark::State& state)
{
    if (const std::string why = zorvane::service::testing::cannot_run(false); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    ::signal(SIGPIPE, SIG_IGN);
    warden_env_t env{"zvhb", 205};
    if (!env.create(ZV_STORAGE_DB)) {
        state.SkipWithError(env.error().c_str());
        return;
    }
    // Has to come before the first start, so that the service logs as it does when installed and
    // the screen output does not weigh on the timing.
    fs::remove(env.data() + "log.conf");
    // A first start makes the schema; the history goes in while the service is down.
    if (!env.start_service(ZV_WARDEN_EXE)) {
        state.SkipWithError(("the service did not start: " + env.error()).c_str());
        return;
    }
    env.stop_service();
    // Rounded down to a multiple of 600, which is a multiple of 30 too, so the history ends on a
    // boundary of all three resolutions: 1,700,000,123 becomes 1,699,999,800. The requests below
    // are built from the same value, so they match the rows written.
    const std::int64_t now = (static_cast<std::int64_t>(::time(nullptr)) / 600) * 600;
    if (!zorvane::bench::fill_history(env.data() + "zorvane.db", now)) {
        state.SkipWithError("cannot write the history");
        return;
    }
    if (!env.start_service(ZV_WARDEN_EXE)) {
        state.SkipWithError(("the service did not start again: " + env.error()).c_str());
        return;
    }
    // Taken after the second start: the process of the first one is gone, and every memory and CPU
    // reading below is of this one.
    const pid_t warden = env.service->pid();
    // Each resolution is rounded up by itself, as its last, partly filled message is not shared
    // with the next. A day of 86,400 s and a month of 30 days would make 87 + 87 + 5 = 179
    // replies.
    const std::size_t expected = replies_of(zorvane::bench::history_day) +
                                 replies_of(zorvane::bench::history_month / 30) +
                                 replies_of(zorvane::bench::history_month / 600);
    double took = 0, before = 0, first_before = 0, peak = 0;
    int runs = 0;
    for (auto _ : state) {
        // Each run signs in a new console, which leaves at the end of the iteration. The sign-in
        // and the pause count in the library's own time but not in the "seconds" counter.
        auto c = env.local_console(ZV_TEST_CLIENT);
        if (!c) {
            state.SkipWithError("no console signed in");
            return;
        }
        c->cmd("quiet");
        std::this_thread::sleep_for(std::chrono::seconds(2));
        c->cmd("count");
        c->wait("count ", 1);
        // What the console has counted before it asks for anything; the replies are counted from
        // here. The 6 skips "count ".
        const std::size_t base = std::stoul(c->last("count ").substr(6));
        before = rss_mib(warden);
        // Writing 5 sets the kernel's high-water mark (VmHWM) back to the present resident size,
        // so the peak read later belongs to this run and not to the start or an earlier run.
        std::ofstream("/proc/" + std::to_string(warden) + "/clear_refs") << "5";
        std::atomic<bool> sampling{true};
        double high = before;
        // While this thread runs, it alone touches the peak variable; the main thread reads it
        // only after the join.
        std::thread sampler([&] {
            while (sampling) {
                high = std::max(high, rss_mib(warden));
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        const double cpu_before = zorvane::bench::usage(warden).cpu_s;
        const auto start = std::chrono::steady_clock::now();
        pp::traffic_data_request_t day;
        day.set_request_id(1);
        day.set_start(static_cast<std::uint32_t>(now - zorvane::bench::history_day));
        day.set_stop(static_cast<std::uint32_t>(now + 60));
        day.set_types(pd::traffic_data_t::data_1sec_k);
        c->send(110, day);
        pp::traffic_data_request_t month;
        month.set_request_id(2);
        month.set_start(static_cast<std::uint32_t>(now - zorvane::bench::history_month));
        month.set_stop(static_cast<std::uint32_t>(now + 60));
        // Two resolutions in one request, so the two requests bring the replies of three.
        month.set_types(pd::traffic_data_t::data_30sec_k | pd::traffic_data_t::data_600sec_k);
        c->send(110, month);
        std::size_t got = 0;
        // Gives up after 12,000 rounds; the pauses alone make that at least 60 s.
        for (int i = 0; i < 12000 && got < base + expected; ++i) {
            // Waiting for one answer more than there are now keeps an older count from being read
            // as the new one.
            const std::size_t asked = c->count("count ");
            c->cmd("count");
            c->wait("count ", asked + 1);
            got = std::stoul(c->last("count ").substr(6));
            if (std::getenv("ZV_BENCH_TRACE") != nullptr && i % 50 == 0)
                std::printf("  %.2f s: %zu of %zu replies\n",
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), got - base,
                            expected);
            if (got < base + expected)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Taken before the sampler is stopped, as the join can wait out its 10 ms sleep.
        const double this_run = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        took += this_run;
        sampling = false;
        sampler.join();
        // The kernel's mark also catches a peak that falls between two samples.
        const double this_peak = std::max(high, rss_mib(warden, "VmHWM"));
        std::printf("run %d: %.2f s (service CPU %.2f s), resident %.1f MiB before, %.1f MiB at the peak\n", runs + 1,
                    this_run, zorvane::bench::usage(warden).cpu_s - cpu_before, before, this_peak);
        // The first run is the program's first request: the rise is taken from it.
        if (runs == 0) {
            first_before = before;
        }
        peak = std::max(peak, this_peak);
        ++runs;
        if (got < base + expected) {
            state.SkipWithError("not every reply came");
            return;
        }
    }
    // A console that asks for the whole history and goes away half-way: the service lets
    // its replies go, and the next console's request is answered as the first one was.
    double left_peak = 0, next_took = 0;
    bool next_answered = false;
    {
        // Both sign in before the abandoned request, so no sign-in falls into the time measured.
        // If either fails, the line below prints NOT with 0.00 s.
        auto gone = env.local_console(ZV_TEST_CLIENT);
        auto next = env.local_console(ZV_TEST_CLIENT);
        if (gone && next) {
            gone->cmd("quiet");
            next->cmd("quiet");
            std::this_thread::sleep_for(std::chrono::seconds(1));
            std::ofstream("/proc/" + std::to_string(warden) + "/clear_refs") << "5";
            pp::traffic_data_request_t all;
            all.set_request_id(3);
            all.set_start(static_cast<std::uint32_t>(now - zorvane::bench::history_month));
            all.set_stop(static_cast<std::uint32_t>(now + 60));
            all.set_types(7);
            gone->send(110, all);
            // Time for the service to begin on the replies before their console goes.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            gone.reset();
            next->cmd("count");
            next->wait("count ", 1);
            const std::size_t base = std::stoul(next->last("count ").substr(6));
            const auto start = std::chrono::steady_clock::now();
            all.set_request_id(4);
            next->send(110, all);
            // The window starts a month back, but 1-second rows exist for a day only, so this one
            // request makes as many replies as the two above.
            const std::size_t want = expected;
            for (int i = 0; i < 6000 && !next_answered; ++i) {
                const std::size_t asked = next->count("count ");
                next->cmd("count");
                next->wait("count ", asked + 1);
                next_answered = std::stoul(next->last("count ").substr(6)) >= base + want;
                if (!next_answered)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            next_took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // Read while the service still runs: after the stop its /proc entry is gone and this
            // would give 0.
            left_peak = rss_mib(warden, "VmHWM");
        }
    }
    std::printf("a console gone half-way: the next one answered %s in %.2f s, service peak %.1f MiB "
                "(goal: answered, peak <= %.1f MiB: %s)\n",
                next_answered ? "whole" : "NOT", next_took, left_peak, first_before + peak_rise_goal_mib,
                next_answered && left_peak <= first_before + peak_rise_goal_mib ? "met" : "not met");
    env.stop_service();
    const double secs = took / std::max(runs, 1);
    before = first_before;
    // The highest peak of all runs over the first run's start: 20 MiB before and peaks of 48, 52
    // and 50 make a rise of 32.
    const double rise = peak - before;
    state.counters["seconds"] = secs;
    state.counters["rss_before_MiB"] = before;
    state.counters["peak_rise_MiB"] = rise;
    std::printf("first history request: %.2f s (goal <= %.1f s: %s), service peak +%.1f MiB over %.1f "
                "(goal <= +%.0f MiB: %s); anchor: BM_traffic_storage_initial_load of db_handlers_bench\n",
                secs, seconds_goal, secs <= seconds_goal ? "met" : "not met", rise, before, peak_rise_goal_mib,
                rise <= peak_rise_goal_mib ? "met" : "not met");
}

}  // namespace

// The fixed count keeps the library from calling the function again to find one, which would
// repeat the whole set-up. Real time is used because the work is done in another process.
BENCHMARK(BM_history_first_request)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
