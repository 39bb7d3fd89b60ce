/*
 * Checks the SQLite wrapper against real database files and, for its exception and binary text
 * types, without a database. The fixture opens a new file with one table `t` for each test, so no
 * rows carry over between tests. Failures are checked through thrown(), which turns an expected
 * exception into a value whose code and message can be compared. Where the wrapper's own view is
 * not enough, the plain SQLite interface prepares a file or reads it back.
 */
#include "support/test_support.h"

#include <libdb/storage/sqlite/cppsqlite3_binary_text.h>
#include <libdb/storage/sqlite/cppsqlite3_db.h>
#include <libdb/storage/sqlite/cppsqlite3_format_buffer.h>
#include <libdb/storage/sqlite/cppsqlite3_exception.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace zorvane::libdb::storage::sqlite;
using zorvane::libdb::testing::temp_dir_t;

// Each byte becomes one UTF-16 unit, which is right for ASCII only, so the paths passed here must
// be ASCII.
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Runs `f` and returns a copy of the exception it throws. When nothing is thrown, the test is
// marked failed and an exception of code 0 is returned, so the caller's own comparisons can still
// run.
template <typename F>
CppSQLite3Exception thrown(F&& f)
{
    try {
        f();
    } catch (const CppSQLite3Exception& e) {
        return e;
    }
    ADD_FAILURE() << "no exception";
    return CppSQLite3Exception(0, nullptr, false);
}

TEST(cppsqlite3_exception, code_names_and_message_form)
{
    // The name is looked up by the whole code. 266 is 10 + 256, an SQLite extended code with 10 in
    // its low byte, and it is expected to be unknown rather than named after 10.
    const struct {
        int code;
        const char* name;
    } cases[] = {{0, "SQLITE_OK"},          {19, "SQLITE_CONSTRAINT"}, {25, "SQLITE_RANGE"},  {101, "SQLITE_DONE"},
                 {1000, "CPPSQLITE_ERROR"}, {26, "UNKNOWN_ERROR"},     {-1, "UNKNOWN_ERROR"}, {266, "UNKNOWN_ERROR"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(CppSQLite3Exception::codeName(c.code), c.name) << c.code;
    }
    EXPECT_STREQ(CppSQLite3Exception(1, nullptr, false).message(), "SQLITE_ERROR[1]: ");
    const CppSQLite3Exception original(1000, "Database not open", false);
    const CppSQLite3Exception copy(original);
    EXPECT_STREQ(copy.message(), "CPPSQLITE_ERROR[1000]: Database not open");
    EXPECT_EQ(copy.code(), 1000);
    // This text is allocated by SQLite, unlike the literals above, and is passed with true instead
    // of false.
    EXPECT_STREQ(CppSQLite3Exception(1, sqlite3_mprintf("owned %d", 7), true).message(), "SQLITE_ERROR[1]: owned 7");
}

class cppsqlite3_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(db.open(wide(dir.file("w.db")).c_str()), SQLITE_OK);
        db.runDml("CREATE TABLE t (a INTEGER, b TEXT, c BLOB);");
    }

    temp_dir_t dir;
    CppSQLite3DB db;
};

TEST_F(cppsqlite3_test, open_in_a_missing_folder_returns_the_code)
{
    CppSQLite3DB other;
    // SQLite creates a missing file but not a missing folder. The failure comes back as a return
    // value here, while the other calls of the wrapper throw.
    EXPECT_EQ(other.open(wide(dir.file("missing/x.db")).c_str()), SQLITE_CANTOPEN);
}

