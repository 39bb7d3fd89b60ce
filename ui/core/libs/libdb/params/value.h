#pragma once
#include <cstdint>

namespace zorvane::libdb::params {

// One parameter of a request, as its request's values hold it: a number, or
// where text or bytes start among the request's own bytes (values_t). Sixteen
// bytes, so a row of a batch keeps its parameters inside the request.
struct value_t {
    enum class kind_t : std::uint8_t { null, int32, int64, text, wide, bytes };

    kind_t kind = kind_t::null;
    // Bytes of narrow text or bytes; UTF-16 units of wide text, its NUL not counted.
    std::uint32_t size = 0;
    union {
        std::int32_t int32;
        std::int64_t int64;
        std::uint32_t offset;
    };

    value_t() : int64(0) {}
};

static_assert(sizeof(value_t) == 16);

}  // namespace zorvane::libdb::params
