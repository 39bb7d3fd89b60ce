/*
 * Reads the rows of a statement whose first step was already taken by whoever created the query.
 * Callers loop while atEnd() is false, read columns by index and call step() to move on. The
 * getters check the statement and the column range before asking SQLite, and throw on a bad one.
 * Pointers to text and blobs belong to SQLite and last at most until the next step, reset or
 * finalize.
 */
#include <libdb/storage/sqlite/cppsqlite3_query.h>

#include <libdb/storage/sqlite/cppsqlite3_exception.h>

#include <sqlite3.h>

#include <cstring>
#include <utility>

namespace zorvane::libdb::storage::sqlite {

CppSQLite3Query::CppSQLite3Query(sqlite3* db_, sqlite3_stmt* stmt_, bool at_end_, bool owns_stmt_)
    : db(db_), stmt(stmt_), at_end(at_end_), columns(sqlite3_column_count(stmt_)), owns_stmt(owns_stmt_)
{}

// The source loses its statement, so its destructor releases nothing and its getters throw from
// then on.
CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept
    : db(other.db), stmt(std::exchange(other.stmt, nullptr)), at_end(other.at_end), columns(other.columns),
      owns_stmt(other.owns_stmt)
{}

CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) noexcept
{
    if (this != &other) {
        try {
            // The statement held so far is released first; its error is dropped because the move
            // is noexcept.
            finalize();
        } catch (const CppSQLite3Exception&) {}
        db = other.db;
        stmt = std::exchange(other.stmt, nullptr);
        at_end = other.at_end;
        columns = other.columns;
        owns_stmt = other.owns_stmt;
    }
    return *this;
}

CppSQLite3Query::~CppSQLite3Query()
{
    try {
        finalize();
    } catch (const CppSQLite3Exception&) {}
}

void CppSQLite3Query::check_stmt() const
{
    if (stmt == nullptr) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Null Virtual Machine pointer", false);
    }
}

void CppSQLite3Query::check_col(int col) const
{
    check_stmt();
    if (col < 0 || col > columns - 1) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid field index requested", false);
    }
}

bool CppSQLite3Query::atEnd() const
{
    check_stmt();
    return at_end;
}

void CppSQLite3Query::step()
{
    check_stmt();
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) {
        at_end = true;
    } else if (rc != SQLITE_ROW) {
        // An owned statement is finalized at once and cleared, so later calls throw instead of
        // touching it. A borrowed one is left for its CppSQLite3Statement to reset or finalize.
        if (owns_stmt) {
            const int frc = sqlite3_finalize(stmt);
            stmt = nullptr;
            throw CppSQLite3Exception(frc, sqlite3_errmsg(db), false);
        }
        throw CppSQLite3Exception(rc, sqlite3_errmsg(db), false);
    }
}

int CppSQLite3Query::columnCount() const
{
    check_stmt();
    return columns;
}

bool CppSQLite3Query::isNullAt(int col) const
{
    check_col(col);
    return sqlite3_column_type(stmt, col) == SQLITE_NULL;
}

// The default stands in for SQL NULL only; other types go through SQLite's conversion, so the text
// '12' reads as 12.
std::int32_t CppSQLite3Query::intAt(int col, std::int32_t def) const
{
    return isNullAt(col) ? def : sqlite3_column_int(stmt, col);
}

std::int64_t CppSQLite3Query::int64At(int col, std::int64_t def) const
{
    return isNullAt(col) ? def : sqlite3_column_int64(stmt, col);
}

double CppSQLite3Query::doubleAt(int col, double def) const
{
    return isNullAt(col) ? def : sqlite3_column_double(stmt, col);
}

const char16_t* CppSQLite3Query::text16At(int col, const char16_t* def) const
{
    if (isNullAt(col)) {
        return def;
    }
    return static_cast<const char16_t*>(sqlite3_column_text16(stmt, col));
}

// SQL NULL comes back as a null pointer here, while text16At returns its default.
const char* CppSQLite3Query::textAt(int col) const
{
    check_col(col);
    return reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
}

const void* CppSQLite3Query::blobAt(int col, int& length) const
{
    check_col(col);
    // The length is in bytes. SQL NULL and an empty blob both give length 0 and a null pointer.
    length = sqlite3_column_bytes(stmt, col);
    return sqlite3_column_blob(stmt, col);
}

const char* CppSQLite3Query::columnName(int col) const
{
    check_col(col);
    return sqlite3_column_name(stmt, col);
}

int CppSQLite3Query::typeAt(int col) const
{
    check_col(col);
    return sqlite3_column_type(stmt, col);
}

const char* CppSQLite3Query::columnDeclType(int col) const
{
    check_col(col);
    // Null when the column is an expression rather than a table column.
    return sqlite3_column_decltype(stmt, col);
}

int CppSQLite3Query::columnIndex(const char* name) const
{
    check_stmt();
    if (name != nullptr) {
        for (int col = 0; col < columns; ++col) {
            const char* column = sqlite3_column_name(stmt, col);
            if (column != nullptr && std::strcmp(name, column) == 0) {
                return col;
            }
        }
    }
    // A missing name throws rather than returning -1, so the by-name getters can pass the index
    // straight on.
    throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid field name requested", false);
}

void CppSQLite3Query::finalize()
{
    if (stmt != nullptr && owns_stmt) {
        const int rc = sqlite3_finalize(stmt);
        // Cleared before the throw, so the destructor cannot finalize the same statement again. A
        // borrowed statement is neither finalized nor reset here.
        stmt = nullptr;
        if (rc != SQLITE_OK) {
            throw CppSQLite3Exception(rc, sqlite3_errmsg(db), false);
        }
    }
}

}  // namespace zorvane::libdb::storage::sqlite
