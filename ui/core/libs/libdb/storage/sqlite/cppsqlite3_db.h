#pragma once
#include <libdb/storage/sqlite/cppsqlite3_query.h>
#include <libdb/storage/sqlite/cppsqlite3_statement.h>
#include <libdb/storage/sqlite/cppsqlite3_table.h>

#include <cstdint>

struct sqlite3;

namespace zorvane::libdb::storage::sqlite {

// One connection, opened through SQLite's UTF-16 interface so that a new file
// takes UTF-16 as its text encoding. Never copied.
class CppSQLite3DB {
public:
    CppSQLite3DB() = default;
    CppSQLite3DB(const CppSQLite3DB&) = delete;
    CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;
    virtual ~CppSQLite3DB();

    // SQLite's result code; the busy wait is installed only after a successful open.
    // A failed open keeps the handle SQLite returned until close.
    int open(const char16_t* path);
    // The same for a connection that only one thread at a time uses: SQLite
    // then takes no lock of the connection on every call. A new file gets
    // UTF-16 as its text encoding as with `open`.
    int openForOneThread(const char16_t* path);
    void close();

    CppSQLite3Statement prepare(const char* sql);
    // The name is bound as a parameter, never placed into the SQL text.
    bool hasTable(const char* name);
    // Runs every statement of the text; the number of changed rows.
    int runDml(const char* sql);
    CppSQLite3Query runQuery(const char* sql);
    int scalarInt(const char* sql);
    CppSQLite3Table loadTable(const char* sql);

    std::int64_t lastInsertId();
    void setBusyWait(int ms);
    bool autocommit();

    sqlite3* handle() const { return db; }

private:
    void check_db() const;
    sqlite3_stmt* compile(const char* sql);

    sqlite3* db = nullptr;
    int busy_wait_ms = 60000;
};

}  // namespace zorvane::libdb::storage::sqlite
