/*
 * Resolves a socket's ends to a process by chaining three look-ups: find_socket turns the ends
 * into an inode, holder_of turns the inode into a pid, and owner_of adds the executable of that
 * pid. Each step passes zero on when it has no answer, so a miss early in the chain ends as an
 * empty owner. TCP and UDP look-ups need open() first, while ping sockets are read from /proc
 * without it. The pids in hints_ carry over between calls, and holder_of alone reads and reorders
 * them.
 */
#include <libplatform/socket_owners/resolver.h>

#include <libplatform/os/proc_fds.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zorvane::libplatform::socket_owners {

bool owner_resolver_t::open(error_t& error, int recv_timeout_ms)
{
    // A second open() while open returns true at once: the first socket and its timeout stay, and
    // the new timeout is ignored.
    return diag_.is_open() || diag_.open(error, recv_timeout_ms);
}

bool owner_resolver_t::find_socket(const os::diag_query_t& ends, search_e search, os::diag_socket_t& out,
                                   std::uint32_t states)
{
    // Comes before the is_open() check because /proc needs no diag socket; `search` and `states`
    // play no part here.
    if (ends.protocol == IPPROTO_ICMP || ends.protocol == IPPROTO_ICMPV6)
        return ping_socket(ends, out);
    if (!diag_.is_open() ||
        (ends.protocol != IPPROTO_TCP && ends.protocol != IPPROTO_UDP && ends.protocol != IPPROTO_UDPLITE))
        return false;
    const bool found =
        diag_.find(ends.family, ends.protocol, states, ends.local, ends.local_port, ends.remote, ends.remote_port, out);
    // A match with inode 0 settles an exact search, but a dump search goes on to look for one that
    // has an inode.
    if (search == search_e::exact || (found && out.inode != 0))
        return found;
    std::vector<os::diag_socket_t> socks;
    error_t error;
    auto keep = [&](const os::diag_socket_t& s) { os::add_flow_forms(s, socks); };
    diag_.dump(ends.family, ends.protocol, states, keep, error);
    if (ends.family == AF_INET)
        diag_.dump(AF_INET6, ends.protocol, states, keep, error);
    const std::uint64_t inode =
        os::best_owner(socks, ends.family, ends.protocol, ends.local, ends.local_port, ends.remote, ends.remote_port);
    if (inode == 0)
        return false;
    // best_owner gives only the inode, so the first listed record carrying it is copied out.
    for (const auto& s : socks)
        if (s.inode == inode) {
            out = s;
            break;
        }
    return true;
}

void owner_resolver_t::find_sockets(const std::vector<os::diag_query_t>& queries, std::vector<os::diag_socket_t>& out)
{
    diag_.find_each(queries, all_states, out);
}

// Ping sockets are listed only in /proc (this thread's namespace): "sl local rem st
// tx:rx tr:when retrnsmt uid timeout inode ...", the local end's port being the echo
// identifier, unique in the namespace.
bool owner_resolver_t::ping_socket(const os::diag_query_t& ends, os::diag_socket_t& out)
{
    std::ifstream in(ends.family == AF_INET6 ? "/proc/thread-self/net/icmp6" : "/proc/thread-self/net/icmp");
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string sl, local, remote, state, queues, timer, retransmits;
        std::uint32_t owner = 0;
        long timeout = 0;
        std::uint64_t inode = 0;
        if (!(f >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> owner >> timeout >> inode))
            continue;
        // The port is hexadecimal after the last colon: "0100007F:002A" is identifier 42.
        const auto colon = local.rfind(':');
        if (colon == std::string::npos || std::strtoul(local.c_str() + colon + 1, nullptr, 16) != ends.local_port ||
            inode == 0)
            continue;
        out = os::diag_socket_t{};
        out.family = ends.family;
        out.protocol = static_cast<std::uint8_t>(ends.protocol);
        out.local = ends.local;
        out.local_port = ends.local_port;
        out.inode = inode;
        out.uid = owner;
        return true;
    }
    return false;
}

std::uint64_t owner_resolver_t::holder_of(std::uint64_t inode)
{
    if (inode == 0)
        return 0;
    std::uint64_t found = 0;
    // A hint is checked against the process's descriptors again, since it may have exited or
    // closed the socket.
    for (std::uint64_t pid : hints_)
        if (os::holds_socket(pid, inode)) {
            found = pid;
            break;
        }
    if (!found) {
        const auto owners = os::processes_of({inode});
        if (owners.empty())
            return 0;
        found = owners.begin()->second;
    }
    // Erasing first keeps each pid in the list once: with 7, 5, 3 and 3 found, the order becomes
    // 3, 7, 5. A new pid joining 16 others pushes the last one out.
    std::erase(hints_, found);
    hints_.push_front(found);
    if (hints_.size() > hint_count)
        hints_.pop_back();
    return found;
}

std::vector<std::uint64_t> owner_resolver_t::holders_of(std::uint64_t inode, std::uint32_t uid)
{
    std::vector<std::uint64_t> out;
    if (inode == 0)
        return out;
    for (std::uint64_t pid : os::list_pids()) {
        if (uid != any_uid) {
            struct stat st {};
            // A failed stat, as when the process exited after the listing, skips that pid and the
            // search goes on.
            if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0 || st.st_uid != uid)
                continue;
        }
        if (os::holds_socket(pid, inode))
            out.push_back(pid);
    }
    return out;
}

owner_t owner_resolver_t::owner_of(const os::diag_query_t& ends, search_e search)
{
    owner_t o;
    os::diag_socket_t s;
    // A socket found with inode 0 makes holder_of return 0, so the owner stays empty.
    if (find_socket(ends, search, s))
        o.pid = holder_of(s.inode);
    if (o.pid)
        o.path = os::read_exe(o.pid);
    return o;
}

}  // namespace zorvane::libplatform::socket_owners
