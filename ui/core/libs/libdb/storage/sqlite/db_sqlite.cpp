#include <libdb/storage/sqlite/db_sqlite.h>

#include <libdb/storage/sqlite/cppsqlite3_exception.h>

#include <libcore/log/log_mng.h>
#include <libcore/text.h>
#include <libcore/time/clock.h>

#include <malloc.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <mutex>
#include <typeinfo>

namespace zorvane::libdb::storage::sqlite {

namespace {

using libcore::log::logger;
namespace level = libcore::log;

void log_catch(const char* op, const CppSQLite3Exception& e)
{
    logger.log_msg(level::ERROR, "%s: catch() : %s (%s)", op, CppSQLite3Exception::codeName(e.code()), e.message());
}

// A batch's rows are built, run and let go on every cycle. With the
// allocator's defaults the heap top they leave is handed back to the kernel
// after each batch (the trim threshold follows nothing but mapped chunks), and
// the batch vector itself is mapped and unmapped, so every row of the next
// batch faults its pages in afresh: the cost per row grew with the batch. The
// heap keeps what a large batch used instead; its peak is the same. Rows let go
// one after another also skip the fast bins: there each freed row's bytes
// waited for a merge that the next row's free then ran, once a row.
void keep_batch_memory()
{
    static std::once_flag once;
    std::call_once(once, [] {
        constexpr int keep_bytes = 64 << 20;
        constexpr int map_from_bytes = 32 << 20;
        ::mallopt(M_TRIM_THRESHOLD, keep_bytes);
        ::mallopt(M_MMAP_THRESHOLD, map_from_bytes);
    });
}

// A plain request's values bound straight onto its statement, in place, with
// the wrapper's checks and messages: each row of a batch went through the
// visitor and a wrapper call per value, code that the statement's own step
// then had to fetch back into the instruction cache.
struct in_place_binder_t {
    static void check(int rc, const char* what)
    {
        if (rc != SQLITE_OK) {
            throw CppSQLite3Exception(rc, what, false);
        }
    }
    void set_null() { check(sqlite3_bind_null(stmt, index++), "Error binding NULL param"); }
    void set_int(std::int32_t value) { check(sqlite3_bind_int(stmt, index++, value), "Error binding int param"); }
    void set_int64(std::int64_t value) { check(sqlite3_bind_int64(stmt, index++, value), "Error binding int64 param"); }
    void set_wstring(const char16_t* text)
    {
        check(sqlite3_bind_text16(stmt, index++, text, -1, SQLITE_STATIC), "Error binding string param");
    }
    void set_blob(const void* data, std::int32_t length)
    {
        check(sqlite3_bind_blob(stmt, index++, data, length, SQLITE_STATIC), "Error binding blob param");
    }

