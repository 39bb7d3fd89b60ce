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

bool fake_networks_t::joined(std::vector<network_t>& out)
{
    std::lock_guard<std::mutex> g(mutex_);
    ++asks_;
    out.clear();
    if (fail_)
        return false;
    out = networks_;
    return true;
}

void fake_networks_t::set(std::vector<network_t> networks)
{
    std::lock_guard<std::mutex> g(mutex_);
    networks_ = std::move(networks);
}

void fake_networks_t::fail(bool fail)
{
    std::lock_guard<std::mutex> g(mutex_);
    fail_ = fail;
}

int fake_networks_t::asks() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return asks_;
}

}  // namespace zorvane::libplatform::connectivity
