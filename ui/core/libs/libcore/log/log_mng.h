#pragma once
// The process-wide log: one file per local date for all levels, and/or standard output.
// Discards every message until startup is given a configuration.
// Every file that logs includes this: it holds no settings machinery and no lock type.
#include <libcore/log/log_level.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zorvane::libcore::log {

class log_mng_cfg_t;

class log_mng_t {
public:
    // Registers EVENT, HINT and ERROR; not started.
    log_mng_t();
    virtual ~log_mng_t();
    log_mng_t(const log_mng_t&) = delete;
    log_mng_t& operator=(const log_mng_t&) = delete;

    // Keeps `cfg` (shared: later changes to it are seen by later messages) and starts.
    // False for a null configuration.
    virtual bool startup(std::shared_ptr<log_mng_cfg_t> cfg);
    // A message longer than 1023 characters is dropped whole; control characters in
    // it are written as \xNN (see escape.h). Nothing that runs
    // under the log's lock may log.
    virtual void log_msg(std::uint32_t level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    // Writes the collected lines now when `force`, or when their time has come.
    virtual void flush(bool force);
    // Registers or replaces a level; the tag field widens to the longest tag.
    virtual void add_level(const log_level_t& level);
    bool is_started();

    // Lines collected and not yet written.
    std::size_t cached_lines();

private:
    struct impl_t;
    std::unique_ptr<impl_t> impl;
};

extern log_mng_t logger;

}  // namespace zorvane::libcore::log
