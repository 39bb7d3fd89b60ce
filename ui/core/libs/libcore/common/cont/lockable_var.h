#pragma once
// A value together with its own lock: the object itself is what a scoped lock locks
// (std::lock_guard and std::unique_lock both work).
#include <mutex>

namespace zorvane::libcore::common::cont {

template <typename T>
class lockable_var_t : public std::mutex {
public:
    lockable_var_t() = default;
    explicit lockable_var_t(const T& v) : value(v) {}
    virtual ~lockable_var_t() = default;

    T value{};
};

}  // namespace zorvane::libcore::common::cont
