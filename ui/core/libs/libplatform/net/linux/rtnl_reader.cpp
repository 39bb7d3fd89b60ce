#include <libplatform/net/linux/rtnl_reader.h>

#include <linux/if_addr.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>

namespace zorvane::libplatform::net {

namespace {

class socket_t {
public:
    socket_t() : fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
    ~socket_t()
    {
        if (fd >= 0)
            ::close(fd);
    }
    socket_t(const socket_t&) = delete;
    socket_t& operator=(const socket_t&) = delete;
    int fd;
};

std::atomic<std::uint32_t> next_seq{1};

// Attributes of one message after its fixed header of `fixed` bytes.
template <typename F>
void for_each_attr(const nlmsghdr& msg, std::size_t fixed, F&& f)
{
    const std::size_t header = NLMSG_LENGTH(fixed);
    if (msg.nlmsg_len < header)
        return;
    auto* attr = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(&msg) + NLMSG_ALIGN(header));
    int left = static_cast<int>(msg.nlmsg_len) - static_cast<int>(NLMSG_ALIGN(header));
    for (; RTA_OK(attr, left); attr = RTA_NEXT(attr, left))
        f(*attr);
}

bool read_u32(const rtattr& attr, std::uint32_t& value)
{
    if (RTA_PAYLOAD(&attr) < sizeof(value))
        return false;
    std::memcpy(&value, RTA_DATA(&attr), sizeof(value));
    return true;
}

bool is_wireless(const std::string& name)
{
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return false;
    struct stat st {};
    const std::string base = "/sys/class/net/" + name;
    return ::stat((base + "/wireless").c_str(), &st) == 0 || ::stat((base + "/phy80211").c_str(), &st) == 0;
}

}  // namespace

bool rtnl_reader_t::dump(unsigned short type, unsigned char family, const on_message_t& on_message)
{
    socket_t sock;
    if (sock.fd < 0)
        return false;
    timeval timeout{1, 0};
    ::setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));

    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(sock.fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0)
        return false;
    socklen_t len = sizeof(local);
    if (::getsockname(sock.fd, reinterpret_cast<sockaddr*>(&local), &len) != 0)
        return false;

    struct {
        nlmsghdr hdr;
        rtgenmsg gen;
        char pad[32];  // room for the largest fixed header a dump of these types reads
    } req{};
    // Every one of these fixed headers begins with its family byte.
    req.hdr.nlmsg_len = NLMSG_LENGTH(type == RTM_GETLINK ? sizeof(ifinfomsg)
                                     : type == RTM_GETADDR ? sizeof(ifaddrmsg)
                                     : type == RTM_GETNEIGH ? sizeof(ndmsg)
                                                            : sizeof(rtmsg));
    req.hdr.nlmsg_type = type;
    req.hdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.hdr.nlmsg_seq = next_seq++;
    req.gen.rtgen_family = family;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(sock.fd, &req, req.hdr.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel))
        != static_cast<ssize_t>(req.hdr.nlmsg_len))
        return false;

    std::array<char, 32768> buf{};
    for (;;) {
        iovec iov{buf.data(), buf.size()};
        sockaddr_nl from{};
        msghdr mh{};
        mh.msg_name = &from;
        mh.msg_namelen = sizeof(from);
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        const ssize_t got = ::recvmsg(sock.fd, &mh, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || (mh.msg_flags & MSG_TRUNC) != 0)
            return false;
        if (from.nl_pid != 0)
            continue;  // only the kernel answers
        int left = static_cast<int>(got);
        for (auto* msg = reinterpret_cast<const nlmsghdr*>(buf.data()); NLMSG_OK(msg, left);
             msg = NLMSG_NEXT(msg, left)) {
            if (msg->nlmsg_seq != req.hdr.nlmsg_seq || msg->nlmsg_pid != local.nl_pid)
                continue;
            if ((msg->nlmsg_flags & NLM_F_DUMP_INTR) != 0)
                return false;  // the table changed during the dump
            if (msg->nlmsg_type == NLMSG_DONE)
                return true;
            if (msg->nlmsg_type == NLMSG_ERROR)
                return false;
            if (msg->nlmsg_type == type - 2)  // each GET is answered by its NEW kind
                on_message(*msg);
        }
        if (left != 0)
            return false;  // a message ran past what was received
    }
}

