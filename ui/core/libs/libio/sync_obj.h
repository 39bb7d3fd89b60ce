/*
 * Wraps std::mutex in a lockable object and a guard that holds it for a scope, both annotated for
 * thread-safety analysis. The mutex is not recursive, so code holding the guard must not call
 * anything that locks the same object.
 */
#pragma once
#include <libcore/threads/annotations.h>

#include <mutex>

namespace zorvane::libio {

// A lock object; every operation of the library holds the one process-wide instance.
class CAPABILITY("mutex") sync_obj_t {
public:
    sync_obj_t() = default;
    virtual ~sync_obj_t() = default;
    sync_obj_t(const sync_obj_t&) = delete;
    sync_obj_t& operator=(const sync_obj_t&) = delete;

    virtual void lock() ACQUIRE() { m_.lock(); }
    virtual void unlock() RELEASE() { m_.unlock(); }

private:
    std::mutex m_;
};

class SCOPED_CAPABILITY scoped_lock_t {
public:
    explicit scoped_lock_t(sync_obj_t& obj) ACQUIRE(obj) : obj_(obj) { obj_.lock(); }
    virtual ~scoped_lock_t() RELEASE() { obj_.unlock(); }
    scoped_lock_t(const scoped_lock_t&) = delete;
    scoped_lock_t& operator=(const scoped_lock_t&) = delete;

private:
    // Must outlive the guard, which unlocks through it.
    sync_obj_t& obj_;
};

}  // namespace zorvane::libio
