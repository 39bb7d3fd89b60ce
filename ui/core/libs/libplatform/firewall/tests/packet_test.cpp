// Reading the connection of a queued or logged packet from its headers.
#include <libplatform/firewall/linux/packet.h>
#include <libplatform/firewall/linux/nflog_source.h>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

using namespace zorvane::libplatform::firewall::lnx;
using bytes_t = std::vector<std::uint8_t>;

// Builds a bare IPv4 packet: a header of ihl_words 32-bit words, then four port bytes. Total
// length and checksum stay zero, so the cases that expect success also need a parser that accepts
// them so. `frag` is the whole 16-bit flags and offset field; 0x0010 is an offset of 16 units, 128
// bytes.
bytes_t ipv4(std::uint8_t proto, std::uint16_t frag = 0, std::uint8_t ihl_words = 5)
{
    bytes_t p(ihl_words * 4u, 0);
    // Version in the high four bits, header length in words in the low four: 5 words give 0x45,
    // and 15, the most that fits, gives 0x4F and 60 bytes.
    p[0] = static_cast<std::uint8_t>(0x40 | ihl_words);
    p[6] = static_cast<std::uint8_t>(frag >> 8);
    p[7] = static_cast<std::uint8_t>(frag);
    p[9] = proto;
    const std::uint8_t src[] = {10, 0, 0, 1}, dst[] = {10, 0, 0, 2};
    std::copy(src, src + 4, p.begin() + 12);
    std::copy(dst, dst + 4, p.begin() + 16);
    const std::uint8_t ports[] = {0x30, 0x39, 0x00, 0x50};  // 12345 -> 80
    p.insert(p.end(), ports, ports + 4);
    return p;
}

// `next` names what follows the fixed 40 bytes. With an `ext`, that is the extension header, whose
// own first byte must name the protocol of the ports behind it.
bytes_t ipv6(std::uint8_t next, const bytes_t& ext = {})
{
    // Built at its full size: GCC 12 takes an insert after the header for an overrun.
    const std::uint8_t ports[] = {0x00, 0x35, 0xD4, 0x31};  // 53 -> 54321
    bytes_t p(40 + ext.size() + sizeof ports, 0);
    p[0] = 0x60;
    p[6] = next;
    p[8 + 15] = 1;   // ::1
    p[24 + 15] = 2;  // ::2
    std::copy(ext.begin(), ext.end(), p.begin() + 40);
    std::copy(ports, ports + sizeof ports, p.begin() + 40 + static_cast<std::ptrdiff_t>(ext.size()));
    return p;
}

TEST(packet_test, connections_of_ipv4_and_ipv6_packets)
{
    // An extension's length byte counts 8-byte units beyond the first, so 0 means these 8 bytes
    // alone.
    const bytes_t hop_by_hop_then_udp = {17, 0, 0, 0, 0, 0, 0, 0};
    // Bytes 2 and 3 hold the offset above three low bits, the last meaning more fragments: 0x0001
    // is offset 0 with more to come, 0x0009 is offset 1 unit, 8 bytes into the payload, where no
    // ports can be found.
    const bytes_t first_fragment_tcp = {6, 0, 0x00, 0x01, 0, 0, 0, 1};
    const bytes_t later_fragment_tcp = {6, 0, 0x00, 0x09, 0, 0, 0, 1};
    bytes_t echo4 = ipv4(1);
    // Drops the port bytes so that an ICMP header can follow: type 8, code 0, checksum, identifier
    // 0x1234, sequence 1.
    echo4.resize(20);
    for (std::uint8_t b : {8, 0, 0, 0, 0x12, 0x34, 0, 1})
        echo4.push_back(b);
    // Ends after the checksum, just before the identifier at bytes 24 and 25.
    const bytes_t cut_echo4(echo4.begin(), echo4.begin() + 24);
    // Passed as `ext`, these two bytes are followed by the port bytes: 0x0035 lands on the
    // checksum and 0xD431 on the identifier, hence the expected sport.
    const bytes_t echo6 = {128, 0};  // type and code; the checksum and identifier follow
    struct case_t {
        const char* what;
        bytes_t pkt;
        bool parses;
        int family, protocol;
        std::uint16_t sport, dport;
    } cases[] = {
        {"ipv4 tcp", ipv4(6), true, AF_INET, 6, 12345, 80},
        {"ipv4 udp with options", ipv4(17, 0, 6), true, AF_INET, 17, 12345, 80},
        {"ipv4 icmp has no ports", ipv4(1), true, AF_INET, 1, 0, 0},
        {"ipv4 later fragment has no ports", ipv4(6, 0x0010), true, AF_INET, 6, 0, 0},
        {"ipv6 udp", ipv6(17), true, AF_INET6, 17, 53, 54321},
        {"ipv6 hop-by-hop then udp", ipv6(0, hop_by_hop_then_udp), true, AF_INET6, 17, 53, 54321},
        {"ipv6 first fragment", ipv6(44, first_fragment_tcp), true, AF_INET6, 6, 53, 54321},
        {"ipv6 later fragment", ipv6(44, later_fragment_tcp), true, AF_INET6, 6, 0, 0},
        {"ipv4 echo request: its identifier", echo4, true, AF_INET, 1, 0x1234, 0},
        {"ipv4 echo request cut short", cut_echo4, false, AF_INET, 1, 0, 0},
        {"ipv4 udp-lite", ipv4(136), true, AF_INET, 136, 12345, 80},
        {"ipv6 echo request: its identifier", ipv6(58, echo6), true, AF_INET6, 58, 0xD431, 0},
    };
    for (const auto& c : cases) {
        five_tuple_t t;
        // A refused packet is checked on too: the cut echo must still leave its family and
        // protocol in the tuple, with both ports 0.
        ASSERT_EQ(parse_packet(c.pkt.data(), c.pkt.size(), t), c.parses) << c.what;
        EXPECT_EQ(t.family, c.family) << c.what;
        EXPECT_EQ(t.protocol, c.protocol) << c.what;
        EXPECT_EQ(t.sport, c.sport) << c.what;
        EXPECT_EQ(t.dport, c.dport) << c.what;
    }
    // Picked by position: 0 is the plain IPv4 TCP case and 4 the plain IPv6 UDP one, so new cases
    // belong after them.
    five_tuple_t t;
    ASSERT_TRUE(parse_packet(cases[0].pkt.data(), cases[0].pkt.size(), t));
    EXPECT_EQ(address_text(t.family, t.src), "10.0.0.1");
    ASSERT_TRUE(parse_packet(cases[4].pkt.data(), cases[4].pkt.size(), t));
    EXPECT_EQ(address_text(t.family, t.dst), "::2");
}

