/*
 * Runs one compiled statement, as often as needed, with values bound to its parameters. The usual
 * cycle is to bind, then call runDml, which resets the statement itself, or runQuery, which leaves
 * it on its first row so that the caller resets it before binding again. The object owns the
 * statement but only borrows the connection, which must stay open for as long as the statement
 * lives.
 */
#include <libdb/storage/sqlite/cppsqlite3_statement.h>

#include <libdb/storage/sqlite/cppsqlite3_exception.h>

#include <sqlite3.h>

#include <cstdio>
#include <utility>

namespace zorvane::libdb::storage::sqlite {

CppSQLite3Statement::CppSQLite3Statement(sqlite3* db_, sqlite3_stmt* stmt_) : db(db_), stmt(stmt_) {}

// Only the statement is taken from the source, whose later calls then fail in check_stmt.
CppSQLite3Statement::CppSQLite3Statement(CppSQLite3Statement&& other) noexcept
    : db(other.db), stmt(std::exchange(other.stmt, nullptr))
{}

CppSQLite3Statement& CppSQLite3Statement::operator=(CppSQLite3Statement&& other) noexcept
{
    if (this != &other) {
        try {
            finalize();
        } catch (const CppSQLite3Exception&) {}
        db = other.db;
        stmt = std::exchange(other.stmt, nullptr);
    }
    return *this;
}

CppSQLite3Statement::~CppSQLite3Statement()
{
    try {
        finalize();
    } catch (const CppSQLite3Exception&) {}
}

void CppSQLite3Statement::check_db() const
{
    if (db == nullptr) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Database not open", false);
    }
}

void CppSQLite3Statement::check_stmt() const
{
    // Besides a moved-from or finalized object, this catches a statement compiled from blank SQL,
    // for which SQLite succeeds with a null handle.
    if (stmt == nullptr) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Null Virtual Machine pointer", false);
    }
}

int CppSQLite3Statement::runDml()
{
    check_db();
    check_stmt();
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) {
        // Read before the reset, while this statement is still the last one to have changed rows.
        // Statements other than insert, update and delete leave the earlier count in place.
        const int changes = sqlite3_changes(db);
        const int rrc = sqlite3_reset(stmt);
        if (rrc != SQLITE_OK) {
            throw CppSQLite3Exception(rrc, sqlite3_errmsg(db), false);
        }
        return changes;
    }
    // Resetting returns the failed step's error code and makes the statement ready for another
    // run.
    const int rrc = sqlite3_reset(stmt);
    throw CppSQLite3Exception(rrc, sqlite3_errmsg(db), false);
}

CppSQLite3Query CppSQLite3Statement::runQuery()
{
    check_db();
    check_stmt();
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
        // The query only borrows the statement, so it must not be used after this object is
        // finalized or destroyed.
        return CppSQLite3Query(db, stmt, rc == SQLITE_DONE, false);
    }
    const int rrc = sqlite3_reset(stmt);
    throw CppSQLite3Exception(rrc, sqlite3_errmsg(db), false);
}

// SQLite copies the text during the call, so the caller may free it right after.
void CppSQLite3Statement::bindText16At(int i, const char16_t* text) { bind_text16(i, text, SQLITE_TRANSIENT); }

// SQLite keeps the pointer without copying. The text must stay unchanged until the parameter is
// bound again, the bindings are cleared or the statement is finalized.
void CppSQLite3Statement::bindText16RefAt(int i, const char16_t* text) { bind_text16(i, text, SQLITE_STATIC); }

void CppSQLite3Statement::bind_text16(int i, const char16_t* text, void (*destructor)(void*))
{
    check_stmt();
    // Parameters count from 1. The length -1 makes SQLite read up to the terminating NUL, and a
    // null pointer binds SQL NULL.
    const int rc = sqlite3_bind_text16(stmt, i, text, -1, destructor);
    if (rc != SQLITE_OK) {
        throw CppSQLite3Exception(rc, "Error binding string param", false);
    }
}

