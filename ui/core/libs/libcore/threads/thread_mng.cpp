/*
 * Starts, wakes and joins a group of worker threads. Startup creates the group, without which no
 * thread can be added; cleanup stops the loops, joins them and drops the group, so the manager can
 * be started again. Each thread runs a copy of its record, and wake reaches it through the flag
 * that both share.
 */
#include <libcore/threads/thread_mng.h>

#include <libcore/log/log_mng.h>
#include <libcore/time/clock.h>

#include <boost/thread/thread.hpp>

namespace zorvane::libcore::threads {

thread_mng_t::thread_mng_t() = default;

thread_mng_t::~thread_mng_t() = default;

void thread_mng_t::startup()
{
    if (group)
        return;
    group = std::make_unique<boost::thread_group>();
    // Cleared before on_startup, since a thread added there would otherwise leave its loop at
    // once.
    stopped = false;
    on_startup();
}

void thread_mng_t::cleanup()
{
    if (!group)
        return;
    on_cleanup();
    // Set before the wake: a thread that clears its flag after the wake still sees the stop before
    // it waits.
    stopped = true;
    // Ends the threads' waits between cycles at once.
    wake();
    // Joined without threads_lock, which a thread still finishing its cycle may need for wake().
    group->join_all();
    group.reset();
    lock_guard_t g(threads_lock);
    threads.clear();
}

bool thread_mng_t::add_thread(const char* name, const char* description, std::int32_t id)
{
    if (!group)
        return false;
    thread_info_t info;
    info.name = name;
    info.description = description;
    info.id = id;
    auto record = std::make_shared<thread_t>(this, info);
    record->thread = group->create_thread(thread_t(*record));
    lock_guard_t g(threads_lock);
    threads.push_back(std::move(record));
    return true;
}

void thread_mng_t::wake(std::int32_t id)
{
    lock_guard_t g(threads_lock);
    for (const auto& t : threads)
        if (id < 0 || t->info.id == id)
            clock::abort(*t->woken);
}

bool thread_mng_t::on_thread_started(thread_info_t& info)
{
    log::logger.log_msg(log::HINT, "Thread STARTED: %s (%s), pid=%d, action = %d", info.name,
                        info.description ? info.description : "", static_cast<int>(info.os_thread_id), info.id);
    return true;
}

void thread_mng_t::on_thread_stopped(thread_info_t& info)
{
    log::logger.log_msg(log::HINT, "Thread STOPPED: %s (%s), pid=%d, action = %d", info.name,
                        info.description ? info.description : "", static_cast<int>(info.os_thread_id), info.id);
}

bool thread_mng_t::thread_proc(thread_info_t& /*info*/) { return true; }

void thread_mng_t::on_startup() {}

void thread_mng_t::on_cleanup() {}

}  // namespace zorvane::libcore::threads
