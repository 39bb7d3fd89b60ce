/*
 * Holds one SQLite-formatted string, replaced by each format call.
 */
#include <libdb/storage/sqlite/cppsqlite3_format_buffer.h>

#include <sqlite3.h>

#include <cstdarg>

namespace zorvane::libdb::storage::sqlite {

CppSQLite3FormatBuffer::~CppSQLite3FormatBuffer() { sqlite3_free(buffer); }

void CppSQLite3FormatBuffer::format(const char* fmt, ...)
{
    // Arguments must not point into text(), as the old string is freed before formatting.
    sqlite3_free(buffer);
    va_list args;
    va_start(args, fmt);
    buffer = sqlite3_vmprintf(fmt, args);
    va_end(args);
}

}  // namespace zorvane::libdb::storage::sqlite
