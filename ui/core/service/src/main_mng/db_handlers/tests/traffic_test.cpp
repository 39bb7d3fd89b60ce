#include "support/db_fixture.h"

#include <main_mng/db_handlers/traffic_stats/db_traffic_storage.h>

#include <iptools/iptools.h>

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include <algorithm>

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace zorvane::service::manager::db;
using namespace zorvane::service::manager::db::testing;
namespace data = zorvane::libpkt::data;
namespace packer = zorvane::libtools::packer;
using traffic_t = db_traffic_storage_t;
using strings = std::vector<std::string>;

constexpr std::int64_t T = start_seconds;  // a multiple of 600

// One flow sample of application `app` to 10.0.0.<host>:443.
void add(traffic_t::block_t& block, std::uint32_t app, std::uint32_t a, std::uint32_t b, int host = 1)
{
    data::flow_t flow;
    *flow.mutable_remote()->mutable_host()->mutable_addr() =
        zorvane::iptools::to_pkt_addr(boost::asio::ip::make_address("10.0.0." + std::to_string(host)));
    flow.mutable_remote()->set_port(443);
    flow.mutable_type()->set_type(7);
    data::application_info_t info;
    info.mutable_app()->set_id(app);
    block.add_sample(flow, info, a, b);
}

// Sum of the first counter over the whole packed container.
template <typename C>
std::uint64_t total_a(const std::vector<std::uint8_t>& bytes)
{
    C cont;
    EXPECT_TRUE(cont.unpack(bytes));
    std::uint64_t sum = 0;
    for (const auto& [id, app] : cont._apps) {
        for (const auto& [addr, host] : app._hosts) {
            for (const auto& [port, entry] : host._ports) {
                sum += entry._bytes_a;
            }
        }
    }
    return sum;
}

struct live_t {
    std::int32_t type;
    std::int64_t time;
    std::uint64_t bytes;
};

struct result_t {
    std::uint32_t request;
    std::int32_t type;
    std::vector<std::int64_t> times;
};

class traffic_test : public db_fixture_t {
protected:
    traffic_test() { make(); }
    ~traffic_test() override
    {
        if (traffic) {
            traffic->cleanup();
        }
        // Requests still queued run while their handler lives.
        close();
    }

    void make() { traffic = std::make_unique<traffic_t>(*storage); }

    void start()
    {
        ASSERT_TRUE(traffic->load_cache([this](const traffic_t::traffic_data_t& d) {
            live.add({d._type, d._time, total_a<packer::pack_cont32_t>(d._data)});
        }));
        drain();
        ASSERT_TRUE(traffic->is_started());
    }

    void update(std::int64_t time, std::uint32_t a, std::uint32_t app = 5)
    {
        std::shared_ptr<traffic_t::block_t> block;
        traffic->begin_block(block, time);
        add(*block, app, a, 1);
        traffic->update_block(block);
        EXPECT_FALSE(block);
    }

    // Handles the queued blocks and writes everything out.
    void flush()
    {
        traffic->process();
        set_seconds(now_seconds());
        step_ms(traffic_t::post_interval_ms);
        traffic->on_timer();
        drain();
    }

    // Restart: the old storage and handler go, new ones come on the same file.
    void restart()
    {
        traffic->cleanup();
        close();
        traffic.reset();
        open();
        make();
        start();
    }

    std::vector<result_t> query(std::int64_t from, std::int64_t to, std::uint32_t mask, std::uint32_t id = 9)
    {
        recorder_t<result_t> results;
        traffic->select_data(from, to, mask, id,
                             [&](std::uint32_t request, data::traffic_data_t_types_e type,
                                 std::vector<traffic_t::traffic_data_t>& rows) {
                                 result_t r{request, type, {}};
                                 for (auto& row : rows) {
                                     r.times.push_back(row._time);
                                 }
                                 results.add(r);
                             });
        drain();
        return results.take();
    }

    strings times(const char* table)
    {
        return column(std::string("SELECT timestamp FROM ") + table + " ORDER BY timestamp;");
    }

    std::uint64_t stored_a(const char* table, std::int64_t time)
    {
        const auto bytes = blob(std::string("SELECT block FROM ") + table + " WHERE timestamp = ?;", time);
        if (bytes.empty()) {
            return 0;
        }
        return std::string(table) == "traffic_data_1sec" ? total_a<packer::pack_cont32_t>(bytes)
                                                         : total_a<packer::pack_cont64_t>(bytes);
    }

