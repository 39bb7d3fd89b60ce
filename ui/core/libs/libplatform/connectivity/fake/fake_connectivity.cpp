/*
 * Answers connectivity and network questions from values a test has set, with each object's mutex
 * guarding its values, so the test can change them while another thread asks.
 */
#include <libplatform/connectivity/fake/fake_connectivity.h>

namespace zorvane::libplatform::connectivity {

bool fake_connectivity_t::check(bool& connected)
{
    libcore::threads::lock_guard_t lock(mutex_);
    // Counted before the failure test, so failed checks count too.
    ++checks_;
    // Leaves connected as the caller had it, as the interface promises for a failure.
    if (fail_)
        return false;
    connected = connected_;
    return true;
}

void fake_connectivity_t::set(bool connected)
{
    libcore::threads::lock_guard_t lock(mutex_);
    connected_ = connected;
}

void fake_connectivity_t::fail(bool fail)
{
    libcore::threads::lock_guard_t lock(mutex_);
    fail_ = fail;
}

int fake_connectivity_t::checks() const
{
    libcore::threads::lock_guard_t lock(mutex_);
    return checks_;
}

bool fake_networks_t::joined(std::vector<network_t>& out)
{
    libcore::threads::lock_guard_t g(mutex_);
    ++asks_;
    // Emptied before the failure test: a failed question leaves no old entries behind.
    out.clear();
    if (fail_)
        return false;
    // Copied, so later questions get the same list until set() replaces it.
    out = networks_;
    return true;
}

void fake_networks_t::set(std::vector<network_t> networks)
{
    libcore::threads::lock_guard_t g(mutex_);
    networks_ = std::move(networks);
}

void fake_networks_t::fail(bool fail)
{
    libcore::threads::lock_guard_t g(mutex_);
    fail_ = fail;
}

int fake_networks_t::asks() const
{
    libcore::threads::lock_guard_t g(mutex_);
    return asks_;
}

}  // namespace zorvane::libplatform::connectivity
