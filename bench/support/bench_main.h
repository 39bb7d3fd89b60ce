#pragma once
// The benchmarks' own main for those that end with a summary of their runs (ratios
// against their anchor) once every benchmark has run.
#include <benchmark/benchmark.h>

#include <functional>

namespace zorvane::bench {

inline int run_then(int argc, char** argv, const std::function<void()>& summary)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    summary();
    return 0;
}

}  // namespace zorvane::bench