    std::unique_ptr<traffic_t> traffic;
    recorder_t<live_t> live;
};

TEST_F(traffic_test, samples_of_one_second_share_an_entry_per_application_address_and_port)
{
    traffic_t::block_t block(T);
    add(block, 5, 10, 1);
    add(block, 5, 20, 2);
    add(block, 5, 1, 1, 2);
    add(block, 6, 4, 4);
    ASSERT_EQ(block._cont._apps.size(), 2u);
    const auto& hosts = block._cont._apps.at(5)._hosts;
    ASSERT_EQ(hosts.size(), 2u);
    const auto& entry = hosts.begin()->second._ports.at(443);
    EXPECT_EQ(entry._bytes_a, 30u);
    EXPECT_EQ(entry._bytes_b, 3u);
    EXPECT_EQ(entry._traffic_type, 7u);
    block.clear();
    EXPECT_EQ(block._time, 0);
    EXPECT_TRUE(block._cont.empty());
}

TEST_F(traffic_test, period_edges_write_rows_and_finished_seconds_go_live)
{
    // Triggers note the order in which rows reach the tables.
    exec("CREATE TABLE write_log (seq INTEGER PRIMARY KEY AUTOINCREMENT, what TEXT);");
    for (const char* r : {"1sec", "30sec", "600sec"}) {
        exec(std::string("CREATE TRIGGER log_") + r + " AFTER INSERT ON traffic_data_" + r +
             " BEGIN INSERT INTO write_log (what) VALUES ('" + r + " ' || NEW.timestamp); END;");
    }
    start();
    struct step_t {
        const char* what;
        std::int64_t time;
        strings rows_1sec, rows_30sec, rows_600sec;
    };
    const std::string t = std::to_string(T);
    // Every post writes the running second and the running 30- and 600-second periods
    // as they stand, so a killed service loses at most one post interval of them.
    const std::string t30 = std::to_string(T + 30), t570 = std::to_string(T + 570), t600 = std::to_string(T + 600);
    const step_t steps[] = {
        {"first block: only the running periods", T + 29, {std::to_string(T + 29)}, {t}, {t}},
        {"same second adds up", T + 29, {std::to_string(T + 29)}, {t}, {t}},
        {"30-second edge", T + 30, {std::to_string(T + 29), t30}, {t, t30}, {t}},
        {"600-second edge", T + 599, {std::to_string(T + 29), t30, std::to_string(T + 599)}, {t, t30, t570}, {t}},
        {"600-second edge crossed",
         T + 600,
         {std::to_string(T + 29), t30, std::to_string(T + 599), t600},
         {t, t30, t570, t600},
         {t, t600}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        update(s.time, 10);
        flush();
        EXPECT_EQ(times("traffic_data_1sec"), s.rows_1sec);
        EXPECT_EQ(times("traffic_data_30sec"), s.rows_30sec);
        EXPECT_EQ(times("traffic_data_600sec"), s.rows_600sec);
    }
    // The finished periods in order of their edges, then the running ones.
    const auto log = column("SELECT what FROM write_log ORDER BY seq;");
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(strings(log.end() - 6, log.end()),
              (strings{"1sec " + std::to_string(T + 599), "30sec " + t570, "600sec " + t, "1sec " + t600,
                       "30sec " + t600, "600sec " + t600}));
    EXPECT_EQ(stored_a("traffic_data_1sec", T + 29), 20u);
    EXPECT_EQ(stored_a("traffic_data_30sec", T), 20u);
    EXPECT_EQ(stored_a("traffic_data_600sec", T), 40u);

    const auto calls = live.take();
    ASSERT_EQ(calls.size(), 3u);
    const std::int64_t expected[] = {T + 29, T + 30, T + 599};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].type, 1);
        EXPECT_EQ(calls[i].time, expected[i]);
    }
    EXPECT_EQ(calls[0].bytes, 20u);
}

