#pragma once
#include <mutex>

namespace zorvane::libio {

// A lock object; every operation of the library holds the one process-wide instance.
class sync_obj_t {
public:
    sync_obj_t() = default;
    virtual ~sync_obj_t() = default;
    sync_obj_t(const sync_obj_t&) = delete;
    sync_obj_t& operator=(const sync_obj_t&) = delete;

    virtual void lock() { _m.lock(); }
    virtual void unlock() { _m.unlock(); }

private:
    std::mutex _m;
};

class scoped_lock_t {
public:
    explicit scoped_lock_t(sync_obj_t& obj) : _obj(obj) { _obj.lock(); }
    virtual ~scoped_lock_t() { _obj.unlock(); }
    scoped_lock_t(const scoped_lock_t&) = delete;
    scoped_lock_t& operator=(const scoped_lock_t&) = delete;

private:
    sync_obj_t& _obj;
};

}  // namespace zorvane::libio
