// Amounts, rates, durations and dates as the views show them.
#include <shell/formatting.h>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>

namespace {

// Pins the exact text that byte amounts, rates, durations and dates are turned into. Tables of
// input and expected text drive the checks, run in a loop or as a parameterised suite, so a new
// case is usually one more row. The date tests share a fixture that fixes the default locale and
// the time zone, because their results depend on both; the byte and duration tests need no set-up.
struct bytes_case {
    std::uint64_t bytes;
    bool oneDecimal;
    const char* text;
};

class FormatBytes : public ::testing::TestWithParam<bytes_case> {};

TEST_P(FormatBytes, Text)
{
    const bytes_case& c = GetParam();
    EXPECT_EQ(formatBytes(c.bytes, c.oneDecimal).toStdString(), c.text) << c.bytes;
}

// Without a decimal the rows fit one rule: a unit takes over at 999 of the one below it, and the
// count goes up by one when 999 or more bytes are left over. So 2022 = 1024 + 998 gives 1 KB, 2047
// = 1024 + 1023 gives 2 KB, and 1022976 = 999 * 1024 is already 1 MB.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatBytes,
    ::testing::Values(bytes_case{0, false, "0 B"}, bytes_case{998, false, "998 B"}, bytes_case{999, false, "1 KB"},
                      bytes_case{1023, false, "1 KB"}, bytes_case{2022, false, "1 KB"}, bytes_case{2047, false, "2 KB"},
                      bytes_case{1022975, false, "999 KB"}, bytes_case{1022976, false, "1 MB"},
                      bytes_case{1048576 + 500, false, "1 MB"}, bytes_case{1048576 + 999, false, "2 MB"},
                      bytes_case{1047527424ULL, false, "1 GB"}, bytes_case{1072668082176ULL, false, "1 TB"},
                      bytes_case{1536, true, "1.5 KB"}, bytes_case{1024, true, "1 KB"}, bytes_case{999, true, "1 KB"},
                      bytes_case{10240, true, "10 KB"}, bytes_case{500, true, "500 B"}));

TEST(SplitBytes, NumberAndUnit)
{
    struct {
        std::uint64_t bytes;
        const char* number;
        const char* unit;
    } cases[] = {{999, "1", "KB"}, {1022976, "1", "MB"}, {5, "5", "B"}, {1072668082176ULL, "1", "TB"}};
    for (const auto& c : cases) {
        QString n, u;
        splitBytes(c.bytes, &n, &u);
        EXPECT_EQ(n.toStdString(), c.number);
        EXPECT_EQ(u.toStdString(), c.unit);
    }
    // One decimal: a 10 GB limit's warning at three quarters, and whole amounts without ".0".
    struct {
        std::uint64_t bytes;
        const char* number;
        const char* unit;
    } decimal[] = {{8053063680ull, "7.5", "GB"}, {10ull << 30, "10", "GB"}, {1536, "1.5", "KB"}};
    for (const auto& c : decimal) {
        QString n, u;
        splitBytes(c.bytes, &n, &u, true);
        EXPECT_EQ(n.toStdString(), c.number);
        EXPECT_EQ(u.toStdString(), c.unit);
    }
    // Either output pointer may be null when the caller wants just the other half.
    QString unitOnly;
    splitBytes(999, nullptr, &unitOnly);
    EXPECT_EQ(unitOnly, "KB");
    QString numberOnly;
    // 1500000 is 1048576 plus 451424, and that remainder raises the count from 1 to 2.
    splitRate(1500000, &numberOnly, nullptr);
    EXPECT_EQ(numberOnly, "2");
    QString rateUnit;
    splitRate(1500000, nullptr, &rateUnit);
    EXPECT_EQ(rateUnit, "MB/s");
}

TEST(FormatRate, Text)
{
    EXPECT_EQ(formatRate(500), "500 B/s");
    EXPECT_EQ(formatRate(1500000), "2 MB/s");
    EXPECT_EQ(formatRate(999), "1 KB/s");
}