TEST_F(traffic_test, published_only_and_empty_blocks_leave_the_packages_alone)
{
    start();
    update(T + 1, 3);
    std::shared_ptr<traffic_t::block_t> block;
    traffic->begin_block(block, T + 2);
    add(*block, 5, 8, 8);
    traffic->insert_block(block);
    traffic->begin_block(block, T + 3);
    traffic->update_block(block);  // nothing added: dropped
    flush();
    auto calls = live.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].time, T + 2);
    EXPECT_EQ(calls[0].bytes, 8u);
    // The post wrote the running second, which the published block left alone.
    EXPECT_EQ(times("traffic_data_1sec"), strings{std::to_string(T + 1)});
    EXPECT_EQ(stored_a("traffic_data_1sec", T + 1), 3u);

    traffic->cleanup();
    drain();
    EXPECT_EQ(times("traffic_data_1sec"), strings{std::to_string(T + 1)});
    EXPECT_EQ(stored_a("traffic_data_1sec", T + 1), 3u);
}

TEST_F(traffic_test, range_query_gives_one_callback_per_resolution_in_order)
{
    start();
    update(T + 10, 1);
    update(T + 40, 1);
    update(T + 700, 1);
    traffic->process();
    struct case_t {
        const char* what;
        std::int64_t from, to;
        std::uint32_t mask;
        std::vector<std::vector<std::int64_t>> rows;  // per resolution 1, 2, 4
    };
    const case_t cases[] = {
        {"all three, current periods included",
         T,
         T + 700,
         7,
         {{T + 10, T + 40, T + 700}, {T, T + 30, T + 690}, {T, T + 600}}},
        {"30-second only", T, T + 700, 2, {{}, {T, T + 30, T + 690}, {}}},
        {"ends are included", T + 10, T + 40, 1, {{T + 10, T + 40}, {}, {}}},
        {"from after to", T + 40, T + 10, 7, {{}, {}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto results = query(c.from, c.to, c.mask, 77);
        ASSERT_EQ(results.size(), 3u);
        const std::int32_t order[] = {1, 2, 4};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(results[i].request, 77u);
            EXPECT_EQ(results[i].type, order[i]);
            auto got = results[i].times;
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, c.rows[i]);
        }
    }
    for (std::uint32_t mask : {0u, 8u, 0x10u}) {
        EXPECT_TRUE(query(T, T + 700, mask).empty()) << mask;
    }
}

// A client signed in at some live record is sent every later one, the running second
// included once it is over: the rows it asks for leave those seconds out, at every
// resolution, so that rows and live records count each byte once.
TEST_F(traffic_test, range_query_leaves_out_what_its_requester_is_sent_live)
{
    struct case_t {
        const char* what;
        bool signed_in_first;                 // before any second went live
        bool signed_in;                       // false: a request from no live client
        std::vector<std::int64_t> rows_1sec;  // from the case's start
        std::uint64_t rows, later_live;       // per resolution
    };
    const case_t cases[] = {
        {"signed in after the first second", false, true, {10}, 100, 26},
        {"signed in before any", true, true, {}, 0, 126},
        {"not a live client", false, false, {10, 11, 12}, 126, 26},
    };
    start();
    std::int64_t base = T;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        base += 3600;  // a period of its own for each case
        live.take();
        std::uint64_t sent_after = traffic->published_seq();
        update(base + 10, 100);
        traffic->process();
        update(base + 11, 1);
        traffic->process();  // base + 10 goes live
        if (!c.signed_in_first)
            sent_after = traffic->published_seq();
        update(base + 12, 20);
        traffic->process();  // base + 11 goes live; base + 12 runs
        update(base + 12, 5);
        traffic->process();

        recorder_t<std::pair<std::int32_t, std::vector<traffic_t::traffic_data_t>>> results;
        traffic->select_data(
            base, base + 100, 7, 1,
            [&](std::uint32_t, data::traffic_data_t_types_e type, std::vector<traffic_t::traffic_data_t>& rows) {
                results.add({type, rows});
            },
            c.signed_in ? sent_after : traffic_t::none_sent);
        drain();
        update(base + 40, 7);
        traffic->process();  // base + 12 goes live, at its full count
        std::uint64_t later_live = 0;
        for (const auto& l : live.take())
            if (l.time >= base + (c.signed_in_first ? 0 : 11) && l.time < base + 40)
                later_live += l.bytes;
        EXPECT_EQ(later_live, c.later_live);

        const auto got = results.take();
        ASSERT_EQ(got.size(), 3u);
        for (const auto& [type, rows] : got) {
            SCOPED_TRACE(type);
            std::uint64_t sum = 0;
            std::vector<std::int64_t> times;
            for (const auto& row : rows) {
                times.push_back(row._time - base);
                sum +=
                    type == 1 ? total_a<packer::pack_cont32_t>(row._data) : total_a<packer::pack_cont64_t>(row._data);
            }
            EXPECT_EQ(sum, c.rows);
            if (type == 1) {
                EXPECT_EQ(times, c.rows_1sec);
            }
        }
    }
}

