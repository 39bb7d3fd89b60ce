#include <libinet/server/admission.h>

#include <libinet/server/srv_conn_cfg.h>

#include <random>

namespace zorvane::libinet::server {

admission_t::admission_t(const admission_limits_t& limits, percent_fn percent)
    : limits_(limits), percent_(std::move(percent))
{
    if (!percent_) {
        auto rng = std::make_shared<std::mt19937>(std::random_device{}());
        percent_ = [rng] { return static_cast<std::uint32_t>((*rng)() % 100); };
    }
}

bool admission_t::admit(const address_t& addr_in)
{
    const address_t addr = normalize_addr(addr_in);
    if (count(addr) >= limits_.per_addr || total_ >= limits_.full)
        return false;
    if (total_ >= limits_.start) {
        // OpenSSH's MaxStartups: `rate` percent at start, all at full.
        const std::uint32_t span = limits_.full - limits_.start;
        const std::uint32_t p = limits_.rate + (100 - std::min(limits_.rate, 100u)) * (total_ - limits_.start) / span;
        if (percent_() < p)
            return false;
    }
    ++total_;
    ++by_addr[addr];
    return true;
}

void admission_t::release(const address_t& addr_in)
{
    const address_t addr = normalize_addr(addr_in);
    const auto it = by_addr.find(addr);
    if (it == by_addr.end())
        return;
    if (--it->second == 0)
        by_addr.erase(it);
    if (total_ > 0)
        --total_;
}

std::uint32_t admission_t::count(const address_t& addr) const
{
    const auto it = by_addr.find(normalize_addr(addr));
    return it == by_addr.end() ? 0 : it->second;
}

}  // namespace zorvane::libinet::server
