/*
 * Asks the kernel for its link, address, neighbour and route tables and turns the answers into
 * adapters, neighbours and default gateways. Each read goes through dump(), which sends one
 * request and hands every matching message to a callback; the callback checks the length, reads
 * the fixed header and walks the attributes. Results gather in local containers, which are emptied
 * when a dump restarts and moved to the caller only after all dumps of that read succeeded.
 * Adapters and neighbours take two dumps in turn, joined by interface index. The object itself
 * holds no state; the socket is the calling thread's.
 */
#include <libplatform/net/linux/rtnl_reader.h>

#include <libplatform/os/netlink.h>

#include <linux/if_addr.h>
#include <net/if_arp.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>

namespace zorvane::libplatform::net {

namespace {

// Attributes of one message after its fixed header of `fixed` bytes.
template <typename F>
void for_each_attr(const nlmsghdr& msg, std::size_t fixed, F&& f)
{
    const std::size_t header = NLMSG_LENGTH(fixed);
    // Too short for its own header, so there is nothing to walk and left would come out negative.
    if (msg.nlmsg_len < header)
        return;
    auto* attr = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(&msg) + NLMSG_ALIGN(header));
    int left = static_cast<int>(msg.nlmsg_len) - static_cast<int>(NLMSG_ALIGN(header));
    // RTA_NEXT takes each padded attribute off left, and RTA_OK stops when the rest is smaller
    // than the attribute claims to be. An IPv6 neighbour message of 60 bytes leaves 32 after its
    // header: 20 for the address, 12 for an Ethernet address, then 0.
    for (; RTA_OK(attr, left); attr = RTA_NEXT(attr, left))
        f(*attr);
}

// Takes the first four bytes in the order they came, without swapping; a shorter payload leaves
// value as it was.
bool read_u32(const rtattr& attr, std::uint32_t& value)
{
    if (RTA_PAYLOAD(&attr) < sizeof(value))
        return false;
    std::memcpy(&value, RTA_DATA(&attr), sizeof(value));
    return true;
}

// Each kernel state is a bit of its own; zero and bits not tested here, such as NUD_NOARP, become
// other.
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

// A link is wireless when sysfs has a wireless or phy80211 entry under its name. The name must be
// a single path component, so an empty one, a dot name or one with a slash is turned down before
// the path is built.
bool is_wireless(const std::string& name)
{
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return false;
    struct stat st {};
    const std::string base = "/sys/class/net/" + name;
    return ::stat((base + "/wireless").c_str(), &st) == 0 || ::stat((base + "/phy80211").c_str(), &st) == 0;
}

}  // namespace

bool rtnl_reader_t::dump(unsigned short type, unsigned char family, const on_message_t& on_message,
                         const std::function<void()>& on_restart)
{
    error_t error;
    os::netlink_t* nl = os::thread_netlink(NETLINK_ROUTE, recv_timeout_ms, error);
    if (!nl)
        return false;
    struct {
        nlmsghdr hdr;
        rtgenmsg gen;
        char pad[32];  // room for the largest fixed header a dump of these types reads
    } req{};
    // Every one of these fixed headers begins with its family byte.
    const auto length = static_cast<std::uint32_t>(NLMSG_LENGTH(type == RTM_GETLINK    ? sizeof(ifinfomsg)
                                                                : type == RTM_GETADDR  ? sizeof(ifaddrmsg)
                                                                : type == RTM_GETNEIGH ? sizeof(ndmsg)
                                                                                       : sizeof(rtmsg)));
    req.hdr.nlmsg_type = type;
    // The rest of the fixed header stays zero from req{}, which asks without a filter. The length
    // sent covers that header in full: 16 + 16 = 32 bytes for links, 16 + 12 = 28 for neighbours.
    req.gen.rtgen_family = family;
    const bool ok = nl->dump(
        &req, length,
        [&](const nlmsghdr* msg) {
            // For example RTM_GETLINK is 18 and RTM_NEWLINK 16, RTM_GETROUTE 26 and RTM_NEWROUTE
            // 24.
            if (msg->nlmsg_type == type - 2)  // each GET is answered by its NEW kind
                on_message(*msg);
        },
        on_restart, error);
    // A failed dump may leave answers queued on the socket, where a later dump would meet them.
    if (!ok)
        os::drop_thread_netlink(NETLINK_ROUTE, recv_timeout_ms);
    return ok;
}

bool rtnl_reader_t::read_adapters(std::vector<adapter_t>& adapters)
{
    adapters.clear();
    std::vector<adapter_t> links;
    const bool links_ok = dump(
        RTM_GETLINK, AF_UNSPEC,
        [&](const nlmsghdr& msg) {
            if (msg.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
                return;
            const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(&msg));
            adapter_t a;
            a.id = static_cast<std::uint32_t>(info->ifi_index);
            for_each_attr(msg, sizeof(ifinfomsg), [&](const rtattr& attr) {
                if (attr.rta_type == IFLA_IFNAME && RTA_PAYLOAD(&attr) > 0) {
                    const char* text = static_cast<const char*>(RTA_DATA(&attr));
                    // The payload counts the ending NUL, so eth0 comes as 5 bytes and gives 4
                    // characters; strnlen also keeps to the payload if the NUL is absent.
                    a.name.assign(text, ::strnlen(text, RTA_PAYLOAD(&attr)));
                }
            });
            links.push_back(std::move(a));
        },
        [&] { links.clear(); });
    if (!links_ok)
        return false;

    // The first address the kernel lists for each link (IPv4 before IPv6).
    std::map<std::uint64_t, std::uint32_t> first_prefix;
    const bool addrs_ok = dump(
        RTM_GETADDR, AF_UNSPEC,
        [&](const nlmsghdr& msg) {
            if (msg.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
                return;
            const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(&msg));
            // emplace does not replace an existing entry: a link listed with a /24 and later a /64
            // keeps 24.
            first_prefix.emplace(info->ifa_index, info->ifa_prefixlen);
        },
        [&] { first_prefix.clear(); });
    if (!addrs_ok)
        return false;

    // A link without any address is still returned, with has_unicast false and a prefix length of
    // 0.
    for (auto& a : links) {
        const auto it = first_prefix.find(a.id);
        if (it != first_prefix.end()) {
            a.has_unicast = true;
            a.prefix_length = it->second;
        }
        a.wireless = is_wireless(a.name);
    }
    adapters = std::move(links);
    return true;
}

