/*
 * Turns messages into numbered, dated lines for standard output and a daily file. The public calls
 * take the one lock, and the impl_t helpers expect it to be held. Until startup has supplied a
 * configuration, log_msg and flush return at once. Lines for the file gather in a cache, which is
 * written out when a later message or a flush finds the timer due, when a flush is forced, or at
 * each line if caching is off.
 */
#include <libcore/log/log_mng.h>

#include <libcore/log/escape.h>
#include <libcore/log/log_mng_cfg.h>
#include <libcore/threads/mutex.h>
#include <libcore/files.h>
#include <libcore/folders.h>
#include <libcore/time/clock.h>
#include <libcore/time/periodic.h>
#include <libcore/time_str.h>

#include <boost/format.hpp>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace zorvane::libcore::log {

struct log_mng_t::impl_t {
    void write_line(const std::string& line) REQUIRES(lock);
    // Writes the collected lines and counts the next flush from now.
    void write_cache() REQUIRES(lock);
    std::string tag_field(std::uint32_t level) const REQUIRES(lock);

    threads::mutex_t lock;
    std::shared_ptr<log_mng_cfg_t> cfg GUARDED_BY(lock);
    std::uint32_t counter GUARDED_BY(lock) = 0;
    bool started GUARDED_BY(lock) = false;
    // Shared by all callers, so its text must be copied into a line before the lock is released.
    char msg_buf[1024] GUARDED_BY(lock) = {};
    std::map<std::uint32_t, log_level_t> levels GUARDED_BY(lock);
    std::vector<std::string> cache GUARDED_BY(lock);
    // On the monotonic clock: a wall clock set back must not hold the lines for as long.
    clock::periodic_t flush_timer GUARDED_BY(lock){0};
    // Only grows: replacing the longest tag by a shorter one leaves the field as wide as it was.
    std::uint32_t tag_width GUARDED_BY(lock) = 0;
};

log_mng_t logger;

log_mng_t::log_mng_t() : impl(std::make_unique<impl_t>())
{
    add_level(log_level_t(EVENT, "events.log", "Events", "EVENT"));
    add_level(log_level_t(HINT, "hints.log", "Hints", "HINT"));
    add_level(log_level_t(ERROR, "errors.log", "Errors", "ERROR"));
}

// Collected lines are dropped: a log that outlives main has nobody to flush for.
log_mng_t::~log_mng_t() = default;

bool log_mng_t::startup(std::shared_ptr<log_mng_cfg_t> new_cfg)
{
    impl_t& d = *impl;
    threads::lock_guard_t lk(d.lock);
    if (!new_cfg)
        return false;
    d.cfg = std::move(new_cfg);
    // Seconds become milliseconds in 64 bits, so a large timeout cannot wrap; 5 gives 5000. An
    // unchanged period keeps the running timer. The period is taken here alone: a later change to
    // log_flush_timeout in the shared configuration needs another startup to reach the timer.
    if (const std::uint64_t period = std::uint64_t{d.cfg->log_flush_timeout} * 1000; d.flush_timer.period() != period)
        d.flush_timer = clock::periodic_t(period);
    d.started = true;
    return true;
}

void log_mng_t::log_msg(std::uint32_t level, const char* fmt, ...)
{
    impl_t& d = *impl;
    threads::lock_guard_t lk(d.lock);
    if (!d.started || !d.cfg)
        return;
    const std::uint32_t file_mask = d.cfg->log_level_file;
    const std::uint32_t screen_mask = d.cfg->log_level_screen;
    // Levels are bits, so one shared bit with either mask is enough; other messages are dropped
    // before any formatting.
    if (!(level & (file_mask | screen_mask)))
        return;

    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(d.msg_buf, sizeof d.msg_buf, fmt, args);
    va_end(args);
    // vsnprintf returns the length the whole text needs. 1023 characters and the terminator just
    // fill the buffer; from 1024 on the text would be cut.
    if (n < 0 || n > 1023)
        return;

    // Counted only once the message is sure to become a line, so dropped messages leave no gaps in
    // the numbers.
    const std::uint32_t number = d.counter++;
    const std::int64_t now = clock::wall_seconds();
    // Callers pass names that peers chose; no byte of them may break the line.
    const std::string line = (boost::format("%s.%d %s %s\n") % time_to_str(&now, 2) % number % d.tag_field(level) %
                              escape_controls(std::string_view(d.msg_buf, static_cast<std::size_t>(n))))
                                 .str();

    if (level & file_mask)
        d.write_line(line);
    if (level & screen_mask)
        std::fwrite(line.data(), 1, line.size(), stdout);
}

void log_mng_t::flush(bool force)
{
    impl_t& d = *impl;
    threads::lock_guard_t lk(d.lock);
    if (!d.started || !d.cfg)
        return;
    if (force || d.flush_timer.pending(clock::mono_ms()))
        d.write_cache();
}

void log_mng_t::add_level(const log_level_t& level)
{
    impl_t& d = *impl;
    threads::lock_guard_t lk(d.lock);
    d.levels[level.id] = level;
    if (level.tag.size() > d.tag_width)
        d.tag_width = static_cast<std::uint32_t>(level.tag.size());
}

bool log_mng_t::is_started()
{
    threads::lock_guard_t lk(impl->lock);
    return impl->started;
}

std::size_t log_mng_t::cached_lines()
{
    threads::lock_guard_t lk(impl->lock);
    return impl->cache.size();
}

std::string log_mng_t::impl_t::tag_field(std::uint32_t level) const
{
    // The lookup wants the exact id: EVENT | HINT is 3, which the constructor does not register,
    // and without such a level the tag is empty.
    const auto it = levels.find(level);
    std::string field = "[" + (it != levels.end() ? it->second.tag : std::string()) + "]";
    // Two brackets and at least one space: with a longest tag of 5 the field is 8 wide, so
    // "[EVENT]" gets one space and "[HINT]" two.
    field.resize(tag_width + 3, ' ');
    return field;
}

void log_mng_t::impl_t::write_line(const std::string& line)
{
    // Without a folder there is no file: collecting lines would only grow memory.
    if (cfg->log_path.empty()) {
        cache.clear();
        return;
    }
    // Collected before the timer is asked, so a line that finds it due goes out with the batch,
    // after the older ones.
    cache.push_back(line);
    if (!cfg->log_enable_chache || flush_timer.pending(clock::mono_ms()))
        write_cache();
}

void log_mng_t::impl_t::write_cache()
{
    // Restarted before the write, so a failing disk is tried again only after a full period when
    // caching is on.
    flush_timer.restart(clock::mono_ms());
    // The file is the wall clock's day.
    const std::int64_t now = clock::wall_seconds();
    const std::string folder = make_folder(cfg->log_path, true);
    if (!folder.empty()) {
        std::string text;
        for (const auto& l : cache)
            text += l;
        if (!text.empty())
            write_file(folder + time_to_str(&now, 1) + ".log", text, std::ios::out | std::ios::app);
    }
    // Emptied even if the folder or file could not be written; the lines are lost, but the cache
    // does not grow.
    cache.clear();
}

}  // namespace zorvane::libcore::log
