#include <libplatform/firewall/linux/owners.h>

#include <libcore/time/clock.h>
#include <libplatform/os/proc_fds.h>

namespace zorvane::libplatform::firewall::lnx {

void owner_cache_t::remember(const five_tuple_t& t, const owner_t& o)
{
    const std::uint64_t now = libcore::clock::mono_ms();
    std::lock_guard g(lock_);
    if (map_.size() > 4096)
        std::erase_if(map_, [&](const auto& kv) { return now - kv.second.at > keep_ms_; });
    map_[t] = {o, now};
}

bool owner_cache_t::recall(const five_tuple_t& t, owner_t& o)
{
    const std::uint64_t now = libcore::clock::mono_ms();
    std::lock_guard g(lock_);
    auto it = map_.find(t);
    if (it == map_.end() || now - it->second.at > keep_ms_)
        return false;
    o = it->second.owner;
    return true;
}

owner_t owner_finder_t::find(const five_tuple_t& t, bool inbound)
{
    const std::uint64_t inode = sockets.find_inode(t.family, t.protocol, inbound ? t.dst : t.src,
                                                    inbound ? t.dport : t.sport, inbound ? t.src : t.dst,
                                                    inbound ? t.sport : t.dport);
    owner_t o;
    o.pid = sockets.pid_of_inode(inode);
    if (o.pid)
        o.path = libplatform::os::read_exe(o.pid);
    return o;
}

}  // namespace zorvane::libplatform::firewall::lnx
