/*
 * Exercises the store of filter rules, which gives out identifiers on insertion, collects changes
 * in memory and writes them to the filter_rules table later, from a timer pass, process() or
 * cleanup(). The fixture calls the handler and then uses drain() to let the storage queue finish
 * before the table is read directly. Identifiers continue from the largest one stored, so an
 * insert cannot return until the query begun by startup() has ended. Selects hand their rules to a
 * callback.
 */
#include "support/db_fixture.h"

#include <main_mng/db_handlers/filter/db_filter.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zorvane::service::manager::db;
using namespace zorvane::service::manager::db::testing;
namespace data = zorvane::libpkt::data;
using strings = std::vector<std::string>;
using rule_t = db_filter_t::rule_t;

rule_t app_rule(std::uint32_t app)
{
    rule_t rule;
    rule.set_type(data::filter_rule_t::app_k);
    rule.mutable_app_rule()->set_app_id(app);
    return rule;
}

class filter_test : public db_fixture_t {
protected:
    filter_test() { make(); }
    ~filter_test() override
    {
        if (filter) {
            filter->cleanup();
        }
        // Requests still queued run while their handler lives.
        close();
    }

    void make() { filter = std::make_unique<db_filter_t>(*storage); }

    void start()
    {
        ASSERT_TRUE(filter->startup());
        drain();
    }

    void restart()
    {
        // The order matters: pending changes are queued, the storage runs them and closes, and
        // only then does the old handler go. The new one is made after open(), since make() binds
        // it to the current storage.
        filter->cleanup();
        close();
        filter.reset();
        open();
        make();
        start();
    }

    std::uint32_t insert(std::uint32_t app)
    {
        rule_t rule = app_rule(app);
        // insert_rule writes the identifier into the rule it is given.
        filter->insert_rule(rule);
        EXPECT_TRUE(rule.has_id());
        return rule.id();
    }

    void remove(std::uint32_t id)
    {
        // A delete needs nothing but the identifier.
        rule_t rule;
        rule.set_id(id);
        filter->delete_rule(rule);
    }

    void flush()
    {
        // cleanup() serves here to write pending changes at once; the handler still takes inserts
        // and deletes afterwards.
        filter->cleanup();
        drain();
    }

    std::vector<std::vector<rule_t>> select(std::vector<std::uint32_t> request_ids)
    {
        // The callbacks hold a reference to this local, so drain() has to finish them before the
        // function returns.
        recorder_t<std::vector<rule_t>> calls;
        for (auto request : request_ids) {
            filter->select_rules(request, [&calls, request](std::uint32_t id, std::vector<rule_t>& rules) {
                EXPECT_EQ(id, request);
                calls.add(rules);
            });
        }
        filter->process();
        drain();
        return calls.take();
    }

    std::unique_ptr<db_filter_t> filter;
};