TEST_F(traffic_test, restart_in_mid_period_continues_the_stored_counts)
{
    set_seconds(T + 100);
    start();
    update(T + 100, 10);
    update(T + 101, 10);
    traffic->process();
    restart();  // still at T + 100: the periods T+90 (30 s) and T (600 s)
    update(T + 102, 5);
    traffic->cleanup();
    drain();
    EXPECT_EQ(stored_a("traffic_data_30sec", T + 90), 25u);
    EXPECT_EQ(stored_a("traffic_data_600sec", T), 25u);
}

TEST_F(traffic_test, block_of_an_earlier_period_adds_to_the_stored_row)
{
    start();
    update(T + 5, 10);
    update(T + 700, 1);  // writes the rows of T and T + 5
    update(T + 6, 4);    // the clock was set back
    update(T + 800, 1);
    traffic->cleanup();
    drain();
    EXPECT_EQ(stored_a("traffic_data_600sec", T), 14u);
    EXPECT_EQ(stored_a("traffic_data_30sec", T), 14u);
    EXPECT_EQ(stored_a("traffic_data_600sec", T + 600), 2u);
    EXPECT_EQ(stored_a("traffic_data_1sec", T + 6), 4u);
}

TEST_F(traffic_test, each_post_writes_the_running_periods_without_counting_twice)
{
    start();
    struct step_t {
        const char* what;
        std::int64_t time;
        std::uint32_t bytes;
        std::uint64_t stored_30, stored_600;  // rows of T after the post
    };
    const step_t steps[] = {
        {"a running period is written at the post", T + 5, 10, 10, 10},
        {"the next post replaces it with the larger sum", T + 6, 4, 14, 14},
        {"a post without traffic writes the same", T + 6, 0, 14, 14},
        {"the period's end writes it whole", T + 700, 1, 14, 14},
        // The clock set back: the package is a merge that each write empties.
        {"back in the written period: merged", T + 7, 3, 17, 17},
        {"merged once, not again at the next post", T + 8, 2, 19, 19},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.bytes)
            update(s.time, s.bytes);
        flush();
        EXPECT_EQ(stored_a("traffic_data_30sec", T), s.stored_30);
        EXPECT_EQ(stored_a("traffic_data_600sec", T), s.stored_600);
    }
    traffic->cleanup();
    drain();
    EXPECT_EQ(stored_a("traffic_data_600sec", T), 19u);
    EXPECT_EQ(stored_a("traffic_data_30sec", T), 19u);
}

TEST_F(traffic_test, retention_keeps_a_day_of_seconds_and_186_days_of_periods)
{
    const std::int64_t now = T;
    struct row_t {
        const char* table;
        std::int64_t time;
        bool kept;
    };
    const row_t rows[] = {
        {"traffic_data_1sec", now - 86401, false},      {"traffic_data_1sec", now - 86400, true},
        {"traffic_data_30sec", now - 16070401, false},  {"traffic_data_30sec", now - 16070400, true},
        {"traffic_data_600sec", now - 16070401, false}, {"traffic_data_600sec", now - 16070400, true},
    };
    for (const auto& r : rows) {
        ASSERT_EQ(
            exec(std::string("INSERT INTO ") + r.table + " VALUES (" + std::to_string(r.time) + ", x'00000000');"), 0);
    }
    start();  // the start-up load deletes old rows first
    drain();
    for (const auto& r : rows) {
        EXPECT_EQ(
            scalar(std::string("SELECT COUNT(*) FROM ") + r.table + " WHERE timestamp = " + std::to_string(r.time)),
            r.kept ? "1" : "0")
            << r.table << " " << r.time;
    }
}

