/*
 * Owns one SQLite connection and reports its failures as CppSQLite3Exception, except that the open
 * calls return SQLite's code. SQL text is either run at once or compiled into a statement or query
 * object that works on this connection. Those objects must be gone before close, and apart from
 * opening, closing and setting the busy wait, the operations throw when no handle is held.
 */
#include <libdb/storage/sqlite/cppsqlite3_db.h>

#include <libdb/storage/sqlite/cppsqlite3_exception.h>

#include <libcore/text.h>

#include <sqlite3.h>

#include <string>

namespace zorvane::libdb::storage::sqlite {

CppSQLite3DB::~CppSQLite3DB()
{
    // An exception must not leave a destructor, so a refused close is dropped here; call close()
    // directly to learn of it.
    try {
        close();
    } catch (const CppSQLite3Exception&) {}
}

int CppSQLite3DB::open(const char16_t* path)
{
    const int rc = sqlite3_open16(path, &db);
    if (rc != SQLITE_OK) {
        return rc;
    }
    sqlite3_busy_timeout(db, busy_wait_ms);
    return SQLITE_OK;
}

int CppSQLite3DB::openForOneThread(const char16_t* path)
{
    const std::string utf8 = libcore::wstr_to_str(path);
    const int rc =
        sqlite3_open_v2(utf8.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        return rc;
    }
    // What sqlite3_open16 does: the encoding of a file not yet created. It
    // reads nothing, and a stored file's own encoding wins once its schema loads.
    sqlite3_exec(db, "PRAGMA encoding = 'UTF-16';", nullptr, nullptr, nullptr);
    sqlite3_busy_timeout(db, busy_wait_ms);
    return SQLITE_OK;
}

void CppSQLite3DB::close()
{
    if (db != nullptr) {
        // SQLite refuses to close while a statement is not finalized. The handle is then kept, so
        // close can be tried again.
        if (sqlite3_close(db) != SQLITE_OK) {
            throw CppSQLite3Exception(CPPSQLITE_ERROR, "Unable to close database", false);
        }
        db = nullptr;
    }
}

void CppSQLite3DB::check_db() const
{
    if (db == nullptr) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Database not open", false);
    }
}

sqlite3_stmt* CppSQLite3DB::compile(const char* sql)
{
    check_db();
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement of the text is compiled, as no tail pointer is taken. Blank or
    // comment-only text succeeds with a null statement.
    const int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        throw CppSQLite3Exception(rc, sqlite3_errmsg(db), false);
    }
    return stmt;
}

CppSQLite3Statement CppSQLite3DB::prepare(const char* sql) { return CppSQLite3Statement(db, compile(sql)); }

bool CppSQLite3DB::hasTable(const char* name)
{
    CppSQLite3Statement stmt = prepare("select count(*) from sqlite_master where type='table' and name=?;");
    stmt.bindTextAt(1, name);
    CppSQLite3Query query = stmt.runQuery();
    if (query.atEnd() || query.columnCount() < 1) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid scalar query", false);
    }
    return query.intAt(0, 0) > 0;
}

// sqlite3_changes covers only the last insert, update or delete: three one-row inserts in one text
// return 1.
int CppSQLite3DB::runDml(const char* sql)
{
    check_db();
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        // sqlite3_exec allocated this message, so the exception is told to free it.
        throw CppSQLite3Exception(rc, error, true);
    }
    return sqlite3_changes(db);
}

CppSQLite3Query CppSQLite3DB::runQuery(const char* sql)
{
    sqlite3_stmt* stmt = compile(sql);
    // The first step is taken here, so the query starts on its first row, or at its end when there
    // is none.
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
        return CppSQLite3Query(db, stmt, rc == SQLITE_DONE, true);
    }
    // Finalizing repeats the error code of the failed step and releases the statement, which no
    // query object owns yet.
    const int frc = sqlite3_finalize(stmt);
    throw CppSQLite3Exception(frc, sqlite3_errmsg(db), false);
}

int CppSQLite3DB::scalarInt(const char* sql)
{
    CppSQLite3Query query = runQuery(sql);
    if (query.atEnd() || query.columnCount() < 1) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid scalar query", false);
    }
    // A NULL in the first column reads as 0; having no row at all throws above.
    return query.intAt(0, 0);
}

CppSQLite3Table CppSQLite3DB::loadTable(const char* sql)
{
    check_db();
    char** results = nullptr;
    int rows = 0;
    int cols = 0;
    char* error = nullptr;
    const int rc = sqlite3_get_table(db, sql, &results, &rows, &cols, &error);
    if (rc != SQLITE_OK) {
        throw CppSQLite3Exception(rc, error, true);
    }
    return CppSQLite3Table(results, rows, cols);
}

std::int64_t CppSQLite3DB::lastInsertId()
{
    check_db();
    return sqlite3_last_insert_rowid(db);
}

void CppSQLite3DB::setBusyWait(int ms)
{
    // Kept even without a connection, so that the next successful open applies it.
    busy_wait_ms = ms;
    if (db != nullptr) {
        sqlite3_busy_timeout(db, ms);
    }
}

bool CppSQLite3DB::autocommit()
{
    check_db();
    return sqlite3_get_autocommit(db) != 0;
}

}  // namespace zorvane::libdb::storage::sqlite
