/*
 * Runs the SQLite storage against real database files in a temporary folder. Each test hands
 * requests to the storage and then compares the returned flag, the events its responses recorded,
 * the captured error lines or the rows found in the file. Rows are counted by a second connection
 * opened on the same path, so what counts is what reached the file. The fixture creates the table
 * and clears the log before a test starts. Several tests build on one difference: a constraint
 * failure costs a batch only that row, while a full file or a failed commit undoes the whole
 * batch.
 */
#include "recording_response.h"
#include "support/requests.h"
#include "support/test_support.h"

#include <libdb/params/db_blob.h>
#include <libdb/params/db_int64.h>
#include <libdb/params/db_null.h>
#include <libdb/params/db_string.h>
#include <libdb/params/db_wstring.h>
#include <libdb/request.h>
#include <libdb/storage/sqlite/db_sqlite.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <memory>
#include <sys/resource.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace zorvane::libdb;
using namespace zorvane::libdb::testing;
using storage::sqlite::db_sqlite_cfg_t;
using storage::sqlite::db_sqlite_t;
using strings = std::vector<std::string>;

// A macro rather than a constant, because the expected lines are joined from adjacent string
// literals: OP "execute: ..." becomes one literal at compile time.
#define OP "zorvane::libdb::storage::sqlite::db_sqlite_t::"

// Members are destroyed in reverse order, so the storage goes first, then the log, and the folder
// last. Keep that order when adding members.
class db_sqlite_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The path is set after the storage was built. That works because the storage shares this
        // cfg object and looks at the path in startup().
        cfg->file_path = dir.file("s.db");
        ASSERT_TRUE(storage.startup());
        // UNIQUE on a lets a test provoke a constraint failure at will by repeating a number; c
        // takes the bulky values.
        ASSERT_TRUE(storage.execute_one(dml("CREATE TABLE t (a INTEGER UNIQUE, b TEXT, c BLOB);")));
        // Tests compare the whole list of lines, so each must begin with an empty one.
        log.clear();
    }

    // Counts through a connection of its own that lives only for this call, so rows of a
    // transaction still open in the storage are not seen. The default condition "1" is true for
    // every row.
    int rows(const std::string& where = "1")
    {
        inspector_t second(cfg->file_path);
        return std::stoi(second.scalar("SELECT count(*) FROM t WHERE " + where + ";"));
    }

    temp_dir_t dir;
    error_log_t log;
    std::shared_ptr<db_sqlite_cfg_t> cfg = std::make_shared<db_sqlite_cfg_t>();
    // Initialised from cfg, which therefore has to be declared above it.
    db_sqlite_t storage{cfg};
};

