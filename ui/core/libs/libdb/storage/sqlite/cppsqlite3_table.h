#pragma once
#include <cstdint>

namespace zorvane::libdb::storage::sqlite {

// A whole result held in memory (SQLite's table result). Moving transfers it.
class CppSQLite3Table {
public:
    CppSQLite3Table() = default;
    CppSQLite3Table(char** results, int rows, int cols);
    CppSQLite3Table(CppSQLite3Table&& other) noexcept;
    CppSQLite3Table& operator=(CppSQLite3Table&& other) noexcept;
    virtual ~CppSQLite3Table();

    int numFields() const;
    int numRows() const;
    const char* fieldName(int col) const;
    // Fields of the current row; NULL fields give null or the default.
    const char* fieldValue(int col) const;
    const char* fieldValue(const char* name) const;
    int getIntField(int col, int def = 0) const;
    int getIntField(const char* name, int def = 0) const;
    double getFloatField(int col, double def = 0.0) const;
    double getFloatField(const char* name, double def = 0.0) const;
    bool fieldIsNull(int col) const;
    bool fieldIsNull(const char* name) const;
    void setRow(int row);

private:
    void check_results() const;
    int field_index(const char* name) const;
    void release();

    char** results = nullptr;
    int rows = 0;
    int cols = 0;
    int current = 0;
};

}  // namespace zorvane::libdb::storage::sqlite
