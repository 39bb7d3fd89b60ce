/*
 * Answers the three kinds of read from vectors a test has set. Setters, failure flags, reads and
 * the counter all take the same mutex, so a test may change the script while another thread reads.
 * Each kind has its own data and failure flag, but the counter is shared by all three and includes
 * failed reads. What was set stays until it is replaced, so repeated reads give the same answer.
 */
#include <libplatform/net/fake/fake_net.h>

namespace zorvane::libplatform::net {

namespace {

// Empties out before looking at fail, as net_reader_t promises, and copies held so it can be
// served again. Callers hold mutex_.
template <typename T>
bool answer(const std::vector<T>& held, bool fail, std::vector<T>& out)
{
    out.clear();
    if (fail)
        return false;
    out = held;
    return true;
}

}  // namespace

bool fake_net_t::read_adapters(std::vector<adapter_t>& adapters)
{
    libcore::threads::lock_guard_t lock(mutex_);
    ++reads_;
    return answer(adapters_, fail_adapters_, adapters);
}

bool fake_net_t::read_neighbours(std::vector<neighbour_t>& neighbours)
{
    libcore::threads::lock_guard_t lock(mutex_);
    ++reads_;
    return answer(neighbours_, fail_neighbours_, neighbours);
}

bool fake_net_t::read_gateways(std::vector<gateway_t>& gateways)
{
    libcore::threads::lock_guard_t lock(mutex_);
    ++reads_;
    return answer(gateways_, fail_gateways_, gateways);
}

void fake_net_t::set_adapters(std::vector<adapter_t> adapters)
{
    libcore::threads::lock_guard_t lock(mutex_);
    adapters_ = std::move(adapters);
}

void fake_net_t::set_neighbours(std::vector<neighbour_t> neighbours)
{
    libcore::threads::lock_guard_t lock(mutex_);
    neighbours_ = std::move(neighbours);
}

void fake_net_t::set_gateways(std::vector<gateway_t> gateways)
{
    libcore::threads::lock_guard_t lock(mutex_);
    gateways_ = std::move(gateways);
}

void fake_net_t::fail_adapters(bool fail)
{
    libcore::threads::lock_guard_t lock(mutex_);
    fail_adapters_ = fail;
}

void fake_net_t::fail_neighbours(bool fail)
{
    libcore::threads::lock_guard_t lock(mutex_);
    fail_neighbours_ = fail;
}

void fake_net_t::fail_gateways(bool fail)
{
    libcore::threads::lock_guard_t lock(mutex_);
    fail_gateways_ = fail;
}

int fake_net_t::reads() const
{
    libcore::threads::lock_guard_t lock(mutex_);
    return reads_;
}

}  // namespace zorvane::libplatform::net
