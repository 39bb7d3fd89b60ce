// The IP header reader on packets of both versions: lengths, fragments, extension
// headers and bytes too short for what they begin.
#include <libplatform/os/ip_header.h>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <tuple>
#include <vector>

namespace {

using namespace zorvane::libplatform::os;
using bytes_t = std::vector<std::uint8_t>;

// Only the header is built, no payload: the total length says 60 while 20 bytes are there, as with
// a packet captured in part. `frag` is the whole 16-bit field, three flag bits above an offset in
// units of eight bytes: 0x2000 is more-fragments at offset 0, 0x0010 is offset 128.
bytes_t ipv4(std::uint8_t proto, std::uint16_t frag = 0, std::uint8_t ihl_words = 5, std::uint16_t total = 60)
{
    // Never shorter than the fixed header: a header length below 20 is told by its field.
    bytes_t p(std::max(ihl_words * 4u, 20u), 0);
    // The version is in the high half and the header length in 32-bit words in the low one: five
    // words give 0x45, a header of 20 bytes.
    p[0] = static_cast<std::uint8_t>(0x40 | ihl_words);
    p[2] = static_cast<std::uint8_t>(total >> 8);
    p[3] = static_cast<std::uint8_t>(total);
    p[6] = static_cast<std::uint8_t>(frag >> 8);
    p[7] = static_cast<std::uint8_t>(frag);
    p[9] = proto;
    p[12] = 10, p[15] = 1;
    p[16] = 10, p[19] = 2;
    return p;
}

// `payload` is what the header claims and is not derived from `ext`. By the standard it counts the
// extension headers too, so the total is 40 + 20 = 60 with or without them.
bytes_t ipv6(std::uint8_t next, const bytes_t& ext = {}, std::uint16_t payload = 20)
{
    // Built at its full size: GCC 12 takes an insert after the header for an overrun.
    bytes_t p(40 + ext.size(), 0);
    p[0] = 0x60;
    p[4] = static_cast<std::uint8_t>(payload >> 8);
    p[5] = static_cast<std::uint8_t>(payload);
    p[6] = next;
    p[8 + 15] = 1;
    p[24 + 15] = 2;
    std::copy(ext.begin(), ext.end(), p.begin() + 40);
    return p;
}

// The cases that read differ in where the transport header starts and whether the packet is a
// fragment; those that must not read have too few bytes or a header field that cannot be right.
TEST(ip_header, packets_of_both_versions)
{
    // An extension header begins with the next protocol and its own length in units of eight
    // bytes, the first unit not counted. Length 0 is 8 bytes, so UDP starts at 40 + 8 = 48.
    const bytes_t hop_by_hop_then_udp = {17, 0, 0, 0, 0, 0, 0, 0};
    // Length 1 is two units, 16 bytes, so TCP starts at 56. A reader that took each extension
    // header for 8 bytes would stop at 48.
    const bytes_t routing_then_tcp = {6, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // In a fragment header bytes 2 and 3 hold the offset in their upper 13 bits and more-fragments
    // in the lowest one: 0x0001 is offset 0 with more to come, so the transport header is in this
    // packet.
    const bytes_t first_fragment_tcp = {6, 0, 0x00, 0x01, 0, 0, 0, 1};
    // 0x0009 is one unit of offset, 8 bytes, with more to come. The transport position is still
    // told, but what lies there is payload and not a TCP header.
    const bytes_t later_fragment_tcp = {6, 0, 0x00, 0x09, 0, 0, 0, 1};
    // Fifteen words is the longest IPv4 header, 60 bytes. The case below hands over only the first
    // 40, so the options run past the bytes given.
    const bytes_t long_options = ipv4(6, 0, 15);
    struct case_t {
        const char* what;
        bytes_t pkt;
        bool reads;
        int family;
        std::uint8_t protocol;
        std::size_t transport, total;
        bool fragment, later;
    } cases[] = {
        {"ipv4", ipv4(6), true, AF_INET, 6, 20, 60, false, false},
        {"ipv4 with options", ipv4(17, 0, 6), true, AF_INET, 17, 24, 60, false, false},
        {"ipv4 first fragment", ipv4(6, 0x2000), true, AF_INET, 6, 20, 60, true, false},
        {"ipv4 later fragment", ipv4(6, 0x0010), true, AF_INET, 6, 20, 60, true, true},
        {"ipv4 don't-fragment bit is no fragment", ipv4(6, 0x4000), true, AF_INET, 6, 20, 60, false, false},
        {"ipv4 header length below 20", ipv4(6, 0, 4), false, 0, 0, 0, 0, false, false},
        {"ipv4 options past the bytes", bytes_t(long_options.begin(), long_options.begin() + 40), false, 0, 0, 0, 0,
         false, false},
        {"ipv6", ipv6(17), true, AF_INET6, 17, 40, 60, false, false},
        {"ipv6 hop-by-hop then udp", ipv6(0, hop_by_hop_then_udp), true, AF_INET6, 17, 48, 60, false, false},
        {"ipv6 routing of two words then tcp", ipv6(43, routing_then_tcp), true, AF_INET6, 6, 56, 60, false, false},
        {"ipv6 first fragment", ipv6(44, first_fragment_tcp), true, AF_INET6, 6, 48, 60, true, false},
        {"ipv6 later fragment", ipv6(44, later_fragment_tcp), true, AF_INET6, 6, 48, 60, true, true},
        {"ipv6 extension header cut short", ipv6(0, bytes_t{17, 0, 0}), false, 0, 0, 0, 0, false, false},
        {"ipv6 extension header longer than the bytes", ipv6(60, bytes_t{17, 4, 0, 0, 0, 0, 0, 0}), false, 0, 0, 0, 0,
         false, false},
        {"ipv6 header cut short", bytes_t(39, 0x60), false, 0, 0, 0, 0, false, false},
        {"version 5", bytes_t(40, 0x50), false, 0, 0, 0, 0, false, false},
        {"empty", bytes_t{}, false, 0, 0, 0, 0, false, false},
    };
    for (const auto& c : cases) {
        ip_header_t h;
        // An assertion that ends the test, since the fields compared below mean something only
        // when the read went as expected.
        ASSERT_EQ(read_ip_header(c.pkt.data(), c.pkt.size(), h), c.reads) << c.what;
        if (!c.reads)
            continue;
        EXPECT_EQ(std::tie(h.family, h.protocol, h.transport, h.total, h.fragment, h.later_fragment),
                  std::tie(c.family, c.protocol, c.transport, c.total, c.fragment, c.later))
            << c.what << " (family, protocol, transport, total, fragment, later fragment)";
        // The last byte of each address, at 3 for IPv4 and 15 for IPv6, differs between source and
        // destination, so swapped addresses would show.
        EXPECT_EQ(h.src[c.family == AF_INET ? 3 : 15], 1) << c.what;
        EXPECT_EQ(h.dst[c.family == AF_INET ? 3 : 15], 2) << c.what;
        if (c.family == AF_INET) {
            EXPECT_EQ(h.src[0], 10) << c.what;
        }
    }
}

TEST(ip_header, null_bytes)
{
    // The length of 40 would do for a fixed header of either version, so only the null pointer can
    // be the reason to refuse.
    ip_header_t h;
    EXPECT_FALSE(read_ip_header(nullptr, 40, h));
}

}  // namespace
