// Conntrack messages read in place: entries of both families and kinds, messages of
// other kinds, and attributes cut short or of the wrong size.
#include <libplatform/os/ct_message.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace zorvane::libplatform::os;
using bytes_t = std::vector<std::uint8_t>;
using addr_t = std::array<std::uint8_t, 16>;

// The length field counts the header and the payload but not the padding, while the bytes returned
// are padded to four. A one-byte payload such as the protocol number gives a length of 5 in 8
// bytes, so what cat() puts after it starts aligned.
bytes_t attr(std::uint16_t type, const bytes_t& payload, bool nested = false)
{
    bytes_t a(NLA_HDRLEN, 0);
    nlattr h{};
    h.nla_len = static_cast<std::uint16_t>(NLA_HDRLEN + payload.size());
    // The nested flag shares the 16-bit type field with the type itself. read() compares with the
    // bare CTA_TUPLE_ORIG, so the flag has to be masked off before its callback sees the type.
    h.nla_type = static_cast<std::uint16_t>(type | (nested ? NLA_F_NESTED : 0));
    std::memcpy(a.data(), &h, sizeof h);
    a.insert(a.end(), payload.begin(), payload.end());
    a.resize(NLA_ALIGN(a.size()), 0);
    return a;
}

bytes_t cat(std::initializer_list<bytes_t> parts)
{
    bytes_t out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Conntrack carries ports in network order: 443 becomes the bytes 0x01, 0xBB on any host.
bytes_t be16(std::uint16_t v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }

// The inside of a tuple attribute, without the outer header that the caller adds with attr(). The
// address part comes first, so bytes 0 to 3 are its header and bytes 4 to 7 the header of the
// source address; the broken cases below patch these places.
bytes_t tuple(int family, std::uint8_t l4, std::uint8_t last_src, std::uint8_t last_dst, std::uint16_t sport,
              std::uint16_t dport)
{
    const std::size_t n = family == AF_INET ? 4 : 16;
    bytes_t src(n, 0), dst(n, 0);
    src[0] = dst[0] = family == AF_INET ? 10 : 0xfd;
    src[n - 1] = last_src;
    dst[n - 1] = last_dst;
    const std::uint16_t s = family == AF_INET ? CTA_IP_V4_SRC : CTA_IP_V6_SRC;
    const std::uint16_t d = family == AF_INET ? CTA_IP_V4_DST : CTA_IP_V6_DST;
    return cat({attr(CTA_TUPLE_IP, cat({attr(s, src), attr(d, dst)}), true),
                attr(CTA_TUPLE_PROTO,
                     cat({attr(CTA_PROTO_NUM, {l4}), attr(CTA_PROTO_SRC_PORT, be16(sport)),
                          attr(CTA_PROTO_DST_PORT, be16(dport))}),
                     true)});
}

// The attributes start after the netlink header and the aligned family part, at byte 16 + 4 = 20.
// The type holds the subsystem in its high byte and the message in its low one; a conntrack delete
// is 0x0102.
bytes_t message(std::uint16_t subsys, std::uint8_t type, int family, const bytes_t& attrs)
{
    bytes_t m(NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(nfgenmsg)), 0);
    m.insert(m.end(), attrs.begin(), attrs.end());
    nlmsghdr h{};
    h.nlmsg_len = static_cast<std::uint32_t>(m.size());
    h.nlmsg_type = static_cast<std::uint16_t>(subsys << 8 | type);
    std::memcpy(m.data(), &h, sizeof h);
    nfgenmsg g{};
    g.nfgen_family = static_cast<std::uint8_t>(family);
    std::memcpy(m.data() + NLMSG_HDRLEN, &g, sizeof g);
    return m;
}

// The zeros are also what a test expects for a message that is no entry or a tuple that could not
// be read.
struct read_t {
    bool entry = false, destroy = false;
    int family = 0;
    addr_t src{}, dst{};
    std::uint16_t sport = 0, dport = 0;
    std::uint8_t l4 = 0;
};

// Takes a message through the two steps of a reader: ct_entry_attrs() tells whether it is an entry
// and where its attributes are, then for_attrs() walks them. Only the original direction is
// parsed, so a reply tuple leaves no trace in the result.
read_t read(const bytes_t& m)
{
    read_t r;
    const void* first = nullptr;
    int left = 0;
    // Aligned, as a receive buffer is.
    std::vector<nlmsghdr> buf(m.size() / sizeof(nlmsghdr) + 1);
    // The division rounds down and one header is added, so the buffer is never smaller than the
    // message: 20 bytes give two headers, 32 bytes.
    std::memcpy(buf.data(), m.data(), m.size());
    r.entry = ct_entry_attrs(buf.data(), r.destroy, r.family, first, left);
    if (!r.entry)
        return r;
    for_attrs(first, left, [&](int type, const void* v, int n) {
        if (type == CTA_TUPLE_ORIG)
            parse_tuple(v, n, r.src, r.dst, r.sport, r.dport, r.l4);
    });
    return r;
}

