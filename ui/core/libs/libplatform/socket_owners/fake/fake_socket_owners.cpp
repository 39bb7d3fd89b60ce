#include <libplatform/socket_owners/fake/fake_socket_owners.h>

#include <cerrno>

namespace zorvane::libplatform::socket_owners {

bool fake_socket_owners_t::start(std::uint32_t& error)
{
    std::lock_guard<std::mutex> g(_lock);
    ++starts;
    if (fail_start) {
        error = EPERM;
        return false;
    }
    _started = true;
    return true;
}

void fake_socket_owners_t::stop()
{
    std::lock_guard<std::mutex> g(_lock);
    _started = false;
}

void fake_socket_owners_t::take(std::vector<socket_owner_t>& out)
{
    std::lock_guard<std::mutex> g(_lock);
    ++takes;
    _reported += _queue.size();
    out.insert(out.end(), _queue.begin(), _queue.end());
    _queue.clear();
}

counters_t fake_socket_owners_t::counters() const
{
    std::lock_guard<std::mutex> g(_lock);
    counters_t c;
    c.reported = _reported;
    c.dropped = dropped;
    return c;
}

void fake_socket_owners_t::report(const socket_owner_t& owner)
{
    std::lock_guard<std::mutex> g(_lock);
    _queue.push_back(owner);
}

}  // namespace zorvane::libplatform::socket_owners
