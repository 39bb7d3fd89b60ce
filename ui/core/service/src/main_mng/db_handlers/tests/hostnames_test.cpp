/*
 * Covers the store of host names, which gathers blocks of names and addresses into one
 * hostname_data row per six-hour period. A committed block waits until process() merges it into
 * its period and hands the result to the update callback; the row is written by a timer pass, a
 * range query, a change of period or cleanup(). Names whose addresses are still in use carry over
 * into the next period. The fixture sets the time by hand, records what the callback gets and
 * reduces rows to maps from name to last address octets, which compare easily.
 */
#include "support/db_fixture.h"

#include <main_mng/db_handlers/hostname/db_hostnames.h>

#include <iptools/iptools.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace zorvane::service::manager::db;
using namespace zorvane::service::manager::db::testing;
namespace pkt = zorvane::libpkt::data;
using hostnames_t = db_hostnames_t;
using address_t = boost::asio::ip::address;
using strings = std::vector<std::string>;

constexpr std::int64_t P = 1'699'984'800;  // a period start (multiple of 21600)
// Adding H gives the next period start, so P + H + 5 lies five seconds into the period after P.
constexpr std::int64_t H = hostnames_t::period_seconds;

// `last` must be 0 to 255, as make_address throws on text it cannot parse.
address_t ip(int last) { return boost::asio::ip::make_address("192.0.2." + std::to_string(last)); }

pkt::host_info_t info(int last)
{
    pkt::host_info_t h;
    *h.mutable_host()->mutable_addr() = zorvane::iptools::to_pkt_addr(ip(last));
    return h;
}

pkt::hostname_t name(const std::string& text, std::uint64_t id)
{
    pkt::hostname_t n;
    n.set_name(text);
    n.set_name_id(id);
    return n;
}

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // unsigned char keeps bytes from 0x80 up positive; as a signed char they would give a negative
    // index.
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// name -> addresses (last octets) of one stored or handed-over row.
using image_t = std::map<std::string, std::set<int>>;

image_t image(const pkt::hostname_data_t& data)
{
    image_t out;
    for (const auto& entry : data.names()) {
        auto& addrs = out[entry.hostname().name()];
        for (const auto& host : entry.hosts()) {
            // Byte 3 is the last octet. to_v4 throws for an IPv6 address, so this suits only IPv4
            // addresses such as those made by ip().
            addrs.insert(static_cast<int>(zorvane::iptools::from_pkt_addr(host.host().addr()).to_v4().to_bytes()[3]));
        }
    }
    return out;
}

class hostnames_test : public db_fixture_t {
protected:
    hostnames_test()
    {
        // The clock stands inside period P before the handler is made, so the tests begin in a
        // known period.
        set_seconds(P + 100);
        make();
    }
    ~hostnames_test() override
    {
        // Both steps have to happen here: `handed`, which the callback fills, is destroyed before
        // `hosts`, so no callback may be left to run by then.
        if (hosts) {
            hosts->cleanup();
        }
        close();
    }

    void make() { hosts = std::make_unique<hostnames_t>(*storage); }

    void start()
    {
        ASSERT_TRUE(hosts->start([this](std::int64_t period, pkt::hostname_data_t& data) {
            // The image is taken during the call, since data is only passed by reference.
            handed.add({period, image(data)});
        }));
        // Stored rows are loaded through the queue, and the handler is enabled once that is done.
        drain();
        ASSERT_TRUE(hosts->is_enabled());
    }

    void restart()
    {
        // The old handler is dropped after close() has run its last requests, and the new one is
        // made on the reopened storage.
        hosts->cleanup();
        close();
        hosts.reset();
        open();
        make();
        start();
    }

    // One block: names (text, id, address), nameless addresses, ended addresses.
    void block(std::int64_t time, std::vector<std::tuple<std::string, std::uint64_t, int>> named,
               std::vector<int> nameless = {}, std::vector<int> ended = {})
    {
        std::shared_ptr<hostnames_t::block_t> b;
        // The pointer stays empty while the handler has not loaded its rows. commit_block takes
        // the block over and empties the pointer again.
        hosts->begin_block(b, time);
        ASSERT_TRUE(b);
        for (const auto& [text, id, last] : named) {
            b->add_name(name(text, id), id, info(last), ip(last));
        }
        for (int last : nameless) {
            b->add_addr(info(last), ip(last));
        }
        for (int last : ended) {
            // add_host marks the address as no longer in use, which keeps it from carrying over
            // into the next period.
            b->add_host(ip(last));
        }
        hosts->commit_block(b);
        EXPECT_FALSE(b);
    }

