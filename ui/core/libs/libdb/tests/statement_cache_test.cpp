// Statements kept between requests of the same SQL text, on real database
// files: the rows are those fresh statements give, schema changes and failures
// never leave a stale or half-run statement behind, and closing finalizes all.
#include "recording_response.h"
#include "support/requests.h"
#include "support/test_support.h"

#include <libdb/params/db_blob.h>
#include <libdb/params/db_int.h>
#include <libdb/params/db_wstring.h>
#include <libdb/storage/sqlite/cppsqlite3_db.h>
#include <libdb/storage/sqlite/db_sqlite.h>
#include <libdb/storage/sqlite/statement_cache.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zorvane::libdb;
using namespace zorvane::libdb::testing;
using storage::sqlite::CppSQLite3DB;
using storage::sqlite::db_sqlite_cfg_t;
using storage::sqlite::db_sqlite_t;
using storage::sqlite::statement_cache_t;
using strings = std::vector<std::string>;

// A macro and not a constant, so that it joins the string literals next to it at compile time. It
// is the prefix the storage puts before the operation name in its log lines.
#define OP "zorvane::libdb::storage::sqlite::db_sqlite_t::"

// The storage with a look at its connection's live statements.
class probed_storage_t : public db_sqlite_t {
public:
    using db_sqlite_t::db_sqlite_t;

    // SQL text and run count of every statement the connection holds.
    strings live() const
    {
        strings out;
        // There is no connection before startup and after cleanup, and both read as no statements.
        if (!db) {
            return out;
        }
        // A null statement asks SQLite for the first one on the connection, and passing the
        // current one asks for the next, until null ends the walk.
        for (sqlite3_stmt* s = sqlite3_next_stmt(db->handle(), nullptr); s != nullptr;
             s = sqlite3_next_stmt(db->handle(), s)) {
            // The last argument 0 leaves the run counter as it is, so looking does not change the
            // result. The counter belongs to the compiled statement: "#6" means one statement ran
            // six times, while a low count after many runs shows it was compiled again.
            out.push_back(std::string(sqlite3_sql(s)) + " #" +
                          std::to_string(sqlite3_stmt_status(s, SQLITE_STMTSTATUS_RUN, 0)));
        }
        return out;
    }
};

// One text for the inserts below, so they count as one shape and can share a statement.
const std::string insert_sql = "INSERT INTO t (a, b, c) VALUES (?, ?, ?);";

std::shared_ptr<request_t> insert(std::int32_t a, const std::u16string& b, std::vector<std::uint8_t> c,
                                  std::shared_ptr<response_t> response = {})
{
    auto r = dml(insert_sql, std::move(response));
    // Parameters bind by position, so they must be added in the order of the placeholders a, b, c.
    // An empty blob ends up as NULL in the table, while an empty string stays an empty string.
    r->add_param(a);
    r->add_param(b);
    r->add_param(c);
    return r;
}

// Reads every column of every row as text, the way a caller sees them.
class text_rows_t : public response_t {
public:
    explicit text_rows_t(int columns_) : columns(columns_) {}
    void on_row(params::get_visitor_t& v) override
    {
        std::string row;
        for (int i = 0; i < columns; ++i) {
            params::db_wstring_t w;
            w.fetch(v);
            // Each UTF-16 unit is narrowed to one char, which gives the right text for ASCII only;
            // the test data keeps to that.
            row += (i > 0 ? "|" : "") + (w.is_null ? std::string("null") : std::string(w.value.begin(), w.value.end()));
        }
        rows.push_back(row);
        // Called from inside the row callback, while the statement that produced the row is still
        // being stepped. That lets a test run another request in the middle of a read.
        if (each_row) {
            each_row();
        }
    }
    void on_complete() override { ++completed; }

    int columns;
    strings rows;
    int completed = 0;
    std::function<void()> each_row;
};

