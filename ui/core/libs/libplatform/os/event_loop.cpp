#include <libplatform/os/event_loop.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <future>
#include <utility>

namespace zorvane::libplatform::os {

event_loop_t::~event_loop_t() { stop(); }

event_loop_t::watch_t event_loop_t::watch_t::readable(int fd, std::function<void()> process)
{
    watch_t w;
    w.fd = [fd] { return fd; };
    w.events = [] { return short(POLLIN); };
    w.process = std::move(process);
    return w;
}

bool event_loop_t::start(std::function<bool()> setup, watch_t watch, std::function<void()> teardown)
{
    stop();
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0)
        return false;
    std::promise<bool> ready;
    auto ready_result = ready.get_future();
    {
        std::lock_guard g(_lock);
        _wake = wake;
        _stopping = false;
        _teardown = std::move(teardown);
    }
    _thread = std::thread([this, setup = std::move(setup), watch = std::move(watch), &ready]() mutable {
        const bool ok = !setup || setup();
        {
            std::lock_guard g(_lock);
            _running = ok;
        }
        ready.set_value(ok);
        if (ok)
            run(std::move(watch));
    });
    const bool ok = ready_result.get();
    if (!ok) {
        _thread.join();
        std::lock_guard g(_lock);
        close(_wake);
        _wake = -1;
        _teardown = nullptr;
    }
    return ok;
}

bool event_loop_t::post(std::function<void()> work)
{
    std::lock_guard g(_lock);
    if (!_running || _stopping)
        return false;
    _work.push_back(std::move(work));
    const std::uint64_t one = 1;
    return write(_wake, &one, sizeof one) == sizeof one;
}

void event_loop_t::stop()
{
    {
        std::lock_guard g(_lock);
        if (!_thread.joinable())
            return;
        _stopping = true;
        if (_wake >= 0) {
            const std::uint64_t one = 1;
            (void)!write(_wake, &one, sizeof one);
        }
        // It cannot wait for itself: the thread ends at its next turn, and what it
        // uses stays.
        if (_thread.get_id() == std::this_thread::get_id()) {
            _thread.detach();
            return;
        }
    }
    _thread.join();
    std::lock_guard g(_lock);
    close(_wake);
    _wake = -1;
    _running = false;
    _work.clear();
    _teardown = nullptr;
}

bool event_loop_t::running() const
{
    std::lock_guard g(_lock);
    return _running && !_stopping;
}

void event_loop_t::drain()
{
    std::uint64_t count = 0;
    (void)!read(_wake, &count, sizeof count);
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard g(_lock);
            if (_work.empty())
                return;
            work = std::move(_work.front());
            _work.pop_front();
        }
        work();
    }
}

void event_loop_t::run(watch_t watch)
{
    for (;;) {
        {
            std::lock_guard g(_lock);
            if (_stopping)
                break;
        }
        pollfd fds[2] = {{_wake, POLLIN, 0}, {-1, 0, 0}};
        nfds_t count = 1;
        int timeout = -1;
        if (watch.fd) {
            fds[1].fd = watch.fd();
            fds[1].events = watch.events ? watch.events() : POLLIN;
            count = fds[1].fd >= 0 ? 2 : 1;
            timeout = watch.timeout_ms ? watch.timeout_ms() : -1;
        }
        poll(fds, count, timeout);
        if (fds[0].revents & POLLIN)
            drain();
        if (watch.process)
            watch.process();
    }
    std::function<void()> teardown;
    {
        std::lock_guard g(_lock);
        teardown = std::move(_teardown);
    }
    if (teardown)
        teardown();
}

}  // namespace zorvane::libplatform::os
