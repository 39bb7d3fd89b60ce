// The time axis's local offsets against the C library's conversion on tables of zones and
// times: on both sides of each clock change, asked in any order (a span found on one side
// never answers for the other), across TZ changes, and with zones QTimeZone cannot read.
#include "../local_offsets.h"

#include <libcore/time/clock.h>
#include <shell/testing/gui_test.h>

#include <gtest/gtest.h>

#include <QDateTime>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace clk = zorvane::libcore::clock;

namespace {

using zvgui_test::TimeZone;

int libraryOffset(std::int64_t t) { return QDateTime::fromSecsSinceEpoch(t, Qt::LocalTime).offsetFromUtc(); }

constexpr std::int64_t berlinSpring = 1774746000;    // 2026-03-29 01:00 UTC: 02:00 CET becomes 03:00 CEST
constexpr std::int64_t berlinAutumn = 1792890000;    // 2026-10-25 01:00 UTC: 03:00 CEST becomes 02:00 CET
constexpr std::int64_t lordHoweSpring = 1791041400;  // 2026-10-04 02:00 local becomes 02:30
constexpr std::int64_t stJohnsSpring = 1772947800;   // 2026-03-08 02:00 NST (-3:30) becomes 03:00

}  // namespace

TEST(LocalOffsets, MatchTheLibraryOnBothSidesOfEachClockChange)
{
    const clk::manual_clock_t clock;
    struct Case {
        const char* what;
        const char* tz;
        std::int64_t change;
    };
    const Case cases[] = {
        {"Berlin, spring", "Europe/Berlin", berlinSpring},
        {"Berlin, autumn", "Europe/Berlin", berlinAutumn},
        {"Lord Howe, half an hour", "Australia/Lord_Howe", lordHoweSpring},
        {"St. John's, at -3:30", "America/St_Johns", stJohnsSpring},
        {"UTC, no change", "UTC", berlinSpring},
        {"a rule QTimeZone may not read", "CET-1CEST,M3.5.0,M10.5.0/3", berlinSpring},
    };
    // Times around the change, asked first before it, first after it, and far from it.
    const std::vector<std::vector<std::int64_t>> orders = {
        {-3600, -1, 0, 1, 3600},
        {1, 0, -1, 3600, -3600},
        {-200 * 86400, 0, -1, 200 * 86400, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TimeZone tz(c.tz);
        for (const auto& order : orders) {
            for (std::int64_t d : order) {
                const std::int64_t t = c.change + d;
                SCOPED_TRACE(t);
                EXPECT_EQ(LocalOffsets::instance().offsetAt(t), libraryOffset(t));
                const QDateTime local = LocalOffsets::instance().localDateTime(t);
                const QDateTime expected = QDateTime::fromSecsSinceEpoch(t, Qt::LocalTime);
                EXPECT_EQ(local.date(), expected.date());
                EXPECT_EQ(local.time(), expected.time());
                EXPECT_EQ(local.toSecsSinceEpoch(), t);
            }
        }
        // The two sides differ where the zone changes.
        if (std::string(c.tz) != "UTC") {
            EXPECT_NE(LocalOffsets::instance().offsetAt(c.change - 1), LocalOffsets::instance().offsetAt(c.change));
        }
    }
}

TEST(LocalOffsets, FollowTzSetAnew)
{
    const clk::manual_clock_t clock;
    const TimeZone tz("UTC");
    EXPECT_EQ(LocalOffsets::instance().offsetAt(berlinSpring), 0);
    // The frozen clock does not renew the spans; the new TZ does.
    TimeZone::set("Europe/Berlin");
    EXPECT_EQ(LocalOffsets::instance().offsetAt(berlinSpring), 7200);
    EXPECT_EQ(LocalOffsets::instance().offsetAt(berlinSpring - 1), 3600);
    TimeZone::set("America/St_Johns");
    EXPECT_EQ(LocalOffsets::instance().offsetAt(berlinSpring), -9000);
    TimeZone::set(nullptr);
    EXPECT_EQ(LocalOffsets::instance().offsetAt(berlinSpring), libraryOffset(berlinSpring));
}
