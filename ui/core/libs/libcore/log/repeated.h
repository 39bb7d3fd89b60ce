#pragma once
// A line that a periodic step would write on every pass while a condition lasts (a
// failing read every second, a full queue): written once when the condition starts,
// and once when it ends, with how many passes it lasted. A pass on which the condition
// holds calls `seen`; a pass on which it does not calls `clear`.
#include <libcore/log/log_mng.h>
#include <libcore/threads/mutex.h>

#include <cstdint>
#include <string>

namespace zorvane::libcore::log {

class repeated_t {
public:
    explicit repeated_t(std::uint32_t level, log_mng_t& log = logger) : level_(level), log_(log) {}

    // The format names the condition: a pass with another format ends the running one
    // and starts its own; the values may change from pass to pass.
    void seen(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // A condition seen on one pass alone has said all with its first line.
    void clear();
    std::uint64_t count() const;

private:
    void end_locked() REQUIRES(lock_);

    const std::uint32_t level_;
    log_mng_t& log_;
    mutable threads::mutex_t lock_;
    const char* fmt_ GUARDED_BY(lock_) = nullptr;
    std::string last_ GUARDED_BY(lock_);
    std::uint64_t count_ GUARDED_BY(lock_) = 0;
};

}  // namespace zorvane::libcore::log
