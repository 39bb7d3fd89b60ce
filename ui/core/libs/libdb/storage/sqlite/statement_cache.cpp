/*
 * Keeps compiled statements under their SQL text and lends each one to a single run at a time.
 * take() moves a statement out and leaves its entry in the map, reserve() makes an entry for a
 * text not kept yet, and give_back() refills it after the run. Callers hold raw pointers to
 * entries, so each eviction or clear raises `dropped`, and a statement returned under an older
 * count is refused.
 */
#include <libdb/storage/sqlite/statement_cache.h>

#include <array>
#include <cctype>
#include <string_view>
#include <utility>

namespace zorvane::libdb::storage::sqlite {

namespace {

// The first keyword of the text, past blanks and comments, in upper case.
std::string first_keyword(const std::string& sql)
{
    std::size_t i = 0;
    const std::size_t n = sql.size();
    while (i < n) {
        const char c = sql[i];
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            ++i;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            while (i < n && sql[i] != '\n') {
                ++i;
            }
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            const std::size_t end = sql.find("*/", i + 2);
            i = end == std::string::npos ? n : end + 2;
        } else {
            break;
        }
    }
    // Reading stops at eight letters, one more than REPLACE, the longest kept keyword. A letter or
    // digit still following gives an empty word, so SELECT1 is not taken for SELECT.
    std::string word;
    while (i < n && word.size() < 8 && std::isalpha(static_cast<unsigned char>(sql[i])) != 0) {
        word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i]))));
        ++i;
    }
    if (i < n && std::isalnum(static_cast<unsigned char>(sql[i])) != 0) {
        return {};
    }
    return word;
}

}  // namespace

statement_cache_t::statement_cache_t(std::size_t capacity) : limit(capacity) {}

statement_cache_t::~statement_cache_t() { clear(); }

bool statement_cache_t::reusable(const std::string& sql)
{
    static constexpr std::array<std::string_view, 7> kept = {"SELECT",  "INSERT", "UPDATE", "DELETE",
                                                             "REPLACE", "VALUES", "WITH"};
    const std::string word = first_keyword(sql);
    for (const auto& k : kept) {
        if (word == k) {
            return true;
        }
    }
    return false;
}

CppSQLite3Statement statement_cache_t::take(sqlite3* db, const sql_text_t& sql, entry_t*& slot)
{
    if (db != owner) {
        clear();
        owner = db;
    }
    const bool same_shape = last_entry != nullptr && sql.address() != nullptr && sql.address() == last_shape.address();
    if (!same_shape) {
        if (last_text == nullptr || *last_text != sql.str()) {
            const auto it = entries.find(sql.str());
            if (it == entries.end()) {
                slot = nullptr;
                return {};
            }
            last_text = &it->first;
            last_entry = &it->second;
        }
        // Remembered after a match by compare or hash too, so that the next request sharing this
        // copy of the text matches by address alone.
        last_shape = sql;
    }
    slot = last_entry;
    slot->used = ++clock;
    // The entry stays without its statement. A second take of the same text meanwhile gets a slot
    // but no handle, and has to compile its own.
    return std::move(slot->statement);
}

statement_cache_t::entry_t* statement_cache_t::reserve(const std::string& sql)
{
    if (limit == 0) {
        return nullptr;
    }
    if (const auto it = entries.find(sql); it != entries.end()) {
        return &it->second;
    }
    if (entries.size() >= limit) {
        // This raises `dropped`, so a caller must read generation() after reserve(), or its
        // statement is refused on return.
        evict_oldest();
    }
    entry_t& entry = entries[sql];
    entry.used = ++clock;
    return &entry;
}

void statement_cache_t::give_back(entry_t* slot, CppSQLite3Statement&& statement, std::uint64_t taken_at)
{
    if (slot == nullptr || taken_at != dropped || slot->statement.isPrepared() || !statement.isPrepared()) {
        return;
    }
    slot->statement = std::move(statement);
    slot->used = ++clock;
}

void statement_cache_t::clear()
{
    entries.clear();
    forget_last();
    ++dropped;
}

void statement_cache_t::forget_last()
{
    last_text = nullptr;
    last_shape.clear();
    last_entry = nullptr;
}

void statement_cache_t::evict_oldest()
{
    auto oldest = entries.begin();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->second.used < oldest->second.used) {
            oldest = it;
        }
    }
    if (oldest != entries.end()) {
        // Both remembered pointers lead into the entry about to be erased and would dangle.
        if (&oldest->second == last_entry) {
            forget_last();
        }
        entries.erase(oldest);
        ++dropped;
    }
}

}  // namespace zorvane::libdb::storage::sqlite
