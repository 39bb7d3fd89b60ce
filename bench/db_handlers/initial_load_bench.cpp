// The initial traffic load of a client (one day at 1 s, 31 days at 30 s and
// 600 s) from a database holding a month of traffic of 50 applications: once
// through db_traffic_storage_t on the database thread, once as the same
// SELECTs straight on the SQLite C interface. Counters: rows, megabytes and the
// peak resident memory of the run.
//
// The database is made once at ZV_BENCH_DB (default /tmp/zv_db_handlers_bench.db)
// and reused by later runs.
#include <main_mng/db_handlers/traffic_stats/db_traffic_storage.h>

#include <libdb/storage/sqlite/db_sqlite_cfg.h>

#include <libcore/time/clock.h>

#include <support/history_db.h>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

using zorvane::service::manager::db::db_storage_t;
using zorvane::service::manager::db::db_traffic_storage_t;

// Taken from the header that also fills the database, so the ranges asked for and the history
// written use the same lengths.
constexpr std::int64_t day = zorvane::bench::history_day;
constexpr std::int64_t month = zorvane::bench::history_month;

std::string db_path()
{
    const char* env = std::getenv("ZV_BENCH_DB");
    return env != nullptr ? env : "/tmp/zv_db_handlers_bench.db";
}

// The database's "now": a multiple of 600 seconds.
std::int64_t now_seconds()
{
    // Worked out once per process, so filling and all later selects agree on the end of the range.
    // Division drops the remainder: 1,000,000,500 becomes 1,000,000,200.
    static const std::int64_t now = (zorvane::libcore::clock::wall_seconds() / 600) * 600;
    return now;
}

// Creates the schema through the storage, then fills the three tables.
void ensure_database()
{
    // Only the file's existence is checked: one that is there is used as it stands. Both
    // benchmarks call this, and the second call returns at once.
    const std::string path = db_path();
    if (std::filesystem::exists(path)) {
        return;
    }
    {
        // The storage lives in its own block and is shut down before fill_history is given the
        // same path, so the two do not hold the database together.
        db_storage_t storage;
        auto cfg = std::make_shared<zorvane::libdb::storage::sqlite::db_sqlite_cfg_t>();
        cfg->file_path = path;
        if (!storage.startup(std::make_shared<zorvane::libdb::db_mng_cfg_t>(), cfg)) {
            std::fprintf(stderr, "cannot create %s\n", path.c_str());
            // Neither benchmark can run without the data, so a failure here ends the whole process
            // instead of skipping one row.
            std::exit(1);
        }
        storage.cleanup();
    }
    if (!zorvane::bench::fill_history(path, now_seconds())) {
        std::fprintf(stderr, "cannot fill %s\n", path.c_str());
        std::exit(1);
    }
}

// Peak resident memory since the last reset, in megabytes.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Reads the kernel's high-water mark, which is given in kB: a line with 204800 returns 200. The
// parse skips the blanks after the six-character label and stops at the unit. Returns 0 if the
// line is not found.
double peak_mb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