// Gives each test a storage on a fresh file with an empty table t, and a log that starts out
// clear. Writes go through the storage, and their results are checked either through a second
// connection or through the storage itself, depending on whether the check may leave a kept
// statement behind.
class statement_cache_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The path has to be set before startup, which opens the file; the storage shares this
        // configuration object.
        cfg->file_path = dir.file("c.db");
        ASSERT_TRUE(storage.startup());
        ASSERT_TRUE(storage.execute_one(dml("CREATE TABLE t (a INTEGER UNIQUE, b TEXT, c BLOB);")));
        // Tests compare the whole log, so nothing from the setup may remain in it.
        log.clear();
    }

    strings table(const std::string& sql = "SELECT a || '|' || ifnull(b, 'null') || '|' || quote(c) FROM t ORDER BY a;")
    {
        // A connection of its own sees what was really committed to the file, and its statement
        // does not show up among the storage's cached or live ones.
        inspector_t second(cfg->file_path);
        return second.column(sql);
    }

    strings read(const std::string& sql, int columns)
    {
        // Runs through the storage, so unlike table() it leaves a kept statement for the text
        // behind. The completion count catches a response that is finished twice or not at all.
        auto rows = std::make_shared<text_rows_t>(columns);
        EXPECT_TRUE(storage.execute_one(query(sql, rows))) << sql;
        EXPECT_EQ(rows->completed, 1) << sql;
        return rows->rows;
    }

    temp_dir_t dir;
    error_log_t log;
    std::shared_ptr<db_sqlite_cfg_t> cfg = std::make_shared<db_sqlite_cfg_t>();
    // Declared after cfg because it is built from it, and destroyed before the log and the
    // directory that holds its file.
    probed_storage_t storage{cfg};
};

