// Runs the benchmarks, then prints, for each batch size, the rate of rows
// stored through libdb beside the direct SQLite rate, with the goal.
#include "store_bench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// libdb's batch is to keep at least this share of the C API's rate at every size.
constexpr double goal_ratio = 0.9;

// The median of an even count of rounds.
double median_of(std::vector<double>& ratios)
{
    std::sort(ratios.begin(), ratios.end());
    return (ratios[ratios.size() / 2 - 1] + ratios[ratios.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/libdb_ratio_" +
                             std::to_string(::getpid()) + ".db";
    constexpr std::array<int, 7> sizes = {1000, 2000, 5000, 10000, 20000, 50000, 100000};
    bool all_met = true;
    std::printf("rows stored per second in one transaction, libdb batch beside the SQLite C API (goal: paired median "
                "ratio >= %.2f)\n",
                goal_ratio);
    for (const int rows : sizes) {
        std::uint64_t libdb_us = ~0ULL;
        std::uint64_t direct_us = ~0ULL;
        std::vector<double> paired;
        std::vector<double> paired_cpu;
        // Interleaved rounds: the machine is shared, and a round that lost its
        // core says nothing about either side. Small batches get more rounds,
        // as their runs are short. The side that runs first changes every
        // round, so neither always finds the other's heap and page cache warm.
        // The goal is judged on the median of the rounds' own ratios; the
        // best-of ratio is printed beside it, and the median of the rounds'
        // CPU-time ratios, which the waits of a loaded machine do not move.
        const int rounds = std::clamp(600000 / rows, 16, 60) & ~1;
        for (int round = 0; round < rounds; ++round) {
            std::uint64_t a = 0, b = 0, a_cpu = 0, b_cpu = 0;
            if (round % 2 == 0) {
                a = std::max<std::uint64_t>(1, store_through_libdb(path, rows, &a_cpu));
                b = std::max<std::uint64_t>(1, store_through_sqlite(path, rows, &b_cpu));
            } else {
                b = std::max<std::uint64_t>(1, store_through_sqlite(path, rows, &b_cpu));
                a = std::max<std::uint64_t>(1, store_through_libdb(path, rows, &a_cpu));
            }
            libdb_us = std::min(libdb_us, a);
            direct_us = std::min(direct_us, b);
            paired.push_back(static_cast<double>(b) / static_cast<double>(a));
            paired_cpu.push_back(static_cast<double>(std::max<std::uint64_t>(1, b_cpu)) /
                                 static_cast<double>(std::max<std::uint64_t>(1, a_cpu)));
        }
        const double median = median_of(paired);
        const double median_cpu = median_of(paired_cpu);
        const double libdb_rate = rows * 1e6 / static_cast<double>(libdb_us);
        const double direct_rate = rows * 1e6 / static_cast<double>(direct_us);
        const double ratio = libdb_rate / direct_rate;
        const bool met = median >= goal_ratio;
        all_met = all_met && met;
        std::printf("%7d rows: libdb %8.0f/s, SQLite C API %8.0f/s, ratio %.2f (paired median %.2f, CPU time paired "
                    "median %.2f), goal %.2f: %s\n",
                    rows, libdb_rate, direct_rate, ratio, median, median_cpu, goal_ratio, met ? "met" : "not met");
    }
    ::unlink(path.c_str());
    ::unlink((path + "-journal").c_str());
    std::printf("every batch size: %s\n", all_met ? "met" : "not met");
    return 0;
}