TEST(db_sqlite_startup, empty_path_opens_nothing_and_a_second_start_keeps_the_connection)
{
    error_log_t log;
    auto cfg = std::make_shared<db_sqlite_cfg_t>();
    db_sqlite_t storage(cfg);
    // No path has been set yet: startup reports failure by its return value alone, and no error
    // line is expected for it further down.
    EXPECT_FALSE(storage.startup());
    EXPECT_FALSE(storage.is_open());

    temp_dir_t dir;
    cfg->file_path = dir.file("a.db");
    ASSERT_TRUE(storage.startup());
    // The folder "missing" does not exist, so opening this path would fail. The second startup
    // still returns true, which shows that it kept the open connection instead of opening again.
    cfg->file_path = dir.file("missing/b.db");
    EXPECT_TRUE(storage.startup());
    EXPECT_TRUE(storage.execute_one(dml("CREATE TABLE x (y);")));
    EXPECT_TRUE(log.lines().empty());

    // The same cfg given to a storage with no connection to keep: now the missing folder matters
    // and startup fails, again without a log line.
    db_sqlite_t unopenable(cfg);
    EXPECT_FALSE(unopenable.startup());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(db_sqlite_test, batch_member_that_fails_loses_only_its_own_statement)
{
    auto first = std::make_shared<recording_response_t>(0, "first");
    auto second = std::make_shared<recording_response_t>(0, "second");
    auto third = std::make_shared<recording_response_t>(0, "third");
    // Takes the number 2 beforehand, so the middle member of the batch below violates UNIQUE.
    ASSERT_TRUE(storage.execute_one(dml("INSERT INTO t (a) VALUES (2);")));
    log.clear();

    // One failed member makes the whole call return false, although its neighbours are stored.
    // False therefore does not mean that nothing was written.
    EXPECT_FALSE(storage.execute_batch({dml("INSERT INTO t (a) VALUES (1);", first),
                                        dml("INSERT INTO t (a) VALUES (2);", second),
                                        dml("INSERT INTO t (a) VALUES (3);", third)}));
    EXPECT_EQ(first->events(), strings{"first complete 1"});
    EXPECT_TRUE(second->events().empty());
    EXPECT_EQ(third->events(), strings{"third complete 1"});
    // 2 from before the batch, plus 1 and 3 from it.
    EXPECT_EQ(rows(), 3);
    EXPECT_EQ(log.lines(), strings{OP "exec_dml: catch(): SQLITE_CONSTRAINT (SQLITE_CONSTRAINT[19]: UNIQUE "
                                      "constraint failed: t.a)"});
}

// One request that must fail: how to make it, which events its response may still see, and the
// single line it must log.
struct bad_request_t {
    const char* name;
    // A plain function pointer, so the lambdas below cannot capture; the response reaches them as
    // the argument.
    std::shared_ptr<request_t> (*make)(std::shared_ptr<response_t>);
    strings events;
    const char* line;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// bad_request_t. Failures then show the case's name instead of its raw bytes.
void PrintTo(const bad_request_t& c, std::ostream* os) { *os << c.name; }

// Counts page faults served without disk access, for the whole process since it started. Only the
// difference between two calls says anything.
long minor_faults()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Numbers the rows first to first + count - 1. Calls with (0, 50000) and (50000, 50000) thus meet
// without a gap or a UNIQUE clash.
std::vector<std::shared_ptr<request_t>> rows_batch(int first, int count)
{
    const std::vector<std::uint8_t> block(70, 0x5a);
    std::vector<std::shared_ptr<request_t>> batch;
    // Reserving keeps the vector to one allocation, so its regrowth does not blur the fault count
    // taken around this function.
    batch.reserve(static_cast<std::size_t>(count));
    for (int i = first; i < first + count; ++i) {
        auto r = std::make_shared<request_t>("INSERT INTO t (a, c) VALUES (?, ?);");
        r->add_param(std::int32_t{i});
        r->add_param(block);
        // Moved in, so the batch holds the only reference and a request is freed as soon as the
        // batch lets it go.
        batch.push_back(std::move(r));
    }
    return batch;
}

// The rows of a large batch leave their memory to the next one: were it given
// back to the kernel after each batch, every row of the next would fault its
// pages in again, and the cost per row would grow with the batch.
TEST_F(db_sqlite_test, next_large_batch_is_built_in_the_memory_the_last_one_left)
{
    // The limit below is count / 1000, so 50 faults. Fresh memory of 10 MB would take about 160
    // even with 64 KiB mapped at a time, which keeps the two outcomes well apart.
    constexpr int count = 50000;
    // The batch is a temporary that is handed over, so its requests are already freed when the
    // second one is built.
    ASSERT_TRUE(storage.execute_batch(rows_batch(0, count)));
    // Its page cache goes too, as when the database is opened again.
    storage.cleanup();
    ASSERT_TRUE(storage.startup());
    // Only the building of the second batch lies between the two readings; running it would add
    // faults of SQLite's own.
    const long before = minor_faults();
    auto next = rows_batch(count, count);
    const long faults = minor_faults() - before;
    // Their pages are 10 MB (hundreds of faults even where the kernel maps
    // 64 KiB at a time); a few may go to the batch's vector.
    EXPECT_LT(faults, count / 1000);
    ASSERT_TRUE(storage.execute_batch(std::move(next)));
    // The first 50000 rows are still in the file after the reopening, so 100000 in all.
    EXPECT_EQ(rows(), 2 * count);
    EXPECT_EQ(rows("length(c) = 70"), 2 * count);
}

// Joins the fixture to the parameter interface, so the cases start from the same open storage and
// empty table as the plain tests.
class db_sqlite_bad_request : public db_sqlite_test, public ::testing::WithParamInterface<bad_request_t> {};

TEST_F(db_sqlite_test, batch_handed_over_lets_each_request_go_once_it_ran)
{
    // Makes the second request of the batch fail on UNIQUE, the one expected to be "held" below.
    ASSERT_TRUE(storage.execute_one(dml("INSERT INTO t (a) VALUES (2);")));
    log.clear();
    std::vector<std::shared_ptr<request_t>> batch{dml("INSERT INTO t (a) VALUES (1);"),
                                                  dml("INSERT INTO t (a) VALUES (2);"),
                                                  dml("INSERT INTO t (a) VALUES (3);")};
    // Weak pointers do not keep the requests alive, so expired() tells whether the storage still
    // holds one.
    const std::vector<std::weak_ptr<request_t>> watched(batch.begin(), batch.end());
    // Seen from the last request's response, which completes once the batch is
    // committed: the requests that ran are gone, the failed one is still held until
    // the batch ends.
    auto last = std::make_shared<recording_response_t>(0, "last");
    strings seen;
    // Runs inside execute_batch. It captures seen and watched by reference, which is fine as both
    // outlive that call.
    last->then = [&] {
        for (const auto& w : watched) {
            seen.push_back(w.expired() ? "gone" : "held");
        }
    };
    // Has to be attached before the batch is moved away, since the vector is empty afterwards.
    batch.back()->response = last;

    EXPECT_FALSE(storage.execute_batch(std::move(batch)));
    // The third request is gone even though its own response is the one looking; the response does
    // not depend on its request still existing.
    EXPECT_EQ(seen, (strings{"gone", "held", "gone"}));
    // The call empties the caller's vector, and once it has returned the failed request is
    // released as well.
    EXPECT_TRUE(batch.empty());
    for (const auto& w : watched) {
        EXPECT_TRUE(w.expired());
    }
    EXPECT_EQ(last->events(), strings{"last complete 1"});
    EXPECT_EQ(rows(), 3);
    EXPECT_EQ(log.lines().size(), 1U);

    // A batch the caller keeps is left as it was.
    std::vector<std::shared_ptr<request_t>> kept{dml("INSERT INTO t (a) VALUES (4);")};
    EXPECT_TRUE(storage.execute_batch(kept));
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_NE(kept.front(), nullptr);
}

TEST_P(db_sqlite_bad_request, is_dropped_with_one_error_line)
{
    // Gives the SELECT cases a row to step on. With an empty table the case that reads past the
    // select list would never reach a row, and so never fail.
    ASSERT_TRUE(storage.execute_one(dml("INSERT INTO t (a) VALUES (5);")));
    log.clear();
    auto response = std::make_shared<recording_response_t>(2);
    EXPECT_FALSE(storage.execute_one(GetParam().make(response)));
    EXPECT_EQ(response->events(), GetParam().events);
    // Compares the whole list, so a second line about the same failure would fail the test too.
    EXPECT_EQ(log.lines(), strings{GetParam().line});
    // The storage stays usable.
    EXPECT_TRUE(storage.execute_one(dml("INSERT INTO t (a) VALUES (6);")));
    // Only 5 and 6: the bad request left no row behind, not even the surplus_parameter case, whose
    // first value was valid.
    EXPECT_EQ(rows(), 2);
}

// The cases fail at successive stages: two while compiling, one while binding, one while executing
// and one while a row is read. Only the last gets as far as "begin", and neither "end" nor
// "complete" follows it. A SELECT run as a change is refused although SQLite itself reports
// SQLITE_OK. The closing lambda turns the case name into the test name, so names must be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    cases, db_sqlite_bad_request,
    ::testing::Values(
        bad_request_t{"syntax_error",
                      [](std::shared_ptr<response_t> r) { return dml("INSRT INTO t VALUES (1);", r); },
                      {},
                      OP "compile: catch() on 'INSRT INTO t VALUES (1);': SQLITE_ERROR (SQLITE_ERROR[1]: near "
                         "\"INSRT\": syntax error)"},
        bad_request_t{"missing_table",
                      [](std::shared_ptr<response_t> r) { return query("SELECT a FROM nope;", r); },
                      {},
                      OP "compile: catch() on 'SELECT a FROM nope;': SQLITE_ERROR (SQLITE_ERROR[1]: no such "
                         "table: nope)"},
        bad_request_t{"surplus_parameter",
                      [](std::shared_ptr<response_t> r) {
                          auto req = dml("INSERT INTO t (a) VALUES (?);", r);
                          req->add_param(std::int32_t{1});
                          // The statement has one placeholder, so this second value is bound out
                          // of range and the whole request is dropped.
                          req->add_param(std::int32_t{2});
                          return req;
                      },
                      {},
                      OP "prepare_request: catch() on 'INSERT INTO t (a) VALUES (?);': SQLITE_RANGE "
                         "(SQLITE_RANGE[25]: Error binding int param)"},
        bad_request_t{"select_run_as_a_change",
                      [](std::shared_ptr<response_t> r) { return dml("SELECT a FROM t;", r); },
                      {},
                      OP "exec_dml: catch(): SQLITE_OK (SQLITE_OK[0]: not an error)"},
        bad_request_t{"row_read_past_the_select_list",
                      [](std::shared_ptr<response_t> r) { return query("SELECT a FROM t;", r); },
                      {"begin"},
                      OP "prepare_response: catch(): CPPSQLITE_ERROR (CPPSQLITE_ERROR[1000]: Invalid field "
                         "index requested)"}),
    [](const ::testing::TestParamInfo<bad_request_t>& info) { return std::string(info.param.name); });

TEST_F(db_sqlite_test, query_with_no_rows_begins_ends_and_completes)
{
    auto response = std::make_shared<recording_response_t>();
    EXPECT_TRUE(storage.execute_one(query("SELECT a FROM t;", response)));
    // The result is framed by begin and end even when there is no row between them, so a response
    // may rely on both.
    EXPECT_EQ(response->events(), (strings{"begin", "end", "complete 0"}));
}

// The response is optional for changes and for queries; a null one must neither fail the request
// nor log anything.
TEST_F(db_sqlite_test, requests_without_response_run)
{
    EXPECT_TRUE(storage.execute_one(dml("INSERT INTO t (a) VALUES (1);")));
    EXPECT_TRUE(storage.execute_one(query("SELECT a FROM t;")));
    EXPECT_EQ(rows(), 1);
    EXPECT_TRUE(log.lines().empty());
}

// Reads one row into typed parameters, some of them already holding values.
class typed_row_t : public response_t {
public:
    // Each fetch takes the next column, so the order here must follow the select list i, j, w, s,
    // b. There are six fetches for five columns because nothing uses none up; if it did, s would
    // get the value of b.
    void on_row(params::get_visitor_t& v) override
    {
        i.fetch(v);
        i64.fetch(v);
        w.fetch(v);
        nothing.fetch(v);
        s.fetch(v);
        b.fetch(v);
    }
    void on_complete() override { ++completed; }

    // Starting values differ from what is read, so the test can tell overwriting from keeping: the
    // numbers and w are replaced, while s and b hold on to what they had.
    params::db_int_t i{9};
    params::db_int64_t i64{9};
    params::db_wstring_t w{u"old"};
    params::db_null_t nothing;
    params::db_string_t s{std::string("ab")};
    params::db_blob_t b{std::vector<std::uint8_t>{7, 7}};
    int completed = 0;
};

TEST_F(db_sqlite_test, typed_parameters_read_null_and_values)
{
    inspector_t second(cfg->file_path);
    // Columns without a type convert nothing, so each value keeps the storage class it is inserted
    // with.
    ASSERT_EQ(second.exec("CREATE TABLE n (i, j, w, s, b);"), 0);
    ASSERT_EQ(second.exec("INSERT INTO n VALUES (NULL, NULL, NULL, NULL, NULL);"), 0);
    // 1099511627776 is 2 to the power 40 and would not survive a 32-bit read; x'6364' is the two
    // bytes "cd"; x'' is an empty blob, not a null.
    ASSERT_EQ(second.exec("INSERT INTO n VALUES (-3, 1099511627776, 'h\u00e9', x'6364', x'');"), 0);

    // What typed_row_t must hold after reading the row with this rowid; the rowids 1 and 2 follow
    // the order of the inserts above.
    const struct {
        int row;
        std::int32_t i;
        std::int64_t i64;
        std::u16string w;
        std::string s;
        std::vector<std::uint8_t> b;
        bool is_null;
    } cases[] = {
        {1, 0, 0, u"", "ab", {7, 7}, true},
        {2, -3, 1099511627776, u"h\u00e9", "abcd", {7, 7}, false},
    };
    for (const auto& c : cases) {
        // A new response for each case, since s is extended by a read and would carry the first
        // row into the second.
        auto response = std::make_shared<typed_row_t>();
        ASSERT_TRUE(storage.execute_one(
            query("SELECT i, j, w, s, b FROM n WHERE rowid = " + std::to_string(c.row) + ";", response)));
        EXPECT_EQ(response->completed, 1);
        EXPECT_EQ(response->i.get_value(), c.i);
        EXPECT_EQ(response->i64.get_value(), c.i64);
        EXPECT_EQ(response->w.get_value(), c.w);
        // Bytes are appended: "ab" followed by "cd" gives "abcd". A null appends nothing and only
        // sets is_null.
        EXPECT_EQ(response->s.get_value(), c.s);
        // Stays {7, 7} in both cases, as neither a null nor an empty blob adds any bytes.
        EXPECT_EQ(response->b.get_value(), c.b);
        EXPECT_EQ(response->i.is_null, c.is_null);
        EXPECT_EQ(response->w.is_null, c.is_null);
        EXPECT_EQ(response->s.is_null, c.is_null);
    }
}

TEST_F(db_sqlite_test, wide_text_is_stored_as_text_up_to_its_first_nul_and_narrow_text_as_bytes)
{
    auto req = dml("INSERT INTO t (a, b, c) VALUES (1, ?, ?);");
    // The length is passed explicitly, otherwise the string would already end at the NUL and the
    // cut to "ab" would not be the storage's doing.
    req->add_param(std::u16string(u"ab\0cd", 5));
    req->add_param(std::string("x\0y", 3));
    ASSERT_TRUE(storage.execute_one(req));
    inspector_t second(cfg->file_path);
    // typeof tells text from blob, and length of a blob counts bytes, so the 3 shows that the NUL
    // inside "x\0y" was stored.
    EXPECT_EQ(second.scalar("SELECT b || '|' || typeof(b) || '|' || typeof(c) || '|' || length(c) FROM t;"),
              "ab|text|blob|3");
}

// A batch's rows bound in place on one held statement: rows whose text and
// bytes stay inside the request and rows that spill them, side by side, are
// each stored as they were given.
TEST_F(db_sqlite_test, batch_rows_of_every_size_are_stored_as_given)
{
    // Sizes in bytes, set just below, at and just above the room inside a request, with an empty
    // and a very large row at the ends.
    const std::size_t sizes[] = {
        0,   1, params::values_t::inline_bytes - 1, params::values_t::inline_bytes, params::values_t::inline_bytes + 1,
        5000};
    // The requests share this one text object instead of each bringing its own copy of the SQL.
    const sql_text_t text("INSERT INTO t (a, b, c) VALUES (?, ?, ?);");
    std::vector<std::shared_ptr<request_t>> batch;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        auto r = std::make_shared<request_t>(text);
        r->add_param(static_cast<std::int32_t>(i));
        // Half as many units as bytes, since a char16_t takes two: size 5000 gives 2500
        // characters. Each row has its own letter, so mixed-up rows would show.
        r->add_param(std::u16string(sizes[i] / 2, static_cast<char16_t>(u'a' + i)));
        r->add_param(std::vector<std::uint8_t>(sizes[i], static_cast<std::uint8_t>(i + 1)));
        batch.push_back(std::move(r));
    }
    ASSERT_TRUE(storage.execute_batch(std::move(batch)));

    inspector_t second(cfg->file_path);
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        SCOPED_TRACE(sizes[i]);
        const std::string row = " FROM t WHERE a = " + std::to_string(i) + ";";
        EXPECT_EQ(second.scalar("SELECT b" + row), std::string(sizes[i] / 2, static_cast<char>('a' + i)));
        std::string hex;
        for (std::size_t k = 0; k < sizes[i]; ++k) {
            // One byte as two hex digits. The leading "0" is enough because i + 1 is at most 6;
            // row 1 holds the single byte 2 and reads "02".
            hex += "0" + std::to_string(i + 1);
        }
        // An empty vector is stored as NULL rather than as an empty blob, and hex() alone would
        // show both as an empty string.
        EXPECT_EQ(second.scalar("SELECT CASE WHEN c IS NULL THEN 'null' ELSE hex(c) END" + row),
                  sizes[i] == 0 ? "null" : hex);
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(db_sqlite_test, failed_commit_rolls_back_so_later_writes_are_kept)
{
    ASSERT_TRUE(storage.execute_one(dml("CREATE TABLE parent (id INTEGER PRIMARY KEY);")));
    // DEFERRED moves the foreign key check from the insert to the commit, which is how the test
    // gets an insert that succeeds and a commit that fails.
    ASSERT_TRUE(storage.execute_one(
        dml("CREATE TABLE child (p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);")));
    // Enforcement is only switched on outside a transaction, hence a query.
    ASSERT_TRUE(storage.execute_one(query("PRAGMA foreign_keys = ON;")));
    log.clear();

    auto orphan = std::make_shared<recording_response_t>(0);
    // There is no parent 42. The insert runs, and the commit then refuses it.
    EXPECT_FALSE(storage.execute_one(dml("INSERT INTO child VALUES (42);", orphan)));
    EXPECT_TRUE(orphan->events().empty()) << "rolled back: not stored, not completed";
    EXPECT_EQ(log.lines(), strings{OP "db_exec_dml: catch() on 'commit transaction;': SQLITE_CONSTRAINT "
                                      "(SQLITE_CONSTRAINT[19]: FOREIGN KEY constraint failed)"});

    // Had the failed commit left its transaction open, the begin of this write would fail.
    EXPECT_TRUE(storage.execute_one(dml("INSERT INTO t (a) VALUES (1);")));
    EXPECT_EQ(rows(), 1);
    inspector_t second(cfg->file_path);
    EXPECT_EQ(second.scalar("SELECT count(*) FROM child;"), "0");
}

TEST_F(db_sqlite_test, failed_begin_closes_a_stray_transaction_and_reports_failure)
{
    // A query is run without a transaction around it, so this BEGIN stays open after the call
    // returns.
    ASSERT_TRUE(storage.execute_one(query("BEGIN;")));
    // Sent as a query too, so that it joins the open transaction instead of trying to begin
    // another.
    ASSERT_TRUE(storage.execute_one(query("INSERT INTO t (a) VALUES (7);")));
    auto member = std::make_shared<recording_response_t>(0);
    // The batch's own begin fails, so no member runs and the response hears nothing. The stray
    // transaction is rolled back on the way out.
    EXPECT_FALSE(storage.execute_batch({dml("INSERT INTO t (a) VALUES (1);", member)}));
    EXPECT_TRUE(member->events().empty());
    EXPECT_EQ(log.lines(), strings{OP "db_exec_dml: catch() on 'begin transaction;': SQLITE_ERROR "
                                      "(SQLITE_ERROR[1]: cannot start a transaction within a transaction)"});

    EXPECT_TRUE(storage.execute_batch({dml("INSERT INTO t (a) VALUES (2);")}));
    // Only the 2 is there: the 7 went with the stray transaction and the 1 was never run.
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(rows("a = 2"), 1);
}

TEST_F(db_sqlite_test, exception_from_a_response_is_logged_and_the_batch_goes_on)
{
    auto thrower = std::make_shared<recording_response_t>(0);
    // Thrown from inside the storage's completion call. It must not escape execute_batch or keep
    // the next response from completing.
    thrower->then = [] { throw std::runtime_error("boom"); };
    auto after = std::make_shared<recording_response_t>(0);
    EXPECT_FALSE(storage.execute_batch(
        {dml("INSERT INTO t (a) VALUES (1);", thrower), dml("INSERT INTO t (a) VALUES (2);", after)}));
    EXPECT_EQ(after->events(), strings{"complete 1"});
    EXPECT_EQ(log.lines(), strings{OP "execute: exception on 'INSERT INTO t (a) VALUES (1);': boom"});
    // Both rows are stored although the call returned false: here the failure lies in the
    // response, not in the write.
    EXPECT_EQ(rows(), 2);
}

TEST_F(db_sqlite_test, cleaned_up_storage_fails_every_request_as_not_open)
{
    EXPECT_FALSE(storage.exist_table(""));
    EXPECT_TRUE(storage.exist_table("t"));
    // The quote would end a name pasted straight into SQL. The expected answer is a plain false,
    // with no error logged.
    EXPECT_FALSE(storage.exist_table("T'--"));
    storage.cleanup();
    // Cleaning up twice is allowed and logs nothing.
    storage.cleanup();
    // An empty name is answered without asking the database, so even a closed storage logs
    // nothing, unlike the question about "t" below.
    EXPECT_FALSE(storage.exist_table(""));
    EXPECT_TRUE(log.lines().empty());

    auto response = std::make_shared<recording_response_t>();
    EXPECT_FALSE(storage.execute_one(dml("INSERT INTO t (a) VALUES (1);", response)));
    // A change fails at its begin, but a query opens no transaction and so first fails when it is
    // compiled. Hence the two different lines.
    EXPECT_FALSE(storage.execute_one(query("SELECT a FROM t;", response)));
    EXPECT_FALSE(storage.exist_table("t"));
    EXPECT_TRUE(response->events().empty());
    EXPECT_EQ(log.lines(),
              (strings{OP "db_exec_dml: catch() on 'begin transaction;': CPPSQLITE_ERROR (CPPSQLITE_ERROR[1000]: "
                          "Database not open)",
                       OP "compile: catch() on 'SELECT a FROM t;': CPPSQLITE_ERROR (CPPSQLITE_ERROR[1000]: "
                          "Database not open)",
                       OP "exist_table: catch(): CPPSQLITE_ERROR (CPPSQLITE_ERROR[1000]: Database not open)"}));
}

}  // namespace

