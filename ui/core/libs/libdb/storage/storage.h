#pragma once
#include <libdb/request.h>
#include <libdb/storage/storage_cfg.h>

#include <memory>
#include <string>
#include <vector>

namespace zorvane::libdb::storage {

// Runs requests against one database. Used by one thread at a time.
class storage_t {
public:
    explicit storage_t(std::shared_ptr<storage_cfg_t> cfg_) : cfg(std::move(cfg_)) {}
    virtual ~storage_t() = default;
    storage_t(const storage_t&) = delete;
    storage_t& operator=(const storage_t&) = delete;

    virtual bool startup() = 0;
    virtual void cleanup() = 0;
    // All requests in one transaction; a failing member loses only its own
    // statement, except a failure of the file or the disk (full, read-only, an
    // I/O error), which rolls the whole batch back and runs no more of it. True
    // when every member ran and the transaction committed.
    virtual bool execute_batch(const std::vector<std::shared_ptr<request_t>>& requests) = 0;
    // The same for a batch handed over: a request that ran cleanly is let go
    // at once, so that the memory of the rows stored serves the storage's own
    // work for the rest; the others are let go after the batch.
    virtual bool execute_batch(std::vector<std::shared_ptr<request_t>>&& requests)
    {
        const bool ok = execute_batch(static_cast<const std::vector<std::shared_ptr<request_t>>&>(requests));
        requests.clear();
        return ok;
    }
    // True when the request ran fully (and, for a change, committed).
    virtual bool execute_one(const std::shared_ptr<request_t>& request) = 0;
    virtual bool exist_table(const std::string& name) = 0;
    // Whether writes fail for a reason of the file or the disk.
    virtual bool writing_stopped() const { return false; }

    std::shared_ptr<storage_cfg_t> cfg;
};

}  // namespace zorvane::libdb::storage
