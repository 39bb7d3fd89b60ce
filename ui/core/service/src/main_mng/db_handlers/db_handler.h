#pragma once

namespace zorvane::service::manager::db {

// Base of every database handler. Callers feed a handler from their own threads;
// the main manager starts it, drives on_timer and process every 100 ms on its
// handler threads and cleans it up at stop, after which the storage drains.
struct db_handler_t {
    virtual ~db_handler_t() = default;
    // Loads or prepares the handler's state; false ends the service start.
    virtual bool startup() { return true; }
    // Writes out what is still pending.
    virtual void cleanup() {}
    virtual void on_timer() {}
    virtual void process() {}
};

}  // namespace zorvane::service::manager::db
