#pragma once
// Helpers of the libdb tests: private temporary folders, the ERROR lines the
// process wrote, and a second connection to inspect a database file.
#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

namespace zorvane::libdb::testing {

// A fresh folder under the temporary folder, removed with its content.
class temp_dir_t {
public:
    temp_dir_t();
    ~temp_dir_t();
    temp_dir_t(const temp_dir_t&) = delete;
    temp_dir_t& operator=(const temp_dir_t&) = delete;

    const std::string& path() const { return dir; }
    std::string file(const std::string& name) const { return dir + "/" + name; }

private:
    std::string dir;
};

// Sends the process log's ERROR lines to files of a private folder and reads
// them back: each entry is a line's text without time, counter and tag.
class error_log_t {
public:
    error_log_t();
    std::vector<std::string> lines() const;
    void clear();

private:
    std::string dir;
};

// A second connection, UTF-8 interface, default settings.
class inspector_t {
public:
    explicit inspector_t(const std::string& path);
    ~inspector_t();
    inspector_t(const inspector_t&) = delete;
    inspector_t& operator=(const inspector_t&) = delete;

    // The first column of the first row, as text ("" for no row or NULL).
    std::string scalar(const std::string& sql);
    // The first column of every row, as text.
    std::vector<std::string> column(const std::string& sql);
    // Runs a statement; SQLite's result code.
    int exec(const std::string& sql);

    sqlite3* handle() { return db; }

private:
    sqlite3* db = nullptr;
};

}  // namespace zorvane::libdb::testing
