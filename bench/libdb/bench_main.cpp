// Runs the benchmarks, then prints the rate of rows stored through libdb
// beside the direct SQLite rate.
#include "store_bench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const int rows = 50000;
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/libdb_ratio_" +
                             std::to_string(::getpid()) + ".db";
    std::uint64_t libdb_ms = ~0ULL;
    std::uint64_t direct_ms = ~0ULL;
    // The best of several interleaved rounds: the machine is shared, and a
    // round that lost its core says nothing about either side.
    for (int round = 0; round < 9; ++round) {
        libdb_ms = std::min(libdb_ms, std::max<std::uint64_t>(1, store_through_libdb(path, rows)));
        direct_ms = std::min(direct_ms, std::max<std::uint64_t>(1, store_through_sqlite(path, rows)));
    }
    ::unlink(path.c_str());
    const double libdb_rate = rows * 1000.0 / static_cast<double>(libdb_ms);
    const double direct_rate = rows * 1000.0 / static_cast<double>(direct_ms);
    std::printf("rows stored per second, %d rows in one transaction: libdb batch %.0f, SQLite C API %.0f, "
                "ratio libdb/direct %.2f\n",
                rows, libdb_rate, direct_rate, libdb_rate / direct_rate);
    return 0;
}