// The choice rests on the first whole word, in either letter case, after blanks and comments.
// "SELECTED" and "SELECT1" begin like a read but are other words, and an unclosed comment leaves
// no word at all. Statements that change the schema, the attached files, the settings or the
// transaction are not kept.
TEST(statement_cache, keeps_only_plain_reads_and_writes)
{
    const struct {
        const char* sql;
        bool kept;
    } cases[] = {
        {"SELECT a FROM t;", true},
        {"  select a from t", true},
        {"-- note\nINSERT INTO t VALUES (1);", true},
        {"/* x */ Update t SET a = 2;", true},
        {"DELETE FROM t;", true},
        {"REPLACE INTO t VALUES (1);", true},
        {"WITH x AS (SELECT 1) SELECT * FROM x;", true},
        {"VALUES (1);", true},
        {"CREATE TABLE u (x);", false},
        {"DROP TABLE t;", false},
        {"ALTER TABLE t ADD COLUMN d;", false},
        {"ATTACH 'x.db' AS aux;", false},
        {"DETACH aux;", false},
        {"PRAGMA user_version;", false},
        {"BEGIN;", false},
        {"SAVEPOINT s;", false},
        {"VACUUM;", false},
        {"SELECTED a;", false},
        {"SELECT1", false},
        {"/* unclosed", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(statement_cache_t::reusable(c.sql), c.kept) << c.sql;
    }
}

TEST(statement_cache, full_cache_lets_the_least_recently_used_go)
{
    temp_dir_t dir;
    const std::string path = dir.file("l.db");
    // Widened byte by byte, which suits an ASCII path.
    const std::u16string wide(path.begin(), path.end());
    CppSQLite3DB db;
    ASSERT_EQ(db.open(wide.c_str()), SQLITE_OK);
    const char* const texts[] = {"SELECT 1;", "SELECT 2;", "SELECT 3;"};
    // Room for two entries, so the third text has to push one out.
    statement_cache_t cache(2);
    for (const char* text : {texts[0], texts[1]}) {
        statement_cache_t::entry_t* slot = nullptr;
        // A miss hands back an unprepared statement, and the caller then reserves a slot and
        // compiles the text itself.
        EXPECT_FALSE(cache.take(db.handle(), text, slot).isPrepared());
        slot = cache.reserve(text);
        // The generation passed along tells the cache whether the slot is still the one that was
        // handed out.
        cache.give_back(slot, db.prepare(text), cache.generation());
    }
    // The first is used again, so the second is the oldest when the third comes.
    statement_cache_t::entry_t* slot = nullptr;
    // A hit moves the statement out to the caller and fills in its slot. It also makes the text
    // the most recently used, leaving "SELECT 2;" as the oldest.
    auto first = cache.take(db.handle(), texts[0], slot);
    ASSERT_TRUE(first.isPrepared());
    cache.give_back(slot, std::move(first), cache.generation());
    slot = cache.reserve(texts[2]);
    cache.give_back(slot, db.prepare(texts[2]), cache.generation());

    EXPECT_EQ(cache.size(), 2U);
    for (const auto& [text, kept] : {std::pair{texts[0], true}, {texts[1], false}, {texts[2], true}}) {
        // Each statement found is given back before the next take, so the check leaves the cache
        // as full as it was, with "SELECT 3;" used last.
        auto s = cache.take(db.handle(), text, slot);
        EXPECT_EQ(s.isPrepared(), kept) << text;
        cache.give_back(slot, std::move(s), cache.generation());
    }
    // A slot handed out before an entry went is stale: its statement is not kept.
    auto third = cache.take(db.handle(), texts[2], slot);
    // Must be read before the reserve below, which drops an entry from the full cache and so makes
    // this generation outdated.
    const auto before = cache.generation();
    cache.reserve(texts[1]);
    cache.give_back(slot, std::move(third), before);
    // std::move is only a cast: when the cache refuses the statement, the caller still owns it and
    // must finalize it, or it would turn up in the last check of this test.
    EXPECT_TRUE(third.isPrepared()) << "left with its owner";
    third.finalize();
    EXPECT_FALSE(cache.take(db.handle(), texts[2], slot).isPrepared());
    cache.clear();
    // With nothing left in the cache or in local hands, the connection has no statements, so
    // clear() finalized those it held.
    EXPECT_EQ(sqlite3_next_stmt(db.handle(), nullptr), nullptr);
}

// Values bound for one run must not leak into the next, and bytes of a finished request must not
// be read again. The batch therefore mixes full, short and empty parameter lists, and frees the
// requests before the statement is used further.
TEST_F(statement_cache_test, one_statement_serves_every_request_of_a_shape_with_the_rows_of_fresh_ones)
{
    std::vector<std::shared_ptr<request_t>> batch;
    batch.push_back(insert(1, u"one", {0x01, 0x02}));
    batch.push_back(insert(2, u"two", {}));
    // Fewer parameters than placeholders: the rest is NULL, as on a fresh
    // statement, never the previous request's values.
    auto partial = dml(insert_sql);
    partial->add_param(std::int32_t{3});
    batch.push_back(partial);
    // An empty string next to a large blob: the string must come back as "" and not as null, and
    // the blob with its full length of 20000.
    batch.push_back(insert(4, u"", std::vector<std::uint8_t>(20000, 0xab)));
    ASSERT_TRUE(storage.execute_batch(batch));
    // The requests and their bytes are gone before the statement runs again.
    batch.clear();
    // This pointer is a second owner besides the batch, so the request lives until it is reset
    // too.
    partial.reset();
    // No parameters at all gives a row of three NULLs. UNIQUE allows it, because SQLite treats
    // NULLs as distinct.
    ASSERT_TRUE(storage.execute_one(dml(insert_sql)));
    EXPECT_TRUE(storage.execute_one(insert(6, u"six", {0x06})));

    EXPECT_EQ(table("SELECT ifnull(a, 'null') || '|' || ifnull(b, 'null') || '|' || ifnull(length(c), 'null') "
                    "FROM t ORDER BY a;"),
              (strings{"null|null|null", "1|one|2", "2|two|null", "3|null|null", "4||20000", "6|six|1"}));
    // Four runs in the batch and two single ones make six, on one compiled statement.
    EXPECT_EQ(storage.live(), strings{insert_sql + " #6"});
    EXPECT_EQ(storage.cached_statements(), 1U);

    // Reads of one shape with different values, the last one stopped after its first row.
    const std::string select = "SELECT a, b FROM t WHERE a >= ? ORDER BY a;";
    // The second start value is lower than the first, so a binding left over from the first run
    // would lose the rows 2 and 3.
    for (const auto& [from, rows] : {std::pair{std::int32_t{4}, strings{"4|", "6|six"}},
                                     {std::int32_t{2}, strings{"2|two", "3|null", "4|", "6|six"}}}) {
        auto r = query(select, std::make_shared<text_rows_t>(2));
        r->add_param(from);
        ASSERT_TRUE(storage.execute_one(r));
        EXPECT_EQ(std::static_pointer_cast<text_rows_t>(r->response)->rows, rows) << from;
    }
    // A query without a response has nobody to take its rows, yet it must succeed and leave its
    // statement reset.
    auto unanswered = query(select);
    unanswered->add_param(std::int32_t{1});
    EXPECT_TRUE(storage.execute_one(unanswered));
    // A kept read is reset: it holds no read open that would block the drop.
    EXPECT_TRUE(storage.execute_one(dml("DROP TABLE t;")));
    EXPECT_TRUE(log.lines().empty());
}

// One case of a schema change between two runs of the same read: the statements that make the
// change, the read itself, and what the second run must give.
struct schema_change_t {
    const char* name;
    // Run through the storage (false: through a second connection).
    bool own;
    std::vector<std::string> change;
    std::string sql;
    int columns;
    strings rows;
    // Log lines expected from the second run; an empty list also means that the run must succeed.
    strings lines;
};

// GoogleTest finds this overload by the type's namespace and prints the case by name instead of as
// raw bytes.
void PrintTo(const schema_change_t& c, std::ostream* os) { *os << c.name; }

class statement_cache_schema : public statement_cache_test, public ::testing::WithParamInterface<schema_change_t> {};

TEST_P(statement_cache_schema, change_between_two_requests_of_a_shape_is_seen_by_the_second)
{
    const auto& c = GetParam();
    ASSERT_TRUE(storage.execute_one(insert(1, u"main", {})));
    // The first run is there to get the read compiled and kept against the old schema.
    ASSERT_TRUE(storage.execute_one(query(c.sql)));
    ASSERT_EQ(storage.live().size(), 2U) << "the insert and the read are kept";
    log.clear();

    if (c.own) {
        for (const auto& sql : c.change) {
            ASSERT_TRUE(storage.execute_one(dml(sql))) << sql;
        }
    } else {
        // The second connection lives only in this branch, so it is gone before the storage reads
        // again.
        inspector_t second(cfg->file_path);
        for (const auto& sql : c.change) {
            ASSERT_EQ(second.exec(sql), SQLITE_OK) << sql;
        }
    }
    auto rows = std::make_shared<text_rows_t>(c.columns);
    // Success and an empty log go together: the dropped table must fail with one compile error,
    // and the other cases must pass without a line.
    EXPECT_EQ(storage.execute_one(query(c.sql, rows)), c.lines.empty());
    EXPECT_EQ(rows->rows, c.rows);
    EXPECT_EQ(log.lines(), c.lines);
}

// Every case would go wrong with a statement tied to the old schema. After the added column,
// "SELECT *" must give four values, "1|main|null|new". With the temporary table, the name t means
// temp.t, so the row is "9|temp" and not "1|main". The rebuilt table has its columns in the other
// order, so positions from the old one would swap them. The last argument makes the test names,
// which must be unique and use letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    cases, statement_cache_schema,
    ::testing::Values(
        schema_change_t{"dropped_table_fails_to_compile",
                        true,
                        {"DROP TABLE t;"},
                        "SELECT a FROM t;",
                        1,
                        {},
                        {OP "compile: catch() on 'SELECT a FROM t;': SQLITE_ERROR (SQLITE_ERROR[1]: no such "
                            "table: t)"}},
        schema_change_t{"added_column_widens_a_star",
                        true,
                        {"ALTER TABLE t ADD COLUMN d TEXT DEFAULT 'new';"},
                        "SELECT * FROM t;",
                        4,
                        {"1|main|null|new"},
                        {}},
        schema_change_t{
            "temporary_table_shadows_the_stored_one",
            true,
            {"CREATE TEMP TABLE t (a INTEGER, b TEXT, c BLOB);", "INSERT INTO temp.t VALUES (9, 'temp', NULL);"},
            "SELECT a, b FROM t;",
            2,
            {"9|temp"},
            {}},
        schema_change_t{"table_rebuilt_by_another_connection",
                        false,
                        {"DROP TABLE t;", "CREATE TABLE t (b TEXT, a INTEGER);", "INSERT INTO t VALUES ('other', 5);"},
                        "SELECT a, b FROM t;",
                        2,
                        {"5|other"},
                        {}}),
    [](const ::testing::TestParamInfo<schema_change_t>& info) { return std::string(info.param.name); });

