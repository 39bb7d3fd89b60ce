/*
 * Checks how the storage owner opens a database file, decides whether to keep it or set it aside,
 * builds the schema, and accepts or refuses requests. The tests prepare a file on disk, start the
 * owner, shut it down and look at the result through a separate SQLite connection, a folder
 * listing, file modes and the captured error log. A fixed clock makes the backup name predictable,
 * and each fixture works in a temporary folder of its own. Two parameterised suites cover files
 * that lead to a good start and starts that must fail; a plain test at the end covers the folder
 * helper.
 */
#include <libdb/tests/recording_response.h>
#include <libdb/tests/support/test_support.h>

#include <main_mng/db_handlers/db_file.h>
#include <main_mng/db_handlers/db_storage.h>
#include <libdb/storage/sqlite/db_sqlite_cfg.h>

#include <libcore/time/clock.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using namespace zorvane::libdb;
using namespace zorvane::libdb::testing;
using zorvane::service::manager::db::db_storage_t;
namespace clock = zorvane::libcore::clock;
namespace fs = std::filesystem;
using storage::sqlite::db_sqlite_cfg_t;
using strings = std::vector<std::string>;

// A macro and not a constant, so that it joins the neighbouring string literals at compile time
// and gives the prefix of a log line.
#define OP "zorvane::service::manager::db::db_storage_t::"

// 2024-03-05 07:08:09 UTC; the tests run in UTC so this is also the local time.
constexpr std::int64_t move_time_ms = 1709622489000;
// The move time above in the form the backup name carries: 07:08:09 on 2024-03-05 becomes
// 20240305070809. Changing one constant means changing the other.
const char* const backup_suffix = ".20240305070809.backup";

// Kept in sorted order, because expect_current_schema compares it element by element with a sorted
// list. A table added to the schema has to be added here at its sorted place.
const strings all_tables{"alert_data",        "alert_handlers",     "applications",        "config_data",
                         "filter_rules",      "flow_counts",        "hostname_data",       "network_nodes",
                         "traffic_data_1sec", "traffic_data_30sec", "traffic_data_600sec", "traffic_modifiers"};
// Sorted as well. Indexes that SQLite makes by itself for keys are not listed, as the query
// filters them out.
const strings all_indexes{"traffic_data_1sec_idx", "traffic_data_30sec_idx", "traffic_data_600sec_idx",
                          "traffic_modifiers_start_idx", "traffic_modifiers_stop_idx"};

