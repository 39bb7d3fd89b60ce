#include <libplatform/connectivity/fake/fake_connectivity.h>

namespace zorvane::libplatform::connectivity {

bool fake_connectivity_t::check(bool& connected)
{
    std::lock_guard lock(mutex_);
    ++checks_;
    if (fail_)
        return false;
    connected = connected_;
    return true;
}

void fake_connectivity_t::set(bool connected)
{
    std::lock_guard lock(mutex_);
    connected_ = connected;
}

void fake_connectivity_t::fail(bool fail)
{
    std::lock_guard lock(mutex_);
    fail_ = fail;
}

int fake_connectivity_t::checks() const
{
    std::lock_guard lock(mutex_);
    return checks_;
}

}  // namespace zorvane::libplatform::connectivity
