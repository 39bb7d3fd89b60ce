#pragma once
#include <cstdint>

namespace zorvane::libdb::params {

// The head of one parameter in its request's values (values_t): its kind and
// a number, or the size of the text or bytes that follow it there.
struct value_t {
    enum class kind_t : std::uint8_t { null, int32, int64, text, wide, bytes };

    kind_t kind = kind_t::null;
    // An int32, or bytes of narrow text or bytes, or UTF-16 units of wide text
    // (its NUL not counted); an int64 follows the head.
    std::uint32_t word = 0;
};

static_assert(sizeof(value_t) == 8);

}  // namespace zorvane::libdb::params