void BM_traffic_storage_initial_load(benchmark::State& state)
{
    ensure_database();
    db_storage_t storage;
    auto cfg = std::make_shared<zorvane::libdb::storage::sqlite::db_sqlite_cfg_t>();
    cfg->file_path = db_path();
    if (!storage.startup(std::make_shared<zorvane::libdb::db_mng_cfg_t>(), cfg)) {
        state.SkipWithError("storage did not start");
        return;
    }
    db_traffic_storage_t traffic(storage);
    std::size_t rows = 0;
    std::size_t bytes = 0;
    double peak = 0;
    for (auto _ : state) {
        reset_peak();
        // The callback captures these by reference, so they must outlive its last call. The wait
        // at the end of the iteration ensures that by not leaving until the sixth call has been
        // counted.
        std::mutex lock;
        std::condition_variable done;
        int calls = 0;
        const auto callback = [&](std::uint32_t, db_traffic_storage_t::types_e,
                                  std::vector<db_traffic_storage_t::traffic_data_t>& got) {
            // The callback runs on the database thread while this one waits. The lock guards the
            // totals and the call count, and is still held at the notification, so the waiter
            // cannot go on and destroy these objects halfway through.
            std::lock_guard<std::mutex> lk(lock);
            rows += got.size();
            for (const auto& r : got) {
                bytes += r._data.size();
            }
            ++calls;
            done.notify_all();
        };
        const std::int64_t now = now_seconds();
        // The third argument is a set of bits naming the tables: 1 for the day at one second, then
        // 2 and 4 together for the month at 30 and 600 seconds. The direct benchmark labels its
        // rows with the same numbers.
        traffic.select_data(now - day, now, 1, 1, callback);
        traffic.select_data(now - month, now, 2 | 4, 2, callback);
        std::unique_lock<std::mutex> lk(lock);
        // Both selects are answered through the one callback, six calls in all. With fewer calls
        // this wait would not end.
        done.wait(lk, [&] { return calls == 6; });
        peak = std::max(peak, peak_mb());
    }
    storage.cleanup();
    // Rows and bytes add up over all iterations and are divided by their number in the report,
    // while the peak is the highest of any iteration.
    state.counters["rows"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
    state.counters["MB"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kAvgIterations);
    state.counters["peak_rss_MB"] = peak;
}

// Appends the third column of each row to out. The parameter parts is the number of BETWEEN ranges
// in the statement, and each gets the same from and to.
void run_direct(sqlite3* db, const char* sql, std::int64_t from, std::int64_t to, int parts,
                std::vector<std::vector<std::uint8_t>>& out)
{
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    for (int i = 0; i < parts; ++i) {
        // SQLite counts parameters from 1: the first range takes 1 and 2, the second 3 and 4.
        sqlite3_bind_int64(stmt, 2 * i + 1, from);
        sqlite3_bind_int64(stmt, 2 * i + 2, to);
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        // SQLite's pointer is good only until the next step, so the bytes are copied at once. An
        // empty blob gives a null pointer and length 0, which makes an empty vector.
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, 2));
        out.emplace_back(p, p + sqlite3_column_bytes(stmt, 2));
    }
    sqlite3_finalize(stmt);
}

void BM_direct_sqlite_initial_load(benchmark::State& state)
{
    ensure_database();
    sqlite3* db = nullptr;
    // Opened once, outside the loop, so opening is not timed and the connection's page cache
    // carries over between iterations.
    if (sqlite3_open_v2(db_path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open the database");
        return;
    }
    std::size_t rows = 0;
    std::size_t bytes = 0;
    double peak = 0;
    for (auto _ : state) {
        reset_peak();
        std::vector<std::vector<std::uint8_t>> out;
        // One slot for each second of a day, so the day's rows do not make the outer vector grow
        // and move.
        out.reserve(86400);
        const std::int64_t now = now_seconds();
        run_direct(db, "SELECT 1, timestamp, block FROM traffic_data_1sec WHERE timestamp BETWEEN ? AND ? ;", now - day,
                   now, 1, out);
        // UNION drops duplicate rows, which costs SQLite a comparison of whole rows. The leading 2
        // or 4 keeps equal rows of the two tables apart.
        run_direct(db,
                   "SELECT 2, timestamp, block FROM traffic_data_30sec WHERE timestamp BETWEEN ? AND ? UNION SELECT 4, "
                   "timestamp, block FROM traffic_data_600sec WHERE timestamp BETWEEN ? AND ? ;",
                   now - month, now, 2, out);
        rows += out.size();
        for (const auto& r : out) {
            bytes += r.size();
        }
        peak = std::max(peak, peak_mb());
        benchmark::DoNotOptimize(out.data());
    }
    sqlite3_close(db);
    state.counters["rows"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
    state.counters["MB"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kAvgIterations);
    state.counters["peak_rss_MB"] = peak;
}

}  // namespace

// Wall time is used because the storage does its work on another thread, whose CPU time would not
// show in this one's.
BENCHMARK(BM_traffic_storage_initial_load)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_direct_sqlite_initial_load)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
