// Traffic history and queries on replies and updates fed as wire bytes.
#include "apps_data.h"
#include "wire.h"

#include <libcore/time/clock.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <thread>

namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;
namespace clk = zorvane::libcore::clock;

namespace {

// Being divisible by 600, and so by 30, N starts a slot in the 1 s, 30 s and 600 s series alike.
// Offsets such as N - 3600 or S + 600 then fall on slot borders, and the expected sums can be
// counted by hand.
constexpr std::int64_t N = 1'700'006'400;  // a UTC midnight, a multiple of 600
constexpr std::int64_t S = N - 172'800;    // two days earlier

// The type picks the series that the answer fills: 1 is the 1 s series, 2 the 30 s one and 4 the
// 600 s one. The values combine as bits, so a request for both coarse series carries 2 + 4 = 6.
pp::traffic_data_reply_t reply(std::uint32_t type)
{
    pp::traffic_data_reply_t r;
    r.set_type(type);
    return r;
}

// Adds one slot to the answer. The tests pair block32 with the 1 s series and block64 with the two
// coarser ones. The time is narrowed to 32-bit seconds, so t must lie between 0 and 2^32 - 1.
void addBlock(pp::traffic_data_reply_t& r, std::int64_t t, const std::string& block)
{
    auto* d = r.add_data();
    d->set_timestamp(static_cast<std::uint32_t>(t));
    d->set_block(block);
}

// One live second. It names no series, unlike a reply: the history stores it at 1 s and also adds
// it to the 30 s and 600 s slots that contain it.
pp::traffic_data_update_t update(std::int64_t t, const std::string& block)
{
    pp::traffic_data_update_t u;
    u.mutable_data()->set_timestamp(static_cast<std::uint32_t>(t));
    u.mutable_data()->set_block(block);
    return u;
}

// The series are filled with different counts on purpose, so a total tells which series a query
// read. Around S only the 30 s and 600 s series hold data; in the last hour the 1 s series holds
// far more than the coarse ones, which got only the live seconds.
class FixtureDay : public ::testing::Test {
protected:
    // The clock takes milliseconds. It is not handed to the proxy, which still sees this time as
    // the present, so it has to be constructed before the session and outlive it; member order
    // takes care of both.
    clk::manual_clock_t clock{N * 1000};
    wire::Signed s;

