/*
 * Plays back a stored adapter list or a scripted failure, with the list, the failure switch and
 * the read count under one mutex so threads may share the fake.
 */
#include <libplatform/dns_servers/fake/fake_dns_servers.h>

namespace zorvane::libplatform::dns_servers {

bool fake_dns_servers_t::read(std::vector<dns_adapter_t>& adapters)
{
    libcore::threads::lock_guard_t lock(mutex_);
    ++reads_;
    // Emptied ahead of the failure check, so a failed read hands back nothing stale.
    adapters.clear();
    if (fail_)
        return false;
    adapters = adapters_;
    return true;
}

void fake_dns_servers_t::set(std::vector<dns_adapter_t> adapters)
{
    libcore::threads::lock_guard_t lock(mutex_);
    adapters_ = std::move(adapters);
}

void fake_dns_servers_t::fail(bool fail)
{
    libcore::threads::lock_guard_t lock(mutex_);
    fail_ = fail;
}

int fake_dns_servers_t::reads() const
{
    libcore::threads::lock_guard_t lock(mutex_);
    return reads_;
}

}  // namespace zorvane::libplatform::dns_servers
