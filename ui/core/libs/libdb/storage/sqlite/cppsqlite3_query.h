#pragma once
#include <cstdint>

struct sqlite3;
struct sqlite3_stmt;

namespace zorvane::libdb::storage::sqlite {

// A cursor over the rows of one statement. It finalizes the statement only when
// it compiled it itself; a query over a CppSQLite3Statement leaves that to the statement.
class CppSQLite3Query {
public:
    CppSQLite3Query() = default;
    CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool at_end, bool owns_stmt);
    CppSQLite3Query(CppSQLite3Query&& other) noexcept;
    CppSQLite3Query& operator=(CppSQLite3Query&& other) noexcept;
    virtual ~CppSQLite3Query();

    bool atEnd() const;
    void step();
    int columnCount() const;

    bool isNullAt(int col) const;
    std::int32_t intAt(int col, std::int32_t def = 0) const;
    std::int64_t int64At(int col, std::int64_t def = 0) const;
    double doubleAt(int col, double def = 0.0) const;
    const char16_t* text16At(int col, const char16_t* def = u"") const;
    const char* textAt(int col) const;
    const void* blobAt(int col, int& length) const;
    const char* columnName(int col) const;
    int typeAt(int col) const;

    void finalize();

private:
    void check_stmt() const;
    void check_col(int col) const;

    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    bool at_end = true;
    int columns = 0;
    bool owns_stmt = false;
};

}  // namespace zorvane::libdb::storage::sqlite
