#pragma once
#include <cstddef>
#include <cstdint>

namespace zorvane::service::manager::db {

// The long retention period of stored data: 186 days.
inline constexpr std::int64_t retention_seconds = 16070400;

// How often a handler writes its queued changes and deletes what outlived the
// retention; paced on the monotonic clock, so setting the clock back stops neither.
inline constexpr std::uint64_t flush_interval_ms = 60000;
inline constexpr std::uint64_t purge_interval_ms = 3600000;

// Queued actions a handler keeps before it refuses more: a stalled database
// must not let the queues grow without end.
inline constexpr std::size_t max_queued_actions = 100000;

// Clamps a client's range to the stored window around `now` so that one
// request cannot make an unbounded number of slice queries.
inline void clamp_to_retention(std::int64_t now, std::int64_t& from, std::int64_t& to)
{
    if (from < now - retention_seconds) {
        from = now - retention_seconds;
    }
    if (to > now + retention_seconds) {
        to = now + retention_seconds;
    }
}

}  // namespace zorvane::service::manager::db