    image_t row(std::int64_t period)
    {
        pkt::hostname_data_t data;
        const auto bytes = blob("SELECT data FROM hostname_data WHERE timestamp = ?;", period);
        EXPECT_TRUE(data.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
        return image(data);
    }

    std::vector<std::vector<std::int64_t>> select(std::int64_t start, std::int64_t stop)
    {
        recorder_t<std::vector<std::int64_t>> calls;
        hosts->select_hosts(start, stop, 4, [&](unsigned id, std::vector<pkt::hostname_data_t>& rows) {
            EXPECT_EQ(id, 4u);
            std::vector<std::int64_t> times;
            for (const auto& r : rows) {
                times.push_back(r.timestamp());
            }
            // The order of the callbacks is part of what the tests expect; the order of the rows
            // inside one is not.
            std::sort(times.begin(), times.end());
            calls.add(times);
        });
        drain();
        return calls.take();
    }

    // Period -> names of the rows one range query hands back.
    std::map<std::int64_t, image_t> select_rows(std::int64_t start, std::int64_t stop)
    {
        std::map<std::int64_t, image_t> out;
        // A row on the edge between two slices arrives twice, and the map keeps one entry for its
        // period.
        for (const auto& rows : selected(start, stop)) {
            for (const auto& r : rows) {
                out[r.timestamp()] = image(r);
            }
        }
        return out;
    }

    // One element for each callback, in the order they came.
    std::vector<std::vector<pkt::hostname_data_t>> selected(std::int64_t start, std::int64_t stop)
    {
        recorder_t<std::vector<pkt::hostname_data_t>> calls;
        hosts->select_hosts(start, stop, 4,
                            [&](unsigned, std::vector<pkt::hostname_data_t>& rows) { calls.add(rows); });
        drain();
        return calls.take();
    }

    std::unique_ptr<hostnames_t> hosts;
    recorder_t<std::pair<std::int64_t, image_t>> handed;
};

// The DATABASE thread sleeps to the handler's next timer and is woken by each block.
TEST_F(hostnames_test, a_committed_block_calls_the_wake_and_the_timer_tells_its_next_pass)
{
    start();
    int wakes = 0;
    hosts->on_posted = [&] { ++wakes; };
    block(P + 100, {{"w.example", 9, 9}});
    EXPECT_EQ(wakes, 1);
    hosts->process();
    hosts->on_timer();  // the first pass of every timer runs at once
    const std::uint64_t now = zorvane::libcore::clock::mono_ms();
    // The timer has just run, so the whole interval is left; one millisecond short of its end
    // leaves 1.
    EXPECT_EQ(hosts->next_due_ms(now), flush_interval_ms);
    step_ms(flush_interval_ms - 1);
    EXPECT_EQ(hosts->next_due_ms(zorvane::libcore::clock::mono_ms()), 1u);
}

TEST_F(hostnames_test, named_addresses_carry_over_until_their_use_ends)
{
    start();
    block(P + 100, {{"a.example", 11, 1}, {"b.example", 12, 2}});
    block(P + 200, {}, {}, {2});  // b's address ended
    hosts->process();
    // A block of the next period closes P. The row of P keeps both names, since an ended address
    // still belongs to the period it was seen in, while only a.example carries over to join
    // c.example.
    block(P + H + 5, {{"c.example", 13, 3}});
    hosts->cleanup();
    drain();
    EXPECT_EQ(row(P), (image_t{{"a.example", {1}}, {"b.example", {2}}}));
    EXPECT_EQ(row(P + H), (image_t{{"a.example", {1}}, {"c.example", {3}}}));

    const auto calls = handed.take();
    // Two passes make two calls: process() merged the first two blocks together, and cleanup()
    // merged the third.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].first, P);
    EXPECT_EQ(calls[0].second, (image_t{{"a.example", {1}}, {"b.example", {2}}}));
    EXPECT_EQ(calls[1].first, P + H);
}

TEST_F(hostnames_test, stop_writes_names_merged_since_the_last_store)
{
    start();
    block(P + 1, {{"a.example", 11, 1}});
    hosts->process();
    hosts->on_timer();  // stores a; the next timer store is 20 minutes away
    drain();
    block(P + 2, {{"b.example", 12, 2}});
    hosts->process();  // merged, not stored
    restart();         // cleanup with no blocks pending, new file handle
    EXPECT_EQ(row(P), (image_t{{"a.example", {1}}, {"b.example", {2}}}));
}

TEST_F(hostnames_test, range_query_sees_names_merged_since_the_last_store)
{
    start();
    block(P + 1, {{"a.example", 11, 1}});
    hosts->process();  // merged, never stored
    // The query has the merged names stored before it reads the table, so they are in its answer.
    EXPECT_EQ(select_rows(P, P + 200), (std::map<std::int64_t, image_t>{{P, {{"a.example", {1}}}}}));
    block(P + 2, {{"b.example", 12, 2}});
    hosts->process();  // merged after the query's store
    EXPECT_EQ(select_rows(P, P + 200),
              (std::map<std::int64_t, image_t>{{P, {{"a.example", {1}}, {"b.example", {2}}}}}));
    EXPECT_EQ(row(P), (image_t{{"a.example", {1}}, {"b.example", {2}}}));
}

TEST_F(hostnames_test, loaded_addresses_end_with_their_period)
{
    start();
    block(P + 100, {{"a.example", 11, 1}});
    hosts->cleanup();
    drain();
    restart();
    // a.example came from the table and no block of this run used its address, so it must not
    // carry over as it would within one run.
    block(P + H + 1, {{"c.example", 13, 3}});
    hosts->cleanup();
    drain();
    EXPECT_EQ(row(P + H), (image_t{{"c.example", {3}}}));
}

TEST_F(hostnames_test, an_address_moves_from_the_nameless_group_to_its_name)
{
    start();
    block(P + 1, {}, {5});
    // Both names have id 20, so they count as one name with the addresses 5 and 6. Address 5 was
    // known without a name and has to leave that group.
    block(P + 2, {{"n.example", 20, 5}, {"n2.example", 20, 6}});
    hosts->cleanup();
    drain();
    // The first record of a name in a block wins; the nameless group is gone.
    EXPECT_EQ(row(P), (image_t{{"n.example", {5, 6}}}));
}

TEST_F(hostnames_test, blocks_of_only_ended_addresses_and_empty_passes_hand_nothing_over)
{
    start();
    EXPECT_TRUE(select(P, P).empty());  // a storing pass with no blocks stores nothing
    // The end of an address that was not in use changes nothing, so there is neither a callback
    // nor a row.
    block(P + 1, {}, {}, {9});
    hosts->process();
    drain();
    EXPECT_TRUE(handed.take().empty());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM hostname_data;"), "0");
}

TEST_F(hostnames_test, range_queries_walk_back_in_six_hour_slices)
{
    for (std::int64_t t : {P - H, P, P + H}) {
        pkt::hostname_data_t data;
        // select() reports the timestamp inside the message and not the column, so it has to be
        // set here.
        data.set_timestamp(static_cast<std::uint32_t>(t));
        exec("INSERT INTO hostname_data VALUES (" + std::to_string(t) + ", x'" + hex(data.SerializeAsString()) + "');");
    }
    // An unreadable row between P - H and P: it must be skipped and logged, with the rows around
    // it still returned.
    exec("INSERT INTO hostname_data VALUES (" + std::to_string(P - 100) + ", x'ff');");
    // This also fixes the count in the last check. The window begins 16,070,400 s before now,
    // which leaves 16,070,300 s up to P + H. That holds 743 whole periods of 21,600 s, and one
    // more slice makes 744.
    set_seconds(P + H + 100);
    start();
    struct case_t {
        const char* what;
        std::int64_t start, stop;
        std::vector<std::vector<std::int64_t>> calls;
    };
    // Slices run from the newest back and include both ends. For P - H to P + H they are P to P +
    // H, P - H to P, and P - H alone, so the rows at P and P - H each come twice.
    const case_t cases[] = {
        {"empty range", P, P, {}},
        {"start after stop", P + 1, P, {}},
        {"two periods: three slices, edges twice", P - H, P + H, {{P, P + H}, {P - H, P}, {P - H}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(select(c.start, c.stop), c.calls);
    }
    EXPECT_TRUE(contains(errors.lines(), "range refused"));
    EXPECT_TRUE(contains(errors.lines(), "stored rows that do not read skipped"));
    // From the epoch: cut to the stored window, 186 days back from now.
    EXPECT_EQ(select(0, P + H).size(), static_cast<std::size_t>((16070400 - 100) / H + 1));
}

TEST_F(hostnames_test, going_back_to_a_stored_period_adds_to_its_row)
{
    start();
    // The addresses end within their own blocks, so nothing carries over. a.example can be in the
    // final row only if the stored row of P was read back, and b.example must not appear there.
    block(P + 1, {{"a.example", 11, 1}}, {}, {1});
    block(P + H + 1, {{"b.example", 12, 2}}, {}, {2});  // writes P
    block(P + 2, {{"c.example", 13, 3}});               // the clock was set back
    hosts->cleanup();
    drain();
    EXPECT_EQ(row(P), (image_t{{"a.example", {1}}, {"c.example", {3}}}));
}

TEST_F(hostnames_test, times_past_2038_and_no_storing_before_the_load)
{
    // Rounded down to a period start, this is 2,999,980,800. It is above 2,147,483,647, so a
    // signed 32-bit time could not hold it.
    const std::int64_t late = (3'000'000'000 / H) * H;
    set_seconds(late + 10);
    std::shared_ptr<hostnames_t::block_t> b;
    hosts->begin_block(b, late + 10);
    EXPECT_FALSE(b);  // not loaded yet
    start();
    block(late + 10, {{"late.example", 1, 1}});
    hosts->cleanup();
    drain();
    EXPECT_EQ(column("SELECT timestamp FROM hostname_data;"), strings{std::to_string(late)});
    EXPECT_EQ(select(late - 5, late + 5), (std::vector<std::vector<std::int64_t>>{{late}}));
}

TEST_F(hostnames_test, timer_stores_at_most_every_twenty_minutes_and_purges_old_rows)
{
    // One second older than the 16,070,400 s that are kept, counted from the clock at P + 100.
    exec("INSERT INTO hostname_data VALUES (" + std::to_string(P + 100 - 16070401) + ", x'08');");
    start();
    block(P + 1, {{"a.example", 11, 1}});
    hosts->process();
    hosts->on_timer();  // first pass: store and purge
    drain();
    EXPECT_EQ(column("SELECT timestamp FROM hostname_data;"), strings{std::to_string(P)});
    block(P + 2, {{"b.example", 12, 2}});
    hosts->process();
    // After one minute b.example is merged but not yet written. The 1,200,000 ms added below bring
    // the time past twenty minutes since the first store.
    step_ms(60000);
    hosts->on_timer();
    drain();
    EXPECT_EQ(row(P), (image_t{{"a.example", {1}}}));
    step_ms(1200000);
    hosts->on_timer();
    drain();
    EXPECT_EQ(row(P), (image_t{{"a.example", {1}}, {"b.example", {2}}}));
}

}  // namespace

namespace {

TEST_F(hostnames_test, update_callback_runs_with_the_handler_unlocked)
{
    int calls = 0;
    // Started without the fixture's start(), as the callback has to call into the handler. `calls`
    // is a local, so the block is processed within the test and none is left for the destructor's
    // cleanup() to hand over.
    ASSERT_TRUE(hosts->start([&](std::int64_t, pkt::hostname_data_t&) {
        ++calls;
        // A lock still held by the calling pass would leave the test hanging here.
        hosts->on_timer();  // takes the handler's lock
    }));
    drain();
    block(P + 1, {{"a.example", 11, 1}});
    hosts->process();
    EXPECT_EQ(calls, 1);
}

}  // namespace
