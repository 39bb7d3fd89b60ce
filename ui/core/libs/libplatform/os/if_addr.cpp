/*
 * Picks the host's own address out of an rtnetlink address message by walking its attributes up to
 * the first that fits the message's family.
 */
#include <libplatform/os/if_addr.h>

#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>

namespace zorvane::libplatform::os {

bool read_if_addr(const nlmsghdr* h, int& family, std::array<std::uint8_t, 16>& addr)
{
    // The length is checked before the ifaddrmsg behind the header is read.
    if ((h->nlmsg_type != RTM_NEWADDR && h->nlmsg_type != RTM_DELADDR) || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
        return false;
    const auto* m = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
    int len = static_cast<int>(IFA_PAYLOAD(h));
    for (const rtattr* a = IFA_RTA(m); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
        if (m->ifa_family == AF_INET && a->rta_type == IFA_LOCAL && RTA_PAYLOAD(a) >= 4) {
            // Clears the twelve bytes behind the IPv4 address, so equal addresses are also equal
            // as whole arrays.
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

}  // namespace zorvane::libplatform::os
