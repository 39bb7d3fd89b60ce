#pragma once
// A thread that waits in poll on an eventfd (work posted from other threads) and on
// the descriptors its watches own: a bus connection, a netfilter queue or log socket,
// a device monitor.
#include <libcore/threads/mutex.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zorvane::libplatform::os {

class event_loop_t {
public:
    // What the loop also waits on. Every call is made on the loop thread.
    struct watch_t {
        std::function<int()> fd;          // descriptor to poll, -1 for none
        std::function<short()> events;    // poll events wanted
        std::function<int()> timeout_ms;  // -1 waits without end
        std::function<void()> process;    // called after each wake-up

        // Waits for `fd` to be readable; `process` reads what is there without blocking.
        static watch_t readable(int fd, std::function<void()> process);
    };

    event_loop_t() = default;
    ~event_loop_t();
    event_loop_t(const event_loop_t&) = delete;
    event_loop_t& operator=(const event_loop_t&) = delete;

    // `setup` runs first on the new thread; the loop runs only when it returns true,
    // and start returns its result.
    bool start(std::function<bool()> setup, watch_t watch, std::function<void()> teardown);
    bool start(std::function<bool()> setup, std::vector<watch_t> watches, std::function<void()> teardown);
    // Runs `work` on the loop thread; false when the loop is not running.
    bool post(std::function<void()> work);
    // Runs the teardown on the loop thread and joins it. Called on the loop thread
    // itself (an exit() inside a callback), it only lets the thread run out.
    void stop();
    // As stop, but waits at most `bound_ms` for the thread to end; false when it did
    // not (a callback that hangs): the thread is then left to end on its own.
    bool stop_within(std::uint64_t bound_ms);
    bool running() const;

private:
    void run(std::vector<watch_t> watches);
    void drain();
    bool signal_stop(libcore::threads::unique_lock_t<libcore::threads::mutex_t>& g) REQUIRES(lock_);
    void finish();

    mutable libcore::threads::mutex_t lock_;
    std::condition_variable ended_signal;
    std::deque<std::function<void()>> _work GUARDED_BY(lock_);
    std::thread thread_;
    int wake_ = -1;
    bool running_ GUARDED_BY(lock_) = false;
    bool stopping_ GUARDED_BY(lock_) = false;
    bool ended_ GUARDED_BY(lock_) = false;
    std::function<void()> _teardown;
};

}  // namespace zorvane::libplatform::os