    sqlite3_stmt* stmt;
    int index;
};

}  // namespace

std::int32_t db_sqlite_t::query_t::get_int(bool& is_null)
{
    is_null = query.isNullAt(column);
    return query.intAt(column++, 0);
}

std::int64_t db_sqlite_t::query_t::get_int64(bool& is_null)
{
    is_null = query.isNullAt(column);
    return query.int64At(column++, 0);
}

const char16_t* db_sqlite_t::query_t::get_wstring(bool& is_null)
{
    is_null = query.isNullAt(column);
    return query.text16At(column++, u"");
}

const void* db_sqlite_t::query_t::get_blob(std::int32_t& length, bool& is_null)
{
    is_null = query.isNullAt(column);
    int n = 0;
    const void* data = query.blobAt(column++, n);
    length = n;
    return data;
}

db_sqlite_t::db_sqlite_t(std::shared_ptr<db_sqlite_cfg_t> cfg_) : storage_t(std::move(cfg_)) {}

db_sqlite_t::~db_sqlite_t() { statements.clear(); }

constexpr const char* startup_fn = "zorvane::libdb::storage::sqlite::db_sqlite_t::startup";

bool db_sqlite_t::startup()
{
    const auto* sqlite_cfg = dynamic_cast<const db_sqlite_cfg_t*>(cfg.get());
    if (db || sqlite_cfg == nullptr || sqlite_cfg->file_path.empty()) {
        return db != nullptr;
    }
    keep_batch_memory();
    return open_file(sqlite_cfg->file_path, sqlite_cfg->busy_wait);
}

bool db_sqlite_t::open_file(const std::string& file, int busy_wait)
{
    try {
        auto conn = std::make_shared<CppSQLite3DB>();
        conn->setBusyWait(busy_wait);
        const std::u16string path = libcore::str_to_wstr(file);
        // The connection is used by one thread at a time: the starting one,
        // then the database thread.
        if (conn->openForOneThread(path.c_str()) != 0) {
            return false;
        }
        db = std::move(conn);
        return true;
    } catch (const CppSQLite3Exception& e) {
        log_catch(startup_fn, e);
        return false;
    }
}

constexpr const char* cleanup_fn = "zorvane::libdb::storage::sqlite::db_sqlite_t::cleanup";

void db_sqlite_t::cleanup()
{
    if (!db) {
        return;
    }
    if (resumed_at_ms != 0) {
        // The last writes went through.
        say_resumed();
    }
    // A connection with statements left does not close.
    statements.clear();
    try {
        db->close();
    } catch (const CppSQLite3Exception& e) {
        log_catch(cleanup_fn, e);
    }
    db.reset();
}

bool db_sqlite_t::execute_one(const std::shared_ptr<request_t>& request)
{
    if (!request) {
        return false;
    }
    if (request->is_query) {
        return execute(request);
    }
    restore_if_removed();
    if (!begin_transaction()) {
        return false;
    }
    completions_ok = true;
    last_code = 0;
    const bool ran = execute(request);
    if (!ran && is_storage_failure(last_code)) {
        rollback_if_open();
        return false;
    }
    const bool committed = commit_transaction();
    if (committed && ran) {
        note_write_done();
    }
    return committed && ran && completions_ok;
}

bool db_sqlite_t::execute_batch(const std::vector<std::shared_ptr<request_t>>& requests)
{
    return run_batch(requests, nullptr);
}

bool db_sqlite_t::execute_batch(std::vector<std::shared_ptr<request_t>>&& requests)
{
    const bool ok = run_batch(requests, &requests);
    requests.clear();
    return ok;
}

constexpr const char* execute_fn = "zorvane::libdb::storage::sqlite::db_sqlite_t::execute";

bool db_sqlite_t::run_batch(const std::vector<std::shared_ptr<request_t>>& requests,
                            std::vector<std::shared_ptr<request_t>>* owned)
{
    if (requests.empty()) {
        return true;
    }
    restore_if_removed();
    if (!begin_transaction()) {
        return false;
    }
    completions_ok = true;
    bool all_ran = true;
    bool wrote = false;
    held_t held;
    const std::size_t n = requests.size();
    for (std::size_t i = 0; i < n; ++i) {
        // A batch is built on another thread well before it runs: fetch the
        // request after next (its parameters and usually their bytes are
        // inside it), then the next one's text and spilled bytes, while this
        // one runs.
        if (i + 2 < n) {
            const auto* ahead = reinterpret_cast<const char*>(requests[i + 2].get());
            for (std::size_t line = 0; line < sizeof(request_t); line += 64) {
                __builtin_prefetch(ahead + line, 0, 0);
            }
        }
        if (i + 1 < n && requests[i + 1]) {
            const request_t& next = *requests[i + 1];
            __builtin_prefetch(next.sql.data());
            if (const void* spilled = next.params.spilled_bytes()) {
                __builtin_prefetch(spilled, 0, 0);
            }
        }
        const auto& request = requests[i];
        last_code = 0;
        if (!request || !execute_held(request, held)) {
            all_ran = false;
            if (is_storage_failure(last_code)) {
                // Nothing of it may stay half-stored: its owner runs it again whole.
                release_held(held);
                rollback_if_open();
                return false;
            }
        } else {
            wrote = wrote || !request->is_query;
            if (owned != nullptr) {
                // Its response has completed: nothing waits for the request now.
                (*owned)[i].reset();
            }
        }
    }
    release_held(held);
    const bool committed = commit_transaction();
    if (committed && wrote) {
        note_write_done();
    }
    return committed && all_ran && completions_ok;
}

bool db_sqlite_t::execute_held(const std::shared_ptr<request_t>& request, held_t& held)
{
    // Queries and derived requests take the one-request path: their responses
    // read rows meanwhile, or they bind bytes of their own.
    const request_t& r = *request;
    if (request->is_query || typeid(r) != typeid(request_t)) {
        release_held(held);
        return execute(request);
    }
    try {
        const std::string* text = request->sql.address();
        const bool same = text != nullptr && text == held.text && held.stmt.statement.isPrepared() &&
                          held.stmt.generation == statements.generation();
        if (!same) {
            release_held(held);
            held.stmt.borrow = true;
            if (!compile(held.stmt, request->sql)) {
                held = held_t();
                return false;
            }
            held.text = text;
        }
        if (!bind_in_place(held.stmt, *request) || !run_dml(held.stmt, request->response)) {
            // Finalized, as a failed one-request run's statement is.
            held = held_t();
            return false;
        }
        // A statement the cache does not keep (one that may change the schema) is not held either.
        if (held.stmt.slot == nullptr) {
            held = held_t();
        }
        on_request_done(request);
        return true;
    } catch (const std::exception& e) {
        logger.log_msg(level::ERROR, "%s: exception on '%s': %s", execute_fn, request->sql.c_str(), e.what());
    } catch (...) {
        logger.log_msg(level::ERROR, "%s: exception on '%s': unknown", execute_fn, request->sql.c_str());
    }
    held = held_t();
    return false;
}

void db_sqlite_t::release_held(held_t& held)
{
    if (held.text != nullptr && held.stmt.slot != nullptr && held.stmt.statement.isPrepared()) {
        // A change is reset by its run; its bytes bound in place are bound
        // anew before its next run (keep_statement).
        statements.give_back(held.stmt.slot, std::move(held.stmt.statement), held.stmt.generation);
    }
    held = held_t();
}

constexpr const char* exist_table_fn = "zorvane::libdb::storage::sqlite::db_sqlite_t::exist_table";

bool db_sqlite_t::exist_table(const std::string& name)
{
    if (name.empty()) {
        return false;
    }
    try {
        if (!db) {
            throw CppSQLite3Exception(CPPSQLITE_ERROR, "Database not open", false);
        }
        return db->hasTable(name.c_str());
    } catch (const CppSQLite3Exception& e) {
        report(exist_table_fn, nullptr, e, true);
        return false;
    }
}

void db_sqlite_t::on_request_done(const std::shared_ptr<request_t>& request)
{
    if (!request->response) {
        return;
    }
    // A change inside a transaction is done once it commits: rolled back (a full
    // disk at the commit, a later row of its batch), its owner must write it again.
    if (!request->is_query && db && !db->autocommit()) {
        uncommitted.push_back(uncommitted_t{request->response, request->sql});
        return;
    }
    request->response->on_complete();
}

bool db_sqlite_t::run_dml(stmt_t& stmt, const std::shared_ptr<response_t>& response)
{
    const bool ok = exec_dml(stmt);
    if (ok && response) {
        response->changes = stmt.changes;
    }
    return ok;
}

bool db_sqlite_t::run_query(stmt_t& stmt, const std::shared_ptr<response_t>& response)
{
    query_t query;
    const bool ok = exec_query(stmt, query);
    if (ok && response) {
        return prepare_response(query, *response);
    }
    return ok;
}

bool db_sqlite_t::execute(const std::shared_ptr<request_t>& request)
{
    // A response that throws something else than a database error must not take
    // the database thread down; the request counts as failed.
    try {
        stmt_t stmt;
        // A plain change binds its parameters' bytes in place: nothing runs
        // between its bind and the clearing of its bindings. A query's rows go
        // to a response meanwhile, and a derived request may bind bytes of its
        // own, so those are copied.
        const request_t& r = *request;
        stmt.borrow = !request->is_query && typeid(r) == typeid(request_t);
        if (!compile(stmt, request->sql) || !prepare_request(stmt, *request)) {
            return false;
        }
        const bool ok = request->is_query ? run_query(stmt, request->response) : run_dml(stmt, request->response);
        if (!ok) {
            return false;
        }
        keep_statement(stmt, *request);
        on_request_done(request);
        return true;
    } catch (const std::exception& e) {
        logger.log_msg(level::ERROR, "%s: exception on '%s': %s", execute_fn, request->sql.c_str(), e.what());
    } catch (...) {
        logger.log_msg(level::ERROR, "%s: exception on '%s': unknown", execute_fn, request->sql.c_str());
    }
    return false;
}

constexpr const char* compile_fn = "zorvane::libdb::storage::sqlite::db_sqlite_t::compile";

bool db_sqlite_t::compile(stmt_t& stmt, const sql_text_t& sql)
{
    try {
        if (!db) {
            throw CppSQLite3Exception(CPPSQLITE_ERROR, "Database not open", false);
        }
        stmt.statement = statements.take(db->handle(), sql, stmt.slot);
        if (!stmt.statement.isPrepared()) {
            const bool reusable = statement_cache_t::reusable(sql);
            if (!reusable) {
                // It may change the schema the kept statements were compiled against.
                statements.clear();
            }
            stmt.statement = db->prepare(sql.c_str());
            stmt.slot = reusable ? statements.reserve(sql) : nullptr;
        }
        stmt.generation = statements.generation();
        return true;
    } catch (const CppSQLite3Exception& e) {
        report(compile_fn, sql.c_str(), e);
        return false;
    }
}

constexpr const char* prepare_request_fn = "zorvane::libdb::storage::sqlite::db_sqlite_t::prepare_request";

bool db_sqlite_t::prepare_request(stmt_t& stmt, request_t& request)
{
    try {
        request.bind(stmt);
        // What the request leaves unbound is NULL, as on a fresh statement: a
        // kept one may still hold the last run's values, or point into its
        // parameters.
        for (const int count = stmt.statement.paramCount(); stmt.next_index <= count;) {
            stmt.set_null();
        }
        return true;
    } catch (const CppSQLite3Exception& e) {
        report(prepare_request_fn, request.sql.c_str(), e);
        return false;
    }
}

bool db_sqlite_t::bind_in_place(stmt_t& stmt, const request_t& request)
{
    try {
        if (!stmt.statement.isPrepared()) {
            throw CppSQLite3Exception(CPPSQLITE_ERROR, "Null Virtual Machine pointer", false);
        }
        in_place_binder_t binder{stmt.statement.handle(), 1};
        request.params.bind_with(binder);
        // As prepare_request: what the request leaves unbound is NULL.
        for (const int count = sqlite3_bind_parameter_count(binder.stmt); binder.index <= count;) {
            binder.set_null();
        }
        stmt.next_index = binder.index;
        return true;
    } catch (const CppSQLite3Exception& e) {
        report(prepare_request_fn, request.sql.c_str(), e);
        return false;
    }
}

constexpr const char* exec_dml_fn = "zorvane::libdb::storage::sqlite::db_sqlite_t::exec_dml";

bool db_sqlite_t::exec_dml(stmt_t& stmt)
{
    try {
        stmt.changes = stmt.statement.runDml();
        return true;
    } catch (const CppSQLite3Exception& e) {
        report(exec_dml_fn, nullptr, e, true);
        return false;
    }
}

constexpr const char* exec_query_fn = "zorvane::libdb::storage::sqlite::db_sqlite_t::exec_query";

bool db_sqlite_t::exec_query(stmt_t& stmt, query_t& query)
{
    try {
        query.query = stmt.statement.runQuery();
        return true;
    } catch (const CppSQLite3Exception& e) {
        report(exec_query_fn, nullptr, e, true);
        return false;
    }
}

constexpr const char* prepare_response_fn = "zorvane::libdb::storage::sqlite::db_sqlite_t::prepare_response";

bool db_sqlite_t::prepare_response(query_t& query, response_t& response)
{
    try {
        response.on_begin();
        while (!query.eof()) {
            response.on_row(query);
            query.column = 0;
            query.query.step();
        }
        response.on_end();
        return true;
    } catch (const CppSQLite3Exception& e) {
        report(prepare_response_fn, nullptr, e, true);
        return false;
    }
}

constexpr const char* db_exec_dml_fn = "zorvane::libdb::storage::sqlite::db_sqlite_t::db_exec_dml";

bool db_sqlite_t::db_exec_dml(const char* sql)
{
    try {
        if (!db) {
            throw CppSQLite3Exception(CPPSQLITE_ERROR, "Database not open", false);
        }
        db->runDml(sql);
        return true;
    } catch (const CppSQLite3Exception& e) {
        report(db_exec_dml_fn, sql, e);
        return false;
    }
}

void db_sqlite_t::keep_statement(stmt_t& stmt, const request_t& request)
{
    if (stmt.slot == nullptr) {
        return;
    }
    try {
        // A change was reset by its run; a query may stop on a row and would
        // keep its read open.
        if (request.is_query) {
            stmt.statement.reset();
        }
        // Copies SQLite made of text and bytes go now. Bytes bound in place
        // stay bound to a statement that is not run again before every
        // placeholder is bound anew (prepare_request), and SQLite reads them
        // only when it runs.
        if (!stmt.borrow) {
            stmt.statement.clearBindings();
        }
        statements.give_back(stmt.slot, std::move(stmt.statement), stmt.generation);
    } catch (const CppSQLite3Exception&) {
        // Not kept; finalized with the visitor.
    }
}

bool db_sqlite_t::is_storage_failure(int code)
{
    switch (code & 0xff) {
    case SQLITE_PERM:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
        return true;
    default:
        return false;
    }
}

namespace {
constexpr const char* report_fn = "zorvane::libdb::storage::sqlite::db_sqlite_t::report";
constexpr const char* write_done_fn = "zorvane::libdb::storage::sqlite::db_sqlite_t::note_write_done";
}  // namespace

void db_sqlite_t::report(const char* op, const char* sql, const CppSQLite3Exception& e, bool plain)
{
    last_code = e.code();
    if (is_storage_failure(e.code())) {
        if (write_stopped) {
            return;
        }
        write_stopped = true;
        if (resumed_at_ms != 0) {
            // A small write that found room on a disk still full: not a resumption.
            resumed_at_ms = 0;
            return;
        }
        const auto* sqlite_cfg = dynamic_cast<const db_sqlite_cfg_t*>(cfg.get());
        logger.log_msg(level::ERROR, "%s: cannot store in '%s' (%s: %s (%s)): writing stopped until it succeeds again",
                       report_fn, sqlite_cfg != nullptr ? sqlite_cfg->file_path.c_str() : "", op,
                       CppSQLite3Exception::codeName(e.code()), e.message());
        return;
    }
    if (sql != nullptr) {
        logger.log_msg(level::ERROR, "%s: catch() on '%s': %s (%s)", op, sql, CppSQLite3Exception::codeName(e.code()),
                       e.message());
    } else if (plain) {
        logger.log_msg(level::ERROR, "%s: catch(): %s (%s)", op, CppSQLite3Exception::codeName(e.code()), e.message());
    } else {
        log_catch(op, e);
    }
}

void db_sqlite_t::note_write_done()
{
    const std::uint64_t now = libcore::clock::mono_ms();
    if (write_stopped) {
        write_stopped = false;
        resumed_at_ms = std::max<std::uint64_t>(now, 1);
        return;
    }
    if (resumed_at_ms == 0 || now < resumed_at_ms + resume_confirm_ms) {
        return;
    }
    say_resumed();
}

void db_sqlite_t::say_resumed()
{
    resumed_at_ms = 0;
    const auto* sqlite_cfg = dynamic_cast<const db_sqlite_cfg_t*>(cfg.get());
    logger.log_msg(level::EVENT, "%s: writing to '%s' resumed", write_done_fn,
                   sqlite_cfg != nullptr ? sqlite_cfg->file_path.c_str() : "");
}

namespace {
constexpr const char* restore_fn = "zorvane::libdb::storage::sqlite::db_sqlite_t::restore_if_removed";
}  // namespace

void db_sqlite_t::restore_if_removed()
{
    const auto* sqlite_cfg = dynamic_cast<const db_sqlite_cfg_t*>(cfg.get());
    if (!db || sqlite_cfg == nullptr || restore_failed || sqlite3_db_readonly(db->handle(), "main") != 0) {
        return;
    }
    // The file's own name, also for a connection opened by a URI.
    const char* name = sqlite3_db_filename(db->handle(), "main");
    if (name == nullptr || name[0] != '/') {
        return;
    }
    const std::string path = name;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) {
        // A file put in its place is someone's own: it is not written over.
        return;
    }
    // Gone from its folder (or the folder with it): the open file still holds all that
    // was stored, and goes when the connection does. It is written out to its path
    // again and the connection moves there.
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty() && !std::filesystem::exists(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        ::chmod(folder.c_str(), 0700);
    }
    int foreign_keys = 0;
    try {
        foreign_keys = db->scalarInt("PRAGMA foreign_keys;");
    } catch (const CppSQLite3Exception&) {}
    sqlite3* out = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &out, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) {
        ::chmod(path.c_str(), 0600);
        sqlite3_backup* copy = sqlite3_backup_init(out, "main", db->handle(), "main");
        if (copy == nullptr) {
            rc = sqlite3_errcode(out);
        } else {
            sqlite3_backup_step(copy, -1);
            rc = sqlite3_backup_finish(copy);
        }
    }
    sqlite3_close(out);
    if (rc != SQLITE_OK) {
        std::filesystem::remove(path, ec);
        restore_failed = true;
        logger.log_msg(level::ERROR,
                       "%s: '%s' was removed while the service ran and cannot be written out again (%s): what it "
                       "stores now is lost when it stops",
                       restore_fn, path.c_str(), sqlite3_errstr(rc));
        return;
    }
    statements.clear();
    try {
        db->close();
    } catch (const CppSQLite3Exception& e) {
        log_catch(restore_fn, e);
    }
    db.reset();
    if (!open_file(path, sqlite_cfg->busy_wait)) {
        restore_failed = true;
        logger.log_msg(level::ERROR,
                       "%s: '%s' was removed while the service ran, written out again, but cannot be "
                       "opened: nothing more is stored",
                       restore_fn, path.c_str());
        return;
    }
    if (foreign_keys != 0) {
        db_exec_dml("PRAGMA foreign_keys = ON;");
    }
    logger.log_msg(level::ERROR,
                   "%s: '%s' was removed while the service ran: written out again from the open file, "
                   "which the service now uses",
                   restore_fn, path.c_str());
}

bool db_sqlite_t::begin_transaction()
{
    if (db_exec_dml("begin transaction;")) {
        return true;
    }
    rollback_if_open();
    return false;
}

bool db_sqlite_t::commit_transaction()
{
    if (db_exec_dml("commit transaction;")) {
        completions_ok = complete_committed();
        return true;
    }
    rollback_if_open();
    return false;
}

bool db_sqlite_t::complete_committed()
{
    std::vector<uncommitted_t> done;
    done.swap(uncommitted);
    bool ok = true;
    for (const auto& item : done) {
        try {
            item.response->on_complete();
        } catch (const std::exception& e) {
            logger.log_msg(level::ERROR, "%s: exception on '%s': %s", execute_fn, item.sql.c_str(), e.what());
            ok = false;
        } catch (...) {
            logger.log_msg(level::ERROR, "%s: exception on '%s': unknown", execute_fn, item.sql.c_str());
            ok = false;
        }
    }
    return ok;
}

void db_sqlite_t::rollback_if_open()
{
    if (db && !db->autocommit()) {
        db_exec_dml("rollback transaction;");
    }
    // Never completed: their owners learn that nothing of them was stored.
    uncommitted.clear();
}

}  // namespace zorvane::libdb::storage::sqlite
