/*
 * Exercises the history of traffic modifier periods: opening, closing, selection by range and type
 * mask, deletion, purge and the timed writes. Tests feed periods to the handler, then either read
 * them back through select(), which turns rows into sorted strings, or flush and read the table
 * with plain SQL. Raw inserts give the columns as stop, start, type, and a stop of 0 marks a
 * period still open.
 */
#include "support/db_fixture.h"

#include <main_mng/db_handlers/modifiers/db_modifiers.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zorvane::service::manager::db;
using namespace zorvane::service::manager::db::testing;
namespace pkt = zorvane::libpkt::data;
using modifier_t = db_modifiers_t::modifier_t;
using strings = std::vector<std::string>;

constexpr std::int64_t T = start_seconds;

// A negative start or stop leaves that field unset, which is how a test describes an open period
// or one without a start. Other values must fit 32 unsigned bits because of the casts.
modifier_t period(std::int64_t start, std::int64_t stop, int type)
{
    modifier_t m;
    if (start >= 0) {
        m.set_start(static_cast<std::uint32_t>(start));
    }
    if (stop >= 0) {
        m.set_stop(static_cast<std::uint32_t>(stop));
    }
    m.set_type(static_cast<pkt::traffic_modifier_t_types_e>(type));
    return m;
}

class modifiers_test : public db_fixture_t {
protected:
    modifiers_test() { make(); }
    ~modifiers_test() override
    {
        // What the handler still holds is handed over first, then close() runs it while the
        // handler exists. The base destructor alone would come too late, after the modifiers
        // member is gone.
        if (modifiers) {
            modifiers->cleanup();
        }
        close();
    }

    void make() { modifiers = std::make_unique<db_modifiers_t>(*storage); }

    // Pushes the queue out without waiting for the timer. The tests go on using the handler
    // afterwards, so cleanup() must leave it able to take more work.
    void flush()
    {
        modifiers->cleanup();
        drain();
    }

    // "start-stop/type" of every returned row, sorted.
    strings select(std::int64_t from, std::int64_t to, int mask)
    {
        recorder_t<strings> calls;
        modifiers->select_modifiers(11, from, to, mask, [&](std::int32_t context, std::vector<modifier_t>& rows) {
            EXPECT_EQ(context, 11);
            strings out;
            for (const auto& r : rows) {
                out.push_back(std::to_string(r.start()) + "-" + std::to_string(r.stop()) + "/" +
                              std::to_string(r.type()));
            }
            // Sorting keeps the order in which rows are returned out of the comparison.
            std::sort(out.begin(), out.end());
            calls.add(out);
        });
        drain();
        auto got = calls.take();
        // Exactly one callback is expected for each select, even when no row matches; the fallback
        // below avoids indexing an empty list after a failure.
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? strings{} : got[0];
    }

    std::string p(std::int64_t start, std::int64_t stop, int type)
    {
        return std::to_string(start) + "-" + std::to_string(stop) + "/" + std::to_string(type);
    }

    std::unique_ptr<db_modifiers_t> modifiers;
};

