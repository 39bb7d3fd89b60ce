#pragma once
#include <cstdint>
#include <functional>
#include <limits>

namespace zorvane::service::manager::db {

// Base of every database handler. Callers feed a handler from their own threads;
// the main manager starts it, drives on_timer and process on its handler threads
// (when work is posted and when a timer is due) and cleans it up at stop, after
// which the storage drains.
struct db_handler_t {
    virtual ~db_handler_t() = default;
    // Loads or prepares the handler's state; false ends the service start.
    virtual bool startup() { return true; }
    // Writes out what is still pending.
    virtual void cleanup() {}
    virtual void on_timer() {}
    virtual void process() {}
    // ms from `now` (monotonic) until on_timer has work due; 0 when it has now.
    virtual std::uint64_t next_due_ms(std::uint64_t /*now*/) const { return std::numeric_limits<std::uint64_t>::max(); }

    // Called when work for `process` is queued, from the posting thread; set before
    // the handler's threads start.
    std::function<void()> on_posted;

protected:
    void posted() const
    {
        if (on_posted)
            on_posted();
    }
};

}  // namespace zorvane::service::manager::db