// Takes the vector by value, so the caller's list keeps its order.
strings sorted(strings v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// An existing file is emptied first, so an empty `bytes` leaves a zero-byte file, which one of the
// cases needs.
void write_bytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Gives an empty string for a file that cannot be opened as well as for an empty one, so a caller
// that must tell them apart checks for existence itself.
std::string read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A database of another program version: one table of its own and the given version.
void old_database(const std::string& path, int version)
{
    sqlite3* db = nullptr;
    // A fatal assertion leaves only this helper; the calling test goes on after it.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const std::string sql = "CREATE TABLE old_stuff (x); PRAGMA user_version = " + std::to_string(version) + ";";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// A file of the current version as the service made it before its newest table.
void current_database_without_a_table(const std::string& path)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The encoding has to be set before the first table exists, as SQLite fixes it when the
    // database is created. "UTF-16" means the byte order of the machine, which reads back as
    // UTF-16le on a little-endian one.
    const std::string sql = "PRAGMA encoding = \"UTF-16\"; CREATE TABLE old_stuff (x); INSERT INTO old_stuff VALUES "
                            "(1); PRAGMA user_version = 4;";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

unsigned mode_of(const std::string& path)
{
    // Zeroed so that a failed stat gives mode 0, which none of the tests expects.
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

class db_storage_test : public ::testing::Test {
protected:
    // The backup name is built from local time, so the zone is pinned before the first test of
    // each suite. The parameterised suites inherit this.
    static void SetUpTestSuite()
    {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }

    void SetUp() override
    {
        cfg->file_path = path;
        cfg->busy_wait = 50;
    }

    // The manager configuration is new for each start, while cfg is shared with the test, which
    // may point it at another path first.
    bool start(std::vector<std::shared_ptr<request_t>> initial = {})
    {
        return owner.startup(std::make_shared<db_mng_cfg_t>(), cfg, initial);
    }

    // Files of the folder other than the database itself.
    strings others()
    {
        // Only the exact database name is skipped, so a journal left behind after a shutdown shows
        // up here just as a backup does. Folder iteration has no fixed order, hence the sort at
        // the end.
        strings out;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            const auto name = e.path().filename().string();
            if (name != "zorvane.db") {
                out.push_back(name);
            }
        }
        return sorted(out);
    }

    // The defaults describe a file the owner created itself; a file kept from elsewhere needs its
    // own values passed. The table old_stuff belongs to the helpers above and is left out of the
    // comparison, so kept files can be checked against the same list.
    void expect_current_schema(const std::string& version = "4", const std::string& encoding = "UTF-16le")
    {
        inspector_t second(path);
        EXPECT_EQ(sorted(second.column("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                                       "'sqlite_%' AND name != 'old_stuff';")),
                  all_tables);
        EXPECT_EQ(sorted(second.column("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE "
                                       "'sqlite_autoindex%';")),
                  all_indexes);
        EXPECT_EQ(second.scalar("PRAGMA user_version;"), version);
        EXPECT_EQ(second.scalar("PRAGMA encoding;"), encoding);
    }

    // Member order matters: path is built from dir, and on destruction the owner goes first, while
    // the folder, the log and the clock are still there.
    clock::manual_clock_t manual{move_time_ms};
    temp_dir_t dir;
    error_log_t log;
    std::string path = dir.file("zorvane.db");
    std::shared_ptr<db_sqlite_cfg_t> cfg = std::make_shared<db_sqlite_cfg_t>();
    db_storage_t owner;
};

// One starting file and what the start must make of it. An empty `make` leaves the folder without
// a database.
struct file_case_t {
    // Also becomes the end of the gtest test name, so it may hold only letters, digits and
    // underscores and has to be unique within the suite.
    const char* name;
    std::function<void(const std::string& path)> make;
    // True when the file must end up under the backup name, byte for byte, with a new database in
    // its place.
    bool moved;
    // What the one ERROR line says of a file set aside (none for an old version).
    const char* line = nullptr;
};

// A current database whose last pages are the leaves of a table of 3,000 rows.
void filled_database(const std::string& path)
{
    // Version 4 is the current one, so only damage, and not age, can cause this file to be moved.
    old_database(path, 4);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // At a page size of 4,096 two blobs of 3,000 bytes do not fit one page, so filler adds about
    // 30 pages. The rows of tail follow in key order, which puts its leaves at the end of the
    // file.
    const std::string sql = "CREATE TABLE filler (x BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                            "FROM n WHERE i < 30) INSERT INTO filler SELECT randomblob(3000) FROM n; "
                            "CREATE TABLE tail (a INTEGER PRIMARY KEY, b TEXT); WITH RECURSIVE n(i) AS (SELECT 1 "
                            "UNION ALL SELECT i + 1 FROM n WHERE i < 3000) INSERT INTO tail SELECT i, printf('row %d', "
                            "i) FROM n;";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// Overwrites `length` bytes at `offset` (from the end when negative) with `byte`.
void scribble(const std::string& path, std::int64_t offset, std::size_t length, char byte)
{
    std::string bytes = read_bytes(path);
    // With -4096 on a file of 40,960 bytes this gives 36,864, the start of the last 4,096-byte
    // page. A negative offset must not reach past the start of the file: the subtraction would
    // wrap around and replace would throw.
    const std::size_t at =
        offset < 0 ? bytes.size() - static_cast<std::size_t>(-offset) : static_cast<std::size_t>(offset);
    // The size of the file stays the same as long as the range lies inside it, so only the content
    // is damaged.
    bytes.replace(at, length, std::string(length, byte));
    write_bytes(path, bytes);
}

// Lets gtest print the name of the case in place of the raw bytes of the struct.
void PrintTo(const file_case_t& c, std::ostream* os) { *os << c.name; }

class db_storage_file_case : public db_storage_test, public ::testing::WithParamInterface<file_case_t> {};

TEST_P(db_storage_file_case, starts_on_a_current_schema)
{
    const auto& c = GetParam();
    // An empty function is the case without a file.
    if (c.make) {
        c.make(path);
    }
    // Taken before the start, because the backup is expected to hold these exact bytes.
    const std::string before = fs::exists(path) ? read_bytes(path) : std::string();
    ASSERT_TRUE(start());
    owner.cleanup();

    expect_current_schema();
    if (c.line == nullptr) {
        EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
    } else {
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        // rfind with position 0 tests for a prefix. The text between this prefix and the part
        // checked next is left open.
        EXPECT_EQ(lines[0].rfind(OP "backup_if_outdated: '" + path + "' " + c.line, 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find("moved to '" + path + backup_suffix + "', the service starts on a new one"),
                  std::string::npos)
            << lines[0];
    }
    if (c.moved) {
        // Exactly one extra file also shows that an existing backup of the same name was replaced
        // and not kept beside the new one.
        ASSERT_EQ(others(), strings{std::string("zorvane.db") + backup_suffix});
        EXPECT_EQ(read_bytes(path + backup_suffix), before);
        // The backup is private even when the old file was wider, as in the case with mode 0644.
        EXPECT_EQ(mode_of(path + backup_suffix), 0600u);
        inspector_t second(path);
        // The marker table is gone, so the database is a new one and not the old file upgraded in
        // place.
        EXPECT_EQ(second.scalar("SELECT count(*) FROM sqlite_master WHERE name = 'old_stuff';"), "0");
    } else {
        EXPECT_EQ(others(), strings{});
    }
    // Holds for kept files too, although sqlite3_open made them with whatever mode the umask
    // allowed.
    EXPECT_EQ(mode_of(path), 0600u);
}

// Versions 0 to 3 are set aside, and so is a zero-byte file, which SQLite opens as an empty
// database of version 0. The damaged files start out as good version 4 databases, so the damage
// alone decides.
INSTANTIATE_TEST_SUITE_P(
    cases, db_storage_file_case,
    ::testing::Values(file_case_t{"no_file", nullptr, false},
                      file_case_t{"version_0", [](const std::string& p) { old_database(p, 0); }, true},
                      file_case_t{"version_1", [](const std::string& p) { old_database(p, 1); }, true},
                      file_case_t{"version_2", [](const std::string& p) { old_database(p, 2); }, true},
                      file_case_t{"version_3", [](const std::string& p) { old_database(p, 3); }, true},
                      // A file of this version from before a table was added keeps its rows
                      // and gets the table.
                      file_case_t{"current_version_without_a_newer_table", current_database_without_a_table, false},
                      file_case_t{"zero_byte_file", [](const std::string& p) { write_bytes(p, ""); }, true},
                      file_case_t{"not_a_database",
                                  [](const std::string& p) { write_bytes(p, std::string(2048, 'z') + "not sqlite"); },
                                  true, "is not an SQLite database"},
                      file_case_t{"lost_its_last_1000_bytes",
                                  [](const std::string& p) {
                                      filled_database(p);
                                      const auto bytes = read_bytes(p);
                                      // Cuts into the last page: 3,096 of its 4,096 bytes stay, so
                                      // the size no longer matches the page count in the file
                                      // header.
                                      write_bytes(p, bytes.substr(0, bytes.size() - 1000));
                                  },
                                  true, "is damaged"},
                      file_case_t{"a_page_of_rows_overwritten",
                                  [](const std::string& p) {
                                      filled_database(p);
                                      // The last page is a table leaf, and its first 8 bytes are
                                      // the page header, beginning with the page type. 0x7f is not
                                      // a valid type. The file header and the schema stay
                                      // readable, so the damage shows only when this page is read.
                                      scribble(p, -4096, 8, '\x7f');
                                  },
                                  true, "is damaged"},
                      file_case_t{"its_schema_overwritten",
                                  [](const std::string& p) {
                                      filled_database(p);
                                      // Page 1 begins with the 100-byte file header, so offset 100
                                      // is the b-tree header of the schema table. The header
                                      // string survives, which is why the file counts as damaged
                                      // and not as something other than a database.
                                      scribble(p, 100, 8, '\x7f');
                                  },
                                  true, "is damaged"},
                      file_case_t{"wide_mode_backup_of_the_same_name_is_replaced",
                                  [](const std::string& p) {
                                      old_database(p, 2);
                                      ::chmod(p.c_str(), 0644);
                                      // This stale file must give way: the test expects the backup
                                      // to hold the bytes of the database made above.
                                      write_bytes(p + backup_suffix, "an older backup");
                                  },
                                  true}),
    [](const ::testing::TestParamInfo<file_case_t>& info) { return std::string(info.param.name); });

TEST_F(db_storage_test, current_file_missing_a_table_gets_it_and_keeps_its_data)
{
    ASSERT_TRUE(start());
    owner.cleanup();
    {
        inspector_t second(path);
        // The config row is the witness that data survives the next start. The connection closes
        // at the end of this block, before that start opens the file.
        ASSERT_EQ(second.exec("DROP TABLE network_nodes; INSERT INTO config_data VALUES (1, x'01');"), SQLITE_OK);
        ASSERT_EQ(second.exec("DROP INDEX traffic_modifiers_start_idx; DROP INDEX traffic_modifiers_stop_idx;"),
                  SQLITE_OK);
    }
    db_storage_t again;
    ASSERT_TRUE(again.startup(std::make_shared<db_mng_cfg_t>(), cfg));
    again.cleanup();

    EXPECT_EQ(others(), strings{});
    inspector_t second(path);
    EXPECT_EQ(second.scalar("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'network_nodes';"),
              "1");
    EXPECT_EQ(second.scalar("SELECT count(*) FROM config_data;"), "1");
    // An existing table gets no index added.
    EXPECT_EQ(second.scalar("SELECT count(*) FROM sqlite_master WHERE name LIKE 'traffic_modifiers_%_idx';"), "0");
    EXPECT_EQ(second.scalar("PRAGMA user_version;"), "4");
}

TEST_F(db_storage_test, newer_file_is_used_and_keeps_its_version)
{
    // Version 5 is above the current 4. The file is neither moved nor lowered to 4, yet the
    // missing tables are added to it.
    old_database(path, 5);
    ASSERT_TRUE(start());
    owner.cleanup();
    EXPECT_EQ(others(), strings{});
    // A file made elsewhere keeps the text encoding it was made with.
    expect_current_schema("5", "UTF-8");
}

TEST_F(db_storage_test, locked_file_is_never_moved_and_fails_the_start)
{
    ASSERT_TRUE(start());
    owner.cleanup();
    // Read before the lock is taken and again after it is released: closing a descriptor of the
    // file in this process would drop the POSIX locks SQLite holds on it.
    const std::string before = read_bytes(path);
    inspector_t locker(path);
    // An exclusive transaction keeps other connections from even reading the version. The owner
    // then cannot tell an old file from a current one, so the start has to fail and leave the file
    // where it is.
    ASSERT_EQ(locker.exec("BEGIN EXCLUSIVE;"), SQLITE_OK);

    db_storage_t again;
    EXPECT_FALSE(again.startup(std::make_shared<db_mng_cfg_t>(), cfg));
    EXPECT_EQ(log.lines(), strings{OP "backup_if_outdated: cannot read the version of '" + path +
                                   "': SQLITE_BUSY (SQLITE_BUSY[5]: database is locked)"});
    locker.exec("ROLLBACK;");
    // cleanup() is allowed after a start that failed.
    again.cleanup();
    EXPECT_EQ(others(), strings{});
    EXPECT_EQ(read_bytes(path), before);
}

TEST_F(db_storage_test, failed_move_fails_the_start)
{
    const std::string nested = dir.file("ro/zorvane.db");
    ASSERT_TRUE(fs::create_directory(dir.file("ro")));
    old_database(nested, 1);
    // A directory in the way of the backup name makes the rename fail, even for root.
    ASSERT_TRUE(fs::create_directory(nested + backup_suffix));
    ASSERT_TRUE(fs::exists(nested));
    // Makes the folder non-empty, so it cannot be cleared away as an empty directory either.
    write_bytes(nested + backup_suffix + "/keep", "x");
    cfg->file_path = nested;

    EXPECT_FALSE(start());
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(
        lines[0].rfind(OP "backup_if_outdated: cannot move '" + nested + "' to '" + nested + backup_suffix + "': ", 0),
        0u)
        << lines[0];
    owner.cleanup();
    inspector_t second(nested);
    // The old database is still at its own path with its old version; no new one was put there.
    EXPECT_EQ(second.scalar("PRAGMA user_version;"), "1");
}

TEST_F(db_storage_test, missing_folders_are_made_private)
{
    const std::string nested = dir.file("data/service/zorvane.db");
    cfg->file_path = nested;
    ASSERT_TRUE(start());
    owner.cleanup();
    // Both levels are checked, since the parent made on the way has to be private too, not just
    // the innermost folder.
    EXPECT_EQ(mode_of(dir.file("data")), 0700u);
    EXPECT_EQ(mode_of(dir.file("data/service")), 0700u);
    EXPECT_EQ(mode_of(nested), 0600u);
}

// Reads "SELECT id, config FROM config_data;".
class config_rows_t : public response_t {
public:
    void on_row(params::get_visitor_t& v) override
    {
        // Columns are fetched in the order of the query. The config column is left unread, as only
        // the ids are compared.
        params::db_int_t id;
        id.fetch(v);
        ids.push_back(id.get_value());
    }
    void on_complete() override { completed = true; }

    std::vector<int> ids;
    bool completed = false;
};

TEST_F(db_storage_test, initial_requests_run_on_the_starting_thread_after_the_schema)
{
    ASSERT_TRUE(start());
    owner.cleanup();
    {
        inspector_t second(path);
        // Added between two runs, so the initial query of the second one finds rows in a file that
        // already has its schema.
        ASSERT_EQ(second.exec("INSERT INTO config_data VALUES (3, x'00'), (8, x'01');"), SQLITE_OK);
    }
    auto rows = std::make_shared<config_rows_t>();
    auto initial = std::make_shared<request_t>("SELECT id, config FROM config_data;");
    initial->is_query = true;
    initial->response = rows;
    db_storage_t again;
    ASSERT_TRUE(again.startup(std::make_shared<db_mng_cfg_t>(), cfg, {initial}));
    // Read with no cleanup or wait in between: the response must be complete by the time startup
    // returns.
    EXPECT_TRUE(rows->completed);
    EXPECT_EQ(rows->ids, (std::vector<int>{3, 8}));
    again.cleanup();
}

// A start that must fail, and the exact log it leaves.
struct failed_start_t {
    const char* name;
    std::function<void(const std::string& path)> make;
    // Null means a start without initial requests.
    const char* initial_sql;
    // In the order they are logged. The text <path> stands for the database path, which is not
    // known here because the folder is temporary.
    strings lines;
};

void PrintTo(const failed_start_t& c, std::ostream* os) { *os << c.name; }

class db_storage_failed_start : public db_storage_test, public ::testing::WithParamInterface<failed_start_t> {};

TEST_P(db_storage_failed_start, is_reported_and_registers_nothing)
{
    const auto& c = GetParam();
    if (c.make) {
        c.make(path);
    }
    std::vector<std::shared_ptr<request_t>> initial;
    if (c.initial_sql != nullptr) {
        initial.push_back(std::make_shared<request_t>(c.initial_sql));
        initial.back()->is_query = true;
    }
    EXPECT_FALSE(start(initial));
    strings expected;
    for (const auto& l : c.lines) {
        auto line = l;
        const auto at = line.find("<path>");
        if (at != std::string::npos) {
            // 6 is the length of the placeholder. One occurrence is replaced, so a line may hold
            // it only once.
            line.replace(at, 6, path);
        }
        expected.push_back(line);
    }
    EXPECT_EQ(log.lines(), expected);

    // Nothing is queued on a start that failed.
    auto later = std::make_shared<request_t>("CREATE TABLE never (x);");
    // An accepted request is taken over and the caller's pointer becomes null, so a pointer that
    // is still set means the request was refused.
    owner.post_request(later);
    EXPECT_NE(later, nullptr);
    owner.cleanup();
}

// The three cases fail at different stages: running the initial requests, creating the schema, and
// opening the file to read its version. The name config_dat is misspelt on purpose, so that the
// query does not compile. In the first two cases the failing statement logs its own line before
// startup adds the one that gives up.
INSTANTIATE_TEST_SUITE_P(
    cases, db_storage_failed_start,
    ::testing::Values(
        failed_start_t{"failing_initial_request",
                       nullptr,
                       "SELECT id, config FROM config_dat;",
                       {"zorvane::libdb::storage::sqlite::db_sqlite_t::compile: catch() on 'SELECT id, config FROM "
                        "config_dat;': SQLITE_ERROR (SQLITE_ERROR[1]: no such table: config_dat)",
                        OP "startup: initial requests on '<path>' failed"}},
        failed_start_t{"name_of_a_table_taken_by_a_view",
                       [](const std::string& p) {
                           old_database(p, 4);
                           inspector_t second(p);
                           // Tables and views share one set of names in SQLite, so this view
                           // blocks the CREATE TABLE. The version is current, which keeps the file
                           // from being moved out of the way first.
                           second.exec("CREATE VIEW traffic_modifiers AS SELECT 1;");
                       },
                       nullptr,
                       {"zorvane::libdb::storage::sqlite::db_sqlite_t::compile: catch() on 'CREATE TABLE "
                        "traffic_modifiers (timestamp_stop INTEGER, timestamp_start INTEGER, data_flags INTEGER);': "
                        "SQLITE_ERROR (SQLITE_ERROR[1]: view traffic_modifiers already exists)",
                        OP "startup: schema of '<path>' not created"}},
        failed_start_t{"path_is_a_folder",
                       [](const std::string& p) { fs::create_directory(p); },
                       nullptr,
                       {OP "backup_if_outdated: cannot open '<path>': SQLITE_CANTOPEN (unable to open "
                           "database file)"}}),
    [](const ::testing::TestParamInfo<failed_start_t>& info) { return std::string(info.param.name); });

TEST_F(db_storage_test, starts_again_after_cleanup_on_a_fresh_manager)
{
    ASSERT_TRUE(start());
    auto write = std::make_shared<request_t>("INSERT INTO config_data VALUES (5, x'05');");
    owner.post_request(write);
    EXPECT_EQ(write, nullptr);
    // The queued insert is run before cleanup() returns, which is why the second start finds the
    // row.
    owner.cleanup();

    ASSERT_TRUE(start());
    auto read = std::make_shared<request_t>("SELECT id FROM config_data;");
    read->is_query = true;
    auto rows = std::make_shared<recording_response_t>();
    read->response = rows;
    owner.post_request(read);
    EXPECT_EQ(read, nullptr);
    owner.cleanup();
    EXPECT_EQ(rows->events(), (strings{"begin", "row 5", "end", "complete 0"}));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(db_storage_test, cleanup_runs_everything_posted_and_later_posts_are_refused)
{
    ASSERT_TRUE(start());
    auto single = std::make_shared<request_t>("INSERT INTO config_data VALUES (1, x'01');");
    owner.post_request(single);
    EXPECT_EQ(single, nullptr);
    std::vector<std::shared_ptr<request_t>> batch{
        std::make_shared<request_t>("INSERT INTO config_data VALUES (2, x'02');"),
        std::make_shared<request_t>("INSERT INTO config_data VALUES (3, x'03');")};
    // The whole batch is taken over and the vector left empty. An empty batch, as posted next, is
    // accepted without effect.
    owner.post_requests(batch);
    EXPECT_TRUE(batch.empty());
    std::vector<std::shared_ptr<request_t>> none;
    owner.post_requests(none);

    owner.cleanup();
    // A second cleanup has to be harmless.
    owner.cleanup();
    inspector_t second(path);
    EXPECT_EQ(second.scalar("SELECT group_concat(id) FROM config_data;"), "1,2,3");

    auto late = std::make_shared<request_t>("INSERT INTO config_data VALUES (4, x'04');");
    owner.post_request(late);
    EXPECT_NE(late, nullptr);
    EXPECT_TRUE(log.lines().empty());

    // cleanup() must also cope with an object whose startup was not called.
    db_storage_t never_started;
    never_started.cleanup();
}

TEST(data_folder, made_private_or_narrowed_to_0700)
{
    struct case_t {
        const char* what;
        std::function<void(const std::string&)> before;  // prepares "<dir>/service"
        const char* folder;                              // under the test's folder
        bool ok;
    };
    // Unlike the function of the same name above, this keeps the setuid, setgid and sticky bits:
    // masked with 0777, the 01777 case could pass with its sticky bit still set. A missing folder
    // gives 0.
    auto mode_of = [](const std::string& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
    };
    // The folder is given with and without a trailing slash, and both forms must work. In the last
    // case a plain file stands where the folder should be, so the call has to report an error.
    const case_t cases[] = {
        {"missing with its parents: made 0700", [](const std::string&) {}, "lib/Zorvane/service/", true},
        {"existing and wide: narrowed",
         [](const std::string& d) {
             std::filesystem::create_directory(d + "/service");
             ::chmod((d + "/service").c_str(), 0755);
         },
         "service/", true},
        {"existing with other bits: narrowed",
         [](const std::string& d) {
             std::filesystem::create_directory(d + "/service");
             ::chmod((d + "/service").c_str(), 01777);
         },
         "service", true},
        {"a file in its place", [](const std::string& d) { std::ofstream(d + "/service") << "x"; }, "service/", false},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so that the "service" left by one does not meet the next.
        temp_dir_t dir;
        c.before(dir.path());
        const std::string folder = dir.path() + "/" + c.folder;
        std::string error;
        EXPECT_EQ(zorvane::service::manager::db::make_private_folder(folder, error), c.ok) << c.what << ": " << error;
        if (c.ok)
            EXPECT_EQ(mode_of(folder), 0700u) << c.what;
        else
            EXPECT_FALSE(error.empty()) << c.what;
    }
}

}  // namespace