TEST(FormatDuration, AcrossADay)
{
    // Zero gives an empty text, and seconds vanish from one minute on, so 61 reads like 60. The
    // first hour after a full day is still counted in hours: 88200 s is "24 hours 30 minutes",
    // while 90000 s (25 hours) is "1 day 1 hour".
    struct {
        std::int64_t s;
        const char* text;
    } cases[] = {
        {0, ""},
        {1, "1 second"},
        {59, "59 seconds"},
        {60, "1 minute"},
        {61, "1 minute"},
        {120, "2 minutes"},
        {3600, "1 hour"},
        {3660, "1 hour 1 minute"},
        {7200, "2 hours"},
        {86399, "23 hours 59 minutes"},
        {86400, "24 hours"},
        {86401, "24 hours"},
        {86400 + 1800, "24 hours 30 minutes"},
        {90000, "1 day 1 hour"},
        {172800, "2 days"},
        {172800 + 3600 + 60, "2 days 1 hour 1 minute"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatDuration(c.s).toStdString(), c.text) << c.s;
}

class FormatDateTime : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Qt::LocalTime follows the C library's zone, which takes up a changed TZ through tzset().
        // Without both calls the expected hours would depend on the machine.
        qputenv("TZ", "UTC");
        tzset();
    }
    void TearDown() override { QLocale::setDefault(saved); }
    QLocale saved;
};

TEST_F(FormatDateTime, TheTenStyles)
{
    // 5 December 2015, 14:05 UTC.
    const time_t t = QDateTime(QDate(2015, 12, 5), QTime(14, 5), Qt::LocalTime).toTime_t();
    // The index is the style number, so the order of these rows matters.
    const char* expected[10] = {
        "Dec 5",          "5 Dec.",        "2:05 PM.",       "5 Dec. 2:05 PM.", "5 Dec 2:05 PM",
        "5 Dec 2:05 PM.", "Dec 5 2:05 PM", "Dec 5 2:05 PM.", "Dec 5, 2015",     "Dec 5, 2015 2:05 PM",
    };
    for (int style = 0; style < 10; ++style)
        EXPECT_EQ(formatDateTime(t, style).toStdString(), expected[style]) << style;
    // Styles outside 0 to 9 give an empty text on either side.
    EXPECT_TRUE(formatDateTime(t, 10).isEmpty());
    EXPECT_TRUE(formatDateTime(t, -1).isEmpty());
}

TEST_F(FormatDateTime, DotsOfTheLocale)
{
    // German abbreviates some months with a point: style 1 keeps it and adds its own, style 4 drops it.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const time_t t = QDateTime(QDate(2015, 12, 5), QTime(14, 5), Qt::LocalTime).toTime_t();
    const QString month = QLocale().toString(QDate(2015, 12, 5), "MMM");
    // Guards the premise: if the locale data had no point here, the two checks below would prove
    // nothing about doubling or dropping it.
    ASSERT_TRUE(month.endsWith('.')) << month.toStdString();
    EXPECT_EQ(formatDateTime(t, 1), "5 " + month + ".");
    EXPECT_FALSE(formatDateTime(t, 4).contains('.'));
}

TEST(MinimumSpan, Table)
{
    // The interval has to match a row: 600 lies between 300 and 10800 but gets 1, as 0 does. Above
    // 31622400 (366 days) the largest span stays in force.
    const std::pair<std::int32_t, std::uint64_t> cases[] = {
        {300, 60},          {10800, 360},        {86400, 3600},       {604800, 21600}, {2678400, 86400},
        {15724800, 604800}, {31622400, 2678400}, {31622401, 2678400}, {600, 1},        {0, 1},
    };
    for (const auto& [interval, span] : cases)
        EXPECT_EQ(minimumSpan(interval), span) << interval;
}

TEST_F(FormatDateTime, StepOrigin)
{
    const time_t t = QDateTime(QDate(2015, 12, 5), QTime(14, 5, 7), Qt::LocalTime).toTime_t();
    // An hourly step counts from midnight of the same day, a daily step from 1 January of the same
    // year.
    EXPECT_EQ(stepOrigin(t, 3600), QDateTime(QDate(2015, 12, 5), QTime(0, 0), Qt::LocalTime).toTime_t());
    EXPECT_EQ(stepOrigin(t, 86400), QDateTime(QDate(2015, 1, 1), QTime(0, 0), Qt::LocalTime).toTime_t());
}

}  // namespace