void CppSQLite3Statement::bindTextAt(int i, const char* text)
{
    check_stmt();
    const int rc = sqlite3_bind_text(stmt, i, text, -1, SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) {
        throw CppSQLite3Exception(rc, "Error binding string param", false);
    }
}

void CppSQLite3Statement::bindIntAt(int i, std::int32_t value)
{
    check_stmt();
    const int rc = sqlite3_bind_int(stmt, i, value);
    if (rc != SQLITE_OK) {
        throw CppSQLite3Exception(rc, "Error binding int param", false);
    }
}

void CppSQLite3Statement::bindInt64At(int i, std::int64_t value)
{
    check_stmt();
    const int rc = sqlite3_bind_int64(stmt, i, value);
    if (rc != SQLITE_OK) {
        throw CppSQLite3Exception(rc, "Error binding int64 param", false);
    }
}

void CppSQLite3Statement::bindBlobAt(int i, const void* data, int length)
{
    bind_blob(i, data, length, SQLITE_TRANSIENT);
}

// The bytes must outlive the binding, as with bindText16RefAt.
void CppSQLite3Statement::bindBlobRefAt(int i, const void* data, int length)
{
    bind_blob(i, data, length, SQLITE_STATIC);
}

void CppSQLite3Statement::bind_blob(int i, const void* data, int length, void (*destructor)(void*))
{
    check_stmt();
    // A null pointer binds SQL NULL whatever the length, so an empty blob needs a non-null
    // pointer.
    const int rc = sqlite3_bind_blob(stmt, i, data, length, destructor);
    if (rc != SQLITE_OK) {
        throw CppSQLite3Exception(rc, "Error binding blob param", false);
    }
}

void CppSQLite3Statement::bindNullAt(int i)
{
    check_stmt();
    const int rc = sqlite3_bind_null(stmt, i);
    if (rc != SQLITE_OK) {
        throw CppSQLite3Exception(rc, "Error binding NULL param", false);
    }
}

int CppSQLite3Statement::paramIndex(const char* name)
{
    check_stmt();
    // The name includes its prefix, as in ":id". Since indexes start at 1, 0 means not found.
    const int index = sqlite3_bind_parameter_index(stmt, name);
    if (index == 0) {
        char text[128];
        // A long name is cut to fit the array; the exception copies the text, so a local buffer is
        // enough.
        std::snprintf(text, sizeof text, "Parameter '%s' is not valid for this statement", name);
        throw CppSQLite3Exception(CPPSQLITE_ERROR, text, false);
    }
    return index;
}

void CppSQLite3Statement::reset()
{
    check_stmt();
    // Bound values survive a reset. If the last step failed, as it can through a query, SQLite
    // returns that error again and it is thrown here, though the statement has been reset.
    const int rc = sqlite3_reset(stmt);
    if (rc != SQLITE_OK) {
        throw CppSQLite3Exception(rc, sqlite3_errmsg(db), false);
    }
}

int CppSQLite3Statement::paramCount() const
{
    check_stmt();
    // This is the largest parameter index, not a count of distinct ones: a lone ?5 gives 5.
    return sqlite3_bind_parameter_count(stmt);
}

void CppSQLite3Statement::clearBindings()
{
    check_stmt();
    // Every parameter becomes SQL NULL, which also ends SQLite's hold on memory bound by
    // reference.
    sqlite3_clear_bindings(stmt);
}

void CppSQLite3Statement::finalize()
{
    if (stmt != nullptr) {
        const int rc = sqlite3_finalize(stmt);
        // Cleared before a possible throw, so neither a second call nor the destructor finalizes
        // it twice.
        stmt = nullptr;
        if (rc != SQLITE_OK) {
            throw CppSQLite3Exception(rc, sqlite3_errmsg(db), false);
        }
    }
}

}  // namespace zorvane::libdb::storage::sqlite