// A change that ran but whose batch was rolled back (a later row, or the commit, met a
// full file) is not completed: its owner writes it again.
TEST_F(db_sqlite_test, changes_of_a_batch_rolled_back_are_not_completed)
{
    // SQLite does not go below the present size of the file, so a limit of 1 simply stops it from
    // growing.
    ASSERT_TRUE(storage.execute_one(query("PRAGMA max_page_count = 1;")));
    auto small = std::make_shared<recording_response_t>(0, "small");
    auto big = std::make_shared<recording_response_t>(0, "big");
    // The small row fits and runs first. The 20000 bytes of the second need new pages, and that
    // failure takes the small row back as well.
    EXPECT_FALSE(storage.execute_batch(
        {dml("INSERT INTO t (a) VALUES (1);", small), dml("INSERT INTO t (a, c) VALUES (2, zeroblob(20000));", big)}));
    EXPECT_TRUE(small->events().empty());
    EXPECT_TRUE(big->events().empty());
    EXPECT_EQ(rows(), 0);

    ASSERT_TRUE(storage.execute_one(query("PRAGMA max_page_count = 1000000;")));
    auto again = std::make_shared<recording_response_t>(0, "again");
    // The same number 1 is accepted again, since the rollback left no row to clash with.
    EXPECT_TRUE(storage.execute_batch({dml("INSERT INTO t (a) VALUES (1);", again)}));
    EXPECT_EQ(again->events(), strings{"again complete 1"});
    EXPECT_EQ(rows(), 1);
}

