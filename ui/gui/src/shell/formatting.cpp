/*
 * Turns byte counts, rates, durations and times into translated texts, and supplies two helpers
 * for time steps. The byte and rate functions first pick a unit by size, then scale the number to
 * it and either put it into the unit's text or hand number and symbol back apart. Dates are shown
 * in local time and in the default locale's form. Nothing here keeps state between calls.
 */
#include "formatting.h"
#include "strings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>

namespace {

// Units switch at 999 of the current one, so a column never shows four digits.
struct unit_t {
    std::uint64_t threshold;
    std::uint64_t divisor;
    int index;  // 0 TB .. 4 B
};

// Tests from the largest unit down, so the first match wins. Each threshold is 999 of the next
// smaller unit: 999 * 1024 = 0xF9C00 starts MB, and that times 1024 starts GB. 998 stays in bytes,
// 999 becomes KB.
unit_t chooseUnit(std::uint64_t amount)
{
    if (amount >= 0xF9C0000000ULL)
        return {0xF9C0000000ULL, 1ULL << 40, 0};
    if (amount >= 0x3E700000ULL)
        return {0x3E700000ULL, 1ULL << 30, 1};
    if (amount >= 0xF9C00ULL)
        return {0xF9C00ULL, 1ULL << 20, 2};
    if (amount >= 999)
        return {999, 1024, 3};
    return {0, 1, 4};
}

// Gives whole units, where a remainder of 999 bytes or more adds one. 999 bytes in KB have q = 0
// and r = 999, hence 1 and not 0; 2022 gives 1 and 2023 gives 2. The cast loses nothing, since
// even 2^64 bytes are only 2^24 TB.
std::uint32_t wholeValue(std::uint64_t amount, const unit_t& u)
{
    const std::uint64_t q = amount / u.divisor;
    const std::uint64_t r = amount % u.divisor;
    return static_cast<std::uint32_t>(r >= 999 ? q + 1 : q);
}

// Each text is a complete literal, so a translation can order %1 and the unit as its language
// needs. An index outside 0 to 3 means bytes.
QString bytesText(int index)
{
    switch (index) {
    case 0:
        return Strings::Shared::tr("%1 TB", "Terabytes symbol; %1 - amount of terabytes");
    case 1:
        return Strings::Shared::tr("%1 GB", "Gigabytes symbol; %1 - amount of gigabytes");
    case 2:
        return Strings::Shared::tr("%1 MB", "Megabytes symbol; %1 - amount of megabytes");
    case 3:
        return Strings::Shared::tr("%1 KB", "Kilobytes symbol; %1 - amount of kilobytes");
    default:
        return Strings::Shared::tr("%1 B", "Bytes symbol; %1 - amount of bytes");
    }
}

QString rateText(int index)
{
    switch (index) {
    case 0:
        return Strings::Shared::tr("%1 TB/s", "Terabytes per second symbol; %1 - amount of terabytes per second");
    case 1:
        return Strings::Shared::tr("%1 GB/s", "Gigabytes per second symbol; %1 - amount of gigabytes per second");
    case 2:
        return Strings::Shared::tr("%1 MB/s", "Megabytes per second symbol; %1 - amount of megabytes per second");
    case 3:
        return Strings::Shared::tr("%1 KB/s", "Kilobytes per second symbol; %1 - amount of kilobytes per second");
    default:
        return Strings::Shared::tr("%1 B/s", "Bytes per second symbol; %1 - amount of bytes per second");
    }
}

QString bytesSymbol(int index)
{
    switch (index) {
    case 0:
        return Strings::Shared::tr("TB", "Terabytes symbol");
    case 1:
        return Strings::Shared::tr("GB", "Gigabytes symbol");
    case 2:
        return Strings::Shared::tr("MB", "Megabytes symbol");
    case 3:
        return Strings::Shared::tr("KB", "Kilobytes symbol");
    default:
        return Strings::Shared::tr("B", "Bytes symbol");
    }
}

QString rateSymbol(int index)
{
    switch (index) {
    case 0:
        return Strings::Shared::tr("TB/s", "Terabytes symbol");
    case 1:
        return Strings::Shared::tr("GB/s", "Gigabytes symbol");
    case 2:
        return Strings::Shared::tr("MB/s", "Megabytes symbol");
    case 3:
        return Strings::Shared::tr("KB/s", "Kilobytes symbol");
    default:
        return Strings::Shared::tr("B/s", "Bytes symbol");
    }
}

QDateTime localTime(time_t t) { return QDateTime::fromTime_t(static_cast<std::uint32_t>(t)); }

}  // namespace

