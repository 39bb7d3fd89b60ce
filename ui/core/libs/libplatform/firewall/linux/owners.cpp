/*
 * Maps a connection to the program holding its socket, and remembers answers for a limited time. A
 * lookup turns the packet's tuple into local and remote ends, finds the socket, goes from its
 * inode to process ids, and reads each process's executable. The cache is separate: the finder
 * neither fills nor consults it, so callers do both.
 */
#include <libplatform/firewall/linux/owners.h>

#include <libcore/time/clock.h>
#include <libplatform/os/proc_fds.h>

#include <algorithm>

namespace zorvane::libplatform::firewall::lnx {

void owner_cache_t::remember(const five_tuple_t& t, const owner_t& o)
{
    const std::uint64_t now = libcore::clock::mono_ms();
    libcore::threads::lock_guard_t g(lock_);
    // 4096 starts a sweep and is no cap: entries still within keep_ms_ stay, and the new one is
    // added regardless.
    if (map_.size() > 4096)
        std::erase_if(map_, [&](const auto& kv) { return now - kv.second.at > keep_ms_; });
    map_[t] = {o, now};
}

bool owner_cache_t::recall(const five_tuple_t& t, owner_t& o)
{
    const std::uint64_t now = libcore::clock::mono_ms();
    libcore::threads::lock_guard_t g(lock_);
    auto it = map_.find(t);
    // Age is checked here because expired entries linger until a sweep. With keep_ms_ 120000, an
    // entry stored at 1000 is answered up to 121000; recalling it does not extend that.
    if (it == map_.end() || now - it->second.at > keep_ms_)
        return false;
    o = it->second.owner;
    return true;
}

namespace {

owner_t owner_of(std::uint64_t pid)
{
    owner_t o;
    o.pid = pid;
    if (pid) {
        o.path = libplatform::os::read_exe(pid);
        // The file the process runs, even when its name was since given to another.
        o.file = file_id_of("/proc/" + std::to_string(pid) + "/exe");
    }
    return o;
}

os::diag_query_t ends_of(const five_tuple_t& t, bool inbound)
{
    os::diag_query_t e;
    e.family = t.family;
    e.protocol = t.protocol;
    // An inbound packet from port 40000 to port 22 gives local port 22 and remote port 40000;
    // outbound, the source is the local end.
    e.local = inbound ? t.dst : t.src;
    e.local_port = inbound ? t.dport : t.sport;
    e.remote = inbound ? t.src : t.dst;
    e.remote_port = inbound ? t.sport : t.dport;
    return e;
}

}  // namespace

owner_t owner_finder_t::find(const five_tuple_t& t, bool inbound)
{
    os::diag_socket_t s;
    // No socket found yields an owner with pid 0 and no path or file, so callers test the pid.
    if (!sockets.find_socket(ends_of(t, inbound), socket_owners::search_e::dump, s))
        return owner_of(0);
    return owner_of(sockets.holder_of(s.inode));
}

std::vector<owner_t> owner_finder_t::find_all(const five_tuple_t& t, bool inbound, std::uint64_t* inode,
                                              std::vector<std::uint64_t>* pids)
{
    std::vector<owner_t> out;
    os::diag_socket_t s;
    if (inode)
        *inode = 0;
    if (pids)
        pids->clear();
    if (!sockets.find_socket(ends_of(t, inbound), socket_owners::search_e::dump, s) || s.inode == 0)
        return out;
    if (inode)
        *inode = s.inode;
    for (std::uint64_t pid : sockets.holders_of(s.inode, s.uid)) {
        if (pids)
            pids->push_back(pid);
        owner_t o = owner_of(pid);
        // Processes 100 and 101 running the same executable give two entries in pids but one in
        // out.
        const bool seen =
            std::any_of(out.begin(), out.end(), [&](const owner_t& x) { return x.path == o.path && x.file == o.file; });
        if (!seen)
            out.push_back(std::move(o));
    }
    // A holder of another user (a descriptor passed over a Unix socket) is found the
    // old way when the user's own processes hold it no more.
    if (out.empty())
        if (const std::uint64_t pid = sockets.holder_of(s.inode)) {
            if (pids)
                pids->push_back(pid);
            out.push_back(owner_of(pid));
        }
    return out;
}

}  // namespace zorvane::libplatform::firewall::lnx
