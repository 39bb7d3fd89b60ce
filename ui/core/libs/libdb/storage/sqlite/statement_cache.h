#pragma once
#include <libdb/sql_text.h>
#include <libdb/storage/sqlite/cppsqlite3_statement.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

struct sqlite3;

namespace zorvane::libdb::storage::sqlite {

// Compiled statements of one connection, kept by their SQL text so that a
// request of a shape seen before skips the compile. A statement is taken out
// while it runs and handed back only after a clean run, reset; a failed one is
// finalized instead. At most `capacity` statements; the least recently used
// goes first.
class statement_cache_t {
public:
    static constexpr std::size_t default_capacity = 64;

    explicit statement_cache_t(std::size_t capacity = default_capacity);
    ~statement_cache_t();
    statement_cache_t(const statement_cache_t&) = delete;
    statement_cache_t& operator=(const statement_cache_t&) = delete;

    // Only plain reads and writes are kept. Anything else may change the schema
    // or the connection (CREATE, ALTER, DROP, ATTACH, PRAGMA, ...).
    static bool reusable(const std::string& sql);

    struct entry_t {
        CppSQLite3Statement statement;
        std::uint64_t used = 0;
    };

    // The statement kept for `sql` on `db`, moved out (no handle when none is
    // kept), and in `slot` the place it goes back to, or null. Statements of
    // another connection are dropped first.
    CppSQLite3Statement take(sqlite3* db, const sql_text_t& sql, entry_t*& slot);
    // A place for a statement of `sql` compiled afresh; the least recently
    // used one makes room when the cache is full. Null with no capacity.
    entry_t* reserve(const std::string& sql);
    // Keeps a statement that ran cleanly and was reset. It is finalized instead
    // (by its owner) when any entry was dropped since `generation()` was read,
    // or when the slot was filled meanwhile.
    void give_back(entry_t* slot, CppSQLite3Statement&& statement, std::uint64_t taken_at);

    // Finalizes every kept statement; statements out running are not kept afterwards.
    void clear();

    // Changes whenever an entry goes, so that a slot handed out before is stale.
    std::uint64_t generation() const { return dropped; }
    std::size_t size() const { return entries.size(); }
    std::size_t capacity() const { return limit; }

private:
    void evict_oldest();
    void forget_last();

    // Node-based: an entry stays where it is until it is erased.
    std::unordered_map<std::string, entry_t> entries;
    // The entry taken last: a batch mostly repeats one text, which its shared
    // copy (held here, so that its address stays its own) or else a compare
    // finds sooner than a hash of it.
    const std::string* last_text = nullptr;
    sql_text_t last_shape;
    entry_t* last_entry = nullptr;
    sqlite3* owner = nullptr;
    std::size_t limit;
    std::uint64_t clock = 0;
    std::uint64_t dropped = 0;
};

}  // namespace zorvane::libdb::storage::sqlite
