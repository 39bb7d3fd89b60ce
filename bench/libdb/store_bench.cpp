// Rows stored per second: one libdb batch against the same INSERTs run directly
// with the SQLite C API in one transaction.
#include "store_bench.h"

#include <libdb/request.h>
#include <libdb/storage/sqlite/db_sqlite.h>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

const char* const create_sql = "CREATE TABLE traffic_data_1sec (timestamp INTEGER, block BLOB, UNIQUE(timestamp) );";
// With UNIQUE(timestamp), a repeated timestamp would replace a row instead of adding one. Both
// loops use 1700000000 + i, so every row is a real insert.
const char* const insert_sql = "INSERT OR REPLACE INTO traffic_data_1sec(timestamp, block) VALUES (?, ?);";

std::vector<std::uint8_t> sample_block() { return std::vector<std::uint8_t>(70, 0x5a); }

// Failed unlinks are ignored, as the files are often not there. The journal goes too, since SQLite
// could take a leftover one as belonging to the new database and roll it back.
void fresh(const std::string& path)
{
    ::unlink(path.c_str());
    ::unlink((path + "-journal").c_str());
}

// The steady clock does not jump when the system's time is set.
std::uint64_t now_us()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The thread's CPU time: what the work itself took, without the waits of a
// shared machine (the commit's writes, other processes on the core).
std::uint64_t thread_cpu_us()
{
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    // Whole microseconds: 2 s and 500,000 ns give 2,000,500.
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000U + static_cast<std::uint64_t>(ts.tv_nsec) / 1000U;
}

}  // namespace

// Opening the database, creating the table and cleaning up lie outside the measured span. If the
// setup fails it returns 0 and leaves cpu_us untouched.
std::uint64_t store_through_libdb(const std::string& path, int rows, std::uint64_t* cpu_us)
{
    using namespace zorvane::libdb;
    fresh(path);
    auto cfg = std::make_shared<storage::sqlite::db_sqlite_cfg_t>();
    cfg->file_path = path;
    storage::sqlite::db_sqlite_t storage(cfg);
    if (!storage.startup() || !storage.execute_one(std::make_shared<request_t>(create_sql))) {
        return 0;
    }
    const auto block = sample_block();
    const std::uint64_t cpu_start = thread_cpu_us();
    const std::uint64_t start = now_us();
    // The service's handlers keep each statement's text once and build every row on it.
    const sql_text_t insert_text(insert_sql);
    // Building the requests is inside the measured span, so the cost of one object per row counts
    // against libdb.
    std::vector<std::shared_ptr<request_t>> batch;
    batch.reserve(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        auto r = std::make_shared<request_t>(insert_text);
        // Parameters are added in the order of the question marks: timestamp, then block. The last
        // timestamp of 100,000 rows, 1700099999, still fits 32 bits.
        r->add_param(std::int32_t{1700000000 + i});
        r->add_param(block);
        batch.push_back(std::move(r));
    }
    // Handed over as the database manager hands over a posted batch.
    storage.execute_batch(std::move(batch));
    const std::uint64_t elapsed = now_us() - start;
    if (cpu_us != nullptr) {
        *cpu_us = thread_cpu_us() - cpu_start;
    }
    storage.cleanup();
    return elapsed;
}

// The same table, text and rows as in store_through_libdb, with the clocks started at the same
// point, after the table exists.
std::uint64_t store_through_sqlite(const std::string& path, int rows, std::uint64_t* cpu_us)
{
    fresh(path);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, create_sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        // sqlite3_open can hand back a handle even when it fails, so it is closed on this path
        // too; closing a null handle does nothing.
        sqlite3_close(db);
        return 0;
    }
    const auto block = sample_block();
    const std::uint64_t cpu_start = thread_cpu_us();
    const std::uint64_t start = now_us();
    // Without an explicit transaction each INSERT would commit by itself, and the commits would
    // dominate the time.
    sqlite3_exec(db, "begin transaction;", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, insert_sql, -1, &stmt, nullptr);
    for (int i = 0; i < rows; ++i) {
        sqlite3_bind_int(stmt, 1, 1700000000 + i);
        // SQLITE_TRANSIENT makes SQLite take its own copy of the blob, so a copy per row is part
        // of the figure.
        sqlite3_bind_blob(stmt, 2, block.data(), static_cast<int>(block.size()), SQLITE_TRANSIENT);
        sqlite3_step(stmt);
        // A stepped statement must be reset before new values can be bound to it; the compiled
        // form is kept for the next row.
        sqlite3_reset(stmt);
    }
    // An unfinalized statement would make the sqlite3_close below refuse with SQLITE_BUSY.
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "commit transaction;", nullptr, nullptr, nullptr);
    const std::uint64_t elapsed = now_us() - start;
    if (cpu_us != nullptr) {
        *cpu_us = thread_cpu_us() - cpu_start;
    }
    sqlite3_close(db);
    return elapsed;
}

namespace {

std::string bench_path()
{
    // An empty TMPDIR counts as unset. The process id in the name keeps runs going on at the same
    // time apart.
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/libdb_bench_" + std::to_string(::getpid()) +
           ".db";
}

// The store function measures itself and only that time is reported, which keeps setup out: 25,000
// us is set as 0.025 s. This works only with UseManualTime at the registration.
void bm_store(benchmark::State& state, std::uint64_t (*store)(const std::string&, int, std::uint64_t*))
{
    const int rows = static_cast<int>(state.range(0));
    const std::string path = bench_path();
    for (auto _ : state) {
        const std::uint64_t us = store(path, rows, nullptr);
        state.SetIterationTime(static_cast<double>(us) / 1e6);
    }
    fresh(path);
    state.SetItemsProcessed(state.iterations() * rows);
}

void bm_store_libdb_batch(benchmark::State& state) { bm_store(state, store_through_libdb); }
void bm_store_sqlite_direct(benchmark::State& state) { bm_store(state, store_through_sqlite); }

}  // namespace

BENCHMARK(bm_store_libdb_batch)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(bm_store_sqlite_direct)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
