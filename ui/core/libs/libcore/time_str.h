#pragma once
// Local-time stamps and the millisecond clock of in-memory intervals.
#include <cstdint>
#include <string>

namespace zorvane::libcore {

// Formats a calendar time (seconds since 1970, the current time when `t` is null)
// as local time. Flags: bit 0 date "%d%02d%02d" (year, month, day); else bit 1 time
// "%02d:%02d:%02d" (hour, minute, second); else both "%d%02d%02d %02d:%02d:%02d".
// A non-null `format` replaces the default and gets the same values; missing
// placeholders are ignored and placeholders without a value come out empty.
std::string time_to_str(const std::int64_t* t, unsigned flags, const char* format = nullptr);

// Milliseconds since 1601-01-01 UTC.
std::uint64_t now_ms();

constexpr std::uint64_t ms_1601_to_1970 = 11644473600000ULL;

}  // namespace zorvane::libcore
