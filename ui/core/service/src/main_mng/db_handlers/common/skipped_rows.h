#pragma once
// Rows a read skips (of an unknown kind, or that do not parse), told in one line at its
// end: a damaged table of many rows wrote a line for each.
#include <libcore/log/log_mng.h>

#include <cstddef>

namespace zorvane::service::manager::db {

class skipped_rows_t {
public:
    // `key` names the row (its id, time or kind); the first one is told.
    void add(long long key)
    {
        if (count++ == 0) {
            first = key;
        }
    }
    // "<fn>: <n> <what> skipped (the first: <key>)", at ERROR; nothing when none was.
    void log(const char* fn, const char* what) const
    {
        if (count != 0) {
            libcore::log::logger.log_msg(libcore::log::ERROR, "%s: %zu %s skipped (the first: %lld)", fn, count, what,
                                         first);
        }
    }

    std::size_t count = 0;
    long long first = 0;
};

}  // namespace zorvane::service::manager::db