// The file's folder deleted under the open connection: before the next write the open
// file is written out to its path again, said once, and writing goes on there.
TEST(db_sqlite_removed, a_deleted_folder_gets_its_file_back_with_every_row)
{
    error_log_t log;
    temp_dir_t dir;
    auto cfg = std::make_shared<db_sqlite_cfg_t>();
    cfg->file_path = dir.file("data/s.db");
    // The storage does not create missing folders, so the test has to.
    std::filesystem::create_directories(dir.file("data"));
    db_sqlite_t storage(cfg);
    ASSERT_TRUE(storage.startup());
    ASSERT_TRUE(storage.execute_one(dml("CREATE TABLE t (a INTEGER);")));
    ASSERT_TRUE(storage.execute_batch({dml("INSERT INTO t VALUES (1);"), dml("INSERT INTO t VALUES (2);")}));
    // Opens the path afresh on every call, so it sees the file now at that path and not one that
    // merely lives on in the storage's open handle.
    const auto count = [&] {
        inspector_t second(cfg->file_path);
        return second.scalar("SELECT count(*) FROM t;");
    };
    ASSERT_EQ(count(), "2");

    // The second case removes the folder holding the file that the first case brought back, so the
    // recovery has to work repeatedly on one connection.
    struct case_t {
        const char* what;
        std::string removed;
    } cases[] = {{"the file", cfg->file_path}, {"its folder", dir.file("data")}};
    // Running total over both cases: 2 at first, 4 after the file was removed, 6 after the folder
    // was.
    int rows = 2;
    for (const auto& c : cases) {
        log.clear();
        std::filesystem::remove_all(c.removed);
        ASSERT_FALSE(std::filesystem::exists(cfg->file_path)) << c.what;
        EXPECT_TRUE(storage.execute_batch({dml("INSERT INTO t VALUES (3);")})) << c.what;
        rows += 1;
        // A second write shows that the storage goes on in the new file; the single log line
        // checked below means it was not written out again.
        EXPECT_TRUE(storage.execute_one(dml("INSERT INTO t VALUES (4);"))) << c.what;
        rows += 1;
        EXPECT_EQ(count(), std::to_string(rows)) << c.what;
        // The new file must be readable and writable by its owner and closed to everyone else.
        EXPECT_EQ(std::filesystem::status(cfg->file_path).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << c.what;
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << c.what;
        EXPECT_NE(lines[0].find("'" + cfg->file_path + "' was removed while the service ran: written out again"),
                  std::string::npos)
            << lines[0];
    }

    // A file opened read-only (by a URI) is not written out: it is not the service's to write.
    auto ro_cfg = std::make_shared<db_sqlite_cfg_t>();
    ro_cfg->file_path = "file:" + dir.file("data/s.db") + "?mode=ro";
    db_sqlite_t reader(ro_cfg);
    ASSERT_TRUE(reader.startup());
    log.clear();
    std::filesystem::remove_all(dir.file("data"));
    // Closes the writing storage first, so that only the reader could bring the folder back.
    storage.cleanup();
    // Still succeeds, because on POSIX systems a removed file stays readable through a handle that
    // is already open.
    EXPECT_TRUE(reader.execute_batch({query("SELECT count(*) FROM t;")}));
    EXPECT_FALSE(std::filesystem::exists(dir.file("data")));
    EXPECT_TRUE(log.lines().empty());
}

// On a full file a small row at times still finds room: writing is not said to stop
// and resume at each of them.
TEST_F(db_sqlite_test, small_writes_between_failures_do_not_say_stop_and_resume_again)
{
    ASSERT_TRUE(storage.execute_batch({dml("INSERT INTO t (a) VALUES (1);")}));
    inspector_t second(cfg->file_path);
    // The present number of pages becomes the limit, so small rows can still use free room in them
    // while a large row cannot get a new one.
    const std::string pages = second.scalar("PRAGMA page_count;");
    ASSERT_TRUE(storage.execute_one(query("PRAGMA max_page_count = " + pages + ";")));
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // Large rows count from 100 and small ones from 10, so no failure here comes from UNIQUE.
        EXPECT_FALSE(storage.execute_one(
            dml("INSERT INTO t (a, c) VALUES (" + std::to_string(100 + round) + ", zeroblob(20000));")));
        // The flag follows each single outcome, true after the failure and false after the next
        // success, while the log keeps to one line for all four rounds.
        EXPECT_TRUE(storage.writing_stopped());
        EXPECT_TRUE(storage.execute_one(dml("INSERT INTO t (a) VALUES (" + std::to_string(10 + round) + ");")));
        EXPECT_FALSE(storage.writing_stopped());
    }
    // The first row and one small row from each of the four rounds.
    EXPECT_EQ(rows(), 5);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(db_sqlite_test, full_database_rolls_the_whole_batch_back_and_says_so_once)
{
    // The file may not grow: a row that needs a page of its own fails with SQLITE_FULL.
    ASSERT_TRUE(storage.execute_one(query("PRAGMA max_page_count = 1;")));
    // Makes an insert too large for the pages the file already has; the response is optional.
    const auto row = [&](int a, std::shared_ptr<response_t> response = {}) {
        return dml("INSERT INTO t (a, c) VALUES (" + std::to_string(a) + ", zeroblob(20000));", std::move(response));
    };
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        auto after = std::make_shared<recording_response_t>(0);
        // A small row that fits goes back with the rest; nothing after the failure runs.
        EXPECT_FALSE(storage.execute_batch({dml("INSERT INTO t (a) VALUES (" + std::to_string(100 + round) + ");"),
                                            row(round), row(10 + round, after)}));
        // The member after the failing one is never run. After a constraint failure it would have
        // been.
        EXPECT_TRUE(after->events().empty());
        EXPECT_FALSE(storage.execute_one(row(20 + round)));
        EXPECT_TRUE(storage.writing_stopped());
        EXPECT_EQ(rows(), 0);
    }
    const auto lines = log.lines();
    // Five rounds with a failing batch and a failing single request each make ten failures, yet
    // only the first is logged.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(OP "report: cannot store in '" + cfg->file_path + "'"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("SQLITE_FULL"), std::string::npos) << lines[0];

    // Reads go on meanwhile; a constraint failure is still said and loses only its row.
    EXPECT_TRUE(storage.execute_one(query("SELECT count(*) FROM t;")));
    ASSERT_TRUE(storage.execute_one(query("PRAGMA max_page_count = 1000000;")));
    EXPECT_TRUE(storage.execute_batch({row(1), row(2)}));
    EXPECT_FALSE(storage.writing_stopped());
    EXPECT_EQ(rows(), 2);
    // 1 is already taken and loses only its own row; 3 is stored, which makes three rows.
    EXPECT_FALSE(storage.execute_batch({row(1), row(3)}));
    EXPECT_EQ(rows(), 3);
    // The line about the full file and the one about the constraint; writing successfully again
    // added none.
    EXPECT_EQ(log.lines().size(), 2u);
}