TEST_F(statement_cache_test, attached_file_read_through_a_kept_statement_goes_with_its_detach)
{
    {
        // The file is filled by a connection that goes out of scope before the storage attaches
        // it.
        const std::string path = dir.file("aux.db");
        const std::u16string wide(path.begin(), path.end());
        CppSQLite3DB other;
        ASSERT_EQ(other.open(wide.c_str()), SQLITE_OK);
        other.runDml("CREATE TABLE u (x INTEGER); INSERT INTO u VALUES (42);");
    }
    ASSERT_TRUE(storage.execute_one(query("ATTACH '" + dir.file("aux.db") + "' AS aux;")));
    EXPECT_EQ(read("SELECT x FROM aux.u;", 1), strings{"42"});
    // The second read goes through the statement kept by the first, so the detach below meets a
    // statement that has really been reused.
    EXPECT_EQ(read("SELECT x FROM aux.u;", 1), strings{"42"});
    ASSERT_TRUE(storage.execute_one(query("DETACH aux;")));
    // A detach empties the cache, and neither ATTACH nor DETACH is kept itself, so no statement is
    // left on the connection.
    EXPECT_TRUE(storage.live().empty());
    // With the file detached, the same text has to be compiled again and fails there, instead of
    // running through the old statement.
    EXPECT_FALSE(storage.execute_one(query("SELECT x FROM aux.u;", std::make_shared<text_rows_t>(1))));
    EXPECT_EQ(log.lines(), strings{OP "compile: catch() on 'SELECT x FROM aux.u;': SQLITE_ERROR (SQLITE_ERROR[1]: "
                                      "no such table: aux.u)"});
}

