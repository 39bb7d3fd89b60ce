#pragma once
// The local clock's offset from UTC for the time axis, from a few spans between the zone's
// changes: the C library's conversion looks at the zone file on each call (a stat of
// /etc/localtime while TZ is unset), and the axes ask for many each second. A span holds
// between two of the zone's transitions, so it is right on both sides of a clock change;
// the spans are dropped when TZ reads differently and once a second, so that a new system
// zone is seen within a second.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class QDateTime;

class LocalOffsets {
public:
    static LocalOffsets& instance();

    // Seconds east of UTC of the local clock at `t` (seconds since the epoch), as
    // QDateTime's local time reads it.
    int offsetAt(std::int64_t t);
    // `t` as a date and time of the local clock, without a conversion of its own.
    QDateTime localDateTime(std::int64_t t);

private:
    struct Span {
        std::int64_t from, until;  // [from, until)
        int offset;
    };
    Span lookUp(std::int64_t t) const;

    std::mutex mutex_;
    std::vector<Span> spans_;
    std::string tz_;
    bool tzSet_ = false;
    bool filled_ = false;
    std::uint64_t filledAt_ = 0;  // monotonic ms
};
