#include <libplatform/dns_servers/fake/fake_dns_servers.h>

namespace zorvane::libplatform::dns_servers {

bool fake_dns_servers_t::read(std::vector<dns_adapter_t>& adapters)
{
    std::lock_guard lock(mutex_);
    ++reads_;
    adapters.clear();
    if (fail_)
        return false;
    adapters = adapters_;
    return true;
}

void fake_dns_servers_t::set(std::vector<dns_adapter_t> adapters)
{
    std::lock_guard lock(mutex_);
    adapters_ = std::move(adapters);
}

void fake_dns_servers_t::fail(bool fail)
{
    std::lock_guard lock(mutex_);
    fail_ = fail;
}

int fake_dns_servers_t::reads() const
{
    std::lock_guard lock(mutex_);
    return reads_;
}

}  // namespace zorvane::libplatform::dns_servers
