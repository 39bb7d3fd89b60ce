#include <libplatform/socket_owners/fake/fake_socket_owners.h>

#include <cerrno>

namespace zorvane::libplatform::socket_owners {

bool fake_socket_owners_t::start(error_t& error)
{
    std::lock_guard<std::mutex> g(lock_);
    ++starts;
    if (fail_start) {
        error = error_t::of(EPERM);
        return false;
    }
    _started = true;
    return true;
}

void fake_socket_owners_t::stop()
{
    std::lock_guard<std::mutex> g(lock_);
    _started = false;
}

void fake_socket_owners_t::take(std::vector<socket_owner_t>& out)
{
    std::lock_guard<std::mutex> g(lock_);
    ++takes;
    reported_ += queue_.size();
    out.insert(out.end(), queue_.begin(), queue_.end());
    queue_.clear();
}

counters_t fake_socket_owners_t::counters() const
{
    std::lock_guard<std::mutex> g(lock_);
    counters_t c;
    c.reported = reported_;
    c.dropped = dropped;
    return c;
}

void fake_socket_owners_t::report(const socket_owner_t& owner)
{
    std::lock_guard<std::mutex> g(lock_);
    queue_.push_back(owner);
}

}  // namespace zorvane::libplatform::socket_owners