TEST(packet_test, short_or_foreign_packets_are_refused_at_every_length)
{
    // Every prefix of a valid packet either parses or is refused; none is read past.
    for (const bytes_t& full : {ipv4(6, 0, 15), ipv6(0, {6, 0, 0, 0, 0, 0, 0, 0})}) {
        // The full packets are 64 and 52 bytes and end with the destination port, so even one byte
        // less must be refused.
        for (std::size_t n = 0; n < full.size(); ++n) {
            // A copy of exactly n bytes, so that a read past n leaves the buffer instead of
            // finding the rest of the packet.
            const bytes_t part(full.begin(), full.begin() + static_cast<long>(n));
            five_tuple_t t;
            EXPECT_FALSE(parse_packet(part.empty() ? nullptr : part.data(), part.size(), t)) << n;
        }
    }
    struct case_t {
        const char* what;
        bytes_t pkt;
    } bad[] = {
        {"version 5",
         [] {
             bytes_t p = ipv4(6);
             // Only the version changes; the length stays a valid 5 words.
             p[0] = 0x55;
             return p;
         }()},
        {"header length below 20",
         [] {
             bytes_t p = ipv4(6);
             // 4 words are 16 bytes, less than the fixed IPv4 header.
             p[0] = 0x44;
             return p;
         }()},
        {"ipv6 extension length past the end", ipv6(60, {6, 200, 0, 0, 0, 0, 0, 0})},
    };
    // In the last case the length byte 200 claims (200 + 1) * 8 = 1608 bytes where 12 remain.
    for (const auto& c : bad) {
        five_tuple_t t;
        EXPECT_FALSE(parse_packet(c.pkt.data(), c.pkt.size(), t)) << c.what;
    }
}

TEST(packet_test, a_dropped_connection_becomes_an_event_with_the_local_end_as_source)
{
    bytes_t p = ipv4(6);
    five_tuple_t t;
    ASSERT_TRUE(parse_packet(p.data(), p.size(), t));
    struct case_t {
        const char* what;
        bool inbound;
        owner_t owner;
        std::vector<std::pair<std::string, std::string>> fields;
    } cases[] = {
        {"outbound with owner",
         false,
         {{42, "/usr/bin/curl"}, {}},
         {{"ProcessID", "42"},
          {"Application", "/usr/bin/curl"},
          {"Direction", "%%14593"},
          {"SourceAddress", "10.0.0.1"},
          {"SourcePort", "12345"},
          {"DestAddress", "10.0.0.2"},
          {"DestPort", "80"},
          {"Protocol", "6"}}},
        {"inbound, owner unknown",
         true,
         {},
         {{"Direction", "%%14592"},
          {"SourceAddress", "10.0.0.2"},
          {"SourcePort", "80"},
          {"DestAddress", "10.0.0.1"},
          {"DestPort", "12345"},
          {"Protocol", "6"}}},
    };
    for (const auto& c : cases) {
        const auto e = blocked_event_of(t, c.inbound, c.owner);
        EXPECT_EQ(e.event_id, "5157");
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& d : e.data)
            got.emplace_back(d.name, d.text);
        // Compares whole lists, so field order counts, and an unknown owner must leave out
        // ProcessID and Application rather than give them empty.
        EXPECT_EQ(got, c.fields) << c.what;
    }
}

}  // namespace
