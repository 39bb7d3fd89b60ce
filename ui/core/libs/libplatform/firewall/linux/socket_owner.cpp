#include <libplatform/firewall/linux/socket_owner.h>

#include <netinet/in.h>

#include <libplatform/os/proc_fds.h>

#include <sys/socket.h>
#include <sys/stat.h>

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
    if (uid)
        *uid = any_uid;
    if (!diag.is_open() || (protocol != IPPROTO_TCP && protocol != IPPROTO_UDP))
        return 0;
    os::diag_socket_t one;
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
        std::erase(hints_, found);
        hints_.push_front(found);
        if (hints_.size() > hint_count)
            hints_.pop_back();
    }
    return found;
}

std::vector<std::uint64_t> socket_owner_t::holders_of(std::uint64_t inode, std::uint32_t uid)
{
    std::vector<std::uint64_t> out;
    if (inode == 0)
        return out;
    for (std::uint64_t pid : libplatform::os::list_pids()) {
        if (uid != any_uid) {
            struct stat st{};
            if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0 || st.st_uid != uid)
                continue;
        }
        if (libplatform::os::holds_socket(pid, inode))
            out.push_back(pid);
    }
    return out;
}

}  // namespace zorvane::libplatform::firewall::lnx