TEST_F(traffic_test, clear_data_deletes_before_its_time_and_empties_the_package)
{
    start();
    update(T + 1, 1);
    update(T + 2, 1);
    update(T + 3, 1);
    flush();
    // The package of T + 3 is not written yet; a clear at its own time empties it.
    traffic->delete_data(T + 3);
    traffic->process();
    traffic->cleanup();
    drain();
    EXPECT_EQ(times("traffic_data_1sec"), strings{std::to_string(T + 3)});
    EXPECT_EQ(stored_a("traffic_data_1sec", T + 3), 0u);
    EXPECT_EQ(blob("SELECT block FROM traffic_data_1sec WHERE timestamp = ?;", T + 3),
              (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(times("traffic_data_30sec"), strings{std::to_string(T)});
}

TEST_F(traffic_test, times_past_2038_are_stored_and_read_whole)
{
    const std::int64_t late = 2'200'000'200;  // 2039, a multiple of 600
    set_seconds(late);
    start();
    update(late + 1, 6);
    update(late + 2, 6);
    traffic->process();
    auto results = query(late, late + 10, 7);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].times, (std::vector<std::int64_t>{late + 1, late + 2}));
    EXPECT_EQ(results[1].times, (std::vector<std::int64_t>{late}));
    restart();
    update(late + 3, 1);
    traffic->cleanup();
    drain();
    EXPECT_EQ(stored_a("traffic_data_600sec", late), 13u);
}

TEST_F(traffic_test, failed_start_up_load_is_logged_and_starts_empty)
{
    ASSERT_EQ(exec("DROP TABLE traffic_data_600sec;"), 0);
    ASSERT_TRUE(traffic->load_cache([](const traffic_t::traffic_data_t&) {}));
    drain();
    EXPECT_TRUE(traffic->is_started());
    EXPECT_TRUE(contains(errors.lines(), "start-up load failed"));
}

TEST_F(traffic_test, a_block_into_an_empty_queue_wakes_the_thread_that_handles_it)
{
    int wakes = 0;
    traffic->on_queued = [&] { ++wakes; };
    start();
    // The first block of a batch wakes; the ones queued behind it are taken with it.
    update(T + 1, 1);
    update(T + 2, 1);
    EXPECT_EQ(wakes, 1);
    traffic->process();
    update(T + 3, 1);
    EXPECT_EQ(wakes, 2);
    traffic->delete_data(T + 3);
    EXPECT_EQ(wakes, 2);
    traffic->process();
    traffic->delete_data(T + 4);
    EXPECT_EQ(wakes, 3);
    traffic->process();
    traffic->cleanup();
    drain();
}

TEST_F(traffic_test, block_queue_is_bounded_while_not_started)
{
    for (std::size_t i = 0; i < traffic_t::max_blocks + 10; ++i) {
        update(T + static_cast<std::int64_t>(i), 1);
    }
    EXPECT_TRUE(contains(errors.lines(), "block queue full"));
    start();
    traffic->process();
    traffic->cleanup();
    drain();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM traffic_data_1sec;"), std::to_string(traffic_t::max_blocks));
}

}  // namespace

namespace {

TEST_F(traffic_test, live_callback_runs_with_the_storage_unlocked)
{
    int calls = 0;
    ASSERT_TRUE(traffic->load_cache([&](const traffic_t::traffic_data_t&) {
        ++calls;
        // Takes the data lock: would hang if the callback ran under it.
        traffic->select_data(
            T, T + 10, 1, 1,
            [](std::uint32_t, data::traffic_data_t_types_e, std::vector<traffic_t::traffic_data_t>&) {});
    }));
    drain();
    update(T + 1, 1);
    update(T + 2, 1);
    traffic->process();
    EXPECT_EQ(calls, 1);
}

}  // namespace

namespace {

TEST_F(traffic_test, clock_set_back_an_hour_still_writes_every_minute)
{
    start();
    update(T + 1, 5);
    flush();
    ASSERT_EQ(times("traffic_data_30sec"), strings{std::to_string(T)});
    set_seconds(T + 1 - 3600);
    for (int minute = 1; minute <= 10; ++minute) {
        SCOPED_TRACE(minute);
        const std::int64_t t = now_seconds();
        update(t, 1);
        traffic->process();
        step_ms(60000);
        traffic->on_timer();
        drain();
        // The post wrote the running 30-second period of this minute's traffic.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM traffic_data_30sec WHERE timestamp = " + std::to_string(t - t % 30)),
                  "1");
        EXPECT_EQ(stored_a("traffic_data_30sec", t - t % 30), 1u);
    }
    // A second's row follows when the next second's block comes, and the running one's
    // at each post: T + 1, nine minutes and the last.
    EXPECT_EQ(times("traffic_data_1sec").size(), 11u);
}

}  // namespace