// A request that fails in a batch does not stop or undo the others: rows 1 and 3 are stored around
// two failures. One fails while running, on the UNIQUE column, and one while binding, and the
// statement must be usable for the shape after both.
TEST_F(statement_cache_test, failures_mid_batch_leave_the_next_batch_of_the_shape_whole)
{
    ASSERT_TRUE(storage.execute_one(insert(2, u"old", {})));
    log.clear();
    auto surplus = insert(7, u"x", {});
    // A fourth value for three placeholders, which SQLite refuses with SQLITE_RANGE before the
    // statement runs.
    surplus->add_param(std::int32_t{8});
    auto done = std::make_shared<recording_response_t>(0);
    EXPECT_FALSE(storage.execute_batch(
        {insert(1, u"a", {0x01}), insert(2, u"clash", {0x02}), surplus, insert(3, u"c", {0x03}, done)}));
    // A write reports its completion with the number of changed rows, with no begin, row or end
    // before it.
    EXPECT_EQ(done->events(), strings{"complete 1"});
    EXPECT_EQ(log.lines(),
              (strings{OP "exec_dml: catch(): SQLITE_CONSTRAINT (SQLITE_CONSTRAINT[19]: UNIQUE constraint failed: t.a)",
                       OP "prepare_request: catch() on '" + insert_sql +
                           "': SQLITE_RANGE (SQLITE_RANGE[25]: Error binding int param)"}));
    log.clear();

    EXPECT_TRUE(storage.execute_batch({insert(4, u"d", {0x04}), insert(5, u"e", {})}));
    EXPECT_EQ(table(), (strings{"1|a|X'01'", "2|old|NULL", "3|c|X'03'", "4|d|X'04'", "5|e|NULL"}));
    // The last failure was the surplus parameter, so the statement compiled after it ran for rows
    // 3, 4 and 5, which makes three.
    EXPECT_EQ(storage.live(), strings{insert_sql + " #3"}) << "compiled again after each failure";

    // A read that failed on its first row runs again from the start.
    auto bad = std::make_shared<recording_response_t>(2);
    EXPECT_FALSE(storage.execute_one(query("SELECT a FROM t ORDER BY a;", bad)));
    // Starting at "1" shows that the broken read did not leave its position behind; a statement
    // not reset would go on from the second row.
    EXPECT_EQ(read("SELECT a FROM t ORDER BY a;", 1), (strings{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(log.lines(), strings{OP "prepare_response: catch(): CPPSQLITE_ERROR (CPPSQLITE_ERROR[1000]: Invalid "
                                      "field index requested)"});
}

TEST_F(statement_cache_test, rows_of_a_shape_share_one_statement_across_a_batch_whose_shapes_and_schema_change)
{
    auto counted = std::make_shared<text_rows_t>(1);
    const std::string update_sql = "UPDATE t SET b = ? WHERE a = ?;";
    auto update = dml(update_sql);
    // The placeholders stand in the order b, a here, so the new text comes before the key.
    update->add_param(std::u16string(u"two again"));
    update->add_param(std::int32_t{2});
    auto done = std::make_shared<recording_response_t>(0);
    // The insert shape is interrupted by a count, an update and a schema change, and has to pick
    // up again after each. Requests run in order, so the count sees the two rows before it and not
    // the later four.
    EXPECT_TRUE(storage.execute_batch({insert(1, u"one", {0x01}), insert(2, u"two", {}),
                                       query("SELECT count(*) FROM t;", counted), insert(3, u"three", {0x03}), update,
                                       insert(4, u"four", {}),
                                       // The schema changes between two rows of the shape.
                                       dml("ALTER TABLE t ADD COLUMN d TEXT DEFAULT 'new';"),
                                       insert(5, u"five", {0x05}, done), insert(6, u"six", {})}));
    EXPECT_EQ(counted->rows, strings{"2"});
    EXPECT_EQ(done->events(), strings{"complete 1"});
    // Rows 1 to 4 were stored before the column d existed and rows 5 and 6 after it; both groups
    // show the default, as the insert names only a, b and c.
    EXPECT_EQ(table("SELECT a || '|' || b || '|' || quote(c) || '|' || d FROM t ORDER BY a;"),
              (strings{"1|one|X'01'|new", "2|two again|NULL|new", "3|three|X'03'|new", "4|four|NULL|new",
                       "5|five|X'05'|new", "6|six|NULL|new"}));
    EXPECT_TRUE(log.lines().empty());
    // The count and the update were kept before the ALTER and are dropped by it, and nothing
    // compiles them again. Only the insert is used afterwards.
    EXPECT_EQ(storage.cached_statements(), 1U) << "the insert, compiled again after the change";
    EXPECT_TRUE(storage.execute_one(insert(7, u"seven", {})));
    // The size stays at one because this insert finds the entry made after the change.
    EXPECT_EQ(storage.cached_statements(), 1U);
}

TEST_F(statement_cache_test, response_running_its_own_shape_again_gets_a_statement_of_its_own)
{
    ASSERT_TRUE(storage.execute_batch({insert(1, u"a", {}), insert(2, u"b", {})}));
    const std::string select = "SELECT a, b FROM t ORDER BY a;";
    auto outer = std::make_shared<text_rows_t>(2);
    strings inner_rows;
    // Runs in the row callback of the outer read, whose statement is out of the cache and in the
    // middle of its rows. Sharing it would reset the outer read or move it ahead.
    outer->each_row = [&] {
        auto inner = std::make_shared<text_rows_t>(2);
        EXPECT_TRUE(storage.execute_one(query(select, inner)));
        inner_rows.insert(inner_rows.end(), inner->rows.begin(), inner->rows.end());
    };
    ASSERT_TRUE(storage.execute_one(query(select, outer)));
    EXPECT_EQ(outer->rows, (strings{"1|a", "2|b"}));
    // The inner read runs in full once per outer row, two rows times two, and the outer rows above
    // are still complete and in order.
    EXPECT_EQ(inner_rows, (strings{"1|a", "2|b", "1|a", "2|b"}));
    EXPECT_EQ(storage.live().size(), 2U) << "the insert and one read";
}

TEST_F(statement_cache_test, closing_finalizes_every_kept_statement_and_a_reopened_file_starts_afresh)
{
    ASSERT_TRUE(storage.execute_batch({insert(1, u"a", {}), insert(2, u"b", {})}));
    EXPECT_EQ(read("SELECT a, b FROM t ORDER BY a;", 2), (strings{"1|a", "2|b"}));
    // One for the insert and one for the read; the CREATE TABLE of the setup is not kept.
    EXPECT_EQ(storage.cached_statements(), 2U);

    // Kept statements must be finalized before the connection is closed, as SQLite refuses to
    // close one that still has open statements.
    storage.cleanup();
    EXPECT_FALSE(storage.is_open());
    EXPECT_EQ(storage.cached_statements(), 0U);
    EXPECT_TRUE(log.lines().empty()) << "a statement left open makes the close fail";

    // Another file under the same storage: nothing of the first one's statements.
    cfg->file_path = dir.file("d.db");
    ASSERT_TRUE(storage.startup());
    ASSERT_TRUE(storage.execute_one(dml("CREATE TABLE t (a INTEGER UNIQUE, b TEXT, c BLOB);")));
    EXPECT_TRUE(storage.execute_one(insert(3, u"c", {})));
    EXPECT_EQ(read("SELECT a, b FROM t ORDER BY a;", 2), strings{"3|c"});
    // Run counts of 1 show statements compiled for the new connection, although the texts are the
    // same as before the close. The newest statement is listed first.
    EXPECT_EQ(storage.live(), (strings{"SELECT a, b FROM t ORDER BY a; #1", insert_sql + " #1"}));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(statement_cache_test, requests_of_a_shape_made_on_several_threads_share_its_statement)
{
    // Each thread has a copy of the texts of its own; the batch alternates
    // copies and shapes.
    const std::string update_sql = "UPDATE t SET b = ? WHERE a = ?;";
    // Sized before the threads start and not resized after, so each thread can append to its own
    // inner vector without a lock.
    std::vector<std::vector<std::shared_ptr<request_t>>> made(3);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < made.size(); ++t) {
        // The index is captured by value, since the loop changes t while the thread may still be
        // starting.
        threads.emplace_back([&, t] {
            for (std::int32_t i = 0; i < 4; ++i) {
                // Gives the threads separate key ranges: thread 2 at i = 3 makes key 23, stored as
                // the blob X'17' and later updated to "t2".
                const std::int32_t a = static_cast<std::int32_t>(t) * 10 + i;
                made[t].push_back(insert(a, u"new", {static_cast<std::uint8_t>(a)}));
                auto update = dml(update_sql);
                update->add_param(std::u16string(u"t") + static_cast<char16_t>(u'0' + t));
                update->add_param(a);
                made[t].push_back(update);
            }
        });
    }
    // The requests are only built on the threads. After the joins they are safe to read here, and
    // this one thread runs them.
    for (auto& thread : threads) {
        thread.join();
    }
    std::vector<std::shared_ptr<request_t>> batch;
    // Takes the i-th request of each thread in turn: three inserts, then the three updates of
    // those rows, and so on. An update therefore comes after the insert of its row, and neighbours
    // in the batch hold different copies of the same text.
    for (std::size_t i = 0; i < made[0].size(); ++i) {
        for (auto& requests : made) {
            batch.push_back(requests[i]);
        }
    }
    ASSERT_TRUE(storage.execute_batch(batch));
    EXPECT_EQ(table(),
              (strings{"0|t0|X'00'", "1|t0|X'01'", "2|t0|X'02'", "3|t0|X'03'", "10|t1|X'0A'", "11|t1|X'0B'",
                       "12|t1|X'0C'", "13|t1|X'0D'", "20|t2|X'14'", "21|t2|X'15'", "22|t2|X'16'", "23|t2|X'17'"}));
    // Three threads times four rows make 12 runs per shape on one statement each, so statements
    // are matched by the contents of the text and not by the address of its copy.
    EXPECT_EQ(storage.live(), (strings{update_sql + " #12", insert_sql + " #12"}));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(statement_cache_test, distinct_texts_past_the_capacity_keep_the_cache_bounded)
{
    const auto n = statement_cache_t::default_capacity + 10;
    for (std::size_t i = 0; i < n; ++i) {
        // The value is written into the text instead of bound, so each insert is a shape of its
        // own and takes a new entry.
        ASSERT_TRUE(storage.execute_one(dml("INSERT INTO t (a) VALUES (" + std::to_string(i) + ");")));
    }
    EXPECT_EQ(storage.cached_statements(), statement_cache_t::default_capacity);
    // Live statements match the cached ones, so the ten pushed out were finalized and not just
    // forgotten.
    EXPECT_EQ(storage.live().size(), statement_cache_t::default_capacity);
    // Dropping a statement from the cache does not touch what it wrote: the rows of all n inserts
    // are there.
    EXPECT_EQ(table("SELECT count(*) FROM t;"), strings{std::to_string(n)});
}

}  // namespace
