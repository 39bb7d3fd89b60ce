#pragma once
#include <libdb/request.h>

#include <mutex>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace zorvane::libdb {

class db_mng_t;

// The handle through which a registered storage's owner posts its work.
class db_mng_cln_t {
public:
    // One queued work item: a single request or a batch run in one transaction.
    class db_request_t {
    public:
        enum : std::int32_t { single_k = 1, batch_k = 2 };

        db_request_t() = default;
        db_request_t(db_request_t&& other) noexcept
            : kind(other.kind), request(std::move(other.request)), requests(std::move(other.requests)),
              done(std::move(other.done))
        {
            other.requests.clear();
        }
        db_request_t& operator=(db_request_t&& other) noexcept
        {
            kind = other.kind;
            request = std::move(other.request);
            requests = std::move(other.requests);
            done = std::move(other.done);
            other.requests.clear();
            return *this;
        }
        virtual ~db_request_t() = default;

        std::int32_t kind = 0;
        std::shared_ptr<request_t> request;
        std::vector<std::shared_ptr<request_t>> requests;
        // For a batch: told on the database thread whether it ran and committed.
        std::function<void(bool)> done;
    };

    virtual ~db_mng_cln_t() = default;

    std::mutex lock;
    std::deque<db_request_t> requests;
    std::weak_ptr<db_mng_t> owner;
    bool closed = false;
};

}  // namespace zorvane::libdb
