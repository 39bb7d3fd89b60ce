#pragma once

namespace zorvane::libdb::storage::sqlite {

// One string made by SQLite's printf (with its %q and %Q quoting forms).
class CppSQLite3FormatBuffer {
public:
    CppSQLite3FormatBuffer() = default;
    CppSQLite3FormatBuffer(const CppSQLite3FormatBuffer&) = delete;
    CppSQLite3FormatBuffer& operator=(const CppSQLite3FormatBuffer&) = delete;
    virtual ~CppSQLite3FormatBuffer();

    void format(const char* fmt, ...);
    const char* text() const { return buffer != nullptr ? buffer : ""; }

private:
    char* buffer = nullptr;
};

}  // namespace zorvane::libdb::storage::sqlite