namespace {

// A burst that ends within one second, then nothing: its second goes out once the
// clock is past it, not with the next traffic; the rows are written as before and
// the clients get each byte once.
TEST_F(traffic_test, a_second_with_no_later_traffic_goes_live_once_it_is_over)
{
    int wakes = 0;
    traffic->on_queued = [&] { ++wakes; };
    start();
    set_seconds(T);
    update(T + 1, 7);
    traffic->process();
    EXPECT_TRUE(live.take().empty()) << "the second is still running";
    wakes = 0;
    set_seconds(T + 1 + traffic_t::second_grace_seconds - 1);
    traffic->on_timer();
    traffic->process();
    EXPECT_EQ(wakes, 0);
    EXPECT_TRUE(live.take().empty());

    // No block comes: the database thread's timer wakes the publishing thread.
    set_seconds(T + 1 + traffic_t::second_grace_seconds);
    traffic->on_timer();
    EXPECT_EQ(wakes, 1);
    traffic->process();
    auto calls = live.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].type, 1);
    EXPECT_EQ(calls[0].time, T + 1);
    EXPECT_EQ(calls[0].bytes, 7u);
    // Sent once: later timers and passes add nothing.
    wakes = 0;
    step_ms(5000);
    traffic->on_timer();
    traffic->process();
    EXPECT_EQ(wakes, 0);
    EXPECT_TRUE(live.take().empty());

    // A late block of the sent second goes out alone; the next second's block then
    // writes the whole second without sending it again.
    update(T + 1, 2);
    traffic->process();
    calls = live.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].time, T + 1);
    EXPECT_EQ(calls[0].bytes, 2u);
    update(T + 9, 4);
    flush();
    calls = live.take();
    for (const auto& c : calls)
        EXPECT_NE(c.time, T + 1);
    EXPECT_EQ(times("traffic_data_1sec"), (strings{std::to_string(T + 1), std::to_string(T + 9)}));
    EXPECT_EQ(stored_a("traffic_data_1sec", T + 1), 9u);
}

}  // namespace

namespace {

// Traffic before the start-up load completes: the thread it woke could not take it,
// and the blocks behind it woke nobody; the start wakes it again.
TEST_F(traffic_test, blocks_queued_before_the_start_wake_the_thread_once_it_starts)
{
    int wakes = 0;
    traffic->on_queued = [&] { ++wakes; };
    update(T + 1, 3);
    traffic->process();  // not started: the block stays
    update(T + 2, 4);
    EXPECT_EQ(wakes, 1);
    start();
    EXPECT_EQ(wakes, 2);
    traffic->process();
    const auto calls = live.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].time, T + 1);
    EXPECT_EQ(calls[0].bytes, 3u);
    // Started with nothing queued: no wake.
    traffic->cleanup();
    drain();
    close();
    traffic.reset();
    open();
    make();
    wakes = 0;
    traffic->on_queued = [&] { ++wakes; };
    start();
    EXPECT_EQ(wakes, 0);
}

}  // namespace

