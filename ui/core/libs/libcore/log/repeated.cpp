/*
 * Folds a run of the same condition into an opening and a closing line. Three passes with one
 * format log the first text at once, and the end then logs the latest text with "seen 3 times in a
 * row".
 */
#include <libcore/log/repeated.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace zorvane::libcore::log {

void repeated_t::seen(const char* fmt, ...)
{
    char text[1024];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    if (n < 0)
        return;
    threads::lock_guard_t lk(lock_);
    // Equal formats may sit at different addresses, hence strcmp. Only the pointer is kept, so the
    // format must outlive the run, as a literal does.
    if (fmt_ && (fmt_ == fmt || std::strcmp(fmt_, fmt) == 0)) {
        ++count_;
        last_ = text;
        return;
    }
    end_locked();
    fmt_ = fmt;
    count_ = 1;
    last_ = text;
    // Passed through "%s" so that a percent sign in the values is not read as a format.
    log_.log_msg(level_, "%s", text);
}

void repeated_t::clear()
{
    threads::lock_guard_t lk(lock_);
    end_locked();
}

std::uint64_t repeated_t::count() const
{
    threads::lock_guard_t lk(lock_);
    return count_;
}

void repeated_t::end_locked()
{
    if (fmt_ && count_ > 1)
        log_.log_msg(level_, "%s (ended; seen %llu times in a row)", last_.c_str(),
                     static_cast<unsigned long long>(count_));
    fmt_ = nullptr;
    count_ = 0;
    last_.clear();
}

}  // namespace zorvane::libcore::log