    void SetUp() override
    {
        auto r30 = reply(2);
        // 40 slots cover [S, S+1200). A block lists applications, and under each its hosts as
        // address, type flags, first bytes and second bytes: here application 5 with flags 3, 100
        // and 10.
        for (int k = 0; k < 40; ++k)
            addBlock(r30, S + 30 * k, wire::block64({{5, {{"10.0.0.1", 3, 100, 10}}}}));
        ASSERT_TRUE(s.feed(111, r30));
        auto r600 = reply(4);
        for (int m = 0; m < 6; ++m)
            addBlock(r600, S + 600 * m, wire::block64({{5, {{"10.0.0.1", 3, 1000, 100}}}}));
        ASSERT_TRUE(s.feed(111, r600));
        // 100 seconds from N-3600 to N-3501. Application 5 carries the 0x1000 bit that marks local
        // traffic and application 7 does not, so the local split can be told from the totals. A
        // history answer fills its own series only, so none of this reaches the 30 s or 600 s
        // slots.
        auto r1 = reply(1);
        for (int i = 0; i < 100; ++i)
            addBlock(r1, N - 3600 + i,
                     wire::block32({{5, {{"10.0.0.1", 0x1000 | 5, 3, 4}}}, {7, {{"2001:db8::1", 6, 1, 2}}}}));
        ASSERT_TRUE(s.feed(111, r1));
        for (int i = 10; i >= 1; --i)
            ASSERT_TRUE(s.feed(112, update(N - i, wire::block32({{9, {{"1.2.3.4", 8, 50, 5}}}}))));
        // The incognito period [N-3550, N-3540) ends: what it recorded goes.
        pp::traffic_modifiers_update_reply_t inc;
        inc.mutable_applied()->set_start(static_cast<std::uint32_t>(N - 3550));
        inc.mutable_applied()->set_stop(static_cast<std::uint32_t>(N - 3540));
        inc.mutable_applied()->set_type(pd::traffic_modifier_t::incognito_k);
        // The stop is exclusive, so ten seconds are cleared and 100 - 10 = 90 remain for
        // applications 5 and 7. That is the factor 90 in the sums of the later tests.
        ASSERT_TRUE(s.feed(164, inc));
    }
};

TEST(TrafficSession, InitialRequestsGoOutInOrder)
{
    clk::manual_clock_t clock{N * 1000};
    auto sink = std::make_shared<CRecordingSink>();
    CDataProxy proxy;
    proxy.onSessionStarted(sink);
    const auto sent = sink->take();
    std::vector<std::uint32_t> types;
    for (const auto& m : sent)
        types.push_back(m.type);
    // The order is part of the check, not just the set of types. The two 110 entries, at positions
    // 7 and 8, are the traffic history requests examined next.
    EXPECT_EQ(types, (std::vector<std::uint32_t>{180, 100, 150, 130, 190, 200, 230, 110, 110, 120, 140, 160}));
    const auto day = wire::parse<pp::traffic_data_request_t>(sent[7].bytes);
    EXPECT_EQ(day.types(), 1u);
    EXPECT_EQ(day.start(), N - 86400);
    EXPECT_EQ(day.stop(), N);
    const auto month = wire::parse<pp::traffic_data_request_t>(sent[8].bytes);
    // The second request asks for the 30 s and 600 s series together (2 + 4) and reaches back 31
    // days (2678400 s), while the first asks for one day of the 1 s series.
    EXPECT_EQ(month.types(), 6u);
    EXPECT_EQ(month.request_id(), 6u);
    EXPECT_EQ(month.start(), N - 2678400);
}

TEST_F(FixtureDay, SplitRangeTotalsTakeEachPartFromItsSeries)
{
    // [S+15, S+3607): 30 s for [S+30, S+600), 600 s for [S+600, S+3600), 1 s (empty) at the edges.
    TrafficTotals t;
    // The parts must not overlap, or bytes would count twice. [S+30, S+600) holds 570 / 30 = 19
    // slots of 100 bytes and [S+600, S+3600) five of 1000, together 6900. Flags 3 lack the 0x1000
    // bit, so the local part is 0.
    s.proxy->trafficTotalsFiltered(S + 15, S + 3607, t, {-1, -1, 3});
    EXPECT_EQ(t.firstBytes, 19u * 100 + 5u * 1000);
    EXPECT_EQ(t.secondBytes, 19u * 10 + 5u * 100);
    EXPECT_EQ(t.localFirstBytes, 0u);

    // Inside one 30 s period only the 1 s series counts; the local split follows bit 0x1000.
    s.proxy->trafficTotalsFiltered(N - 3595, N - 3580, t, {-1, -1, 3});
    EXPECT_EQ(t.firstBytes, 15u * 4);
    EXPECT_EQ(t.secondBytes, 15u * 6);
    EXPECT_EQ(t.localFirstBytes, 15u * 3);
    EXPECT_EQ(t.localSecondBytes, 15u * 4);
    // The third filter value selects by the local bit in this data: 1 leaves the 3 bytes a second
    // of application 5, 2 leaves the 1 byte of application 7, and 3 takes both.
    s.proxy->trafficTotalsFiltered(N - 3595, N - 3580, t, {-1, -1, 1});
    EXPECT_EQ(t.firstBytes, 15u * 3);
    s.proxy->trafficTotalsFiltered(N - 3595, N - 3580, t, {-1, -1, 2});
    EXPECT_EQ(t.firstBytes, 15u * 1);

    // The last hour is whole 600 s periods: the live updates accumulated there.
    s.proxy->trafficTotalsFiltered(N - 3600, N, t, {-1, -1, 3});
    // The 90 seconds of applications 5 and 7 are absent from this sum because they came in a 1 s
    // answer; only the ten live seconds of 50 bytes were added to the 600 s slot.
    EXPECT_EQ(t.firstBytes, 10u * 50);
}

TEST_F(FixtureDay, GraphOfTheLastHourWithTheIncognitoPeriodCleared)
{
    std::deque<GraphPoint> first, second;
    s.proxy->graphData(0, N - 3600, N, 0, first, second);
    // 3600 seconds plus one extra point on either side of the range. Index 0 is therefore N-3601,
    // and index 1 is the first second asked for.
    ASSERT_EQ(first.size(), 3602u);
    ASSERT_EQ(second.size(), 3602u);
    EXPECT_EQ(first.front().time, N - 3601);
    EXPECT_EQ(first.front().slotsPerStep, 1);
    // Turns a time into an index; valid only while a point stands for one second, as it does in
    // this first graph.
    const auto at = [&](std::int64_t t) { return first[static_cast<std::size_t>(t - (N - 3601))]; };
    EXPECT_EQ(at(N - 3600).value, 4u);
    EXPECT_EQ(second[1].value, 6u);
    // The checks sit on both sides of each border: N-3550 is the first cleared second and N-3540
    // the first kept one, N-3501 is the last second of the answer and N-3500 the first without
    // data.
    EXPECT_EQ(at(N - 3551).value, 4u);
    EXPECT_EQ(at(N - 3550).value, 0u);
    EXPECT_EQ(at(N - 3541).value, 0u);
    EXPECT_EQ(at(N - 3540).value, 4u);
    EXPECT_EQ(at(N - 3501).value, 4u);
    EXPECT_EQ(at(N - 3500).value, 0u);
    EXPECT_EQ(at(N - 5).value, 50u);

    // Peak graph of 30 s windows: the largest one-second sum of each window.
    s.proxy->graphData(1, N - 3600, N - 3000, 30, first, second);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[1].time, N - 3600);
    // The window holds 30 seconds of 4 bytes. A sum would give 120; the peak is 4.
    EXPECT_EQ(first[1].value, 4u);
    EXPECT_EQ(first[1].slotsPerStep, 30);