bool rtnl_reader_t::read_neighbours(std::vector<neighbour_t>& neighbours)
{
    neighbours.clear();
    // Each entry's link: Ethernet links are wired or wireless, the rest other.
    std::map<std::uint64_t, link_kind_e> links;
    const bool links_ok = dump(
        RTM_GETLINK, AF_UNSPEC,
        [&](const nlmsghdr& msg) {
            if (msg.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
                return;
            const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(&msg));
            std::string name;
            for_each_attr(msg, sizeof(ifinfomsg), [&](const rtattr& attr) {
                if (attr.rta_type == IFLA_IFNAME && RTA_PAYLOAD(&attr) > 0) {
                    const char* text = static_cast<const char*>(RTA_DATA(&attr));
                    name.assign(text, ::strnlen(text, RTA_PAYLOAD(&attr)));
                }
            });
            // Only Ethernet-type links are looked up in sysfs; loopback, for one, is other
            // straight away.
            links[static_cast<std::uint32_t>(info->ifi_index)] = info->ifi_type != ARPHRD_ETHER ? link_kind_e::other
                                                                 : is_wireless(name)            ? link_kind_e::wireless
                                                                                                : link_kind_e::ethernet;
        },
        [&] { links.clear(); });
    if (!links_ok)
        return false;

    std::vector<neighbour_t> found;
    const bool ok = dump(
        RTM_GETNEIGH, AF_UNSPEC,
        [&](const nlmsghdr& msg) {
            if (msg.nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg)))
                return;
            const auto* info = static_cast<const ndmsg*>(NLMSG_DATA(&msg));
            if (info->ndm_family != AF_INET && info->ndm_family != AF_INET6)
                return;
            neighbour_t n;
            n.family = info->ndm_family == AF_INET ? 4 : 6;
            n.interface_id = static_cast<std::uint32_t>(info->ndm_ifindex);
            n.state = state_of(info->ndm_state);
            n.router = (info->ndm_flags & NTF_ROUTER) != 0;
            // A link that appeared after the link dump is not in the map, and its neighbours keep
            // the default other.
            const auto link = links.find(n.interface_id);
            if (link != links.end())
                n.link = link->second;
            const std::size_t want = n.family == 4 ? 4 : 16;
            bool has_dst = false;
            for_each_attr(msg, sizeof(ndmsg), [&](const rtattr& attr) {
                // An address of the wrong length for the family is ignored, and without one the
                // entry is not added.
                if (attr.rta_type == NDA_DST && RTA_PAYLOAD(&attr) == want) {
                    std::memcpy(n.addr.data(), RTA_DATA(&attr), want);
                    has_dst = true;
                } else if (attr.rta_type == NDA_LLADDR) {
                    // Copied at whatever length it has, since not all link types use six bytes.
                    const auto* bytes = static_cast<const std::uint8_t*>(RTA_DATA(&attr));
                    n.mac.assign(bytes, bytes + RTA_PAYLOAD(&attr));
                }
            });
            if (has_dst)
                found.push_back(std::move(n));
        },
        [&] { found.clear(); });
    if (!ok)
        return false;
    neighbours = std::move(found);
    return true;
}

bool rtnl_reader_t::read_gateways(std::vector<gateway_t>& gateways)
{
    gateways.clear();
    std::vector<gateway_t> found;
    const bool ok = dump(
        RTM_GETROUTE, AF_INET,
        [&](const nlmsghdr& msg) {
            if (msg.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
                return;
            const auto* info = static_cast<const rtmsg*>(NLMSG_DATA(&msg));
            // A destination length of 0 means a default route; asking for RTN_UNICAST leaves out
            // default routes of the blackhole or unreachable type.
            if (info->rtm_family != AF_INET || info->rtm_dst_len != 0 || info->rtm_type != RTN_UNICAST)
                return;
            // The header's table field is one byte, so larger ids come in RTA_TABLE, which
            // overrides it. That is why the table is compared only after all attributes are read.
            std::uint32_t table = info->rtm_table;
            gateway_t g;
            bool has_gateway = false;
            for_each_attr(msg, sizeof(rtmsg), [&](const rtattr& attr) {
                std::uint32_t v = 0;
                if (attr.rta_type == RTA_TABLE && read_u32(attr, v))
                    table = v;
                else if (attr.rta_type == RTA_OIF && read_u32(attr, v))
                    g.interface_id = v;
                else if (attr.rta_type == RTA_GATEWAY && read_u32(attr, v)) {
                    g.ipv4 = ntohl(v);
                    has_gateway = true;
                }
            });
            // A default route straight onto a device has no RTA_GATEWAY and is left out. Several
            // default routes give several entries in the kernel's order, as the metric is not
            // read.
            if (table == RT_TABLE_MAIN && has_gateway)
                found.push_back(g);
        },
        [&] { found.clear(); });
    if (!ok)
        return false;
    gateways = std::move(found);
    return true;
}

std::unique_ptr<net_reader_t> make_net_reader() { return std::make_unique<rtnl_reader_t>(); }

}  // namespace zorvane::libplatform::net
