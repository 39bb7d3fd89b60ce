#pragma once
// A line that a periodic step would write on every pass while a condition lasts (a
// failing read every second, a full queue): written once when the condition starts,
// and once when it ends, with how many passes it lasted. A pass on which the condition
// holds calls `seen`; a pass on which it does not calls `clear`.
#include <libcore/log/log_mng.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace zorvane::libcore::log {

class repeated_t {
public:
    explicit repeated_t(std::uint32_t level, log_mng_t& log = logger) : _level(level), _log(log) {}

    // The format names the condition: a pass with another format ends the running one
    // and starts its own; the values may change from pass to pass.
    void seen(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // A condition seen on one pass alone has said all with its first line.
    void clear();
    std::uint64_t count() const;

private:
    void end_locked();

    const std::uint32_t _level;
    log_mng_t& _log;
    mutable std::mutex _lock;
    const char* _fmt = nullptr;
    std::string _last;
    std::uint64_t _count = 0;
};

}  // namespace zorvane::libcore::log
