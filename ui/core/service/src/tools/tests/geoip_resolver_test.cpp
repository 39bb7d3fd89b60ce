// Look-ups against Debian's country databases (geoip-database).
#include <tools/geoip_resolver.h>

#include <libcore/testing/log_capture.h>
#include <libcore/log/log_mng.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace tools = zorvane::service::tools;
namespace data = zorvane::libpkt::data;
namespace ip = boost::asio::ip;

namespace {

const std::string geoip_v4 = "/usr/share/GeoIP/GeoIP.dat";
const std::string geoip_v6 = "/usr/share/GeoIP/GeoIPv6.dat";

// Gives each test a resolver of its own instead of the shared instance, so a database opened in
// one test is not open in the next.
struct resolver_t : tools::geoip_resolver_t {};

struct country_case_t {
    const char* what;
    // A pointer, so building the table needs only the string's address; the text is read when the
    // test runs.
    const std::string* db;
    const char* address;
    const char* code;  // nullptr: the region stays empty
};

const country_case_t country_cases[] = {
    {"google_dns_us", &geoip_v4, "8.8.8.8", "US"},
    {"ripe_ncc_nl", &geoip_v4, "193.0.6.139", "NL"},
    {"univ_tokyo_jp", &geoip_v4, "133.11.0.1", "JP"},
    {"nic_br", &geoip_v4, "200.160.0.8", "BR"},
    {"bbc_gb", &geoip_v4, "212.58.244.20", "GB"},
    {"private_192_168", &geoip_v4, "192.168.1.1", nullptr},
    {"private_10", &geoip_v4, "10.0.0.1", nullptr},
    {"loopback", &geoip_v4, "127.0.0.1", nullptr},
    {"v4_mapped_on_v4_db", &geoip_v4, "::ffff:8.8.8.8", "US"},
    {"plain_v6_on_v4_db", &geoip_v4, "2001:4860:4860::8888", nullptr},
    {"google_dns_v6_us", &geoip_v6, "2001:4860:4860::8888", "US"},
    {"nic_cz_v6", &geoip_v6, "2001:67c:2e8:22::c100:68b", "CZ"},
    {"v4_on_v6_db", &geoip_v6, "8.8.8.8", "US"},
    {"link_local_v6", &geoip_v6, "fe80::1", nullptr},
    {"unique_local_v6", &geoip_v6, "fd00::1", nullptr},
};

class geoip_country_test : public ::testing::TestWithParam<country_case_t> {};

TEST_P(geoip_country_test, resolves)
{
    const auto& tc = GetParam();
    resolver_t resolver;
    ASSERT_TRUE(resolver.startup(*tc.db));
    ASSERT_TRUE(resolver.is_open());
    data::region_t region;
    resolver.resolve(ip::make_address(tc.address), region);
    // Both fields must stay unset, as a region with only one of them filled would be half an
    // answer.
    if (tc.code == nullptr) {
        EXPECT_FALSE(region.has_country_id());
        EXPECT_FALSE(region.has_country_code());
        return;
    }
    EXPECT_NE(region.country_id(), 0u);
    EXPECT_EQ(region.country_code(), tc.code);
}

// Names each case after its `what`, which must therefore be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(debian_db, geoip_country_test, ::testing::ValuesIn(country_cases),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(geoip_resolver, resolve_ip_reads_both_families)
{
    resolver_t resolver;
    ASSERT_TRUE(resolver.startup(geoip_v4));

    data::ip_addr_t v4;
    v4.set_family(data::ip_addr_t::ipv4_k);
    v4.set_ipv4(193u | (0u << 8) | (6u << 16) | (139u << 24));  // 193.0.6.139, first octet lowest
    data::region_t region;
    resolver.resolve_ip(v4, region);
    EXPECT_EQ(region.country_code(), "NL");

    data::ip_addr_t mapped;
    mapped.set_family(data::ip_addr_t::ipv6_k);
    // The length is given because the text starts with zero bytes: ten of them, then FF FF, then
    // 8.8.8.8.
    mapped.set_ipv6(std::string("\0\0\0\0\0\0\0\0\0\0\xff\xff\x08\x08\x08\x08", 16));
    data::region_t region6;
    resolver.resolve_ip(mapped, region6);
    EXPECT_EQ(region6.country_code(), "US");

    // IPv6 bytes of the wrong length are no address.
    data::ip_addr_t short6;
    short6.set_family(data::ip_addr_t::ipv6_k);
    short6.set_ipv6(std::string("\x20", 1));
    data::region_t none;
    resolver.resolve_ip(short6, none);
    EXPECT_FALSE(none.has_country_id());
}

TEST(geoip_resolver, second_startup_keeps_open_database)
{
    resolver_t resolver;
    ASSERT_TRUE(resolver.startup(geoip_v4));
    // The second call reports success too, and look-ups must go on working after it.
    ASSERT_TRUE(resolver.startup(geoip_v6));
    data::region_t region;
    resolver.resolve(ip::make_address("8.8.8.8"), region);
    EXPECT_EQ(region.country_code(), "US");
    resolver.cleanup();
    // The second call finds no open database and must leave the resolver closed.
    resolver.cleanup();
    EXPECT_FALSE(resolver.is_open());
}

// A file that is missing, empty or not a GeoIP database never fills a region and
// never fails the start; a missing one is named in the log.
TEST(geoip_resolver, bad_files_leave_regions_empty)
{
    namespace fs = std::filesystem;
    namespace log = zorvane::libcore::log;
    // The process id keeps test runs at the same time apart.
    const fs::path dir = fs::temp_directory_path() / ("geoip_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string empty = (dir / "empty.dat").string();
    const std::string garbage = (dir / "garbage.dat").string();
    std::ofstream(empty).close();
    {
        // 70000 bytes of a repeating pattern that begins 00 EF DE: a file with plenty to read but
        // no country data.
        std::ofstream out(garbage, std::ios::binary);
        for (int i = 0; i < 70000; ++i)
            out.put(char((i * 7919) & 0xFF));
    }

    for (const std::string& path : {(dir / "missing.dat").string(), empty, garbage}) {
        SCOPED_TRACE(path);
        resolver_t resolver;
        // Made before startup, so that it catches what the opening logs.
        zorvane::libcore::testing::screen_capture_t capture(log::ERROR);
        EXPECT_TRUE(resolver.startup(path));
        const std::string printed = capture.take();
        // The library may accept a file that holds no usable data. Only a file that was not opened
        // has to be named in the log; the look-ups below must find nothing either way.
        if (!resolver.is_open()) {
            EXPECT_NE(printed.find(path), std::string::npos) << printed;
        }
        for (const char* a : {"8.8.8.8", "2001:4860:4860::8888", "0.0.0.0"}) {
            data::region_t region;
            resolver.resolve(ip::make_address(a), region);
            EXPECT_FALSE(region.has_country_code()) << a;
        }
    }
    // Each resolver ended with its turn of the loop, so none still holds a file in the folder.
    fs::remove_all(dir);
}

TEST(geoip_resolver, empty_path_opens_nothing)
{
    resolver_t resolver;
    // An empty path is no error: the start succeeds and the resolver stays closed.
    EXPECT_TRUE(resolver.startup(""));
    EXPECT_FALSE(resolver.is_open());
}

}  // namespace