namespace {

// A database that may not grow, as on a full disk: SQLite answers SQLITE_FULL for every
// row that needs a new page, until the limit is raised again.
class traffic_full_test : public traffic_test {
protected:
    void limit_pages(long pages)
    {
        auto request =
            std::make_shared<zorvane::libdb::request_t>("PRAGMA max_page_count = " + std::to_string(pages) + ";");
        request->is_query = true;
        storage->post_request(request);
        drain();
    }
    void fill() { limit_pages(1); }
    void space_returns() { limit_pages(1'000'000'000); }

    // A second of 500 flows: its row needs pages of its own.
    void big_update(std::int64_t time, std::uint32_t a)
    {
        std::shared_ptr<traffic_t::block_t> block;
        traffic->begin_block(block, time);
        for (int host = 1; host <= 250; ++host) {
            add(*block, 5, a, 1, host);
            add(*block, 6, a, 1, host);
        }
        traffic->update_block(block);
    }

    std::size_t lines_with(const std::string& text)
    {
        std::size_t n = 0;
        for (const auto& line : errors.lines()) {
            n += line.find(text) != std::string::npos;
        }
        return n;
    }
};

TEST_F(traffic_full_test, rows_refused_by_a_full_database_are_kept_and_stored_once_space_returns)
{
    start();
    big_update(T + 1, 1);
    big_update(T + 2, 1);
    flush();
    ASSERT_EQ(times("traffic_data_1sec"), (strings{std::to_string(T + 1), std::to_string(T + 2)}));
    errors.clear();

    fill();
    // Two minutes of seconds, a post every 20 seconds, all refused.
    for (std::int64_t s = 3; s <= 122; ++s) {
        big_update(T + s, static_cast<std::uint32_t>(s));
        traffic->process();
        if (s % 20 == 0) {
            flush();
        }
    }
    flush();
    EXPECT_EQ(times("traffic_data_1sec"), (strings{std::to_string(T + 1), std::to_string(T + 2)}));
    EXPECT_GE(traffic->unsaved_rows(), 120u);
    // Said once by the database and once by the traffic history, not once a row.
    EXPECT_EQ(lines_with("SQLITE_FULL"), 1u);
    EXPECT_EQ(errors.lines().size(), 2u) << ::testing::PrintToString(errors.lines());

    space_returns();
    flush();
    EXPECT_EQ(traffic->unsaved_rows(), 0u);
    strings expected;
    // The running second too.
    for (std::int64_t s = 1; s <= 122; ++s) {
        expected.push_back(std::to_string(T + s));
    }
    EXPECT_EQ(times("traffic_data_1sec"), expected);
    EXPECT_EQ(stored_a("traffic_data_1sec", T + 100), 500u * 100);
    // Each period's counts once: seconds 1 to 29 in the first 30-second row.
    std::uint64_t first_period = 500 * 2;
    for (std::uint64_t s = 3; s <= 29; ++s) {
        first_period += 500 * s;
    }
    EXPECT_EQ(stored_a("traffic_data_30sec", T), first_period);
    EXPECT_EQ(times("traffic_data_30sec").size(), 5u);
    EXPECT_EQ(errors.lines().size(), 2u);
}

TEST_F(traffic_full_test, an_hour_of_seconds_is_kept_and_older_ones_are_dropped_and_counted)
{
    start();
    fill();
    // All in one post: the oldest seconds past the hour go.
    const std::int64_t n = static_cast<std::int64_t>(traffic_t::max_unsaved_1sec) + 50;
    for (std::int64_t s = 1; s <= n + 1; ++s) {
        big_update(T + s, 1);
        if (s % 100 == 0) {
            traffic->process();
        }
    }
    traffic->process();
    flush();
    EXPECT_EQ(times("traffic_data_1sec"), strings{});
    EXPECT_EQ(traffic->unsaved_rows(), traffic_t::max_unsaved_1sec + 122 + 7);
    space_returns();
    flush();
    const auto stored = times("traffic_data_1sec");
    ASSERT_EQ(stored.size(), traffic_t::max_unsaved_1sec);
    // The running second is kept too.
    EXPECT_EQ(stored.front(), std::to_string(T + 52));
    EXPECT_EQ(stored.back(), std::to_string(T + n + 1));
    EXPECT_EQ(times("traffic_data_600sec").size(), 7u);
}

TEST_F(traffic_full_test, stop_while_the_database_refuses_keeps_what_was_stored_and_says_what_is_not)
{
    start();
    big_update(T + 1, 1);
    big_update(T + 2, 1);
    flush();
    fill();
    errors.clear();
    for (std::int64_t s = 3; s <= 30; ++s) {
        big_update(T + s, 1);
    }
    traffic->process();
    flush();
    traffic->cleanup();
    drain();
    EXPECT_EQ(times("traffic_data_1sec"), (strings{std::to_string(T + 1), std::to_string(T + 2)}));
    EXPECT_EQ(stored_a("traffic_data_1sec", T + 1), 500u);
    EXPECT_EQ(lines_with("traffic rows not stored at stop"), 1u) << ::testing::PrintToString(errors.lines());
    EXPECT_EQ(errors.lines().size(), 3u) << ::testing::PrintToString(errors.lines());
}

}  // namespace

namespace {

// A long range is handed on as it is read, a reply's worth at a time: the storage
// never holds the whole history of a request, and the first rows leave at once.
TEST_F(traffic_test, long_range_is_handed_on_a_thousand_rows_at_a_time)
{
    start();
    // 2,500 stored seconds and 90 30-second rows, written straight into the file.
    exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2499) "
         "INSERT INTO traffic_data_1sec SELECT " +
         std::to_string(T) + " + i, x'00' FROM n;");
    exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 89) "
         "INSERT INTO traffic_data_30sec SELECT " +
         std::to_string(T) + " + 30 * i, x'00' FROM n;");
    const auto results = query(T, T + 3000, 7, 5);
    std::vector<std::pair<std::int32_t, std::size_t>> calls;
    std::vector<std::int64_t> seconds;
    for (const auto& r : results) {
        calls.emplace_back(r.type, r.times.size());
        if (r.type == 1) {
            seconds.insert(seconds.end(), r.times.begin(), r.times.end());
        }
    }
    const std::vector<std::pair<std::int32_t, std::size_t>> expected{{1, 1000}, {1, 1000}, {1, 500}, {2, 90}, {4, 0}};
    EXPECT_EQ(calls, expected);
    ASSERT_EQ(seconds.size(), 2500u);
    std::sort(seconds.begin(), seconds.end());
    EXPECT_EQ(std::adjacent_find(seconds.begin(), seconds.end()), seconds.end());
    EXPECT_EQ(seconds.front(), T);
    EXPECT_EQ(seconds.back(), T + 2499);
}

}  // namespace

