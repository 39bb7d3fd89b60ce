#include <libcore/threads/thread.h>

#include <libcore/log/log_mng.h>
#include <libcore/threads/thread_mng.h>
#include <libcore/time/clock.h>

#include <cstdio>
#include <exception>
#include <string>

#include <pthread.h>
#include <unistd.h>

namespace zorvane::libcore::threads {
namespace {

constexpr const char* thread_fn = "zorvane::libcore::threads::thread_t";

// An exception that escapes the owner's code must not end the process: it is
// logged and the thread carries on.
template <typename F>
bool guarded(const thread_info_t& info, const char* what, bool on_throw, F&& f)
{
    std::string reason;
    try {
        return f();
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
        reason = "unknown exception";
    }
    log::logger.log_msg(log::ERROR, "%s: exception in %s of thread %s (action = %d): %s", thread_fn, what,
                        info.name ? info.name : "", info.id, reason.c_str());
    return on_throw;
}

}  // namespace

void thread_t::operator()()
{
    if (info.os_thread_id == 0)
        info.os_thread_id = static_cast<std::uint32_t>(::gettid());
    // Named as the log names it, so top -H and /proc/<pid>/task/*/comm tell the threads apart.
    if (info.name) {
        char comm[16] = {};
        std::snprintf(comm, sizeof comm, "%s", info.name);
        ::pthread_setname_np(::pthread_self(), comm);
    }

    // A start hook that throws has not refused the thread.
    const bool go = guarded(info, "on_thread_started", true, [&] { return mng->on_thread_started(info); });
    if (!go) {
        log::logger.log_msg(log::HINT, "Thread STARTUP FAILED: %s (%s), pid=%d, action = %d", info.name,
                            info.description ? info.description : "", static_cast<int>(info.os_thread_id), info.id);
        return;
    }

    while (!mng->stopped) {
        // Cleared before the cycle: a wake() from here on ends the next wait.
        woken->store(false);
        // A cycle that throws counts as a failed one: the next wait is doubled.
        const bool ok = guarded(info, "thread_proc", false, [&] { return mng->thread_proc(info); });
        // Looked at after the clearing: a stop that came in between is not waited out.
        if (mng->stopped)
            break;
        const std::uint64_t wait = ok ? info.interval : std::uint64_t{info.interval} * 2;
        clock::sleep_for(wait, woken.get());
    }

    guarded(info, "on_thread_stopped", true, [&] {
        mng->on_thread_stopped(info);
        return true;
    });
}

}  // namespace zorvane::libcore::threads
