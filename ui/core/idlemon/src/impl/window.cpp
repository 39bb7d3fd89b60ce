/*
 * Keeps the main thread waiting until the window is closed or a stop signal is pending, looking at
 * the two in turn. `lock` guards `handle` and `source`: create sets both, close clears only
 * `handle` and wakes the loop, and run_loop calls release for the source on its way out. The
 * signals have to be blocked before other threads start, or one of those could take a signal
 * before sigtimedwait sees it.
 */
#include <impl/window.h>

#include <manager/idle_mng.h>

#include <signal.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace zorvane::impl {

namespace {

sigset_t stop_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

window_t& window_t::instance()
{
    static window_t window;
    return window;
}

void window_t::block_stop_signals()
{
    const sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool window_t::wait_stop_signal(int ms)
{
    const sigset_t set = stop_signals();
    // 1500 ms becomes 1 s and 500,000,000 ns; 0 only looks for a signal already pending.
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1'000'000L};
    int r;
    do {
        // A handler for some other signal can interrupt the wait, which then starts again with the
        // full time. A time-out ends the loop with r below 0.
        r = sigtimedwait(&set, nullptr, &ts);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

bool window_t::create(const std::shared_ptr<libplatform::idle::idle_source_t>& source_, std::string& error)
{
    std::uint64_t ms = 0;
    // Only a probe: the value is dropped, and a failed reading means no window is opened.
    if (!source_ || !source_->idle_ms(ms)) {
        const char* display = std::getenv("DISPLAY");
        error = std::string("no idle time: no idle monitor on the session bus, the X display '") +
                (display ? display : "") +
                "' cannot be opened or has no screensaver extension, and logind gives "
                "no idle hint";
        return false;
    }
    {
        std::lock_guard g(lock);
        source = source_;
        handle = true;
    }
    // Creation goes on without lock events: idle time alone still works.
    source_->start([](libplatform::idle::lock_event_e e) {
        if (e == libplatform::idle::lock_event_e::lock)
            manager::idle_mng_t::instance().on_session_lock();
        else
            manager::idle_mng_t::instance().on_session_unlock();
    });
    return true;
}

void window_t::close()
{
    std::lock_guard g(lock);
    if (!handle)
        return;
    handle = false;
    closed.notify_all();
}

bool window_t::is_open()
{
    std::lock_guard g(lock);
    return handle;
}

bool window_t::run_loop()
{
    bool signalled = false;
    for (;;) {
        {
            std::unique_lock g(lock);
            // The condition is tested before sleeping, so a close that came before the loop ends
            // it at once. The 100 ms limit is how long a signal may go unnoticed.
            if (closed.wait_for(g, std::chrono::milliseconds(100), [&] { return !handle; }))
                break;
        }
        if (wait_stop_signal(0)) {
            signalled = true;
            close();
            break;
        }
    }
    release();
    return signalled;
}

void window_t::release()
{
    // Joined on the main thread, never from the notification thread itself.
    std::shared_ptr<libplatform::idle::idle_source_t> gone;
    {
        // Taken out under the lock but stopped outside it, so the join never holds up close or
        // is_open. A second call finds nothing to stop.
        std::lock_guard g(lock);
        gone.swap(source);
    }
    if (gone)
        gone->stop();
}

}  // namespace zorvane::impl
