#pragma once
#include <libdb/storage/sqlite/cppsqlite3_query.h>

#include <cstdint>

struct sqlite3;
struct sqlite3_stmt;

namespace zorvane::libdb::storage::sqlite {

// One compiled statement; binding indexes are 1-based.
class CppSQLite3Statement {
public:
    CppSQLite3Statement() = default;
    CppSQLite3Statement(sqlite3* db, sqlite3_stmt* stmt);
    CppSQLite3Statement(CppSQLite3Statement&& other) noexcept;
    CppSQLite3Statement& operator=(CppSQLite3Statement&& other) noexcept;
    virtual ~CppSQLite3Statement();

    // Steps once; a statement that yields a row fails here.
    int runDml();
    // A query over this statement's handle, which the statement keeps.
    CppSQLite3Query runQuery();

    void bindText16At(int i, const char16_t* text);
    void bindTextAt(int i, const char* text);
    void bindIntAt(int i, std::int32_t value);
    void bindInt64At(int i, std::int64_t value);
    // A null `data` leaves the parameter NULL.
    void bindBlobAt(int i, const void* data, int length);
    // No copy: SQLite reads the caller's text or bytes, which must stay as they
    // are until the statement is reset and its bindings cleared (or finalized).
    void bindText16RefAt(int i, const char16_t* text);
    void bindBlobRefAt(int i, const void* data, int length);
    void bindNullAt(int i);

    // By-name forms: the index is looked up first.
    int paramIndex(const char* name);
    void bindText16(const char* name, const char16_t* text) { bindText16At(paramIndex(name), text); }
    void bindInt(const char* name, std::int32_t value) { bindIntAt(paramIndex(name), value); }
    void bindInt64(const char* name, std::int64_t value) { bindInt64At(paramIndex(name), value); }
    void bindBlob(const char* name, const void* data, int length) { bindBlobAt(paramIndex(name), data, length); }
    void bindNull(const char* name) { bindNullAt(paramIndex(name)); }

    void reset();
    void finalize();

    bool isPrepared() const { return stmt != nullptr; }
    // The compiled statement itself, for binds made straight onto it.
    sqlite3_stmt* handle() const { return stmt; }
    // Placeholders of the statement (the largest index).
    int paramCount() const;
    // Every parameter back to NULL, releasing the copies SQLite holds.
    void clearBindings();

private:
    void check_db() const;
    void check_stmt() const;
    // `destructor` as SQLite takes it: SQLITE_TRANSIENT copies, SQLITE_STATIC does not.
    void bind_text16(int i, const char16_t* text, void (*destructor)(void*));
    void bind_blob(int i, const void* data, int length, void (*destructor)(void*));

    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
};

}  // namespace zorvane::libdb::storage::sqlite
