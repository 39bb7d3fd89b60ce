#pragma once
// A real database file in a private folder, opened through the service's
// storage, under the manual clock: the database thread runs on small steps of the
// monotonic clock alone, and the wall time stays where the test put it.
#include <libdb/tests/support/test_support.h>

#include <main_mng/db_handlers/db_storage.h>

#include <libcore/time/clock.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zorvane::service::manager::db::testing {

// 2023-11-14 22:20:00 UTC; a multiple of 600 seconds.
inline constexpr std::int64_t start_seconds = 1'700'000'400;

class db_fixture_t : public ::testing::Test {
protected:
    db_fixture_t();
    ~db_fixture_t() override;

    // Opens (again) the storage on the test's file.
    void open();
    // Runs what is queued, closes the file and stops the database thread.
    void close();
    // Returns once everything posted so far has run.
    void drain();
    // Steps both clocks by `ms`.
    void step_ms(std::uint64_t ms);
    // Lets the database thread run: the monotonic clock a little on, the wall clock still.
    void wake();
    void set_seconds(std::int64_t seconds);
    std::int64_t now_seconds() const;

    std::string db_path() const { return dir.file("zorvane.db"); }
    std::string scalar(const std::string& sql);
    std::vector<std::string> column(const std::string& sql);
    int exec(const std::string& sql);
    // The blob of the first row of `sql`, whose one parameter is `key`.
    std::vector<std::uint8_t> blob(const std::string& sql, std::int64_t key);

    libcore::clock::manual_clock_t manual{start_seconds * 1000};
    libdb::testing::temp_dir_t dir;
    libdb::testing::error_log_t errors;
    std::unique_ptr<db_storage_t> storage;
};

// Collects calls from any thread.
template <typename T>
class recorder_t {
public:
    void add(T value)
    {
        std::lock_guard<std::mutex> lk(lock);
        calls.push_back(std::move(value));
    }
    std::vector<T> take()
    {
        std::lock_guard<std::mutex> lk(lock);
        std::vector<T> out;
        out.swap(calls);
        return out;
    }
    std::size_t size()
    {
        std::lock_guard<std::mutex> lk(lock);
        return calls.size();
    }

private:
    std::mutex lock;
    std::vector<T> calls;
};

bool contains(const std::vector<std::string>& lines, const std::string& part);

}  // namespace zorvane::service::manager::db::testing
