/*
 * Reads this host's addresses over rtnetlink into one set for each family and tells whether a
 * given address is among them. A refresh collects into fresh sets and replaces the members only
 * after the whole dump succeeded, so a failed one leaves the earlier answers in place. An address
 * added to an interface later is unknown until the next successful refresh.
 */
#include <libplatform/device/linux/local_addrs.h>

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>

namespace zorvane::libplatform::device::lnx {

bool local_addrs_t::refresh(std::uint32_t& error)
{
    struct {
        nlmsghdr h;
        ifaddrmsg m;
    } req{};
    req.h.nlmsg_type = RTM_GETADDR;
    // AF_UNSPEC asks for both families in one dump.
    req.m.ifa_family = AF_UNSPEC;
    std::set<address_t> v4, v6;
    const bool ok = nl.dump(&req, sizeof req, [&](const nlmsghdr* h) {
        if (h->nlmsg_type != RTM_NEWADDR)
            return;
        const auto* m = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
        int len = static_cast<int>(IFA_PAYLOAD(h));
        for (const rtattr* a = IFA_RTA(m); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
            // IPv4 point-to-point links put the peer into IFA_ADDRESS.
            address_t addr{};
            // The payload length is checked before the copy, so a short attribute is skipped
            // rather than read past its end. IPv4 fills the first four bytes and leaves the rest
            // zero.
            if (m->ifa_family == AF_INET && a->rta_type == IFA_LOCAL && RTA_PAYLOAD(a) >= 4) {
                std::memcpy(addr.data(), RTA_DATA(a), 4);
                v4.insert(addr);
            } else if (m->ifa_family == AF_INET6 && a->rta_type == IFA_ADDRESS && RTA_PAYLOAD(a) >= 16) {
                std::memcpy(addr.data(), RTA_DATA(a), 16);
                v6.insert(addr);
            }
        }
    }, error);
    if (!ok)
        return false;
    _v4 = std::move(v4);
    v6_ = std::move(v6);
    return true;
}

bool local_addrs_t::is_local(int l3, const address_t& a) const
{
    if (l3 == AF_INET) {
        address_t k{};
        std::memcpy(k.data(), a.data(), 4);
        return k[0] == 127 || _v4.count(k) > 0;
    }
    return v6_.count(a) > 0;
}

}  // namespace zorvane::libplatform::device::lnx