bool rtnl_reader_t::read_adapters(std::vector<adapter_t>& adapters)
{
    adapters.clear();
    std::vector<adapter_t> links;
    const bool links_ok = dump(RTM_GETLINK, AF_UNSPEC, [&](const nlmsghdr& msg) {
        if (msg.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
            return;
        const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(&msg));
        adapter_t a;
        a.id = static_cast<std::uint32_t>(info->ifi_index);
        for_each_attr(msg, sizeof(ifinfomsg), [&](const rtattr& attr) {
            if (attr.rta_type == IFLA_IFNAME && RTA_PAYLOAD(&attr) > 0) {
                const char* text = static_cast<const char*>(RTA_DATA(&attr));
                a.name.assign(text, ::strnlen(text, RTA_PAYLOAD(&attr)));
            }
        });
        links.push_back(std::move(a));
    });
    if (!links_ok)
        return false;

    // The first address the kernel lists for each link (IPv4 before IPv6).
    std::map<std::uint64_t, std::uint32_t> first_prefix;
    const bool addrs_ok = dump(RTM_GETADDR, AF_UNSPEC, [&](const nlmsghdr& msg) {
        if (msg.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
            return;
        const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(&msg));
        first_prefix.emplace(info->ifa_index, info->ifa_prefixlen);
    });
    if (!addrs_ok)
        return false;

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
    std::vector<neighbour_t> found;
    const bool ok = dump(RTM_GETNEIGH, AF_INET, [&](const nlmsghdr& msg) {
        if (msg.nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg)))
            return;
        const auto* info = static_cast<const ndmsg*>(NLMSG_DATA(&msg));
        if (info->ndm_family != AF_INET)
            return;
        neighbour_t n;
        n.interface_id = static_cast<std::uint32_t>(info->ndm_ifindex);
        n.router = (info->ndm_flags & NTF_ROUTER) != 0;
        n.unreachable = (info->ndm_state & (NUD_FAILED | NUD_INCOMPLETE)) != 0;
        bool has_dst = false;
        for_each_attr(msg, sizeof(ndmsg), [&](const rtattr& attr) {
            if (attr.rta_type == NDA_DST && RTA_PAYLOAD(&attr) == 4) {
                std::uint32_t be = 0;
                std::memcpy(&be, RTA_DATA(&attr), 4);
                n.ipv4 = ntohl(be);
                has_dst = true;
            } else if (attr.rta_type == NDA_LLADDR) {
                const auto* bytes = static_cast<const std::uint8_t*>(RTA_DATA(&attr));
                n.mac.assign(bytes, bytes + RTA_PAYLOAD(&attr));
            }
        });
        if (has_dst)
            found.push_back(std::move(n));
    });
    if (!ok)
        return false;
    neighbours = std::move(found);
    return true;
}

bool rtnl_reader_t::read_gateways(std::vector<gateway_t>& gateways)
{
    gateways.clear();
    std::vector<gateway_t> found;
    const bool ok = dump(RTM_GETROUTE, AF_INET, [&](const nlmsghdr& msg) {
        if (msg.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
            return;
        const auto* info = static_cast<const rtmsg*>(NLMSG_DATA(&msg));
        if (info->rtm_family != AF_INET || info->rtm_dst_len != 0 || info->rtm_type != RTN_UNICAST)
            return;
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
        if (table == RT_TABLE_MAIN && has_gateway)
            found.push_back(g);
    });
    if (!ok)
        return false;
    gateways = std::move(found);
    return true;
}

std::unique_ptr<net_reader_t> make_net_reader()
{
    return std::make_unique<rtnl_reader_t>();
}

}  // namespace zorvane::libplatform::net
