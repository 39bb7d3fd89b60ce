#pragma once
// A standard container together with its own lock: the container's operations
// apply directly, and the object itself is what a scoped lock locks. The analysis can
// name the lock but not guard a base class, so the contents stay unchecked.
#include <libcore/threads/mutex.h>

namespace zorvane::libcore::common::cont {

template <typename C>
class lockable_cont_t : public C, public threads::mutex_t {
public:
    lockable_cont_t() = default;
    virtual ~lockable_cont_t() = default;
    lockable_cont_t(const lockable_cont_t&) = delete;
    lockable_cont_t& operator=(const lockable_cont_t&) = delete;
};

}  // namespace zorvane::libcore::common::cont
