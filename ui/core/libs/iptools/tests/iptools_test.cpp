/*
 * Checks the address conversions, the hex form and the hardware address against fixed values. The
 * address tests first look at the record's fields and then convert back, so that two mistakes that
 * cancel out in a round trip still show. Malformed records go through from_pkt_addr alone, as
 * to_pkt_addr does not produce them.
 */
#include <iptools/iptools.h>

#include <libpkt/proto/common/common.pb.h>
#include <iptools/mac_address.h>

#include <gtest/gtest.h>

namespace zorvane::iptools {
namespace {

namespace ip = boost::asio::ip;
using libpkt::data::ip_addr_t;

TEST(iptools, ipv4_packs_first_octet_into_the_low_byte)
{
    struct case_t {
        const char* text;
        std::uint32_t packed;
    };
    const case_t cases[] = {
        {"10.0.0.1", 0x0100000Au}, {"10.1.2.3", 0x0302010Au}, {"192.168.1.2", 0x0201A8C0u},
        {"8.8.8.8", 0x08080808u},  {"0.0.0.0", 0u},           {"255.255.255.255", 0xFFFFFFFFu},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.text);
        const ip_addr_t rec = to_pkt_addr(ip::make_address(c.text));
        EXPECT_TRUE(rec.has_family());
        EXPECT_EQ(rec.family(), libpkt::data::ip_addr_t_family_e_ipv4_k);
        EXPECT_EQ(rec.ipv4(), c.packed);
        // Only the field that belongs to the family may be set.
        EXPECT_FALSE(rec.has_ipv6());
        EXPECT_EQ(from_pkt_addr(rec), ip::make_address(c.text));
    }
}

TEST(iptools, ipv6_carries_sixteen_bytes_without_scope)
{
    // The scope is a number, so the test needs no interface of a given name.
    auto scoped = ip::make_address_v6("fe80::1%3");
    ASSERT_EQ(scoped.scope_id(), 3u);
    const ip_addr_t rec = to_pkt_addr(scoped);
    EXPECT_EQ(rec.family(), libpkt::data::ip_addr_t_family_e_ipv6_k);
    EXPECT_FALSE(rec.has_ipv4());
    ASSERT_EQ(rec.ipv6().size(), 16u);
    // Without the cast, 0xFE would compare as -2 where char is signed.
    EXPECT_EQ(static_cast<unsigned char>(rec.ipv6()[0]), 0xFE);
    EXPECT_EQ(static_cast<unsigned char>(rec.ipv6()[15]), 0x01);

    const ip::address back = from_pkt_addr(rec);
    ASSERT_TRUE(back.is_v6());
    EXPECT_EQ(back.to_v6().scope_id(), 0u);
    // Equality of IPv6 addresses includes the scope id, so this holds only once the scope is gone.
    EXPECT_EQ(back, ip::make_address("fe80::1"));

    EXPECT_EQ(from_pkt_addr(to_pkt_addr(ip::make_address("2001:db8::ff00:42:8329"))),
              ip::make_address("2001:db8::ff00:42:8329"));
}

TEST(iptools, odd_records)
{
    struct case_t {
        const char* what;
        ip_addr_t rec;
        ip::address expected;
    };
    // Lets a record be filled inside the table's initializer, one expression per case.
    auto make = [](auto fill) {
        ip_addr_t r;
        fill(r);
        return r;
    };
    // The value without a family relies on the unset family reading as IPv4: 0x0100007F has 0x7F
    // in its low byte, hence 127.0.0.1.
    const case_t cases[] = {
        {"empty record", ip_addr_t(), ip::address_v4()},
        {"ipv4 family without ipv4", make([](ip_addr_t& r) { r.set_family(libpkt::data::ip_addr_t_family_e_ipv4_k); }),
         ip::address_v4()},
        {"ipv4 value without family", make([](ip_addr_t& r) { r.set_ipv4(0x0100007Fu); }),
         ip::make_address("127.0.0.1")},
        {"ipv6 of 15 bytes", make([](ip_addr_t& r) {
             r.set_family(libpkt::data::ip_addr_t_family_e_ipv6_k);
             // 15 and 17 lie just either side of the valid length. The non-zero filler would make
             // a padded or cut copy differ from the expected unspecified address.
             r.set_ipv6(std::string(15, '\x11'));
         }),
         ip::address_v6()},
        {"ipv6 of 17 bytes", make([](ip_addr_t& r) {
             r.set_family(libpkt::data::ip_addr_t_family_e_ipv6_k);
             r.set_ipv6(std::string(17, '\x11'));
         }),
         ip::address_v6()},
        {"ipv6 family without ipv6", make([](ip_addr_t& r) { r.set_family(libpkt::data::ip_addr_t_family_e_ipv6_k); }),
         ip::address_v6()},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(from_pkt_addr(c.rec), c.expected);
    }
}

TEST(iptools, bytes_to_hex)
{
    struct case_t {
        std::string in;
        const char* out;
    };
    // Strings that hold a zero byte are given their length, as a plain literal would end at it.
    // The seven-byte case shows that the function is not bound to the size of a hardware address.
    const case_t cases[] = {
        {"", ""},
        {"\x0A", "0a"},
        {std::string("\x00\xFF", 2), "00:ff"},
        {std::string("\x00\x1A\x2B\x3C\x4D\x5E", 6), "00:1a:2b:3c:4d:5e"},
        {std::string("\x01\x02\x03\x04\x05\x06\x07", 7), "01:02:03:04:05:06:07"},
    };
    for (const case_t& c : cases)
        EXPECT_EQ(bytes_to_hex(c.in), c.out);
}

TEST(iptools, mac_address)
{
    const std::vector<std::uint8_t> six = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    auto mac = mac_address_t::from_bytes(six);
    ASSERT_TRUE(mac);
    EXPECT_EQ(mac->to_string(), "00:1a:2b:3c:4d:5e");
    EXPECT_EQ(mac->to_bytes(), six);
    EXPECT_EQ(mac->to_raw_string(), std::string("\x00\x1A\x2B\x3C\x4D\x5E", 6));

    // The values differ in all six bytes, so a swap that moved only one side would fail one of the
    // two checks.
    mac_address_t other(mac_address_t::bytes_t{1, 2, 3, 4, 5, 6});
    mac->swap(other);
    EXPECT_EQ(mac->to_string(), "01:02:03:04:05:06");
    EXPECT_EQ(other.to_bytes(), six);

    EXPECT_EQ(mac_address_t().to_string(), "00:00:00:00:00:00");
}

TEST(iptools, mac_address_refuses_wrong_lengths)
{
    const std::uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Zero, and the sizes next to six, must be refused; eight is the whole buffer, so building the
    // vector stays within it.
    for (std::size_t n : {0u, 5u, 7u, 8u}) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(mac_address_t::from_bytes(buf, n));
        EXPECT_FALSE(mac_address_t::from_bytes(std::vector<std::uint8_t>(buf, buf + n)));
    }
    // The size is right here, so only the null check can refuse it.
    EXPECT_FALSE(mac_address_t::from_bytes(nullptr, 6));
    ASSERT_TRUE(mac_address_t::from_bytes(buf, 6));
    EXPECT_EQ(mac_address_t::from_bytes(buf, 6)->to_string(), "01:02:03:04:05:06");
}

}  // namespace
}  // namespace zorvane::iptools
