// Typed allowed addresses: whole IPv4 and IPv6 addresses only.
#include <allowed_address.h>

#include <libpkt/proto/common/common.pb.h>

#include <gtest/gtest.h>

namespace pd = zorvane::libpkt::data;

namespace {

// One table row. Only the field of the expected family is compared, so the 0 and "" in the other
// columns are fillers.
struct Case {
    const char* name;
    const char* text;
    int family;         // 0: refused
    std::uint32_t v4;   // first octet in the low byte
    const char* v6hex;  // 32 hex digits
};

// Two lower-case digits for each byte, high half first: byte 0xdb gives "db". The loop variable is
// unsigned because a plain char above 0x7f could be negative and index outside the digits.
std::string hex(const std::string& b)
{
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

class AllowedAddress : public ::testing::TestWithParam<Case> {};

TEST_P(AllowedAddress, ParsesWholeAddressesOnly)
{
    const Case& c = GetParam();
    const auto a = parseAllowedAddress(QString::fromUtf8(c.text));
    if (c.family == 0) {
        EXPECT_FALSE(a.has_value());
        return;
    }
    // Fatal on purpose, since the lines below dereference the optional.
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(int(a->family()), c.family);
    if (c.family == pd::ip_addr_t::ipv4_k)
        EXPECT_EQ(a->ipv4(), c.v4);
    else
        EXPECT_EQ(hex(a->ipv6()), c.v6hex);
}

const Case cases[] = {
    {"DottedIPv4", "192.168.1.20", 1, 0x1401A8C0u, ""},
    {"IPv4WithBlanksAround", "  10.0.0.1 ", 1, 0x0100000Au, ""},
    {"FullIPv6", "2001:0db8:0000:0000:0000:0000:0000:0001", 2, 0, "20010db8000000000000000000000001"},
    {"CompressedIPv6", "2001:db8::1", 2, 0, "20010db8000000000000000000000001"},
    {"Loopback6", "::1", 2, 0, "00000000000000000000000000000001"},
    {"ThreeOctetsAndADot", "192.168.1.", 0, 0, ""},
    {"ThreeOctets", "192.168.1", 0, 0, ""},
    {"OctetAbove255", "256.1.1.1", 0, 0, ""},
    {"LeadingZeroOctet", "010.1.1.1", 0, 0, ""},
    {"Prefix4", "10.0.0.0/8", 0, 0, ""},
    {"Prefix6", "2001:db8::/32", 0, 0, ""},
    {"Zone", "fe80::1%eth0", 0, 0, ""},
    {"TrailingColons", "2001:db8::", 2, 0, "20010db8000000000000000000000000"},
    {"Unspecified6", "::", 0, 0, ""},
    {"Unspecified4", "0.0.0.0", 0, 0, ""},
    {"HostName", "server.example", 0, 0, ""},
    {"TwoAddresses", "10.0.0.1 10.0.0.2", 0, 0, ""},
    {"NonAscii", "10.0.0.\u0661", 0, 0, ""},
    {"Empty", "", 0, 0, ""},
};

// The row's name becomes part of the test's name, so it must be unique and hold letters, digits or
// underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, AllowedAddress, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
