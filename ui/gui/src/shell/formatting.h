#pragma once
// Short texts for amounts, rates, durations and dates, and the graph's two time helpers.
#include <QString>

#include <cstdint>
#include <ctime>

namespace ZV::Gui::Common {
// Graph intervals, in seconds.
enum TimeInterval : std::int32_t {
    Interval5Minutes = 300,
    Interval3Hours = 10800,
    Interval1Day = 86400,
    Interval1Week = 604800,
    Interval31Days = 2678400,
    Interval182Days = 15724800,
    Interval366Days = 31622400,
    Interval366DaysAll = 31622401,
};
}  // namespace ZV::Gui::Common

QString formatBytes(std::uint64_t bytes, bool oneDecimal = false);
// With `oneDecimal` the number keeps one decimal as formatBytes gives it ("7.5", not the
// whole-unit "8"): a traffic limit's warning figure reads as the warning's own text.
void splitBytes(std::uint64_t bytes, QString* number, QString* unit, bool oneDecimal = false);
QString formatRate(std::uint64_t bytesPerSecond);
void splitRate(std::uint64_t bytesPerSecond, QString* number, QString* unit);
QString formatDuration(std::int64_t seconds);
QString formatDateTime(time_t time, int style);
std::uint64_t minimumSpan(std::int32_t intervalSeconds);
std::uint64_t stepOrigin(time_t time, std::int64_t step);
