/*
 * Runs one thread that sleeps in poll on an eventfd and on the descriptors of its watches. start
 * creates the eventfd, runs the setup on the new thread and waits for its result. From then on
 * post queues work under the lock and writes the eventfd, and the loop drains that queue before it
 * calls the watches' process functions. Stopping sets a flag and writes the same eventfd, so the
 * loop leaves at its next turn and runs the teardown last.
 */
#include <libplatform/os/event_loop.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <utility>

namespace zorvane::libplatform::os {

event_loop_t::~event_loop_t() { stop(); }

event_loop_t::watch_t event_loop_t::watch_t::readable(int fd, std::function<void()> process)
{
    watch_t w;
    w.fd = [fd] { return fd; };
    w.events = [] { return short(POLLIN); };
    // timeout_ms stays empty, which run takes as -1: such a watch sets no deadline.
    w.process = std::move(process);
    return w;
}

bool event_loop_t::start(std::function<bool()> setup, watch_t watch, std::function<void()> teardown)
{
    std::vector<watch_t> watches;
    watches.push_back(std::move(watch));
    return start(std::move(setup), std::move(watches), std::move(teardown));
}

bool event_loop_t::start(std::function<bool()> setup, std::vector<watch_t> watches, std::function<void()> teardown)
{
    stop();
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0)
        return false;
    std::promise<bool> ready;
    auto ready_result = ready.get_future();
    {
        libcore::threads::lock_guard_t g(lock_);
        wake_ = wake;
        stopping_ = false;
        ended_ = false;
        _teardown = std::move(teardown);
    }
    thread_ = std::thread([this, setup = std::move(setup), watches = std::move(watches), &ready]() mutable {
        const bool ok = !setup || setup();
        {
            // running_ is set before the result is handed over, so post is accepted as soon as
            // start has returned true.
            libcore::threads::lock_guard_t g(lock_);
            running_ = ok;
        }
        ready.set_value(ok);
        if (ok)
            run(std::move(watches));
    });
    const bool ok = ready_result.get();
    if (!ok) {
        // After a failed setup the thread ends without run, and so without the teardown; the
        // eventfd and the stored teardown are what is left to undo.
        thread_.join();
        libcore::threads::lock_guard_t g(lock_);
        close(wake_);
        wake_ = -1;
        _teardown = nullptr;
    }
    return ok;
}

bool event_loop_t::post(std::function<void()> work)
{
    libcore::threads::lock_guard_t g(lock_);
    if (!running_ || stopping_)
        return false;
    _work.push_back(std::move(work));
    const std::uint64_t one = 1;
    return write(wake_, &one, sizeof one) == sizeof one;
}

// True when the caller is to wait for the thread; false when there is none, or the
// caller is the thread itself, which cannot wait for itself: it ends at its next turn,
// and what it uses stays.
bool event_loop_t::signal_stop(libcore::threads::unique_lock_t<libcore::threads::mutex_t>& g)
{
    if (!thread_.joinable())
        return false;
    // Set before the write and under the lock, so the woken loop finds the flag at the top of its
    // next turn.
    stopping_ = true;
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
    }
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
        return false;
    }
    return true;
}

void event_loop_t::finish()
{
    // Joined without the lock, because the ending thread itself takes lock_ to fetch work and the
    // teardown. The eventfd is closed only after the join, when the loop can no longer be polling
    // it.
    thread_.join();
    libcore::threads::lock_guard_t g(lock_);
    close(wake_);
    wake_ = -1;
    running_ = false;
    _work.clear();
    _teardown = nullptr;
}

void event_loop_t::stop()
{
    {
        libcore::threads::unique_lock_t g(lock_);
        if (!signal_stop(g))
            return;
    }
    finish();
}

bool event_loop_t::stop_within(std::uint64_t bound_ms)
{
    {
        libcore::threads::unique_lock_t g(lock_);
        if (!signal_stop(g))
            return true;
        // The wait lets go of lock_ while it sleeps, which run needs in order to set ended_.
        if (!ended_signal.wait_for(g.native(), std::chrono::milliseconds(bound_ms),
                                   [this]() REQUIRES(lock_) { return ended_; })) {
            thread_.detach();
            return false;
        }
    }
    finish();
    return true;
}

bool event_loop_t::running() const
{
    libcore::threads::lock_guard_t g(lock_);
    return running_ && !stopping_;
}

void event_loop_t::drain()
{
    // One read takes the eventfd's whole count back to zero, so several posts may share a wake-up;
    // the queue, not the count, tells how much work there is.
    std::uint64_t count = 0;
    (void)!read(wake_, &count, sizeof count);
    for (;;) {
        std::function<void()> work;
        {
            libcore::threads::lock_guard_t g(lock_);
            if (_work.empty())
                return;
            work = std::move(_work.front());
            _work.pop_front();
        }
        // Run without the lock, so work may itself call post; the new item joins the end of the
        // queue and is reached in this same drain.
        work();
    }
}

void event_loop_t::run(std::vector<watch_t> watches)
{
    // Slot 0 is the eventfd, and watch i sits in slot i + 1.
    std::vector<pollfd> fds(1 + watches.size());
    for (;;) {
        {
            libcore::threads::lock_guard_t g(lock_);
            if (stopping_)
                break;
        }
        fds[0] = {wake_, POLLIN, 0};
        int timeout = -1;
        for (std::size_t i = 0; i < watches.size(); ++i) {
            const watch_t& w = watches[i];
            fds[i + 1] = {w.fd ? w.fd() : -1, static_cast<short>(w.events ? w.events() : POLLIN), 0};
            const int t = w.timeout_ms ? w.timeout_ms() : -1;
            // The shortest timeout that is not negative wins: -1, 500 and 200 give 200.
            if (t >= 0)
                timeout = timeout < 0 ? t : std::min(timeout, t);
        }
        // A watch without a descriptor (-1) is passed over by poll.
        poll(fds.data(), fds.size(), timeout);
        if (fds[0].revents & POLLIN)
            drain();
        // Called after a timeout or posted work too, so process must cope with finding nothing to
        // read.
        for (auto& w : watches)
            if (w.process)
                w.process();
    }
    // The loop no longer turns: a bounded stop waits no longer, it joins the thread
    // (through the teardown). Nothing of the loop is touched after the teardown.
    std::function<void()> teardown;
    {
        libcore::threads::lock_guard_t g(lock_);
        teardown = std::move(_teardown);
        ended_ = true;
    }
    ended_signal.notify_all();
    if (teardown)
        teardown();
}

}  // namespace zorvane::libplatform::os
