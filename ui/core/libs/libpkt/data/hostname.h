#pragma once
// Host-name records: the identifier of a name and the windows in which a
// host-name request is answered.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvane::libpkt::data {

constexpr std::uint32_t hostname_period_k = 21600;  // six hours

// FNV-1a 64 over the name with ASCII letters in upper case; 0 for an empty name.
std::uint64_t hostname_name_id(std::string_view name);

// The windows [low, high] of a request for [start, stop], newest first: none
// when start is not earlier than stop; one when the range is at most a
// period; else one per period counted back from stop, the last clipped to
// start (a single second [start, start] when the range is a whole number of
// periods). Neighbouring windows share their boundary second.
std::vector<std::pair<std::uint32_t, std::uint32_t>> hostname_windows(std::uint32_t start, std::uint32_t stop);

}  // namespace zorvane::libpkt::data