TEST_F(modifiers_test, periods_are_opened_closed_and_found_by_range)
{
    modifiers->add_modifier(period(T - 1000, -1, 1));  // spans the range below
    // Same start and type as the line above, now with a stop: the two adds end as one row, T-1000
    // to T+1000.
    modifiers->add_modifier(period(T - 1000, T + 1000, 1));
    modifiers->add_modifier(period(T + 10, -1, 2));  // open
    modifiers->add_modifier(period(T + 20, -1, 1));
    modifiers->add_modifier(period(T + 20, T + 30, 1));
    modifiers->add_modifier(period(T + 5000, -1, 0));  // type 0: never matched by a mask
    modifiers->add_modifier(period(-1, T + 1, 1));     // no start: dropped
    struct case_t {
        const char* what;
        std::int64_t from, to;
        int mask;
        strings rows;
    };
    // The mask holds one bit per type, so 3 takes types 1 and 2. For T to T+100, the period T-1000
    // to T+1000 matches although both its ends lie outside the range.
    const case_t cases[] = {
        {"spanning, starting, ending and open periods",
         T,
         T + 100,
         3,
         {p(T + 10, 0, 2), p(T - 1000, T + 1000, 1), p(T + 20, T + 30, 1)}},
        {"mask of type 2 only", T, T + 100, 2, {p(T + 10, 0, 2)}},
        {"outside every closed period, the open one still", T + 2000, T + 3000, 3, {p(T + 10, 0, 2)}},
        {"mask 0 matches nothing", T, T + 100, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        strings expected = c.rows;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(select(c.from, c.to, c.mask), expected);
    }
    // Seven adds leave four rows: two periods opened and then closed, the open one of type 2 and
    // the open one of type 0. The one without a start is missing.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM traffic_modifiers;"), "4");
}

TEST_F(modifiers_test, start_closes_periods_left_open_and_delete_keeps_open_and_later_ones)
{
    exec("INSERT INTO traffic_modifiers VALUES (0, " + std::to_string(T - 500) + ", 2);");
    exec("INSERT INTO traffic_modifiers VALUES (0, " + std::to_string(T - 400) + ", 0);");
    // The clock stands at T, so both rows left open get T as their stop, whatever their type.
    ASSERT_TRUE(modifiers->startup());
    drain();
    EXPECT_EQ(column("SELECT timestamp_stop FROM traffic_modifiers;"), (strings{std::to_string(T), std::to_string(T)}));

    modifiers->add_modifier(period(T + 1, -1, 1));         // open: stays
    modifiers->add_modifier(period(T - 100, T - 50, 1));   // closed, before: deleted
    modifiers->add_modifier(period(T + 200, T + 300, 2));  // closed, at the cut: stays
    // The three adds that start at T+200 with type 2 end as a single row.
    modifiers->add_modifier(period(T + 200, -1, 2));
    modifiers->add_modifier(period(T + 200, T + 300, 2));
    // The rows are flushed before the delete is queued, so it meets them in the table; the second
    // flush runs the delete itself.
    flush();
    modifiers->delete_modifiers(T + 200);
    flush();
    // Both older rows were closed at T, before the cut, yet only the one of type 2 goes; the type
    // 0 row from T-400 stays. Text order equals time order here because every start has ten
    // digits.
    EXPECT_EQ(column("SELECT timestamp_start || '-' || timestamp_stop FROM traffic_modifiers ORDER BY 1;"),
              (strings{std::to_string(T - 400) + "-" + std::to_string(T), std::to_string(T + 1) + "-0",
                       std::to_string(T + 200) + "-" + std::to_string(T + 300)}));
}

TEST_F(modifiers_test, purge_and_writes_follow_the_timer)
{
    // 16070400 seconds are 186 days of 86400; the row stops exactly that long before T and started
    // one second earlier.
    exec("INSERT INTO traffic_modifiers VALUES (" + std::to_string(T - 16070400) + ", " + std::to_string(T - 16070401) +
         ", 1);");
    modifiers->on_timer();  // writes the empty queue, queues the purge
    modifiers->add_modifier(period(T, -1, 1));
    step_ms(59999);
    modifiers->on_timer();
    drain();
    // The single row is still the old one: the queued purge and the new period both wait for the
    // full minute. One millisecond later the purge removes it and the new row takes its place.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM traffic_modifiers;"), "1");
    step_ms(1);
    modifiers->on_timer();
    drain();
    EXPECT_EQ(column("SELECT timestamp_start FROM traffic_modifiers;"), strings{std::to_string(T)});
}

TEST_F(modifiers_test, times_past_2038)
{
    // Above the signed 32-bit limit of 2,147,483,647 but within the unsigned one, so a signed
    // narrowing anywhere on the way would turn it negative and lose the match.
    const std::int64_t late = 3'000'000'000;
    modifiers->add_modifier(period(late, -1, 2));
    modifiers->add_modifier(period(late, late + 60, 2));
    EXPECT_EQ(select(late - 10, late + 10, 2), strings{p(late, late + 60, 2)});
}

}  // namespace
