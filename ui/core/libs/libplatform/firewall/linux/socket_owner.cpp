/*
 * Finds the process behind a packet in two steps: find_inode turns addresses and ports into a
 * socket inode, then pid_of_inode or holders_of turns the inode into process ids. An inode of 0
 * means not found, and the second step accepts it and finds nobody. TCP, UDP and UDP-Lite are
 * looked up through diag, which open() has to open first; ping sockets are read from /proc and do
 * not need it.
 */
#include <libplatform/firewall/linux/socket_owner.h>

#include <netinet/in.h>

#include <libplatform/os/proc_fds.h>

#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace zorvane::libplatform::firewall::lnx {

bool socket_owner_t::open(std::uint32_t& error)
{
    return diag.is_open() || diag.open(error);
}

std::uint64_t socket_owner_t::find_inode(int family, int protocol, const std::array<std::uint8_t, 16>& local,
                                         std::uint16_t lport, const std::array<std::uint8_t, 16>& remote,
                                         std::uint16_t rport, std::uint32_t* uid)
{
    namespace os = libplatform::os;
    // Set before any look-up, so each path that learns no owner leaves a value that holders_of
    // does not filter by.
    if (uid)
        *uid = any_uid;
    if (protocol == IPPROTO_ICMP || protocol == IPPROTO_ICMPV6)
        return ping_inode(family, lport, uid);
    if (!diag.is_open() || (protocol != IPPROTO_TCP && protocol != IPPROTO_UDP && protocol != IPPROTO_UDPLITE))
        return 0;
    os::diag_socket_t one;
    // The exact query is tried first, as it avoids listing every socket. A hit with inode 0 names
    // no open socket file and falls through to the full listing.
    if (diag.find(family, protocol, os::sock_diag_t::all_states, local, lport, remote, rport, one) && one.inode) {
        if (uid)
            *uid = one.uid;
        return one.inode;
    }
    std::vector<os::diag_socket_t> socks;
    std::uint32_t error = 0;
    auto keep = [&](const os::diag_socket_t& s) { os::add_flow_forms(s, socks); };
    diag.dump(family, protocol, os::sock_diag_t::all_states, keep, error);
    // IPv4 connections may belong to dual-stack IPv6 sockets.
    if (family == AF_INET)
        diag.dump(AF_INET6, protocol, os::sock_diag_t::all_states, keep, error);
    return os::best_owner(socks, family, protocol, local, lport, remote, rport);
}

std::uint64_t socket_owner_t::pid_of_inode(std::uint64_t inode)
{
    if (inode == 0)
        return 0;
    std::uint64_t found = 0;
    // Recent owners are tried first, since finding a holder among them saves the search through
    // all processes.
    for (std::uint64_t pid : hints_)
        if (libplatform::os::holds_socket(pid, inode)) {
            found = pid;
            break;
        }
    if (!found) {
        const auto owners = libplatform::os::processes_of({inode});
        if (owners.empty())
            return 0;
        found = owners.begin()->second;
    }
    if (found) {
        // Moves the owner to the front without a duplicate: 7, 9, 4 with 4 found becomes 4, 7, 9.
        std::erase(hints_, found);
        hints_.push_front(found);
        if (hints_.size() > hint_count)
            hints_.pop_back();
    }
    return found;
}

// Ping sockets are listed only in /proc (this thread's namespace): "sl local rem st
// tx:rx tr:when retrnsmt uid timeout inode ...", the local end's port being the echo
// identifier, unique in the namespace.
std::uint64_t socket_owner_t::ping_inode(int family, std::uint16_t id, std::uint32_t* uid)
{
    std::ifstream in(family == AF_INET6 ? "/proc/thread-self/net/icmp6" : "/proc/thread-self/net/icmp");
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
        const auto colon = local.rfind(':');
        // The port is hexadecimal: "0100007F:002A" is identifier 42.
        if (colon == std::string::npos || std::strtoul(local.c_str() + colon + 1, nullptr, 16) != id || inode == 0)
            continue;
        if (uid)
            *uid = owner;
        return inode;
    }
    return 0;
}

std::vector<std::uint64_t> socket_owner_t::holders_of(std::uint64_t inode, std::uint32_t uid)
{
    std::vector<std::uint64_t> out;
    if (inode == 0)
        return out;
    // A socket may be shared, for example after a fork, so every holder is returned.
    for (std::uint64_t pid : libplatform::os::list_pids()) {
        if (uid != any_uid) {
            struct stat st{};
            // A process that ended since the listing fails stat and is skipped.
            if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0 || st.st_uid != uid)
                continue;
        }
        if (libplatform::os::holds_socket(pid, inode))
            out.push_back(pid);
    }
    return out;
}

}  // namespace zorvane::libplatform::firewall::lnx
