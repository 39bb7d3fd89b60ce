#pragma once
// Owner of the service database: moves an outdated file aside, starts the
// database manager, opens the file, creates the schema, runs the first reads
// and registers the storage. Every handler posts through it.
#include <libdb/db_mng.h>
#include <libdb/request.h>
#include <libdb/response.h>
#include <libdb/storage/storage.h>
#include <libdb/storage/storage_cfg.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zorvane::service::manager::db {

class db_storage_t {
public:
    // Reads "PRAGMA user_version;".
    class db_version_response_t : public libdb::response_t {
    public:
        void on_row(libdb::params::get_visitor_t& visitor) override;
        void on_complete() override;

        std::int32_t version = -1;
        std::function<void(std::int32_t)> callback;
    };

    static db_storage_t& instance();

    db_storage_t() = default;
    virtual ~db_storage_t();
    db_storage_t(const db_storage_t&) = delete;
    db_storage_t& operator=(const db_storage_t&) = delete;

    // True when the manager runs and the storage is registered. `storage_cfg`
    // must be a libdb::storage::sqlite::db_sqlite_cfg_t. Any failure (a file that
    // cannot be read or moved aside, the open, the schema, an initial request)
    // is logged and fails the start.
    bool startup(std::shared_ptr<libdb::db_mng_cfg_t> mng_cfg,
                 std::shared_ptr<libdb::storage::storage_cfg_t> storage_cfg,
                 const std::vector<std::shared_ptr<libdb::request_t>>& initial);
    bool startup(std::shared_ptr<libdb::db_mng_cfg_t> mng_cfg,
                 std::shared_ptr<libdb::storage::storage_cfg_t> storage_cfg);

    // Queue work for the database thread; an accepted request or vector is taken
    // from the caller.
    void post_request(std::shared_ptr<libdb::request_t>& request);
    void post_requests(std::vector<std::shared_ptr<libdb::request_t>>& requests);
    // The same, `done` told on the database thread whether the batch was stored
    // whole; false when it was not queued (it stays with the caller).
    bool post_requests(std::vector<std::shared_ptr<libdb::request_t>>& requests, std::function<void(bool)> done);

    // Runs everything still queued, closes the file and stops the database thread.
    void cleanup();

    virtual bool create_schema(libdb::storage::storage_t& storage);

    // Whether the last write failed for the file or the disk (full, read-only, an
    // I/O error) and none has succeeded since. Read on the database thread, as a
    // response learns that its statement failed.
    bool writing_stopped() const { return store && store->writing_stopped(); }

protected:
    virtual void on_cleanup() {}

    bool backup_if_outdated(const libdb::storage::storage_cfg_t& cfg);
    bool get_user_version(libdb::storage::storage_t& storage, std::int32_t& version);
    bool set_user_version(libdb::storage::storage_t& storage, std::int32_t version);
    bool execute_sql(libdb::storage::storage_t& storage, const std::string& sql);

    std::shared_ptr<libdb::db_mng_t> manager;
    std::shared_ptr<libdb::db_mng_cln_t> client;
    std::shared_ptr<libdb::storage::storage_t> store;
};

}  // namespace zorvane::service::manager::db
