/*
 * Plays back scripted answers to device reads and keeps a log of the calls made. Tests queue
 * replies per request code and set the errno for opening or starting; the code under test then
 * drives the overridden methods, and the tests read the counters back. In each class one mutex
 * guards all state, so the two sides may run on different threads.
 */
#include <libplatform/device/fake/fake_device.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zorvane::libplatform::device {

void fake_device_t::set_open_error(int error)
{
    libcore::threads::lock_guard_t g(lock_);
    // Takes effect at the next open(); a device already open stays open.
    open_error = error;
}

// Any code other than ioctl_get_flows lands in the DNS queue.
void fake_device_t::push_reply(std::uint32_t code, reply_t reply)
{
    libcore::threads::lock_guard_t g(lock_);
    (code == ioctl_get_flows ? flows_ : dns_).push_back(std::move(reply));
}

void fake_device_t::push_bytes(std::uint32_t code, std::vector<std::uint8_t> bytes)
{
    reply_t r;
    r.bytes = std::move(bytes);
    // The lock is left to push_reply, which takes it itself.
    push_reply(code, std::move(r));
}

std::vector<fake_device_t::request_t> fake_device_t::requests() const
{
    libcore::threads::lock_guard_t g(lock_);
    return requests_;
}

int fake_device_t::open_calls() const
{
    libcore::threads::lock_guard_t g(lock_);
    return open_calls_;
}

int fake_device_t::close_calls() const
{
    libcore::threads::lock_guard_t g(lock_);
    return close_calls_;
}

std::vector<std::size_t> fake_device_t::stopping_calls() const
{
    libcore::threads::lock_guard_t g(lock_);
    return stopping_calls_;
}

void fake_device_t::stopping()
{
    libcore::threads::lock_guard_t g(lock_);
    // After three control() calls this stores 3, failed ones included.
    stopping_calls_.push_back(requests_.size());
}

bool fake_device_t::open(error_t& error)
{
    libcore::threads::lock_guard_t g(lock_);
    ++open_calls_;
    error = error_t::of(open_error);
    // A failed open also clears the flag left by an earlier successful one.
    open_ = open_error == 0;
    return open_;
}

void fake_device_t::close()
{
    libcore::threads::lock_guard_t g(lock_);
    ++close_calls_;
    open_ = false;
}

bool fake_device_t::is_open() const
{
    libcore::threads::lock_guard_t g(lock_);
    return open_;
}

bool fake_device_t::control(std::uint32_t code, std::uint8_t* out, std::uint32_t size, std::uint32_t& returned,
                            error_t& error)
{
    libcore::threads::lock_guard_t g(lock_);
    // Logged before the checks, so refused requests are counted too.
    requests_.push_back({code, size});
    returned = 0;
    error = {};
    // Returns before the queues are touched: scripted replies stay for after a later open.
    if (!open_) {
        error = error_t::of(EBADF);
        return false;
    }
    if (code != ioctl_get_flows && code != ioctl_get_dns_packets) {
        error = error_t::of(EINVAL);
        return false;
    }
    auto& q = code == ioctl_get_flows ? flows_ : dns_;
    if (q.empty())
        return true;
    reply_t r = std::move(q.front());
    // Removed before `ok` is looked at, so a scripted failure is used up by one request.
    q.pop_front();
    if (!r.ok) {
        error = error_t::of(r.error);
        return false;
    }
    // With 150 scripted bytes and a size of 100, 100 are delivered and the other 50 are lost, the
    // reply being off the queue.
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(size, r.bytes.size()));
    if (n)
        std::memcpy(out, r.bytes.data(), n);
    returned = n;
    return true;
}

void fake_registration_t::set_start_error(int error)
{
    libcore::threads::lock_guard_t g(lock_);
    start_error = error;
}

int fake_registration_t::start_calls() const
{
    libcore::threads::lock_guard_t g(lock_);
    return start_calls_;
}

int fake_registration_t::stop_calls() const
{
    libcore::threads::lock_guard_t g(lock_);
    return stop_calls_;
}

bool fake_registration_t::active() const
{
    libcore::threads::lock_guard_t g(lock_);
    return active_;
}

bool fake_registration_t::start(error_t& error)
{
    libcore::threads::lock_guard_t g(lock_);
    ++start_calls_;
    error = error_t::of(start_error);
    active_ = start_error == 0;
    return active_;
}

void fake_registration_t::stop()
{
    libcore::threads::lock_guard_t g(lock_);
    // Counted even when nothing was started.
    ++stop_calls_;
    active_ = false;
}

}  // namespace zorvane::libplatform::device