TEST_F(cppsqlite3_test, one_thread_open_gives_a_new_file_utf16_and_keeps_a_stored_files_encoding)
{
    {
        // This file is made through the UTF-8 interface and given content, because SQLite fixes
        // the encoding of a database once something is stored in it.
        sqlite3* utf8 = nullptr;
        ASSERT_EQ(sqlite3_open(dir.file("utf8.db").c_str(), &utf8), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(utf8, "CREATE TABLE u (x TEXT); INSERT INTO u VALUES ('h\xc3\xa9');", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        sqlite3_close(utf8);
    }
    // w.db was stored by open() in SetUp and is still open there, fresh.db does not exist yet, and
    // utf8.db is the file made above. An empty `text` marks a file without table `u`.
    const struct {
        const char* file;
        const char* encoding;
        const char* text;
    } cases[] = {{"w.db", "UTF-16le", ""}, {"fresh.db", "UTF-16le", ""}, {"utf8.db", "UTF-8", "h\xc3\xa9"}};
    for (const auto& c : cases) {
        CppSQLite3DB one;
        ASSERT_EQ(one.openForOneThread(wide(dir.file(c.file)).c_str()), SQLITE_OK) << c.file;
        auto enc = one.runQuery("PRAGMA encoding;");
        EXPECT_STREQ(enc.textAt(0), c.encoding) << c.file;
        if (*c.text != '\0') {
            auto row = one.runQuery("SELECT x FROM u;");
            EXPECT_STREQ(row.textAt(0), c.text) << c.file;
        } else {
            // Until something is written, fresh.db has no stored encoding that the plain
            // connection below could read.
            one.runDml("CREATE TABLE IF NOT EXISTS k (x);");
        }
    }
    // Stored so: a connection of the UTF-8 interface reads the new file's encoding.
    sqlite3* plain = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file("fresh.db").c_str(), &plain), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(plain, "PRAGMA encoding;", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "UTF-16le");
    sqlite3_finalize(stmt);
    sqlite3_close(plain);
    CppSQLite3DB missing;
    EXPECT_EQ(missing.openForOneThread(wide(dir.file("missing/x.db")).c_str()), SQLITE_CANTOPEN);
}

TEST_F(cppsqlite3_test, binds_out_of_range_raise_range_errors)
{
    auto stmt = db.prepare("INSERT INTO t VALUES (?, ?, ?);");
    // SQLite counts parameters from 1, so with three placeholders 0 and 4 are the nearest indexes
    // outside the range.
    for (int index : {0, 4}) {
        const auto e = thrown([&] { stmt.bindIntAt(index, 1); });
        EXPECT_EQ(e.code(), SQLITE_RANGE);
        EXPECT_STREQ(e.message(), "SQLITE_RANGE[25]: Error binding int param");
    }
}

TEST_F(cppsqlite3_test, null_and_empty_blobs_and_null_defaults)
{
    auto stmt = db.prepare("INSERT INTO t VALUES (?, ?, ?);");
    stmt.bindNullAt(1);
    stmt.bindNullAt(2);
    // A null pointer binds NULL, while the second row binds a valid pointer with length 0 and gets
    // an empty blob. typeof(c) tells the two apart below.
    stmt.bindBlobAt(3, nullptr, 0);
    EXPECT_EQ(stmt.runDml(), 1);
    const std::uint8_t byte = 0;
    // SQLite refuses a bind on a statement that was stepped and not reset, so binding again here
    // also needs runDml() to have reset it.
    stmt.bindIntAt(1, 2);
    stmt.bindText16At(2, u"\u00e9t\u00e9");
    stmt.bindBlobAt(3, &byte, 0);
    EXPECT_EQ(stmt.runDml(), 1);

    auto query = db.runQuery("SELECT a, b, c, typeof(c) FROM t ORDER BY rowid;");
    ASSERT_FALSE(query.atEnd());
    // The second argument is returned for NULL only: 7 here, but the stored 2 in the next row.
    EXPECT_EQ(query.intAt(0, 7), 7);
    EXPECT_EQ(std::u16string(query.text16At(1, u"dflt")), u"dflt");
    EXPECT_STREQ(query.textAt(3), "null");
    query.step();
    EXPECT_EQ(query.intAt(0, 7), 2);
    EXPECT_EQ(std::u16string(query.text16At(1)), u"\u00e9t\u00e9");
    EXPECT_STREQ(query.textAt(3), "blob");
    int length = -1;
    query.blobAt(2, length);
    EXPECT_EQ(length, 0);
    // The query has columns 0 to 3. The wrapper rejects 4 with its own code, not with one of
    // SQLite's.
    EXPECT_EQ(thrown([&] { query.intAt(4); }).code(), CPPSQLITE_ERROR);
    query.step();
    EXPECT_TRUE(query.atEnd());
}

TEST_F(cppsqlite3_test, dml_that_yields_a_row_fails_and_leaves_the_statement_usable)
{
    db.runDml("INSERT INTO t VALUES (1, 'x', NULL);");
    auto stmt = db.prepare("SELECT a FROM t;");
    // The step yields a row where runDml() expects the statement to be done. The returned
    // exception is not looked at; thrown() already fails the test if there was none.
    thrown([&] { stmt.runDml(); });
    auto query = stmt.runQuery();
    EXPECT_EQ(query.intAt(0), 1);
}

TEST_F(cppsqlite3_test, has_table_binds_the_name)
{
    EXPECT_TRUE(db.hasTable("t"));
    EXPECT_FALSE(db.hasTable("missing"));
    EXPECT_FALSE(db.hasTable(""));
    // Pasted into the SQL between quotes, this name would make the condition true for other
    // tables; bound as a value it matches nothing.
    EXPECT_FALSE(db.hasTable("t' OR '1'='1"));
    const std::string long_name(4000, 'n');
    db.runDml(("CREATE TABLE " + long_name + " (x);").c_str());
    EXPECT_TRUE(db.hasTable(long_name.c_str()));
}

TEST_F(cppsqlite3_test, closed_connection_reports_database_not_open)
{
    db.close();
    EXPECT_STREQ(thrown([&] { db.prepare("SELECT 1;"); }).message(), "CPPSQLITE_ERROR[1000]: Database not open");
    EXPECT_STREQ(thrown([&] { db.runDml("SELECT 1;"); }).message(), "CPPSQLITE_ERROR[1000]: Database not open");
    CppSQLite3Statement empty;
    EXPECT_STREQ(thrown([&] { empty.bindIntAt(1, 1); }).message(),
                 "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
}

TEST_F(cppsqlite3_test, names_of_parameters_and_columns)
{
    auto stmt = db.prepare("INSERT INTO t (a, b) VALUES (:a, :b);");
    // The colon belongs to the parameter's name and must be passed with it.
    stmt.bindInt(":a", 4);
    stmt.bindText16(":b", u"four");
    EXPECT_EQ(stmt.runDml(), 1);
    EXPECT_STREQ(thrown([&] { stmt.bindInt(":nope", 1); }).message(),
                 "CPPSQLITE_ERROR[1000]: Parameter ':nope' is not valid for this statement");

    auto query = db.runQuery("SELECT a, b AS B FROM t;");
    EXPECT_EQ(query.intAt("a"), 4);
    EXPECT_EQ(std::u16string(query.text16At("B")), u"four");
    EXPECT_STREQ(query.columnDeclType(0), "INTEGER");
    // Column names are matched by exact case: the alias is B, so b is not found, although SQL
    // itself would treat them as equal.
    EXPECT_STREQ(thrown([&] { query.columnIndex("b"); }).message(),
                 "CPPSQLITE_ERROR[1000]: Invalid field name requested");

    auto table = db.loadTable("SELECT a, b FROM t;");
    EXPECT_EQ(table.numRows(), 1);
    EXPECT_EQ(table.getIntField("a"), 4);
    EXPECT_STREQ(table.fieldValue(1), "four");
    // One row was loaded, so 0 is its only valid index.
    EXPECT_EQ(thrown([&] { table.setRow(1); }).code(), CPPSQLITE_ERROR);
    CppSQLite3Table none;
    EXPECT_STREQ(thrown([&] { none.numRows(); }).message(), "CPPSQLITE_ERROR[1000]: Null Results pointer");

    CppSQLite3FormatBuffer sql;
    // %Q is SQLite's own format: it adds the surrounding quotes and doubles those inside.
    sql.format("SELECT %Q;", "it's");
    EXPECT_STREQ(sql.text(), "SELECT 'it''s';");
}

TEST(cppsqlite3_binary_text, encodes_without_nul_or_quote_and_decodes_back)
{
    CppSQLite3BinaryText empty;
    empty.setBinary(nullptr, 0);
    EXPECT_STREQ(empty.getEncoded(), "x");
    CppSQLite3BinaryText x;
    x.setEncoded("x");
    EXPECT_EQ(x.getBinaryLength(), 0);

    // 768 bytes holding each value three times, so NUL and the quote are among them.
    std::vector<std::uint8_t> all;
    for (int round = 0; round < 3; ++round) {
        for (int b = 0; b < 256; ++b) {
            all.push_back(static_cast<std::uint8_t>(b));
        }
    }
    CppSQLite3BinaryText codec;
    codec.setBinary(all.data(), static_cast<int>(all.size()));
    const std::string encoded = codec.getEncoded();
    EXPECT_EQ(encoded.find('\''), std::string::npos);
    EXPECT_EQ(encoded.size(), std::strlen(encoded.c_str()));
    CppSQLite3BinaryText back;
    back.setEncoded(encoded.c_str());
    // `encoded` was copied as a C string, so a NUL inside it would have cut it short and made this
    // length too small.
    ASSERT_EQ(back.getBinaryLength(), static_cast<int>(all.size()));
    EXPECT_EQ(std::vector<std::uint8_t>(back.getBinary(), back.getBinary() + all.size()), all);

    // Both texts break off or go wrong after the byte 1. setEncoded() must still accept them, as
    // it runs outside thrown(); the error belongs to getBinary().
    for (const char* bad : {"a\x01\x04", "a\x01"}) {
        CppSQLite3BinaryText broken;
        broken.setEncoded(bad);
        EXPECT_STREQ(thrown([&] { broken.getBinary(); }).message(), "CPPSQLITE_ERROR[1000]: Cannot decode binary");
    }
}

}  // namespace