// Each case states what must be left after reading, zeros included: a message that is refused or
// broken must not leave half-read values that look like a flow.
TEST(ct_message, entries_and_other_messages)
{
    const bytes_t v4 = tuple(AF_INET, IPPROTO_TCP, 1, 2, 40000, 443);
    const bytes_t v6 = tuple(AF_INET6, IPPROTO_UDP, 3, 4, 5353, 53);
    // The address part is 20 bytes long and the whole tuple 48. With 0xFF in its length the first
    // attribute reaches past the end and the walk cannot find the next one, so the protocol and
    // the ports stay zero as well.
    bytes_t cut = v4;
    // The tuple's first attribute claims more than the message holds.
    cut[0] = 0xFF;
    // The source attribute is 8 bytes long; a length of 7 still rounds up to 8, so the destination
    // after it is found where it was. That is why this case expects source 0 but destination 2 and
    // both ports.
    bytes_t short_addr = v4;
    // The IPv4 source's length says 3 bytes: not an address.
    short_addr[NLA_HDRLEN] = NLA_HDRLEN + 3;
    struct case_t {
        std::string name;
        bytes_t m;
        bool entry, destroy;
        int family;
        std::uint8_t src_last, dst_last, l4;
        std::uint16_t sport, dport;
    } cases[] = {
        {"new IPv4 TCP", message(NFNL_SUBSYS_CTNETLINK, IPCTNL_MSG_CT_NEW, AF_INET, attr(CTA_TUPLE_ORIG, v4, true)),
         true, false, AF_INET, 1, 2, IPPROTO_TCP, 40000, 443},
        {"destroy IPv6 UDP, reply tuple first",
         message(NFNL_SUBSYS_CTNETLINK, IPCTNL_MSG_CT_DELETE, AF_INET6,
                 cat({attr(CTA_TUPLE_REPLY, tuple(AF_INET6, IPPROTO_UDP, 9, 9, 1, 1), true),
                      attr(CTA_TUPLE_ORIG, v6, true)})),
         true, true, AF_INET6, 3, 4, IPPROTO_UDP, 5353, 53},
        {"an expectation",
         message(NFNL_SUBSYS_CTNETLINK_EXP, IPCTNL_MSG_CT_NEW, AF_INET, attr(CTA_TUPLE_ORIG, v4, true)), false, false,
         0, 0, 0, 0, 0, 0},
        {"a get request", message(NFNL_SUBSYS_CTNETLINK, IPCTNL_MSG_CT_GET, AF_INET, attr(CTA_TUPLE_ORIG, v4, true)),
         false, false, 0, 0, 0, 0, 0, 0},
        {"no attributes", message(NFNL_SUBSYS_CTNETLINK, IPCTNL_MSG_CT_NEW, AF_INET, {}), true, false, AF_INET, 0, 0, 0,
         0, 0},
        {"an attribute past the end",
         message(NFNL_SUBSYS_CTNETLINK, IPCTNL_MSG_CT_NEW, AF_INET, attr(CTA_TUPLE_ORIG, cut, true)), true, false,
         AF_INET, 0, 0, 0, 0, 0},
        {"an address of the wrong size",
         message(NFNL_SUBSYS_CTNETLINK, IPCTNL_MSG_CT_NEW, AF_INET, attr(CTA_TUPLE_ORIG, short_addr, true)), true,
         false, AF_INET, 0, 2, IPPROTO_TCP, 40000, 443},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const read_t r = read(c.m);
        EXPECT_EQ(r.entry, c.entry);
        EXPECT_EQ(r.destroy, c.destroy);
        EXPECT_EQ(r.family, c.family);
        // An IPv4 address fills the first four bytes of the sixteen, so its last byte is at index
        // 3, an IPv6 one's at 15. Refused messages have family 0 and look at index 3, which must
        // still be zero.
        EXPECT_EQ(r.src[c.family == AF_INET6 ? 15 : 3], c.src_last);
        EXPECT_EQ(r.dst[c.family == AF_INET6 ? 15 : 3], c.dst_last);
        EXPECT_EQ(r.l4, c.l4);
        EXPECT_EQ(r.sport, c.sport);
        EXPECT_EQ(r.dport, c.dport);
    }
}

TEST(ct_message, a_header_shorter_than_its_family_part)
{
    bytes_t m = message(NFNL_SUBSYS_CTNETLINK, IPCTNL_MSG_CT_NEW, AF_INET, {});
    nlmsghdr h{};
    std::memcpy(&h, m.data(), sizeof h);
    // 18 bytes cover the netlink header but only half of the four-byte family part. The bytes
    // behind it are still there, so it is the length field alone that must make the reader refuse.
    h.nlmsg_len = NLMSG_HDRLEN + 2;
    std::memcpy(m.data(), &h, sizeof h);
    EXPECT_FALSE(read(m).entry);
}

}  // namespace
