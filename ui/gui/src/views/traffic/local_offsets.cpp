#include "local_offsets.h"

#include <libcore/time/clock.h>

#include <QDateTime>
#include <QTimeZone>

#include <cstdlib>

namespace clk = zorvane::libcore::clock;

namespace {

int libraryOffset(std::int64_t t) { return QDateTime::fromSecsSinceEpoch(t, Qt::LocalTime).offsetFromUtc(); }

// How far a span reaches where the zone names no transition: the C library is asked at
// its ends, in case it reads another zone than QTimeZone's.
constexpr std::int64_t openReach = std::int64_t{366} * 86400;
constexpr std::size_t maxSpans = 16;

}  // namespace

LocalOffsets& LocalOffsets::instance()
{
    static LocalOffsets offsets;
    return offsets;
}

LocalOffsets::Span LocalOffsets::lookUp(std::int64_t t) const
{
    const int offset = libraryOffset(t);
    // Where the zone's data and the C library's do not agree, the second alone.
    const Span alone{t, t + 1, offset};
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const QDateTime at = QDateTime::fromSecsSinceEpoch(t, Qt::UTC);
    if (!zone.isValid() || zone.offsetFromUtc(at) != offset)
        return alone;
    const QTimeZone::OffsetData before = zone.previousTransition(at.addSecs(1));
    const QTimeZone::OffsetData after = zone.nextTransition(at);
    const std::int64_t from = before.atUtc.isValid() ? before.atUtc.toSecsSinceEpoch() : t - openReach;
    const std::int64_t until = after.atUtc.isValid() ? after.atUtc.toSecsSinceEpoch() : t + openReach;
    if (from > t || until <= t || libraryOffset(from) != offset || libraryOffset(until - 1) != offset)
        return alone;
    return Span{from, until, offset};
}

int LocalOffsets::offsetAt(std::int64_t t)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    const char* tz = std::getenv("TZ");
    const std::uint64_t now = clk::mono_ms();
    // The zone may have changed: TZ set anew, or the system's zone (looked at once a second).
    if (filled_ && ((tz != nullptr) != tzSet_ || (tz && tz_ != tz) || now < filledAt_ || now - filledAt_ >= 1000)) {
        spans_.clear();
        filled_ = false;
    }
    for (const Span& s : spans_)
        if (s.from <= t && t < s.until)
            return s.offset;
    if (!filled_) {
        filled_ = true;
        filledAt_ = now;
        tzSet_ = tz != nullptr;
        tz_ = tz ? tz : "";
    }
    if (spans_.size() >= maxSpans)
        spans_.erase(spans_.begin());
    spans_.push_back(lookUp(t));
    return spans_.back().offset;
}

QDateTime LocalOffsets::localDateTime(std::int64_t t)
{
    return QDateTime::fromSecsSinceEpoch(t, Qt::OffsetFromUTC, offsetAt(t));
}
