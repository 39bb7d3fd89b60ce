/*
 * Keeps the host's IPv4 and IPv6 addresses in two sets and tells whether a given address is among
 * them. open makes one netlink socket for dumps and tries to make another that only hears of
 * address changes. refresh empties the second and dumps the addresses when something was told,
 * when nothing is known yet or when there is no such socket. is_local only looks into the sets, so
 * a refresh has to come before it.
 */
#include <libplatform/os/local_addrs.h>

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace zorvane::libplatform::os {
namespace {

// The local address an address message names: IPv4's IFA_LOCAL (point-to-point links
// put the peer into IFA_ADDRESS), IPv6's IFA_ADDRESS. False when it names none.
bool read_if_addr(const nlmsghdr* h, int& family, std::array<std::uint8_t, 16>& addr)
{
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
        return false;
    const auto* m = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
    int len = static_cast<int>(IFA_PAYLOAD(h));
    for (const rtattr* a = IFA_RTA(m); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
        if (m->ifa_family == AF_INET && a->rta_type == IFA_LOCAL && RTA_PAYLOAD(a) >= 4) {
            // The zeroed rest makes the key equal to the one is_local builds.
            addr.fill(0);
            std::memcpy(addr.data(), RTA_DATA(a), 4);
        } else if (m->ifa_family == AF_INET6 && a->rta_type == IFA_ADDRESS && RTA_PAYLOAD(a) >= 16) {
            std::memcpy(addr.data(), RTA_DATA(a), 16);
        } else {
            continue;
        }
        family = m->ifa_family;
        return true;
    }
    return false;
}

}  // namespace

bool local_addrs_t::open(error_t& error)
{
    if (!nl.open(NETLINK_ROUTE, error))
        return false;
    // Without notifications every refresh reads the addresses.
    changes_.reset(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    sockaddr_nl sa{};
    sa.nl_family = AF_NETLINK;
    sa.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (changes_ && ::bind(changes_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        changes_.reset();
    // Changes made while no socket was listening were not told, so the first refresh after an open
    // has to read.
    known_ = false;
    return true;
}

void local_addrs_t::close()
{
    nl.close();
    changes_.reset();
    known_ = false;
}

bool local_addrs_t::refresh(error_t& error, bool* changed)
{
    if (changed)
        *changed = false;
    // Drained before the read: a change after it shows at the next refresh.
    bool told = !changes_;
    char buf[8192];
    // Bounded, so a steady stream of notifications cannot hold the caller here.
    for (int guard = 0; changes_ && guard < 4096; ++guard) {
        const ssize_t n = ::recv(changes_.get(), buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno != EINTR && errno != ENOBUFS)
            break;
        // What a notification says is not parsed: its arrival alone calls for a new dump.
        told = told || n > 0 || errno == ENOBUFS;  // ENOBUFS: notifications were lost
    }
    if (known_ && !told)
        return true;
    ifaddrmsg all{};
    all.ifa_family = AF_UNSPEC;
    // The dump fills these local sets, which are emptied when it starts over, and they replace the
    // members only once it is complete.
    std::set<address_t> v4, v6;
    const bool ok = nl.dump(
        RTM_GETADDR, all,
        [&](const nlmsghdr* h) {
            int family = 0;
            address_t addr{};
            if (h->nlmsg_type == RTM_NEWADDR && read_if_addr(h, family, addr))
                (family == AF_INET ? v4 : v6).insert(addr);
        },
        [&] {
            v4.clear();
            v6.clear();
        },
        error);
    if (!ok)
        return false;
    _v4 = std::move(v4);
    v6_ = std::move(v6);
    known_ = true;
    if (changed)
        *changed = true;
    return true;
}

bool local_addrs_t::is_local(int l3, const address_t& a) const
{
    if (l3 == AF_INET) {
        // Only four bytes are taken, so whatever the caller has behind an IPv4 address does not
        // spoil the lookup.
        address_t k{};
        std::memcpy(k.data(), a.data(), 4);
        // Loopback covers the whole 127 block, not just the address set on the interface, so the
        // first byte decides without the set.
        return k[0] == 127 || _v4.count(k) > 0;
    }
    return v6_.count(a) > 0;
}

}  // namespace zorvane::libplatform::os