namespace {

traffic_t::flow_count_t count_of(std::uint16_t port, std::uint64_t sent, std::uint64_t received, bool socket = false,
                                 bool ended = false)
{
    traffic_t::flow_count_t c;
    c.l4 = 6;
    c.family = 2;
    c.local = {10, 0, 0, 9};
    c.remote = {10, 0, 0, 1};
    c.local_port = port;
    c.remote_port = 443;
    c.sent = sent;
    c.received = received;
    c.socket = socket;
    c.ct_id = 0x80000000u + port;
    c.ended = ended;
    return c;
}

}  // namespace

// Each post writes the connections' counts with the rows that hold their bytes, the
// running second included: a killed instance leaves rows and counts that agree, and the
// next one reads the counts back. An ended connection's row goes; counts larger than
// 2^63 are not stored (the device's never are) but the largest it makes reads back whole.
TEST_F(traffic_test, connection_counts_are_stored_with_their_rows_and_read_back_after_a_restart)
{
    start();
    const auto post = [&](std::int64_t time, std::uint32_t bytes, std::vector<traffic_t::flow_count_t> counts) {
        std::shared_ptr<traffic_t::block_t> block;
        traffic->begin_block(block, time);
        if (bytes)
            add(*block, 5, bytes, 1);
        block->_counts = std::move(counts);
        traffic->update_block(block);
        flush();
    };
    post(T + 5, 100, {count_of(40000, 10, 100), count_of(40001, 1, 2, true)});
    EXPECT_EQ(stored_a("traffic_data_1sec", T + 5), 100u) << "the running second is written with its counts";
    post(T + 5, 50, {count_of(40000, 15, 150)});
    EXPECT_EQ(stored_a("traffic_data_1sec", T + 5), 150u);
    // A block of counts alone (a connection that ended with nothing more) is stored too.
    post(T + 6, 0, {count_of(40001, 1, 2, true, true), count_of(40002, (1ull << 63) - 1, 7)});
    restart();
    auto counts = traffic->start_counts(0);
    std::sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.local_port < b.local_port; });
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0].key(), count_of(40000, 0, 0).key());
    EXPECT_EQ(counts[0].sent, 15u);
    EXPECT_EQ(counts[0].received, 150u);
    EXPECT_FALSE(counts[0].socket);
    EXPECT_EQ(counts[0].ct_id, 0x80000000u + 40000) << "the id read back whole";
    EXPECT_EQ(counts[1].local_port, 40002);
    EXPECT_EQ(counts[1].sent, (1ull << 63) - 1);
    EXPECT_EQ(counts[1].remote, count_of(40002, 0, 0).remote);
    EXPECT_EQ(counts[1].family, 2);
}

// Rows of connections no instance wrote for days are of entries conntrack has dropped.
TEST_F(traffic_test, connection_counts_not_written_for_days_are_dropped_at_the_start)
{
    start();
    std::shared_ptr<traffic_t::block_t> block;
    traffic->begin_block(block, T + 5);
    add(*block, 5, 10, 1);
    block->_counts = {count_of(40000, 10, 100)};
    traffic->update_block(block);
    flush();
    set_seconds(now_seconds() + traffic_t::counts_keep_seconds + 60);
    restart();
    EXPECT_TRUE(traffic->start_counts(0).empty());
}
