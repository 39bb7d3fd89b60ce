#pragma once
// A standard container together with its own lock: the container's operations
// apply directly, and the object itself is what a scoped lock locks.
#include <mutex>

namespace zorvane::libcore::common::cont {

template <typename C>
class lockable_cont_t : public C, public std::mutex {
public:
    lockable_cont_t() = default;
    virtual ~lockable_cont_t() = default;
    lockable_cont_t(const lockable_cont_t&) = delete;
    lockable_cont_t& operator=(const lockable_cont_t&) = delete;
};

}  // namespace zorvane::libcore::common::cont
