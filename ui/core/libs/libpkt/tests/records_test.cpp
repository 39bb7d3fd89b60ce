// Rules on host-name, traffic and alert records.
#include <libpkt/data/alert_actions.h>
#include <libpkt/data/hostname.h>
#include <libpkt/data/traffic_replies.h>

#include <gtest/gtest.h>

namespace zorvane::libpkt::data {
namespace {

using window_t = std::pair<std::uint32_t, std::uint32_t>;

// The span is cut from its stop backwards in steps of 21600 seconds, newest window first, and
// whatever remains becomes the last window. For 0 to 30000 the first cut lands at 30000 - 21600 =
// 8400, which leaves 0 to 8400. Past one period the remainder is kept even when it is empty, hence
// the {0, 0} after two whole periods, while a span of one period or less comes back as it is.
TEST(records, hostname_windows)
{
    struct case_t {
        const char* what;
        std::uint32_t start, stop;
        std::vector<window_t> expected;
    };
    const case_t cases[] = {
        {"two whole periods", 0, 43200, {{21600, 43200}, {0, 21600}, {0, 0}}},
        {"one whole period", 0, 21600, {{0, 21600}}},
        {"less than a period", 100, 200, {{100, 200}}},
        {"a period and a bit", 0, 30000, {{8400, 30000}, {0, 8400}}},
        {"start equal to stop", 5, 5, {}},
        {"start after stop", 10, 5, {}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(hostname_windows(c.start, c.stop), c.expected);
    }
    // The span is 31 days, 2678400 = 124 * 21600, so 124 full windows and one empty remainder at
    // the oldest end make 125.
    const std::uint32_t now = 1700000000;
    const auto month = hostname_windows(now - 2678400, now);
    ASSERT_EQ(month.size(), 125u);
    EXPECT_EQ(month.front(), window_t(now - 21600, now));
    EXPECT_EQ(month.back(), window_t(now - 2678400, now - 2678400));
}

TEST(records, hostname_name_id)
{
    // The empty name maps to 0 instead of a hash, so 0 can stand for having no name.
    EXPECT_EQ(hostname_name_id(""), 0u);
    EXPECT_EQ(hostname_name_id("ABC"), 0xfa2fe219a07442ebull);
    EXPECT_EQ(hostname_name_id("abc"), hostname_name_id("ABC"));
    EXPECT_EQ(hostname_name_id("Example.COM"), hostname_name_id("example.com"));
    EXPECT_NE(hostname_name_id("\xC3\xA9"), hostname_name_id("\xC3\x89"));  // only ASCII letters fold
}

TEST(records, traffic_replies_split_by_resolution)
{
    auto rows = [](std::size_t n) {
        std::vector<traffic_row_t> r(n);
        // Timestamps start at 2^32 so that the cut to 32 bits in the reply shows, and each block
        // is one byte holding the row index, which ties a row to its place.
        for (std::size_t i = 0; i < n; ++i)
            r[i] = {0x100000000ull + i * 30, std::string(1, static_cast<char>(i))};
        return r;
    };
    struct case_t {
        const char* what;
        std::uint32_t resolution;
        std::size_t rows;
        std::vector<int> sizes;
    };
    // Resolutions 2 and 4 are split after 1000 rows, while resolution 1 keeps a whole day of 86400
    // rows in one reply. An exact multiple leaves no empty reply at the end, and no rows or an
    // unlisted resolution gives no replies at all.
    const case_t cases[] = {
        {"30 s rows in thousands", 2, 2500, {1000, 1000, 500}},
        {"exactly a thousand 600 s rows", 4, 1000, {1000}},
        {"a thousand and one", 4, 1001, {1000, 1}},
        {"a full day of 1 s rows", 1, 86400, {86400}},
        {"no rows", 2, 0, {}},
        {"not a resolution", 3, 10, {}},
        {"no resolution", 0, 10, {}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        const auto replies = traffic_replies(c.resolution, rows(c.rows));
        std::vector<int> sizes;
        for (const auto& r : replies) {
            sizes.push_back(r.data_size());
            // Splitting must not lose the resolution: each part carries it as its own type.
            EXPECT_EQ(r.type(), c.resolution);
        }
        EXPECT_EQ(sizes, c.sizes);
    }
    const auto one = traffic_replies(2, rows(2));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].data(1).type(), traffic_data_t_types_e_data_30sec_k);
    EXPECT_EQ(one[0].data(1).timestamp(), 30u);  // low 32 bits
    EXPECT_EQ(one[0].data(1).block(), std::string(1, '\x01'));
}

TEST(records, alert_flag_change)
{
    // With change_action false the action field stays unset, so the call sees the field's default.
    // The second argument of alert_flags_change_applies is the flags value already stored, or
    // nullopt when there is none.
    auto change = [](std::optional<std::uint32_t> flags, bool change_action = true) {
        alert_data_action_t a;
        if (change_action)
            a.set_action(alert_data_action_t_action_e_action_change_flags_k);
        a.mutable_alert()->set_id(4);
        if (flags)
            a.mutable_alert()->mutable_flags()->set_value(*flags);
        return a;
    };
    EXPECT_TRUE(alert_flags_change_applies(change(7), 1u));
    EXPECT_FALSE(alert_flags_change_applies(change(7), 7u));             // same flags
    EXPECT_FALSE(alert_flags_change_applies(change(7), std::nullopt));   // not stored
    EXPECT_FALSE(alert_flags_change_applies(change(std::nullopt), 1u));  // no flags
    EXPECT_FALSE(alert_flags_change_applies(change(7, false), 1u));      // a new-alert action
}

}  // namespace
}  // namespace zorvane::libpkt::data
