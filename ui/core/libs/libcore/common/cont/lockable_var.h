#pragma once
// A value together with its own lock: the object itself is what a scoped lock locks
// (std::lock_guard and std::unique_lock both work; threads::lock_guard_t is also checked
// by clang's thread-safety analysis, which then requires the lock for every use of value).
#include <libcore/threads/mutex.h>

namespace zorvane::libcore::common::cont {

template <typename T>
class lockable_var_t : public threads::mutex_t {
public:
    lockable_var_t() = default;
    explicit lockable_var_t(const T& v) : value(v) {}
    virtual ~lockable_var_t() = default;

    T value GUARDED_BY(this){};
};

}  // namespace zorvane::libcore::common::cont
