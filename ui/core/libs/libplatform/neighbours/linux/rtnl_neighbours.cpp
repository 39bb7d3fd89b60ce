// Neighbours of both families through the shared rtnetlink dump, with each
// entry's link type from a link dump and the wireless flag the network reader
// already finds.
#include <libplatform/neighbours/neighbours.h>

#include <libplatform/net/linux/rtnl_reader.h>

#include <linux/if_arp.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <map>

namespace zorvane::libplatform::neighbours {

namespace {

using net::rtnl_reader_t;

// The state is a set of bits, tested in this order with the first match winning; zero, or a bit
// not listed here such as NUD_NOARP, gives other.
nud_e state_of(std::uint16_t nud)
{
    if (nud & NUD_PERMANENT)
        return nud_e::permanent;
    if (nud & NUD_REACHABLE)
        return nud_e::reachable;
    if (nud & NUD_STALE)
        return nud_e::stale;
    if (nud & NUD_DELAY)
        return nud_e::delay;
    if (nud & NUD_PROBE)
        return nud_e::probe;
    if (nud & NUD_INCOMPLETE)
        return nud_e::incomplete;
    if (nud & NUD_FAILED)
        return nud_e::failed;
    return nud_e::other;
}

// Joins three sources by interface index: link types from a link dump, the wireless flag from
// net_reader, and the neighbour dump itself. The first two must be complete before the third
// starts, since its callback looks each entry's link up in them.
class rtnl_neighbours_t : public neighbour_reader_t {
public:
    bool read(std::vector<neighbour_t>& neighbours) override
    {
        neighbours.clear();
        std::map<std::uint32_t, unsigned short> link_types;
        const bool links_ok = rtnl_reader_t::dump(RTM_GETLINK, AF_UNSPEC, [&](const nlmsghdr& msg) {
            if (msg.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
                return;
            const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(&msg));
            link_types[static_cast<std::uint32_t>(info->ifi_index)] = info->ifi_type;
        });
        std::vector<net::adapter_t> adapters;
        if (!links_ok || !net_reader->read_adapters(adapters))
            return false;
        std::map<std::uint32_t, bool> wireless;
        for (const auto& a : adapters)
            wireless[static_cast<std::uint32_t>(a.id)] = a.wireless;

        // Filled apart from the caller's vector, so a dump that fails halfway leaves that one
        // empty, as the interface promises.
        std::vector<neighbour_t> found;
        const bool ok = rtnl_reader_t::dump(RTM_GETNEIGH, AF_UNSPEC, [&](const nlmsghdr& msg) {
            if (msg.nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg)))
                return;
            const auto* info = static_cast<const ndmsg*>(NLMSG_DATA(&msg));
            if (info->ndm_family != AF_INET && info->ndm_family != AF_INET6)
                return;
            neighbour_t n;
            n.family = info->ndm_family == AF_INET ? 4 : 6;
            n.interface_id = static_cast<std::uint32_t>(info->ndm_ifindex);
            n.state = state_of(info->ndm_state);
            const auto type = link_types.find(n.interface_id);
            // An index the link dump did not list stays other; an Ethernet-type link the adapter
            // read did not list gets false from the map and so counts as ethernet.
            if (type != link_types.end() && type->second == ARPHRD_ETHER)
                n.link = wireless[n.interface_id] ? link_kind_e::wireless : link_kind_e::ethernet;
            const std::size_t want = n.family == 4 ? 4 : 16;
            bool has_dst = false;
            // Walk the attributes after the fixed header.
            const std::size_t header = NLMSG_LENGTH(sizeof(ndmsg));
            auto* attr = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(&msg) + NLMSG_ALIGN(header));
            // A 48-byte message with its 28-byte header leaves 20: an IPv4 address attribute takes
            // 8, a padded Ethernet address attribute 12, and RTA_OK ends the walk at 0.
            int left = static_cast<int>(msg.nlmsg_len) - static_cast<int>(NLMSG_ALIGN(header));
            for (; RTA_OK(attr, left); attr = RTA_NEXT(attr, left)) {
                // An address whose length does not fit the family is passed over, which leaves
                // has_dst false.
                if (attr->rta_type == NDA_DST && RTA_PAYLOAD(attr) == want) {
                    std::memcpy(n.addr.data(), RTA_DATA(attr), want);
                    has_dst = true;
                } else if (attr->rta_type == NDA_LLADDR) {
                    const auto* bytes = static_cast<const std::uint8_t*>(RTA_DATA(attr));
                    n.mac.assign(bytes, bytes + RTA_PAYLOAD(attr));
                }
            }
            // An entry without a usable address is dropped; one without a hardware address is kept
            // with an empty mac.
            if (has_dst)
                found.push_back(std::move(n));
        });
        if (!ok)
            return false;
        neighbours = std::move(found);
        return true;
    }

private:
    std::unique_ptr<net::net_reader_t> net_reader = net::make_net_reader();
};

}  // namespace

std::unique_ptr<neighbour_reader_t> make_neighbour_reader()
{
    return std::make_unique<rtnl_neighbours_t>();
}

}  // namespace zorvane::libplatform::neighbours
