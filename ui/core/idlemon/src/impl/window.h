#pragma once
// What stands in for the monitor's hidden window: the main thread's loop, which
// ends when the window is closed (by the session's end, or asked to stop by a
// signal), and the session's lock and unlock notifications, which it hands to
// the idle manager as queued events.
#include <libplatform/idle/idle_source.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace zorvane::impl {

class window_t {
public:
    static window_t& instance();

    window_t() = default;
    // Only forgets the window.
    virtual ~window_t() = default;
    window_t(const window_t&) = delete;
    window_t& operator=(const window_t&) = delete;

    // Opens the window on the session's display and starts hearing lock
    // changes (a system without them still gets a window). False, with the
    // reason in `error`, when the display cannot be read.
    bool create(const std::shared_ptr<libplatform::idle::idle_source_t>& source, std::string& error);
    // Ends the loop and forgets the window; nothing when there is none. Any thread.
    void close();
    bool is_open();

    // On the main thread, until the window is closed or the process is told to
    // stop (SIGTERM, SIGINT, SIGHUP, blocked beforehand with block_stop_signals).
    // True when it ended by a signal.
    bool run_loop();
    // Stops the lock notifications of a created window (after it was closed).
    void release();

    // Blocks the stop signals in the calling thread and the threads it starts,
    // so that the loops take them in turn.
    static void block_stop_signals();
    // Waits up to `ms` for a stop signal; true when one came.
    static bool wait_stop_signal(int ms);

private:
    std::mutex lock;
    std::condition_variable closed;
    bool handle = false;
    std::shared_ptr<libplatform::idle::idle_source_t> source;
};

}  // namespace zorvane::impl
