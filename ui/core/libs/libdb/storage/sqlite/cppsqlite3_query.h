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
    const char* columnDeclType(int col) const;
    // Exact, case-sensitive match against the column names; the first wins.
    int columnIndex(const char* name) const;

    // By-name forms of the getters.
    bool isNullAt(const char* name) const { return isNullAt(columnIndex(name)); }
    std::int32_t intAt(const char* name, std::int32_t def = 0) const { return intAt(columnIndex(name), def); }
    std::int64_t int64At(const char* name, std::int64_t def = 0) const { return int64At(columnIndex(name), def); }
    double doubleAt(const char* name, double def = 0.0) const { return doubleAt(columnIndex(name), def); }
    const char16_t* text16At(const char* name, const char16_t* def = u"") const
    {
        return text16At(columnIndex(name), def);
    }
    const char* textAt(const char* name) const { return textAt(columnIndex(name)); }
    const void* blobAt(const char* name, int& length) const { return blobAt(columnIndex(name), length); }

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
