#pragma once
// A mutex and its scoped locks that clang's thread-safety analysis understands (the standard
// ones carry no attributes in libstdc++). mutex_t is still a std::mutex, so code that locks
// it with std::lock_guard keeps working; only the annotated locks below are checked.
#include <libcore/threads/annotations.h>

#include <mutex>

namespace zorvane::libcore::threads {

class CAPABILITY("mutex") mutex_t : public std::mutex {
public:
    void lock() ACQUIRE() { std::mutex::lock(); }
    void unlock() RELEASE() { std::mutex::unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return std::mutex::try_lock(); }
};

// Holds the lock for its scope. M is mutex_t or a class built on it (lockable_var_t).
template <typename M>
class SCOPED_CAPABILITY lock_guard_t {
public:
    explicit lock_guard_t(M& m) ACQUIRE(m) : m_(m) { m_.lock(); }
    // Takes over a lock already held, as after a successful try_lock().
    lock_guard_t(M& m, std::adopt_lock_t) REQUIRES(m) : m_(m) {}
    ~lock_guard_t() RELEASE() { m_.unlock(); }
    lock_guard_t(const lock_guard_t&) = delete;
    lock_guard_t& operator=(const lock_guard_t&) = delete;

private:
    M& m_;
};

// A lock that may be let go and taken again inside its scope, and that a
// std::condition_variable waits on through native(); the wait gives the lock back before
// it returns, so the analysis may take it as held throughout.
template <typename M>
class SCOPED_CAPABILITY unique_lock_t {
public:
    explicit unique_lock_t(M& m) ACQUIRE(m) : lk_(m) {}
    ~unique_lock_t() RELEASE() {}
    unique_lock_t(const unique_lock_t&) = delete;
    unique_lock_t& operator=(const unique_lock_t&) = delete;

    void lock() ACQUIRE() { lk_.lock(); }
    void unlock() RELEASE() { lk_.unlock(); }
    std::unique_lock<std::mutex>& native() { return lk_; }

private:
    std::unique_lock<std::mutex> lk_;
};

template <typename M>
lock_guard_t(M&) -> lock_guard_t<M>;
template <typename M>
unique_lock_t(M&) -> unique_lock_t<M>;

}  // namespace zorvane::libcore::threads
