#pragma once
#include <cstdint>

// One step of a graph series, as the data store's graph queries fill it.
struct GraphSample {
    int32_t count = 0;
    uint64_t value = 0;
    int64_t time = 0;
};
