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
    std::lock_guard<std::mutex> lk(_lock);
    if (_fmt && (_fmt == fmt || std::strcmp(_fmt, fmt) == 0)) {
        ++_count;
        _last = text;
        return;
    }
    end_locked();
    _fmt = fmt;
    _count = 1;
    _last = text;
    _log.log_msg(_level, "%s", text);
}

void repeated_t::clear()
{
    std::lock_guard<std::mutex> lk(_lock);
    end_locked();
}

std::uint64_t repeated_t::count() const
{
    std::lock_guard<std::mutex> lk(_lock);
    return _count;
}

void repeated_t::end_locked()
{
    if (_fmt && _count > 1)
        _log.log_msg(_level, "%s (ended; seen %llu times in a row)", _last.c_str(),
                     static_cast<unsigned long long>(_count));
    _fmt = nullptr;
    _count = 0;
    _last.clear();
}

}  // namespace zorvane::libcore::log
