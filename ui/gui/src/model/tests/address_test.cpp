// Addresses, texts, host names and traffic types.
#include "wire.h"

#include "host_descriptor.h"
#include "hostnames_data.h"
#include "traffic_types_data.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;

namespace {

TEST(IpAdress, OrderEqualityAndText)
{
    const IpAdress a(wire::v4("2.0.0.1")), b(wire::v4("1.0.0.2")), six(wire::v6("::1"));
    EXPECT_TRUE(a < b);  // the last octet weighs most
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(b < six);
    // An empty address must not sort before itself, or ordered containers keyed by address would
    // break. It equals another empty one and prints as an empty string.
    EXPECT_FALSE(IpAdress() < IpAdress());
    EXPECT_EQ(IpAdress(), IpAdress());
    EXPECT_EQ(IpAdress().toString(), QString());
    EXPECT_EQ(a.toString(), QStringLiteral("2.0.0.1"));
    EXPECT_EQ(six.toStdString(), "::1");

    // Two bytes where an IPv6 address takes 16: the result has family None, rather than being an
    // address padded with zeros.
    pd::ip_addr_t shortV6;
    shortV6.set_family(pd::ip_addr_t::ipv6_k);
    shortV6.set_ipv6("\x20\x01");
    EXPECT_EQ(IpAdress(shortV6).family(), IpAdress::None);

    IpAdress copy;
    copy.assign(a);
    EXPECT_EQ(copy, a);
}

TEST(Utf16, OneCharacterAndTheTerminatorSurvive)
{
    // The input is a std::string because it may hold NULs. The separator in the "Cam" row is built
    // with an explicit length of 2, since a bare literal would end at its first NUL and add
    // nothing.
    struct Case {
        const char* name;
        std::string bytes;
        QString want;
    } cases[] = {
        {"empty", "", QString()},
        {"one character", wire::utf16(u"A"), QStringLiteral("A")},
        {"odd length drops the last byte", wire::utf16(u"Ab") + "x", QStringLiteral("Ab")},
        {"cut at the NUL", wire::utf16(u"Cam") + std::string("\0\0", 2) + wire::utf16(u"zz"), QStringLiteral("Cam")},
        {"not latin", wire::utf16(u"\u4e2d\u6587"), QString::fromUtf16(u"\u4e2d\u6587")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf16BytesToQString(c.bytes), c.want) << c.name;
}

pd::hostname_data_t names(std::uint32_t time, const std::string& name, const pd::ip_addr_t& addr,
                          const std::string& region)
{
    pd::hostname_data_t d;
    d.set_timestamp(time);
    auto* info = d.add_names();
    info->mutable_hostname()->set_name(name);
    auto* host = info->add_hosts();
    *host->mutable_host()->mutable_addr() = addr;
    // An empty region leaves the field unset, so a test can send a name that says nothing about
    // the region.
    if (!region.empty())
        host->mutable_region()->set_country_code(region);
    return d;
}

TEST(Hostnames, NameAndRegionRules)
{
    wire::Signed s;
    pp::hostname_data_update_t u;
    *u.mutable_data() = names(10, "example.org", wire::v4("93.184.216.34"), "");
    ASSERT_TRUE(s.feed(122, u));
    *u.mutable_data() = names(20, "example.org", wire::v4("93.184.216.34"), "US");
    // The same name and address again, now with a region: the entry already stored takes on US.
    ASSERT_TRUE(s.feed(122, u));
    auto got = s.proxy->hostnames()->hostname(IpAdress(wire::v4("93.184.216.34")));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->name, "example.org");
    EXPECT_EQ(got->region, "US");
    *u.mutable_data() = names(30, "", wire::v4("93.184.216.34"), "");
    // The two empty values act differently: the empty name replaces example.org, while the missing
    // region leaves US in place.
    ASSERT_TRUE(s.feed(122, u));
    got = s.proxy->hostnames()->hostname(IpAdress(wire::v4("93.184.216.34")));
    EXPECT_EQ(got->name, "");
    EXPECT_EQ(got->region, "US");

    // Empty name and region create nothing; a short IPv6 key is skipped.
    pp::hostname_data_reply_t r;
    *r.add_data() = names(1, "", wire::v4("1.1.1.1"), "");
    // Four bytes instead of 16. The record is skipped alone: the complete address after it in the
    // same reply is still stored.
    pd::ip_addr_t shortV6;
    shortV6.set_family(pd::ip_addr_t::ipv6_k);
    shortV6.set_ipv6("\x20\x01\x0d\xb8");
    *r.add_data() = names(1, "short.example", shortV6, "DE");
    *r.add_data() = names(1, "six.example", wire::v6("2001:db8::1"), "DE");
    ASSERT_TRUE(s.feed(121, r));
    EXPECT_FALSE(s.proxy->hostnames()->hostname(IpAdress(wire::v4("1.1.1.1"))));
    EXPECT_EQ(s.proxy->hostnames()->hostname(IpAdress(wire::v6("2001:db8::1")))->name, "six.example");
    // An empty address finds nothing, so the short key was not filed under it either.
    EXPECT_FALSE(s.proxy->hostnames()->hostname(IpAdress()));

    HostDescriptor known = HostDescriptor::fromEndpoint({});
    EXPECT_EQ(known.countryCode, "");
}

TEST(TrafficTypes, EntryZeroAndFolding)
{
    wire::Signed s;
    pp::proto_info_update_t u;
    auto* p = u.add_protocols();
    // 4097 is 4096 + 1, and the lookup below finds its name under 1.
    p->set_id(4097);
    p->set_description(wire::utf16(u"HTTPS"));
    u.add_protocols()->set_id(7);  // no name: nothing
    ASSERT_TRUE(s.feed(170, u));
    QString name;
    EXPECT_TRUE(s.proxy->trafficType(1, name));
    EXPECT_EQ(name, QStringLiteral("HTTPS"));
    EXPECT_FALSE(s.proxy->trafficType(7, name));
    // Clearing drops the names that came from the service, yet entry 0 still answers with a text
    // of its own.
    s.proxy->trafficTypes()->clear();
    EXPECT_TRUE(s.proxy->trafficType(0, name));
    EXPECT_EQ(name, QStringLiteral("Unidentified Traffic"));
    EXPECT_FALSE(s.proxy->trafficType(1, name));
}

}  // namespace
