/*
 * Asks the kernel over rtnetlink for the links' 64-bit statistics in one dump and flattens them
 * into a row of five numbers per link, so two stamps can be compared as plain vectors.
 */
#include <libplatform/device/linux/link_traffic.h>

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>

namespace zorvane::libplatform::device::lnx {

bool link_traffic_t::stamp(std::vector<std::uint64_t>& out)
{
    if_stats_msg links{};
    links.family = AF_UNSPEC;
    links.filter_mask = IFLA_STATS_FILTER_BIT(IFLA_STATS_LINK_64);
    out.clear();
    error_t error;
    const bool ok = nl.dump(
        RTM_GETSTATS, links,
        [&](const nlmsghdr* msg) {
            if (msg->nlmsg_type != RTM_NEWSTATS || msg->nlmsg_len < NLMSG_LENGTH(sizeof(if_stats_msg)))
                return;
            const auto* m = static_cast<const if_stats_msg*>(NLMSG_DATA(msg));
            const int off = static_cast<int>(NLMSG_ALIGN(sizeof(if_stats_msg)));
            // What is left for attributes after the netlink header and the fixed part: a 28-byte
            // message gives 28 - 16 - 12 = 0, and the loop does not run.
            int len = static_cast<int>(msg->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(0)) - off;
            const auto* a = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(m) + off);
            for (; RTA_OK(a, len); a = RTA_NEXT(a, len)) {
                if (a->rta_type != IFLA_STATS_LINK_64 || RTA_PAYLOAD(a) < sizeof(rtnl_link_stats64))
                    continue;
                rtnl_link_stats64 s;
                // Copied out because attributes are only 4-byte aligned, while the struct holds
                // 64-bit fields.
                std::memcpy(&s, RTA_DATA(a), sizeof s);
                out.insert(out.end(),
                           {std::uint64_t(m->ifindex), s.rx_packets, s.tx_packets, s.rx_dropped, s.tx_dropped});
            }
        },
        [&] { out.clear(); }, error);
    // A dump that succeeds without one usable link counts as failure, or two empty stamps would
    // compare as unchanged traffic.
    return ok && !out.empty();
}

}  // namespace zorvane::libplatform::device::lnx
