#pragma once
// The one error type of the SQLite wrapper classes.
namespace zorvane::libdb::storage::sqlite {

// Code of errors found by the wrapper itself rather than by SQLite.
inline constexpr int CPPSQLITE_ERROR = 1000;

class CppSQLite3Exception {
public:
    // The message becomes "<code name>[<code>]: <text>"; with `free_text` set a
    // given text was allocated by SQLite and is released here.
    CppSQLite3Exception(int code, const char* text, bool free_text = true);
    CppSQLite3Exception(const CppSQLite3Exception& other);
    CppSQLite3Exception& operator=(const CppSQLite3Exception&) = delete;
    virtual ~CppSQLite3Exception();

    int code() const { return error_code; }
    const char* message() const { return error_message != nullptr ? error_message : ""; }

    static const char* codeName(int code);

private:
    int error_code;
    char* error_message = nullptr;
};

}  // namespace zorvane::libdb::storage::sqlite