TEST_F(filter_test, identifiers_are_seeded_from_the_largest_stored_one)
{
    struct case_t {
        const char* what;
        const char* setup;
        std::uint32_t first;
    };
    // An empty table must not be mistaken for one whose largest identifier is 0: the first hands
    // out 0, the second 1.
    const case_t cases[] = {
        {"empty table", "", 0},
        {"only rule 0", "INSERT INTO filter_rules (id, type, data) VALUES (0, 1, x'0801');", 1},
        {"largest 41", "INSERT INTO filter_rules (id, type, data) VALUES (41, 1, x'0801');", 42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM filter_rules;");
        if (*c.setup) {
            exec(c.setup);
        }
        restart();
        EXPECT_EQ(insert(300), c.first);
        EXPECT_EQ(insert(301), c.first + 1);
        // Writes the rules of this round, so that the DELETE of the next one removes them too.
        filter->cleanup();
        drain();
    }
    // The type has its own column, so the blob holds just the app rule. 08 is field 1 as a varint,
    // and AC 02 is 300: 0x2C + 2 * 128 = 44 + 256.
    EXPECT_EQ(scalar("SELECT hex(data) FROM filter_rules WHERE id = 42;"), "08AC02");
}

TEST_F(filter_test, inserts_wait_for_the_seed)
{
    exec("INSERT INTO filter_rules (id, type, data) VALUES (9, 1, x'0801');");
    std::atomic<bool> done{false};
    std::uint32_t id = 0;
    std::thread caller([&] {
        id = insert(1);
        done = true;
    });
    EXPECT_FALSE(done);
    start();
    caller.join();
    // The stored 9 leads to 10; an insert that had not waited would not know of it.
    EXPECT_EQ(id, 10u);
}

TEST_F(filter_test, deletes_cancel_only_an_insert_not_yet_written)
{
    start();
    // The identifiers start at 0: 0 is written, 1 is cancelled in memory, 0 is deleted, and 2
    // stays. The last insert gets 3, although 1 was not written.
    const auto written = insert(1);
    flush();
    const auto pending = insert(2);
    remove(pending);  // never reaches the table
    remove(written);
    remove(written);  // a second delete keeps the first
    const auto kept = insert(3);
    flush();
    EXPECT_EQ(column("SELECT id FROM filter_rules;"), strings{std::to_string(kept)});
    // A deleted identifier is not handed out again in the same run.
    EXPECT_EQ(insert(4), kept + 1);
}

TEST_F(filter_test, largest_rule_deleted_before_a_restart_gives_its_identifier_again)
{
    start();
    insert(1);
    const auto last = insert(2);
    remove(last);
    flush();
    // Identifiers 0 and 1 were given out and 1 was cancelled, so the largest stored one is 0 and
    // the new run gives 1 again.
    restart();
    EXPECT_EQ(insert(3), last);
}

TEST_F(filter_test, selects_see_earlier_changes_and_each_gets_its_own_callback)
{
    start();
    const auto empty = select({0});
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_TRUE(empty[0].empty());
    insert(300);
    // Rows 50 and 51 have no data but are still returned. In row 52, x'ff' is a varint cut short
    // and does not parse; type 7 in row 53 is unknown.
    exec("INSERT INTO filter_rules (id, type, data) VALUES (50, 0, NULL);");
    exec("INSERT INTO filter_rules (id, type, data) VALUES (51, 1, NULL);");
    exec("INSERT INTO filter_rules (id, type, data) VALUES (52, 1, x'ff');");
    exec("INSERT INTO filter_rules (id, type, data) VALUES (53, 7, NULL);");
    const auto calls = select({0, 8});
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& rules : calls) {
        ASSERT_EQ(rules.size(), 3u);
        EXPECT_EQ(rules[0].app_rule().app_id(), 300u);
        EXPECT_EQ(rules[1].id(), 50u);
        EXPECT_FALSE(rules[1].has_app_rule());
        EXPECT_EQ(rules[2].id(), 51u);
        EXPECT_TRUE(rules[2].has_app_rule());
        EXPECT_FALSE(rules[2].app_rule().has_app_id());
    }
    EXPECT_TRUE(contains(errors.lines(), "1 rules that do not read skipped (the first: 52)"));
    EXPECT_TRUE(contains(errors.lines(), "1 rules of unknown type skipped (the first: 53)"));

    // A table of many damaged rows: one line for each way they failed, with the count.
    exec("BEGIN;");
    // Of these 5,000 rows the 2,500 odd ones have an unknown type and the 2,500 even ones do not
    // parse. Rows 53 and 52 from above make it 2,501 each, and stay the first because their
    // identifiers are lower. One transaction spares a commit for each row.
    for (int id = 1000; id < 6000; ++id)
        exec("INSERT INTO filter_rules (id, type, data) VALUES (" + std::to_string(id) + ", " +
             (id % 2 ? "7, NULL" : "1, x'ff'") + ");");
    exec("COMMIT;");
    errors.clear();
    ASSERT_EQ(select({9}).size(), 1u);
    EXPECT_EQ(errors.lines().size(), 2u);
    EXPECT_TRUE(contains(errors.lines(), "2501 rules of unknown type skipped (the first: 53)"));
    EXPECT_TRUE(contains(errors.lines(), "2501 rules that do not read skipped (the first: 52)"));
}

TEST_F(filter_test, periodic_pass_runs_once_a_minute)
{
    start();
    // The first call makes a pass at once, with nothing to write, and so starts the minute. At 59
    // s the rule still waits; at 60 s it is written.
    filter->on_timer();
    insert(1);
    step_ms(59000);
    filter->on_timer();
    drain();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM filter_rules;"), "0");
    step_ms(1000);
    filter->on_timer();
    drain();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM filter_rules;"), "1");
}

TEST_F(filter_test, failed_identifier_query_is_logged_and_does_not_block)
{
    exec("DROP TABLE filter_rules;");
    start();
    // With no stored identifier to continue from, numbering begins at 0 and the insert returns.
    EXPECT_EQ(insert(1), 0u);
    EXPECT_TRUE(contains(errors.lines(), "identifier query failed"));
}

}  // namespace
