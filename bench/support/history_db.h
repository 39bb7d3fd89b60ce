#pragma once
// The traffic history the desktop program asks for at its first sign-in, written
// straight into a database that already has the service's schema: a day of 1-second
// rows and a month of 30- and 600-second rows of 50 applications, up to `now` (a
// multiple of 600 seconds).
#include <support/traffic_blocks.h>

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zorvane::bench {

inline constexpr int history_apps = 50;
inline constexpr std::int64_t history_day = 86400;
inline constexpr std::int64_t history_month = 31 * history_day;

inline void fill_history_table(sqlite3* db, const char* table, std::int64_t from, std::int64_t period,
                               std::int64_t count, const std::vector<std::vector<std::uint8_t>>& blocks)
{
    const std::string sql = std::string("INSERT OR REPLACE INTO ") + table + " (timestamp, block) VALUES (?, ?);";
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    for (std::int64_t i = 0; i < count; ++i) {
        const auto& b = blocks[static_cast<std::size_t>(i) % blocks.size()];
        sqlite3_bind_int64(stmt, 1, from + i * period);
        sqlite3_bind_blob(stmt, 2, b.data(), static_cast<int>(b.size()), SQLITE_STATIC);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
}

inline bool fill_history(const std::string& path, std::int64_t now)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_exec(db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN;", nullptr, nullptr, nullptr);
    std::vector<std::vector<std::uint8_t>> b1, b30, b600;
    for (int s = 0; s < 16; ++s) {
        b1.push_back(traffic_block<std::uint32_t>(8, s, history_apps));
        b30.push_back(traffic_block<std::uint64_t>(25, s, history_apps));
        b600.push_back(traffic_block<std::uint64_t>(history_apps, s, history_apps));
    }
    fill_history_table(db, "traffic_data_1sec", now - history_day, 1, history_day, b1);
    fill_history_table(db, "traffic_data_30sec", now - history_month, 30, history_month / 30, b30);
    fill_history_table(db, "traffic_data_600sec", now - history_month, 600, history_month / 600, b600);
    const bool ok = sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

}  // namespace zorvane::bench
