/*
 * Opens a socket for connection-tracking events and decodes their netlink messages. ct_entry_attrs
 * accepts a message and locates its attributes; parse_tuple then reads the addresses, ports and
 * protocol from the contents of one tuple attribute.
 */
#include <libplatform/os/ct_message.h>

#include <arpa/inet.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace zorvane::libplatform::os {

fd_t open_ct_events(std::uint32_t groups, error_t& error)
{
    fd_t fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_NETFILTER));
    sockaddr_nl sa{};
    sa.nl_family = AF_NETLINK;
    sa.nl_groups = groups;
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        // The fallback keeps a failure from being reported with code 0.
        error = {"conntrack event socket", errno ? errno : EPROTONOSUPPORT};
        return fd_t();
    }
    // 8 MiB, so that a burst of events is less likely to overflow the queue and be lost. The
    // forced form needs CAP_NET_ADMIN; the plain one is capped by the system's limit. Failure of
    // both is tolerated.
    int size = 8 << 20;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    return fd;
}

bool ct_entry_attrs(const nlmsghdr* h, bool& destroy, int& family, const void*& first, int& left)
{
    // The low byte is the message, the high byte the subsystem: a delete is 0x0102. The outputs
    // are set only once type and length have passed.
    const int type = h->nlmsg_type & 0xFF;
    if ((type != IPCTNL_MSG_CT_NEW && type != IPCTNL_MSG_CT_DELETE) || h->nlmsg_type >> 8 != NFNL_SUBSYS_CTNETLINK ||
        h->nlmsg_len < NLMSG_LENGTH(sizeof(nfgenmsg)))
        return false;
    destroy = type == IPCTNL_MSG_CT_DELETE;
    family = static_cast<const nfgenmsg*>(NLMSG_DATA(h))->nfgen_family;
    const char* at = static_cast<const char*>(NLMSG_DATA(h)) + NLMSG_ALIGN(sizeof(nfgenmsg));
    first = at;
    // A 100-byte message leaves 80: 16 go to the netlink header and 4 to nfgenmsg.
    left = static_cast<int>(h->nlmsg_len) - static_cast<int>(at - reinterpret_cast<const char*>(h));
    return true;
}

void parse_tuple(const void* p, int len, std::array<std::uint8_t, 16>& src, std::array<std::uint8_t, 16>& dst,
                 std::uint16_t& sport, std::uint16_t& dport, std::uint8_t& l4)
{
    // Only attributes that are present are written, so the caller must initialise the outputs. An
    // IPv4 address fills the first 4 of the 16 bytes.
    for_attrs(p, len, [&](int type, const void* v, int n) {
        if (type == CTA_TUPLE_IP) {
            for_attrs(v, n, [&](int t, const void* a, int an) {
                if ((t == CTA_IP_V4_SRC || t == CTA_IP_V4_DST) && an == 4)
                    std::memcpy((t == CTA_IP_V4_SRC ? src : dst).data(), a, 4);
                else if ((t == CTA_IP_V6_SRC || t == CTA_IP_V6_DST) && an == 16)
                    std::memcpy((t == CTA_IP_V6_SRC ? src : dst).data(), a, 16);
            });
        } else if (type == CTA_TUPLE_PROTO) {
            for_attrs(v, n, [&](int t, const void* a, int an) {
                std::uint16_t port = 0;
                if (t == CTA_PROTO_NUM && an >= 1)
                    l4 = *static_cast<const std::uint8_t*>(a);
                else if ((t == CTA_PROTO_SRC_PORT || t == CTA_PROTO_DST_PORT) && an == 2) {
                    // Ports arrive in network order: bytes 0x01 0xBB become 443.
                    std::memcpy(&port, a, 2);
                    (t == CTA_PROTO_SRC_PORT ? sport : dport) = ntohs(port);
                }
            });
        }
    });
}

}  // namespace zorvane::libplatform::os