    // Kind 0 with one byte in a 30 s window of the 30 s series gives 1, not 0.
    auto r30 = reply(2);
    // The offset works out to S + 86400 - 600, the start of the window queried below. One byte
    // over 30 seconds is about 0.03 a second, which plain integer division would turn into 0,
    // while a true zero must stay 0, as the second direction shows.
    addBlock(r30, S + 3 * 86400 - 86400 * 2 - 600, wire::block64({{11, {{"10.9.9.9", 3, 1, 0}}}}));
    ASSERT_TRUE(s.feed(111, r30));
    s.proxy->graphDataForKey(0, S + 86400 - 600, S + 86400 - 570, 30, first, second, 11);
    // One window and a neighbour on each side, so the value under test is at index 1.
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[1].value, 1u);
    EXPECT_EQ(second[1].value, 0u);

    // After the incognito period the list is empty.
    EXPECT_FALSE(s.proxy->isIncognito());
}

TEST_F(FixtureDay, StatisticsSortAndHiddenFirstUseTheQueriedServer)
{
    AppsStatistics rows;
    // Sort 4 fits the sum of both directions: application 5 has 270 + 360 = 630, application 9 has
    // 500 + 50 = 550 and application 7 has 90 + 180 = 270. By first bytes alone, 9 would lead.
    // Unlike the totals query over the same hour, this one counts the 1 s data.
    s.proxy->appsInRange(N - 3600, N, rows, {-1, -1, 3}, 4, false);
    ASSERT_EQ(rows.rows.size(), 3u);
    EXPECT_EQ(rows.rows[0].id, 5u);
    EXPECT_EQ(rows.rows[0].firstBytes, 90u * 3);
    EXPECT_EQ(rows.rows[1].id, 9u);
    EXPECT_EQ(rows.rows[2].id, 7u);
    EXPECT_EQ(rows.sums[0], 90u * 4 + 500);

    // Application 7 has the smallest total, so finding it in front shows that hidden rows go
    // before the sort order. It keeps its row, but its bytes leave the visible figures: sums[2] is
    // 270 + 500, without its 90.
    s.proxy->apps()->setHidden(7, true);
    s.proxy->appsInRange(N - 3600, N, rows, {-1, -1, 3}, 4, true);
    EXPECT_EQ(rows.rows[0].id, 7u);
    EXPECT_EQ(rows.rows[0].visibleFirstBytes, 0u);
    EXPECT_EQ(rows.sums[2], 90u * 3 + 500);
    s.proxy->appsInRange(N - 3600, N, rows, {-1, -1, 7}, 3, false);
    ASSERT_EQ(rows.rows.size(), 2u);
    EXPECT_EQ(rows.rows[0].id, 5u);  // key order

    AppHostsStatistics apps;
    s.proxy->appsStatistics(S, S + 3600, apps, true, -1, -1, false, 4, false);
    ASSERT_EQ(apps.rows.size(), 1u);
    EXPECT_EQ(apps.rows[0].hosts.at(0).host, "10.0.0.1");
    // Six 600 s slots of 1000 bytes. The 30 s slots of the same hour hold 4000 more, which must
    // not be added on top.
    EXPECT_EQ(apps.rows[0].firstBytes, 6000u);

    TypeAppsStatistics types;
    // Rows are keyed by type here, not by application: flags 0x1005 come out as 5 with the local
    // bit removed, and 6 belongs to application 7.
    s.proxy->queryTrafficStatistics(N - 3595, N - 3580, types, {-1, -1, 3}, 0);
    ASSERT_EQ(types.rows.size(), 2u);
    EXPECT_EQ(types.rows[0].id, 5u);
    EXPECT_EQ(types.rows[1].id, 6u);
}

