#include <libplatform/firewall/linux/owners.h>

#include <libcore/text.h>
#include <libcore/time/clock.h>
#include <libplatform/device/linux/owners.h>

#include <cstring>

namespace zorvane::libplatform::firewall::lnx {

void owner_cache_t::remember(const five_tuple_t& t, const owner_t& o)
{
    const std::uint64_t now = libcore::clock::mono_ms();
    std::lock_guard g(_lock);
    if (_map.size() > 4096)
        std::erase_if(_map, [&](const auto& kv) { return now - kv.second.at > _keep_ms; });
    _map[t] = {o, now};
}

bool owner_cache_t::recall(const five_tuple_t& t, owner_t& o)
{
    const std::uint64_t now = libcore::clock::mono_ms();
    std::lock_guard g(_lock);
    auto it = _map.find(t);
    if (it == _map.end() || now - it->second.at > _keep_ms)
        return false;
    o = it->second.owner;
    return true;
}

owner_finder_t::owner_finder_t() : _owners(std::make_unique<device::lnx::owners_t>()) {}
owner_finder_t::~owner_finder_t() = default;

bool owner_finder_t::open(std::uint32_t& error) { return _owners->open(error); }

owner_t owner_finder_t::find(const five_tuple_t& t, bool inbound)
{
    device::lnx::owner_query_t q;
    q.l3 = t.family;
    q.l4 = static_cast<std::uint8_t>(t.protocol);
    q.inbound = inbound;
    std::memcpy(q.local.data(), (inbound ? t.dst : t.src).data(), 16);
    std::memcpy(q.remote.data(), (inbound ? t.src : t.dst).data(), 16);
    q.local_port = inbound ? t.dport : t.sport;
    q.remote_port = inbound ? t.sport : t.dport;
    const auto found = _owners->resolve({q});
    owner_t o;
    if (!found.empty() && found[0].pid) {
        o.pid = found[0].pid;
        o.path = libcore::wstr_to_str(found[0].path);
    }
    return o;
}

}  // namespace zorvane::libplatform::firewall::lnx
