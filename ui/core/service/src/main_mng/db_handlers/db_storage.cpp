/*
 * Opens the service's SQLite database and passes requests on to a database manager's thread. A
 * start first probes the file on a connection of its own and moves it aside when it is outdated or
 * unusable. It then opens the file, completes the schema, runs the initial requests directly on
 * the storage and last registers the storage with the manager. From then on requests go through
 * `manager` and `client`, which cleanup() takes down in reverse order. Posting before a start or
 * after cleanup() queues nothing.
 */
#include <main_mng/db_handlers/db_storage.h>

#include <main_mng/db_handlers/db_file.h>
#include <main_mng/db_handlers/schema.h>
#include <libdb/params/db_int.h>
#include <libdb/storage/sqlite/cppsqlite3_db.h>
#include <libdb/storage/sqlite/cppsqlite3_exception.h>
#include <libdb/storage/sqlite/cppsqlite3_query.h>
#include <libdb/storage/sqlite/db_sqlite.h>

#include <libcore/log/log_mng.h>
#include <libcore/text.h>

#include <sqlite3.h>

#include <algorithm>
#include <cassert>
#include <filesystem>

namespace zorvane::service::manager::db {

namespace {

using libcore::log::logger;
using libdb::storage::sqlite::CppSQLite3DB;
using libdb::storage::sqlite::CppSQLite3Exception;
using libdb::storage::sqlite::CppSQLite3Query;
using libdb::storage::sqlite::db_sqlite_cfg_t;
using libdb::storage::sqlite::db_sqlite_t;

constexpr const char* startup_fn = "zorvane::service::manager::db::db_storage_t::startup";
constexpr const char* backup_if_outdated_fn = "zorvane::service::manager::db::db_storage_t::backup_if_outdated";

}  // namespace

void db_storage_t::db_version_response_t::on_row(libdb::params::get_visitor_t& visitor)
{
    libdb::params::db_int_t column;
    column.fetch(visitor);
    version = column.get_value();
}

// Hands over the fetched version, or the initial -1 when there was no row, so the callback has to
// allow for a negative value.
void db_storage_t::db_version_response_t::on_complete()
{
    if (callback) {
        callback(version);
    }
}

// Made on first use. The handler singletons ask for it while they are being constructed, so it is
// complete before them and is destroyed after them.
db_storage_t& db_storage_t::instance()
{
    static db_storage_t storage;
    return storage;
}

// Inside a destructor on_cleanup() resolves to this class's empty version, so a derived class that
// overrides it needs cleanup() called before it is destroyed.
db_storage_t::~db_storage_t() { cleanup(); }

bool db_storage_t::startup(std::shared_ptr<libdb::db_mng_cfg_t> mng_cfg,
                           std::shared_ptr<libdb::storage::storage_cfg_t> storage_cfg)
{
    return startup(std::move(mng_cfg), std::move(storage_cfg), {});
}

bool db_storage_t::startup(std::shared_ptr<libdb::db_mng_cfg_t> mng_cfg,
                           std::shared_ptr<libdb::storage::storage_cfg_t> storage_cfg,
                           const std::vector<std::shared_ptr<libdb::request_t>>& initial)
{
    // The cast gives null for any other configuration type: a build with asserts stops here, one
    // without them fails the start.
    auto sqlite_cfg = std::dynamic_pointer_cast<db_sqlite_cfg_t>(std::move(storage_cfg));
    assert(sqlite_cfg);
    if (!sqlite_cfg) {
        return false;
    }
    // Has to come before the storage opens the file, because a file judged unusable is renamed and
    // the open below then starts on a fresh one.
    if (!backup_if_outdated(*sqlite_cfg)) {
        return false;
    }
    // A manager left by a start that failed further down is used again; `mng_cfg` counts only when
    // a new one is made.
    if (!manager) {
        manager = std::make_shared<libdb::db_mng_t>(std::move(mng_cfg));
        manager->startup();
    }
    if (!client) {
        const std::string& path = sqlite_cfg->file_path;
        std::string error;
        if (!path.empty() && !make_private_file(path, error)) {
            // A file that is there but may not be written (a read-only mount) is still
            // read: the service runs and keeps what it cannot store.
            std::error_code ec;
            if (!std::filesystem::is_regular_file(path, ec)) {
                logger.log_msg(libcore::log::ERROR, "%s: %s", startup_fn, error.c_str());
                return false;
            }
            logger.log_msg(libcore::log::ERROR, "%s: %s: the service runs on it but cannot store", startup_fn,
                           error.c_str());
        }
        std::shared_ptr<libdb::storage::storage_t> storage = std::make_shared<db_sqlite_t>(sqlite_cfg);
        if (!storage->startup()) {
            logger.log_msg(libcore::log::ERROR, "%s: cannot open '%s'", startup_fn, path.c_str());
            return false;
        }
        // A start that goes on with tables missing would lose every write to them.
        if (!create_schema(*storage)) {
            logger.log_msg(libcore::log::ERROR, "%s: schema of '%s' not created", startup_fn, path.c_str());
            storage->cleanup();
            return false;
        }
        // Run on this thread before the storage is registered, so nothing posted through the
        // manager can get ahead of these first requests.
        if (!storage->execute_batch(initial)) {
            logger.log_msg(libcore::log::ERROR, "%s: initial requests on '%s' failed", startup_fn, path.c_str());
            storage->cleanup();
            return false;
        }
        // Kept beside the client so that writing_stopped() can ask the storage itself.
        store = storage;
        manager->add_client(storage, client);
    }
    return manager && manager->is_running() && client;
}

void db_storage_t::post_request(std::shared_ptr<libdb::request_t>& request)
{
    assert(nullptr != request);
    // Without a manager (not started, or stopped) the request stays with the caller.
    if (!request || !manager) {
        return;
    }
    manager->post_request(client, request);
}

void db_storage_t::post_requests(std::vector<std::shared_ptr<libdb::request_t>>& requests)
{
    if (requests.empty()) {
        return;
    }
    if (!manager) {
        return;
    }
    manager->post_requests(client, requests);
}

// When this returns false for want of a manager, `done` is dropped without being called; the
// caller has to act on the return value.
bool db_storage_t::post_requests(std::vector<std::shared_ptr<libdb::request_t>>& requests,
                                 std::function<void(bool)> done)
{
    if (!manager) {
        return false;
    }
    return manager->post_requests(client, requests, std::move(done));
}

// Does nothing without a manager, so an explicit call followed by the destructor is harmless.
// on_cleanup() runs first, while the manager still takes requests, so a derived class can post its
// last work there.
void db_storage_t::cleanup()
{
    if (!manager) {
        return;
    }
    on_cleanup();
    if (client) {
        manager->remove_client(client);
    }
    manager->cleanup();
    store.reset();
    // A stopped manager does not run again; the next start makes its own.
    manager.reset();
}

// Runs on the bare storage before it is registered. The encoding is set first because SQLite fixes
// it once the database has content, and foreign keys are switched on here because SQLite keeps
// that setting per connection, not in the file.
bool db_storage_t::create_schema(libdb::storage::storage_t& storage)
{
    if (!execute_sql(storage, "PRAGMA encoding=\"UTF-16\";") || !execute_sql(storage, "PRAGMA foreign_keys = ON;")) {
        return false;
    }
    // A file of a newer version keeps its version.
    std::int32_t version = -1;
    if (!get_user_version(storage, version)) {
        return false;
    }
    // A fresh file reads 0 and gets the current number. It is set before the tables are made: if a
    // table then fails, the next start finds the version current and adds what is missing in the
    // loop below.
    if (version < schema_version && !set_user_version(storage, schema_version)) {
        return false;
    }
    for (const auto& table : schema_tables()) {
        // An existing table is taken as it stands, its indexes included. A change to either
        // therefore needs a higher schema_version, which makes backup_if_outdated() set the old
        // file aside.
        if (storage.exist_table(table.name)) {
            continue;
        }
        if (!execute_sql(storage, table.create)) {
            return false;
        }
        for (const char* index : table.indexes) {
            if (!execute_sql(storage, index)) {
                return false;
            }
        }
    }
    return true;
}

// True means that the start may go on with the path: there was no file, the file is good, or it
// was moved away. False means that the file could not be judged or moved, and the start ends.
bool db_storage_t::backup_if_outdated(const libdb::storage::storage_cfg_t& cfg)
{
    const auto* sqlite_cfg = dynamic_cast<const db_sqlite_cfg_t*>(&cfg);
    assert(sqlite_cfg);
    if (sqlite_cfg == nullptr || sqlite_cfg->file_path.empty()) {
        return true;
    }
    const std::string& path = sqlite_cfg->file_path;
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::status(path, ec)) || ec) {
        return true;
    }

    // A file that answers with an old version, that is no database at all or that
    // fails SQLite's check is moved aside and the service starts on a fresh one: a
    // damaged file would refuse every start, or take writes it cannot keep. A file
    // that is locked or cannot be opened is the current database and stays where it is.
    enum class verdict_e { keep, outdated, not_sqlite, damaged };
    verdict_e verdict = verdict_e::keep;
    std::string reason;
    {
        // The probe lives in its own scope so that its connection is gone before the file is
        // renamed.
        CppSQLite3DB probe;
        probe.setBusyWait(sqlite_cfg->busy_wait);
        const std::u16string wide_path = libcore::str_to_wstr(path);
        const int rc = probe.open(wide_path.c_str());
        if (rc != SQLITE_OK) {
            logger.log_msg(libcore::log::ERROR, "%s: cannot open '%s': %s (%s)", backup_if_outdated_fn, path.c_str(),
                           CppSQLite3Exception::codeName(rc), sqlite3_errstr(rc));
            return false;
        }
        // Turns an SQLite error into a verdict and returns true, or logs it and returns false when
        // it says nothing about the content, as with a lock. The mask strips the extended part of
        // the code: SQLITE_CORRUPT_INDEX is 779, and 779 & 0xff is 11, SQLITE_CORRUPT.
        const auto judge = [&](const CppSQLite3Exception& e, const char* what) {
            switch (e.code() & 0xff) {
            case SQLITE_NOTADB:
                verdict = verdict_e::not_sqlite;
                return true;
            case SQLITE_CORRUPT:
                verdict = verdict_e::damaged;
                reason = std::string(CppSQLite3Exception::codeName(e.code())) + ": " + e.message();
                return true;
            default:
                logger.log_msg(libcore::log::ERROR, "%s: cannot %s '%s': %s (%s)", backup_if_outdated_fn, what,
                               path.c_str(), CppSQLite3Exception::codeName(e.code()), e.message());
                return false;
            }
        };
        try {
            // SQLite reads the file's header with the first statement, not at the open, so a file
            // that is no database shows up here.
            const int version = probe.scalarInt("PRAGMA user_version;");
            // With a schema_version of 3, files of version 0 to 2 are outdated, while 3, 4 or a
            // negative number are kept.
            if (version >= 0 && version < schema_version) {
                verdict = verdict_e::outdated;
            }
        } catch (const CppSQLite3Exception& e) {
            if (!judge(e, "read the version of")) {
                return false;
            }
        }
        // A file that already has another verdict is moved in any case, so the check, which reads
        // through the database, is spared.
        if (verdict == verdict_e::keep) {
            try {
                // The argument 1 ends the check at the first problem. A sound file answers with
                // the single row "ok"; any other text becomes the reason in the log.
                CppSQLite3Query check = probe.runQuery("PRAGMA quick_check(1);");
                const char* first = check.atEnd() ? nullptr : check.textAt(0);
                const std::string answer = first != nullptr ? first : "";
                if (answer != "ok") {
                    verdict = verdict_e::damaged;
                    reason = answer.empty() ? std::string("no answer to the check") : answer;
                    // The answer can span several lines; this keeps the log entry on one.
                    std::replace(reason.begin(), reason.end(), '\n', ' ');
                }
            } catch (const CppSQLite3Exception& e) {
                if (!judge(e, "check")) {
                    return false;
                }
            }
        }
        // A connection that does not close may still hold the file, so nothing is moved then and
        // the start fails.
        try {
            probe.close();
        } catch (const CppSQLite3Exception& e) {
            logger.log_msg(libcore::log::ERROR, "%s: catch() : %s (%s)", backup_if_outdated_fn,
                           CppSQLite3Exception::codeName(e.code()), e.message());
            return false;
        }
    }
    if (verdict == verdict_e::keep) {
        return true;
    }
    const std::string target = backup_name(path);
    std::string error;
    if (!move_file(path, target, error)) {
        logger.log_msg(libcore::log::ERROR, "%s: cannot move '%s' to '%s': %s", backup_if_outdated_fn, path.c_str(),
                       target.c_str(), error.c_str());
        return false;
    }
    // What SQLite keeps beside a file belongs to it: a journal left by the damaged file
    // would be played into the fresh one.
    for (const char* side : {"-journal", "-wal", "-shm"}) {
        std::string side_error;
        const std::string from = path + side;
        if (std::filesystem::exists(std::filesystem::symlink_status(from, ec))) {
            move_file(from, target + side, side_error);
        }
    }
    // An outdated file is an expected step of an upgrade and is logged as an event, the others as
    // errors. The default branch is the damaged case, since `keep` returned above.
    switch (verdict) {
    case verdict_e::outdated:
        logger.log_msg(libcore::log::EVENT, "%s: '%s' is of an older version: moved to '%s', a new database is made",
                       backup_if_outdated_fn, path.c_str(), target.c_str());
        break;
    case verdict_e::not_sqlite:
        logger.log_msg(libcore::log::ERROR,
                       "%s: '%s' is not an SQLite database: moved to '%s', the service starts on a new one",
                       backup_if_outdated_fn, path.c_str(), target.c_str());
        break;
    default:
        logger.log_msg(libcore::log::ERROR, "%s: '%s' is damaged (%s): moved to '%s', the service starts on a new one",
                       backup_if_outdated_fn, path.c_str(), reason.c_str(), target.c_str());
        break;
    }
    return true;
}

// The callback refers to locals of this method, so the request has to finish inside execute_one();
// it must not be posted to the manager in this form. `done` tells an answer from a statement that
// ran without completing its response.
bool db_storage_t::get_user_version(libdb::storage::storage_t& storage, std::int32_t& version)
{
    auto request = std::make_shared<libdb::request_t>("PRAGMA user_version;");
    request->is_query = true;
    auto response = std::make_shared<db_version_response_t>();
    bool done = false;
    response->callback = [&](std::int32_t v) {
        version = v;
        done = true;
    };
    request->response = response;
    return storage.execute_one(request) && done;
}

bool db_storage_t::set_user_version(libdb::storage::storage_t& storage, std::int32_t version)
{
    return execute_sql(storage, "PRAGMA user_version = " + std::to_string(version) + ";");
}

// For statements without parameters or rows, run at once on the calling thread; the result is
// whether the storage executed them.
bool db_storage_t::execute_sql(libdb::storage::storage_t& storage, const std::string& sql)
{
    return storage.execute_one(std::make_shared<libdb::request_t>(sql));
}

}  // namespace zorvane::service::manager::db