QString formatBytes(std::uint64_t bytes, bool oneDecimal)
{
    const unit_t u = chooseUnit(bytes);
    if (!oneDecimal)
        return bytesText(u.index).arg(wholeValue(bytes, u));
    QString n = QString::number(static_cast<double>(bytes) / static_cast<double>(u.divisor), 'f', 1);
    // There is exactly one decimal, so a final 0 means .0 and both characters go: 2048 is 2.0,
    // then 2. 1536 stays 1.5.
    if (n.endsWith('0'))
        n.chop(2);
    return bytesText(u.index).arg(n);
}

// Applies the rules of formatBytes to the two halves; either pointer may be null when that half is
// not wanted.
void splitBytes(std::uint64_t bytes, QString* number, QString* unit, bool oneDecimal)
{
    const unit_t u = chooseUnit(bytes);
    if (number && oneDecimal) {
        *number = QString::number(static_cast<double>(bytes) / static_cast<double>(u.divisor), 'f', 1);
        if (number->endsWith('0'))
            number->chop(2);
    } else if (number) {
        *number = QString::number(wholeValue(bytes, u));
    }
    if (unit)
        *unit = bytesSymbol(u.index);
}

QString formatRate(std::uint64_t bytesPerSecond)
{
    const unit_t u = chooseUnit(bytesPerSecond);
    return rateText(u.index).arg(wholeValue(bytesPerSecond, u));
}

void splitRate(std::uint64_t bytesPerSecond, QString* number, QString* unit)
{
    const unit_t u = chooseUnit(bytesPerSecond);
    if (number)
        *number = QString::number(wholeValue(bytesPerSecond, u));
    if (unit)
        *unit = rateSymbol(u.index);
}

// Splits seconds into days, hours, minutes and seconds and writes only parts that are not zero.
// 90061 gives 1 day 1 hour 1 minute, 45 gives 45 seconds, and 0 gives an empty text.
QString formatDuration(std::int64_t s)
{
    const std::int64_t days = s / 86400;
    std::int64_t hours = (s - days * 86400) / 3600;
    const std::int64_t minutes = (s - (days * 24 + hours) * 3600) / 60;
    const std::int64_t seconds = s - ((days * 24 + hours) * 60 + minutes) * 60;

    QStringList pieces;
    bool hoursWritten = false;
    if (days != 0) {
        // One day with no hours left is told as 24 hours, so 88200 reads 24 hours 30 minutes.
        // hours is overwritten only after minutes and seconds were worked out from its old value,
        // and the flag stops the block below from writing it twice.
        if (days == 1 && hours == 0) {
            hours = 24;
            pieces << QCoreApplication::translate("Strings::Shared", "%1 hours",
                                                  "Amount of hours like \"4 hours\", \"27 hours\" (plural).")
                          .arg(hours);
            hoursWritten = true;
        } else if (days == 1) {
            pieces << QCoreApplication::translate(
                          "Strings::Shared", "%1 day",
                          "Amount of days like \"1 day\"(singular). Just in case of other languages features.")
                          .arg(1);
        } else {
            pieces << QCoreApplication::translate("Strings::Shared", "%1 days",
                                                  "Amount of days like \"2 days\", \"64 days\" (plural).")
                          .arg(days);
        }
    }
    if (hours != 0 && !hoursWritten) {
        pieces << (hours == 1
                       ? QCoreApplication::translate(
                             "Strings::Shared", "%1 hour",
                             "Amount of hours like \"1 hour\"(singular). Just in case of other languages features.")
                       : QCoreApplication::translate("Strings::Shared", "%1 hours",
                                                     "Amount of hours like \"4 hours\", \"27 hours\" (plural)."))
                      .arg(hours);
    }
    if (minutes != 0) {
        pieces << (minutes == 1
                       ? QCoreApplication::translate(
                             "Strings::Shared", "%1 minute",
                             "Amount of minutes like \"1 minute\"(singular). Just in case of other languages features.")
                       : QCoreApplication::translate("Strings::Shared", "%1 minutes",
                                                     "Amount of minutes like \"3 minutes\", \"58 minutes\" (plural)."))
                      .arg(minutes);
    }
    // Seconds appear only when nothing larger does: 61 is just 1 minute.
    if (days == 0 && hours == 0 && minutes == 0 && seconds != 0) {
        pieces << (seconds == 1
                       ? QCoreApplication::translate(
                             "Strings::Shared", "%1 second",
                             "Amount of seconds like \"1 second\"(singular). Just in case of other languages features.")
                       : QCoreApplication::translate("Strings::Shared", "%1 seconds",
                                                     "Amount of seconds like \"11 seconds\", \"45 seconds\" (plural)."))
                      .arg(seconds);
    }
    // The source texts carry no separator; a space keeps "24 hours 30 minutes" readable.
    return pieces.join(' ');
}

