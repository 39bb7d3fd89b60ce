/*
 * Backs the libdb tests with real files: private folders made by mkdtemp, one folder that collects
 * the process log, and a plain SQLite handle on a database file. The log is started once per
 * process, so every error_log_t reads and clears the same shared folder. A folder that cannot be
 * made or a database that cannot be opened is reported through ADD_FAILURE, which marks the test
 * failed but lets it run on.
 */
#include "test_support.h"

#include <libcore/log/log_mng.h>
#include <libcore/log/log_mng_cfg.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

namespace zorvane::libdb::testing {

namespace fs = std::filesystem;

temp_dir_t::temp_dir_t()
{
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/libdb_test_XXXXXX";
    // mkdtemp replaces the six X in place, so tmpl itself holds the final path afterwards.
    char* made = ::mkdtemp(tmpl.data());
    if (made == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
    }
    dir = tmpl;
}

temp_dir_t::~temp_dir_t()
{
    std::error_code ec;
    fs::remove_all(dir, ec);
}

namespace {

std::string& log_dir()
{
    static temp_dir_t dir;
    return const_cast<std::string&>(dir.path());
}

}  // namespace

error_log_t::error_log_t()
{
    // The logger is one per process, so only the first error_log_t starts it; later ones just
    // empty the folder it writes to.
    static std::once_flag once;
    std::call_once(once, [] {
        auto cfg = std::make_shared<libcore::log::log_mng_cfg_t>();
        cfg->log_level_file = libcore::log::ERROR;
        cfg->log_level_screen = 0;
        cfg->log_enable_chache = false;
        cfg->log_path = log_dir() + "/";
        libcore::log::logger.startup(cfg);
    });
    dir = log_dir();
    clear();
}

std::vector<std::string> error_log_t::lines() const
{
    std::vector<std::string> out;
    std::error_code ec;
    // Directory order is unspecified, so lines keep their written order only within one file.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            const auto tag = line.find("[ERROR]");
            if (tag == std::string::npos) {
                continue;
            }
            // The tag is 7 characters long: "[ERROR]  disk full" gives "disk full", and a line
            // with nothing after the tag gives an empty entry.
            auto start = line.find_first_not_of(' ', tag + 7);
            out.push_back(start == std::string::npos ? std::string() : line.substr(start));
        }
    }
    return out;
}

void error_log_t::clear()
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        fs::remove(entry.path(), ec);
    }
}

inspector_t::inspector_t(const std::string& path)
{
    // Without SQLITE_OPEN_CREATE a missing file is a failure here instead of a new empty database.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db);
    }
}

inspector_t::~inspector_t() { sqlite3_close(db); }

std::vector<std::string> inspector_t::column(const std::string& sql)
{
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
        return out;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(stmt, 0);
        out.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
    sqlite3_finalize(stmt);
    return out;
}

std::string inspector_t::scalar(const std::string& sql)
{
    auto rows = column(sql);
    return rows.empty() ? std::string() : rows.front();
}

int inspector_t::exec(const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

}  // namespace zorvane::libdb::testing