TEST(TrafficHistory, UpdatesBucketIntoTheCoarserSeries)
{
    clk::manual_clock_t clock{1'000'100'000};
    wire::Signed s;
    const auto b = wire::block32({{5, {{"10.0.0.1", 3, 7, 1}}}});
    // A time is rounded down to a multiple of the slot length: 999991 and 1000019 both give 999990
    // at 30 s, so their 7 bytes add up to 14. The next second, 1000020, opens a new slot.
    ASSERT_TRUE(s.feed(112, update(999'991, b)));
    ASSERT_TRUE(s.feed(112, update(1'000'019, b)));
    auto got = s.proxy->slotsCopy(30);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].time, 999'990);
    ASSERT_EQ(got[0].entries.size(), 1u);
    EXPECT_EQ(got[0].entries[0].firstBytes, 14u);
    ASSERT_TRUE(s.feed(112, update(1'000'020, b)));
    EXPECT_EQ(s.proxy->slotCount(30), 2u);
    EXPECT_EQ(s.proxy->slotCount(1), 3u);

    ASSERT_TRUE(s.feed(112, update(1'000'059, b)));
    EXPECT_EQ(s.proxy->slotsCopy(1).back().time, 1'000'059);
    EXPECT_EQ(s.proxy->slotsCopy(30).back().time, 1'000'050);
    // 1000059 rounds down to 1666 * 600 = 999600, so all four updates share one 600 s slot.
    EXPECT_EQ(s.proxy->slotsCopy(600).back().time, 999'600);
}

TEST(TrafficHistory, EntriesFollowTheConnectionOrder)
{
    clk::manual_clock_t clock{1'000'100'000};
    wire::Signed s;
    // The block is deliberately out of order. Entries are sorted by application first, then by
    // address with IPv4 ahead of IPv6, then by type flags.
    ASSERT_TRUE(s.feed(
        112,
        update(1'000'000,
               wire::block32({{5, {{"1.0.0.2", 3, 1, 0}, {"::1", 3, 2, 0}, {"2.0.0.1", 9, 3, 0}, {"2.0.0.1", 4, 4, 0}}},
                              {4, {{"9.9.9.9", 3, 5, 0}}}}))));
    const auto series = s.proxy->slotsCopy(1);
    ASSERT_EQ(series.size(), 1u);
    std::vector<std::pair<std::string, std::uint32_t>> got;
    for (const auto& e : series[0].entries)
        got.emplace_back(e.connection->host.toStdString(), e.connection->typeFlags);
    const std::vector<std::pair<std::string, std::uint32_t>> want{
        {"9.9.9.9", 3}, {"2.0.0.1", 4}, {"2.0.0.1", 9}, {"1.0.0.2", 3}, {"::1", 3}};
    EXPECT_EQ(got, want);

    // An older slot is inserted in time order; a repeated key is summed in place.
    ASSERT_TRUE(s.feed(112, update(999'000, wire::block32({{4, {{"9.9.9.9", 3, 5, 0}}}}))));
    ASSERT_TRUE(s.feed(112, update(999'000, wire::block32({{4, {{"9.9.9.9", 3, 5, 0}}}}))));
    const auto again = s.proxy->slotsCopy(1);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].time, 999'000);
    EXPECT_EQ(again[0].entries.at(0).firstBytes, 10u);
}

TEST(TrafficHistory, ClearingAndRetention)
{
    clk::manual_clock_t clock{N * 1000};
    wire::Signed s;
    auto r1 = reply(1);
    for (std::int64_t t : {N - 86400 - 1, N - 86400, N - 10})
        addBlock(r1, t, wire::block32({{5, {{"10.0.0.1", 3, 1, 1}}}}));
    ASSERT_TRUE(s.feed(111, r1));
    auto r30 = reply(2);
    for (std::int64_t t : {N - 2764800 - 30, N - 2764800, N - 86400 - 30})
        addBlock(r30, t, wire::block64({{5, {{"10.0.0.1", 3, 1, 1}}}}));
    ASSERT_TRUE(s.feed(111, r30));

    // Start and stop are equal, so the half-open range is empty and even the slot at N-10 stays.
    s.proxy->clearData(N - 10, N - 10, 0x1);
    EXPECT_EQ(s.proxy->slotCount(1), 3u);
    s.proxy->removeOutdatedData();
    // One day at 1 s, 32 days at 30 s; a slot exactly at the cut stays.
    const auto one = s.proxy->slotsCopy(1);
    ASSERT_EQ(one.size(), 2u);
    EXPECT_EQ(one[0].time, N - 86400);
    const auto thirty = s.proxy->slotsCopy(30);
    ASSERT_EQ(thirty.size(), 2u);
    EXPECT_EQ(thirty[0].time, N - 2764800);

    EXPECT_EQ(s.proxy->averageRate(0), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    // A window of 0 seconds yields zeros. The one byte at N-10, spread over 10 or 11 seconds, is
    // less than one a second and is expected as 0; the rate is not raised to 1 as the graph values
    // are.
    EXPECT_EQ(s.proxy->averageRate(10), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    EXPECT_EQ(s.proxy->averageRate(11).first, 0u);

    // A new session starts from an empty history.
    s.proxy->onSessionStarted(s.sink);
    EXPECT_FALSE(s.proxy->hasTrafficData());
    EXPECT_EQ(s.proxy->slotCount(30), 0u);
}

// The history answer and the live seconds race on a new session: the answer ends at
// the session's start, a live second may come before or after it, and the series
// keeps every second either way (the start-up check then sees traffic).
TEST(TrafficSession, LiveSecondsAroundTheHistoryAnswerAllStay)
{
    clk::manual_clock_t clock{N * 1000};
    const auto live = [](std::int64_t t, std::uint64_t a) {
        return update(t, wire::block32({{9, {{"1.2.3.4", 8, a, 0}}}}));
    };
    auto history = reply(1);
    addBlock(history, N - 5, wire::block32({{9, {{"1.2.3.4", 8, 3, 0}}}}));
    struct Case {
        const char* name;
        // The messages are not owned by the cases, so they have to be declared before the table
        // and live as long as it does.
        std::vector<std::pair<std::uint32_t, const google::protobuf::MessageLite*>> order;
    };
    const auto beforeAnswer = live(N, 5);
    const auto afterAnswer = live(N + 1, 7);
    // A 30 s answer without slots. It must neither clear the series it names nor disturb the live
    // second already stored there.
    auto coarse = reply(2);
    const Case cases[] = {
        {"live, then the answer", {{112, &beforeAnswer}, {111, &history}, {112, &afterAnswer}}},
        {"the answer, then live", {{111, &history}, {112, &beforeAnswer}, {112, &afterAnswer}}},
        {"live between the two answers", {{111, &history}, {112, &beforeAnswer}, {111, &coarse}, {112, &afterAnswer}}},
        {"live only", {{112, &beforeAnswer}, {112, &afterAnswer}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wire::Signed s;
        EXPECT_FALSE(s.proxy->hasTrafficData());
        for (const auto& [type, msg] : c.order)
            ASSERT_TRUE(s.feed(type, *msg));
        EXPECT_TRUE(s.proxy->hasTrafficData());
        std::map<std::int64_t, std::uint64_t> seen;
        for (const auto& slot : s.proxy->slotsCopy(1))
            for (const auto& e : slot.entries)
                seen[slot.time] += e.firstBytes;
        // Summing into a map makes a lost second read as 0 and a doubled one as 10 instead of 5,
        // so both kinds of mistake show up.
        EXPECT_EQ(seen[N], 5u);
        EXPECT_EQ(seen[N + 1], 7u);
        // N and N+1 fall into the 30 s slot that starts at N. The answer's second at N-5 would
        // belong to the slot before, but a 1 s answer does not feed the 30 s series, so one slot
        // is expected.
        EXPECT_EQ(s.proxy->slotsCopy(30).size(), 1u);
    }
}

TEST(TrafficHistory, SplitRangeEdgeCases)
{
    clk::manual_clock_t clock{N * 1000};
    wire::Signed s;
    // The same time in every series, with a different count in each.
    const std::int64_t t = 1'200'000'000;  // a multiple of 600
    for (auto [type, bytes] : {std::pair<std::uint32_t, std::uint64_t>{1, 1}, {2, 30}, {4, 600}}) {
        auto r = reply(type);
        const auto b = type == 1 ? wire::block32({{5, {{"10.0.0.1", 3, bytes, 0}}}})
                                 : wire::block64({{5, {{"10.0.0.1", 3, bytes, 0}}}});
        addBlock(r, t, b);
        addBlock(r, t + 5, b);
        ASSERT_TRUE(s.feed(111, r));
    }
    TrafficTotals tot;
    s.proxy->trafficTotalsFiltered(t, t + 10, tot, {-1, -1, 3});
    EXPECT_EQ(tot.firstBytes, 2u);  // only the 1 s part
    s.proxy->trafficTotalsFiltered(t, t + 1200, tot, {-1, -1, 3});
    EXPECT_EQ(tot.firstBytes, 1200u);  // only the 600 s part
    // The 1 s slot at t lies before the range, which leaves the one at t+5. The period [t+30,
    // t+60) is not whole, so the 30 s series is not used.
    s.proxy->trafficTotalsFiltered(t + 1, t + 40, tot, {-1, -1, 3});
    EXPECT_EQ(tot.firstBytes, 1u);  // [t+1, t+30) at 1 s, [t+30, t+40) at 1 s
}

TEST(TrafficHistory, IdleAndIncognitoIntervals)
{
    clk::manual_clock_t clock{N * 1000};
    wire::Signed s;
    // A stop of 0 means that the interval is still open. The assertion inside leaves only the
    // lambda, so a failed feed is reported but does not end the test.
    const auto idle = [&](std::int64_t a, std::int64_t b) {
        pp::traffic_modifiers_update_t u;
        u.mutable_modifier()->set_start(static_cast<std::uint32_t>(a));
        u.mutable_modifier()->set_stop(static_cast<std::uint32_t>(b));
        u.mutable_modifier()->set_type(pd::traffic_modifier_t::idle_k);
        ASSERT_TRUE(s.feed(162, u));
    };
    idle(N - 100, 0);
    idle(N - 100, N - 50);    // closes the open one
    idle(N - 100, N - 40);    // a repeat of a closed one changes nothing
    idle(N - 1000, N - 900);  // older, inserted in order
    std::deque<TrafficInterval> got;
    // The older interval ends exactly where the query starts and the newer one starts exactly
    // where it stops; both are returned, so touching the range is enough. The end at N-50 shows
    // that the later repeat with N-40 was ignored.
    s.proxy->intervalsInRange(N - 900, N - 100, got);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].start, N - 1000);
    EXPECT_EQ(got[1].end, N - 50);

    s.proxy->setIncognito(true);
    EXPECT_TRUE(s.proxy->isIncognito());
    const auto sent = s.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 163u);
    EXPECT_EQ(wire::parse<pp::traffic_modifiers_update_request_t>(sent[0].bytes).modifier().start(), 1u);
    // One second on, a second call leaves a single open interval that starts at the new time, N+1,
    // rather than a second one beside it. The query also replaces the two idle intervals left in
    // got.
    clock.step(1000);
    s.proxy->setIncognito(true);
    s.proxy->incognitoIntervalsInRange(0, N + 10, got);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].start, N + 1);
    EXPECT_EQ(got[0].end, CDataProxy::openIntervalEnd);

    s.proxy->clearServerData(CDataProxy::openIntervalEnd);
    auto clear = s.sent();
    ASSERT_EQ(clear.back().type, 210u);
    EXPECT_EQ(wire::parse<pp::clear_data_request_t>(clear.back().bytes).clear_before(), 4263431295u);
}

TEST_F(FixtureDay, GuiQueriesPassALongReaderAndTheInsertWaitingBehindIt)
{
    // A worker task holds the history's read lock until the GUI thread lets it go; the
    // GUI thread's queries must finish meanwhile, and so before the release. A lock that
    // readers do not share would leave them waiting until the task gives up.
    std::promise<void> inside, release;
    std::future<void> released = release.get_future();
    bool releasedByGui = false;
    std::thread task([&] {
        s.proxy->whileReadingHistory([&] {
            inside.set_value();
            releasedByGui = released.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        });
    });
    // The queries must not start before the task really holds the read lock, or they would prove
    // nothing.
    inside.get_future().wait();
    // An insert that arrives meanwhile waits for the task, and does not queue the GUI
    // thread's readers behind it.
    const std::size_t before = s.proxy->entryCount(1);
    std::promise<void> writing;
    std::thread insert([&] {
        // Signalled before feeding, because the feed cannot return while the task still holds the
        // lock.
        writing.set_value();
        EXPECT_TRUE(s.feed(112, update(N, wire::block32({{9, {{"1.2.3.4", 8, 70, 7}}}}))));
    });
    writing.get_future().wait();

    std::deque<GraphPoint> in, out;
    s.proxy->graphData(1, N - 300, N - 1, 1, in, out);
    // These are EXPECT checks on purpose: an ASSERT would return with both threads still joinable,
    // and destroying a joinable std::thread ends the program.
    EXPECT_FALSE(in.empty());
    const auto rate = s.proxy->averageRate(10);
    EXPECT_GT(rate.first + rate.second, 0u);
    TrafficTotals t;
    s.proxy->trafficTotalsFiltered(N - 3600, N, t, {-1, -1, 3});
    EXPECT_GT(t.firstBytes, 0u);
    release.set_value();
    // Both joins come before the final checks. They order the task's write to releasedByGui before
    // it is read here, and make sure that the insert is complete.
    task.join();
    insert.join();
    EXPECT_TRUE(releasedByGui) << "the GUI thread's queries waited for the reading task";
    EXPECT_EQ(s.proxy->entryCount(1), before + 1);
}

th_buffer::CConnectionData key(const char* v4, std::uint32_t typeFlags, std::uint32_t app)
{
    std::uint8_t b[4];
    std::sscanf(v4, "%hhu.%hhu.%hhu.%hhu", &b[0], &b[1], &b[2], &b[3]);
    std::uint32_t addr = 0;
    std::memcpy(&addr, b, 4);
    return {IpAdress::fromIPv4(addr), typeFlags, app, 0};
}

// A series keeps each connection key once, shared by its entries in every slot,
// and lets it go with its last entry.
TEST(TrafficHistory, KeysAreSharedAcrossSlotsAndGoWithTheirLastEntry)
{
    CTrafficHistory h(nullptr, nullptr, 30);
    const auto a = key("10.0.0.1", 3, 5), b = key("10.0.0.2", 3, 5), c = key("10.0.0.1", 4, 5);
    h.addSample(300, 1, 1, a);
    // The fields are host, application, first bytes, second bytes and type flags. The first and
    // third samples have the key of a, so the slot gets two entries and a sums to 2 + 4 = 6.
    h.addSamples(330, {{a.host, 5, 2, 2, 3}, {b.host, 5, 3, 3, 3}, {a.host, 5, 4, 4, 3}});
    h.addSample(360, 5, 5, c);
    // Four entries in three slots but three keys: c has the host of a and differs in its type
    // flags, which makes it a key of its own.
    EXPECT_EQ(h.keyCount(), 3u);
    const auto& held = h.timeSlots();
    ASSERT_EQ(held.size(), 3u);
    ASSERT_EQ(held[1].entries.size(), 2u);
    EXPECT_EQ(held[0].entries[0].connection, held[1].entries[0].connection);
    EXPECT_EQ(held[1].entries[0].firstBytes, 6u);
    // A slot that is no longer filled holds no spare room.
    EXPECT_EQ(held[1].entries.capacity(), held[1].entries.size());

    h.clearRange(330, 331);
    EXPECT_EQ(h.keyCount(), 2u);  // b went with its only entry; a is still at 300
    h.clearRange(300, 301);
    EXPECT_EQ(h.keyCount(), 1u);
    ASSERT_EQ(h.timeSlots().size(), 1u);
    EXPECT_EQ(h.timeSlots()[0].entries[0].connection->typeFlags, 4u);

    // A key let go is made again when it comes back.
    h.addSample(390, 7, 7, a);
    EXPECT_EQ(h.keyCount(), 2u);
    EXPECT_EQ(h.timeSlots().back().entries[0].connection->host.toStdString(), "10.0.0.1");
    h.clear();
    EXPECT_EQ(h.keyCount(), 0u);
    EXPECT_TRUE(h.isEmpty());
}

// Keys are one entry exactly when the connection order finds them equal.
TEST(TrafficHistory, KeysEqualUnderTheConnectionOrderShareOneEntry)
{
    // The remaining bytes are zero, so the two IPv6 addresses differ in the last byte alone, and
    // v4 is built from the same four leading bytes to show that the family counts as well.
    std::uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8};
    std::uint8_t v6b[16] = {0x20, 0x01, 0x0d, 0xb8};
    v6b[15] = 1;
    std::uint32_t v4 = 0;
    std::memcpy(&v4, v6, 4);
    const th_buffer::CConnectionData none{IpAdress(), 3, 5, 0};
    struct Case {
        const char* name;
        th_buffer::CConnectionData a, b;
        bool same;
    };
    const Case cases[] = {
        {"the same IPv4 key", key("10.0.0.1", 3, 5), key("10.0.0.1", 3, 5), true},
        {"another address", key("10.0.0.1", 3, 5), key("10.0.0.2", 3, 5), false},
        {"another application", key("10.0.0.1", 3, 5), key("10.0.0.1", 3, 6), false},
        {"another flag bit", key("10.0.0.1", 3, 5), key("10.0.0.1", 0x1003, 5), false},
        {"another reserved field", key("10.0.0.1", 3, 5), {IpAdress::fromIPv4(0x0100000a), 3, 5, 1}, false},
        {"IPv4 and IPv6 with the same first bytes",
         {IpAdress::fromIPv4(v4), 3, 5, 0},
         {IpAdress::fromIPv6(v6), 3, 5, 0},
         false},
        {"IPv6 differing in the last byte",
         {IpAdress::fromIPv6(v6), 3, 5, 0},
         {IpAdress::fromIPv6(v6b), 3, 5, 0},
         false},
        {"two hosts of no family", none, none, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTrafficHistory h(nullptr, nullptr, 1);
        h.addSample(10, 1, 2, c.a);
        h.addSample(10, 3, 4, c.b);
        // The same key in a second slot must find the stored one, so the key count stays at 1 or 2
        // and does not grow with the slots.
        h.addSample(11, 5, 6, c.b);
        EXPECT_EQ(h.timeSlots()[0].entries.size(), c.same ? 1u : 2u);
        EXPECT_EQ(h.keyCount(), c.same ? 1u : 2u);
        // Equal keys merge to 1 + 3 = 4. Otherwise the first entry is the one that sorts lower,
        // with 1 byte if that is a and 3 if it is b, so the check holds for either order.
        EXPECT_EQ(h.timeSlots()[0].entries[0].firstBytes, c.same ? 4u : th_buffer::connectionLess(c.a, c.b) ? 1u : 3u);
    }
}

// Two addresses under one host name: the host row sums both and takes the
// region and address of the last entry summed into it.
TEST(TrafficHistory, AHostRowTakesTheRegionAndAddressOfItsLastEntry)
{
    clk::manual_clock_t clock{N * 1000};
    struct Case {
        const char* name;
        std::vector<const char*> lastSecond;
        const char* region;
        const char* address;
    };
    const Case cases[] = {
        {"the last entry is a host seen before", {"1.0.0.1"}, "US", "1.0.0.1"},
        {"the last entry is the other host", {"2.0.0.1"}, "DE", "2.0.0.1"},
        {"both hosts again", {"1.0.0.1", "2.0.0.1"}, "DE", "2.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wire::Signed s;
        pp::hostname_data_update_t u;
        // The name is sent twice with one address each time, and both addresses must stay attached
        // to it. The message object is reused, so its data is cleared first to keep the earlier
        // address out.
        for (const auto& [addr, region] : {std::pair{"1.0.0.1", "US"}, std::pair{"2.0.0.1", "DE"}}) {
            auto* d = u.mutable_data();
            d->Clear();
            d->set_timestamp(10);
            auto* info = d->add_names();
            info->mutable_hostname()->set_name("cdn.example");
            auto* host = info->add_hosts();
            *host->mutable_host()->mutable_addr() = wire::v4(addr);
            host->mutable_region()->set_country_code(region);
            ASSERT_TRUE(s.feed(122, u));
        }
        ASSERT_TRUE(s.feed(112, update(N - 10, wire::block32({{5, {{"1.0.0.1", 3, 1, 0}, {"2.0.0.1", 3, 2, 0}}}}))));
        std::vector<wire::Host> last;
        for (const char* a : c.lastSecond)
            last.push_back({a, 3, 4, 0});
        ASSERT_TRUE(s.feed(112, update(N - 9, wire::block32({{5, last}}))));

        AppHostsStatistics apps;
        s.proxy->appsStatistics(N - 20, N, apps, true, -1, -1, false, 0, false);
        ASSERT_EQ(apps.rows.size(), 1u);
        ASSERT_EQ(apps.rows[0].hosts.size(), 1u);
        const auto& h = apps.rows[0].hosts[0];
        EXPECT_EQ(h.host, "cdn.example");
        // The first second brings 1 + 2 = 3 bytes and the last brings 4 for each host listed: 7 in
        // the first two cases and 11 in the third.
        EXPECT_EQ(h.firstBytes, 3u + 4 * c.lastSecond.size());
        EXPECT_EQ(h.region, c.region);
        EXPECT_EQ(h.address.toStdString(), c.address);

        HostAppsStatistics hosts;
        // The view grouped by host has to agree with the one grouped by application on bytes,
        // region and address.
        s.proxy->hostsStatistics(N - 20, N, hosts, true, -1, -1, false, 0);
        ASSERT_EQ(hosts.rows.size(), 1u);
        EXPECT_EQ(hosts.rows[0].firstBytes, 3u + 4 * c.lastSecond.size());
        EXPECT_EQ(hosts.rows[0].region, c.region);
        EXPECT_EQ(hosts.rows[0].address.toStdString(), c.address);
    }
}

}  // namespace
