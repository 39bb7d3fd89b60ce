/*
 * Runs the service's storage on a test file while the test controls time. The database thread
 * sleeps on a manual clock, so whoever waits for it must keep stepping that clock: drain() does so
 * until a marker request completes, close() through a helper thread. The SQL helpers open the file
 * separately, so they see only what the storage has already written; call drain() first.
 */
#include "db_fixture.h"

#include <libdb/storage/sqlite/db_sqlite_cfg.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zorvane::service::manager::db::testing {

namespace clock = libcore::clock;

namespace {

class marker_response_t : public libdb::response_t {
public:
    // The flag is shared with the waiting drain(), so it outlives a wait that gave up before the
    // request ran.
    explicit marker_response_t(std::shared_ptr<std::atomic<bool>> done_) : done(std::move(done_)) {}
    void on_complete() override { *done = true; }
    std::shared_ptr<std::atomic<bool>> done;
};

}  // namespace

db_fixture_t::db_fixture_t() { open(); }

db_fixture_t::~db_fixture_t() { close(); }

void db_fixture_t::open()
{
    // Makes open() usable as a restart: the earlier storage has let go of the file before a new
    // one takes it.
    close();
    storage = std::make_unique<db_storage_t>();
    auto cfg = std::make_shared<libdb::storage::sqlite::db_sqlite_cfg_t>();
    cfg->file_path = db_path();
    ASSERT_TRUE(storage->startup(std::make_shared<libdb::db_mng_cfg_t>(), cfg));
}

void db_fixture_t::close()
{
    if (!storage) {
        return;
    }
    // The database thread sleeps on the manual clock while it stops.
    std::atomic<bool> stopped{false};
    // cleanup() blocks this thread until the database thread stops, so another thread has to move
    // the clock meanwhile. It is joined before the storage is released.
    std::thread stepper([&] {
        while (!stopped) {
            wake();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    storage->cleanup();
    stopped = true;
    stepper.join();
    storage.reset();
}

void db_fixture_t::step_ms(std::uint64_t ms) { clock::step(ms); }

void db_fixture_t::wake()
{
    // The database thread sleeps on the monotonic clock; the wall time stays.
    clock::step_mono(100);
}

void db_fixture_t::drain()
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto request = std::make_shared<libdb::request_t>("SELECT 1;");
    request->is_query = true;
    request->response = std::make_shared<marker_response_t>(done);
    storage->post_request(request);
    // An accepted request is taken out of the pointer; one still held here was refused and would
    // never complete.
    ASSERT_FALSE(request) << "storage refused the marker";
    // Gives up after 20,000 rounds of at least 200 microseconds, about 4 seconds of real time, so
    // a stuck thread fails the test instead of hanging it.
    for (int i = 0; i < 20000 && !*done; ++i) {
        wake();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(*done) << "database thread did not run";
}

// The clock counts milliseconds, hence the factor of 1000.
void db_fixture_t::set_seconds(std::int64_t seconds) { clock::set_wall(seconds * 1000); }

std::int64_t db_fixture_t::now_seconds() const { return clock::wall_seconds(); }

std::string db_fixture_t::scalar(const std::string& sql)
{
    libdb::testing::inspector_t db(db_path());
    return db.scalar(sql);
}

std::vector<std::string> db_fixture_t::column(const std::string& sql)
{
    libdb::testing::inspector_t db(db_path());
    return db.column(sql);
}

int db_fixture_t::exec(const std::string& sql)
{
    libdb::testing::inspector_t db(db_path());
    return db.exec(sql);
}

std::vector<std::uint8_t> db_fixture_t::blob(const std::string& sql, std::int64_t key)
{
    libdb::testing::inspector_t db(db_path());
    sqlite3_stmt* stmt = nullptr;
    std::vector<std::uint8_t> bytes;
    if (sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        // ASSERT macros need a void function, so the failure is recorded and an empty result
        // returned.
        ADD_FAILURE() << sql;
        return bytes;
    }
    sqlite3_bind_int64(stmt, 1, key);
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, 0));
        // SQLite gives a null pointer for NULL and for a zero-length blob, so both look like a
        // missing row: empty. The bytes are copied before finalize, which ends the pointer's life.
        if (p != nullptr) {
            bytes.assign(p, p + sqlite3_column_bytes(stmt, 0));
        }
    }
    sqlite3_finalize(stmt);
    return bytes;
}

bool contains(const std::vector<std::string>& lines, const std::string& part)
{
    for (const auto& line : lines) {
        if (line.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace zorvane::service::manager::db::testing