QString formatDateTime(time_t time, int style)
{
    struct style_t {
        const char* date;  // null: no date part
        bool withTime;
        const char* tmpl;
        bool removeDots;
    };
    // The style number is the row's index, so the order of the rows matters to callers, and the
    // bound 9 below has to move with the table.
    static const style_t styles[] = {
        {"MMM d", false, "%1", true},         {"d MMM", false, "%1.", false},  {nullptr, true, "%1.", false},
        {"d MMM", true, "%1. %2.", true},     {"d MMM", true, "%1 %2", true},  {"d MMM", true, "%1 %2.", true},
        {"MMM d", true, "%1 %2", true},       {"MMM d", true, "%1 %2.", true}, {"MMM d, yyyy", false, "%1", true},
        {"MMM d, yyyy", true, "%1 %2", true},
    };
    if (style < 0 || style > 9)
        return {};
    const style_t& s = styles[style];
    const QDateTime dt = localTime(time);
    const QLocale locale;
    const QString timePart = s.withTime ? locale.toString(dt.time(), QLocale::ShortFormat) : QString();
    if (!s.date)
        return QString(s.tmpl).arg(timePart);
    QString datePart = locale.toString(dt.date(), QString::fromLatin1(s.date));
    // Some locales put a dot after a short month name; removing it keeps the template's own dot
    // from doubling, as in %1. %2.
    if (s.removeDots)
        datePart.remove('.');
    return s.withTime ? QString(s.tmpl).arg(datePart, timePart) : QString(s.tmpl).arg(datePart);
}

// Maps an interval to a smaller span, both in seconds, such as 300 to 60 or 31 days (2678400) to
// one day. Only exact values match; others get 1, so the result is never 0.
std::uint64_t minimumSpan(std::int32_t interval)
{
    switch (interval) {
    case 300:
        return 60;
    case 10800:
        return 360;
    case 86400:
        return 3600;
    case 604800:
        return 21600;
    case 2678400:
        return 86400;
    case 15724800:
        return 604800;
    case 31622400:
    case 31622401:
        return 2678400;
    default:
        return 1;
    }
}

// Moves a time back to local midnight of its day for steps under a day, and to local midnight of 1
// January for longer ones. For 14 March 15:30 a step of 3600 gives 14 March 00:00, and 86400 gives
// 1 January.
std::uint64_t stepOrigin(time_t time, std::int64_t step)
{
    QDateTime dt = localTime(time);
    dt.setTime(QTime(0, 0));
    if (step >= 86400)
        dt.setDate(QDate(dt.date().year(), 1, 1));
    return static_cast<std::uint64_t>(dt.toTime_t());
}
