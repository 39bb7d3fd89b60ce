/*
 * Reads a result in SQLite's table form: one flat array of strings, column names first, then the
 * rows one after another. The object owns that array and frees it once, on destruction or when
 * another table is assigned over it. Readers first check that the array is there, then turn the
 * current row, chosen by setRow, and a column into an array index. By-name forms look up the
 * column and hand over to the by-index ones.
 */
#include <libdb/storage/sqlite/cppsqlite3_table.h>

#include <libdb/storage/sqlite/cppsqlite3_exception.h>

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace zorvane::libdb::storage::sqlite {

CppSQLite3Table::CppSQLite3Table(char** results_, int rows_, int cols_) : results(results_), rows(rows_), cols(cols_) {}

// The source keeps its counts but loses the array, so its accessors throw from then on.
CppSQLite3Table::CppSQLite3Table(CppSQLite3Table&& other) noexcept
    : results(std::exchange(other.results, nullptr)), rows(other.rows), cols(other.cols), current(other.current)
{}

CppSQLite3Table& CppSQLite3Table::operator=(CppSQLite3Table&& other) noexcept
{
    // Without this test, self-assignment would free the array and leave the table empty.
    if (this != &other) {
        release();
        results = std::exchange(other.results, nullptr);
        rows = other.rows;
        cols = other.cols;
        current = other.current;
    }
    return *this;
}

CppSQLite3Table::~CppSQLite3Table() { release(); }

void CppSQLite3Table::release()
{
    if (results != nullptr) {
        // Frees the strings too, so pointers handed out by fieldName and fieldValue end here.
        sqlite3_free_table(results);
        results = nullptr;
    }
}

void CppSQLite3Table::check_results() const
{
    if (results == nullptr) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Null Results pointer", false);
    }
}

int CppSQLite3Table::numFields() const
{
    check_results();
    return cols;
}

int CppSQLite3Table::numRows() const
{
    check_results();
    return rows;
}

const char* CppSQLite3Table::fieldName(int col) const
{
    check_results();
    if (col < 0 || col > cols - 1) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid field index requested", false);
    }
    return results[col];
}

int CppSQLite3Table::field_index(const char* name) const
{
    check_results();
    if (name != nullptr) {
        for (int col = 0; col < cols; ++col) {
            // Exact, case-sensitive match; with duplicate column names the first one wins.
            if (results[col] != nullptr && std::strcmp(name, results[col]) == 0) {
                return col;
            }
        }
    }
    throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid field name requested", false);
}

const char* CppSQLite3Table::fieldValue(int col) const
{
    check_results();
    if (col < 0 || col > cols - 1) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid field index requested", false);
    }
    // The first row of the result holds the column names.
    return results[(current + 1) * cols + col];
}

const char* CppSQLite3Table::fieldValue(const char* name) const { return fieldValue(field_index(name)); }

int CppSQLite3Table::getIntField(int col, int def) const
{
    const char* v = fieldValue(col);
    // The default stands in for NULL only: text that is no number gives 0.
    return v == nullptr ? def : std::atoi(v);
}

int CppSQLite3Table::getIntField(const char* name, int def) const { return getIntField(field_index(name), def); }

double CppSQLite3Table::getFloatField(int col, double def) const
{
    const char* v = fieldValue(col);
    return v == nullptr ? def : std::atof(v);
}

double CppSQLite3Table::getFloatField(const char* name, double def) const
{
    return getFloatField(field_index(name), def);
}

bool CppSQLite3Table::fieldIsNull(int col) const { return fieldValue(col) == nullptr; }

bool CppSQLite3Table::fieldIsNull(const char* name) const { return fieldIsNull(field_index(name)); }

void CppSQLite3Table::setRow(int row)
{
    check_results();
    // A result without rows refuses every index; a refused call leaves the current row as it was.
    if (row < 0 || row > rows - 1) {
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid row index requested", false);
    }
    current = row;
}

}  // namespace zorvane::libdb::storage::sqlite
