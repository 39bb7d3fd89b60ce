/*
 * Checks the packed format byte by byte, the summing rules, and the reader on duplicate, unknown,
 * cut and damaged input. sample builds one-port applications that the tests add into containers,
 * and hex turns readable dumps into bytes to compare or to read. Malformed input goes through
 * unpack_exact, whose tight heap copy lets a sanitizer build notice a read past the end; the
 * random-damage test relies on that alone, having no expectations of its own.
 */
#include <libtools/packer/packer.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace zorvane::libtools::packer;
using boost::asio::ip::make_address;
using bytes_t = std::vector<std::uint8_t>;

// Parses pairs of hex digits with optional spaces between them, so "dc 05" gives 0xdc and 0x05. A
// space must not split a pair, and a single last digit is ignored.
bytes_t hex(const std::string& text)
{
    bytes_t out;
    for (std::size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

pack_application_t<std::uint32_t> sample(std::uint32_t app, const char* addr, std::uint16_t port, std::uint32_t a,
                                         std::uint32_t b, std::uint32_t type = 0)
{
    return {app, pack_host_t<std::uint32_t>(make_address(addr), pack_port_t<std::uint32_t>(a, b, port, type))};
}

// The reference block: application 7 with one IPv4 and one IPv6 host.
pack_cont32_t reference_block()
{
    pack_cont32_t cont;
    cont.add(sample(7, "2001:db8::1", 53, 100, 60, 0));
    cont.add(sample(7, "192.168.1.10", 443, 1500, 200, 5));
    return cont;
}

const char* const reference_hex32 =
    "01 00 00 00 07 00 00 00 02 00 00 00 02 c0 a8 01 0a 01 00 00 00 dc 05 00 00 c8 00 00 00 bb 01 05 00 00 00 "
    "17 20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 01 01 00 00 00 64 00 00 00 3c 00 00 00 35 00 00 00 00 00";

// The same tree with 8-byte counters. Counts, ids, ports and traffic types keep their widths, so
// each port entry grows by 8 bytes.
const char* const reference_hex64 =
    "01 00 00 00 07 00 00 00 02 00 00 00 "
    "02 c0 a8 01 0a 01 00 00 00 dc 05 00 00 00 00 00 00 c8 00 00 00 00 00 00 00 bb 01 05 00 00 00 "
    "17 20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 01 01 00 00 00 "
    "64 00 00 00 00 00 00 00 3c 00 00 00 00 00 00 00 35 00 00 00 00 00";

// Reads through a heap copy of exactly the given size, so that a read past the
// end is caught by the address sanitizer.
template <typename C>
bool unpack_exact(C& cont, const bytes_t& bytes, std::size_t size)
{
    // size must not exceed bytes.size(). For size 0 one byte is allocated, but unpack is still
    // told 0.
    auto copy = std::make_unique<std::uint8_t[]>(size == 0 ? 1 : size);
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size), copy.get());
    return cont.unpack(copy.get(), size);
}

template <typename C>
std::vector<std::tuple<std::uint32_t, std::string, std::uint16_t>> order_of(const C& cont)
{
    std::vector<std::tuple<std::uint32_t, std::string, std::uint16_t>> out;
    for (const auto& [id, app] : cont._apps) {
        for (const auto& [addr, host] : app._hosts) {
            for (const auto& [port, entry] : host._ports) {
                out.emplace_back(id, addr.to_string(), port);
            }
        }
    }
    return out;
}

TEST(packer_bytes, empty_container_is_four_zero_bytes_and_reads_back_empty)
{
    bytes_t out;
    pack_cont32_t().pack(out);
    EXPECT_EQ(out, hex("00 00 00 00"));
    pack_cont64_t back;
    EXPECT_TRUE(back.unpack(out));
    EXPECT_TRUE(back.empty());
}

TEST(packer_bytes, reference_block_packs_byte_for_byte_in_both_widths)
{
    bytes_t out32;
    reference_block().pack(out32);
    // 4 for the container, 8 for the application, 9 + 14 for the IPv4 host and 21 + 14 for the
    // IPv6 host make 70. The 64-bit form below adds 8 for each of two port entries, giving 86.
    ASSERT_EQ(out32.size(), 70u);
    EXPECT_EQ(out32, hex(reference_hex32));
    EXPECT_EQ(reference_block().packed_size(), 70u);

    pack_cont64_t wide;
    wide.add(reference_block());
    bytes_t out64;
    wide.pack(out64);
    ASSERT_EQ(out64.size(), 86u);
    EXPECT_EQ(out64, hex(reference_hex64));

    // Packing what was read must give identical bytes, which works because the maps restore one
    // fixed order.
    pack_cont64_t back64;
    ASSERT_TRUE(back64.unpack(out64));
    bytes_t again;
    back64.pack(again);
    EXPECT_EQ(again, out64);

    pack_cont32_t back32;
    ASSERT_TRUE(back32.unpack(out32));
    const auto& port = back32._apps.at(7)._hosts.at(make_address("192.168.1.10"))._ports.at(443);
    EXPECT_EQ(port._bytes_a, 1500u);
    EXPECT_EQ(port._bytes_b, 200u);
    EXPECT_EQ(port._traffic_type, 5u);
    const auto& hosts = back32._apps.at(7)._hosts;
    EXPECT_TRUE(hosts.begin()->first.is_v4());
    EXPECT_TRUE(std::next(hosts.begin())->first.is_v6());
}

TEST(packer_merge, keys_come_out_in_canonical_order_whatever_the_adding_order)
{
    pack_cont32_t cont;
    cont.add(sample(9, "192.168.0.1", 80, 1, 1));
    cont.add(sample(3, "::1", 22, 1, 1));
    cont.add(sample(3, "10.0.1.1", 443, 1, 1));
    cont.add(sample(3, "10.0.0.2", 8080, 1, 1));
    cont.add(sample(3, "10.0.0.2", 53, 1, 1));
    cont.add(sample(3, "192.168.0.1", 1, 1, 1));

    bytes_t out;
    cont.pack(out);
    pack_cont32_t back;
    ASSERT_TRUE(back.unpack(out));
    using row = std::tuple<std::uint32_t, std::string, std::uint16_t>;
    const std::vector<row> expected{
        {3, "10.0.0.2", 53},   {3, "10.0.0.2", 8080}, {3, "10.0.1.1", 443},
        {3, "192.168.0.1", 1}, {3, "::1", 22},        {9, "192.168.0.1", 80},
    };
    EXPECT_EQ(order_of(back), expected);
    // The first application's first host record starts right after the two counts.
    EXPECT_EQ(out[4], 3);
    EXPECT_EQ(out[12], family_ipv4);
    EXPECT_EQ(out[13], 10);
    EXPECT_EQ(out[15], 0);
    EXPECT_EQ(out[16], 2);
}

TEST(packer_merge, one_key_sums_into_one_entry_keeping_the_first_traffic_type)
{
    pack_cont32_t block;
    block.add(sample(7, "10.0.0.1", 443, 10, 1, 3));
    block.add(sample(7, "10.0.0.1", 443, 5, 2, 9));
    const auto& entry = block._apps.at(7)._hosts.at(make_address("10.0.0.1"))._ports.at(443);
    EXPECT_EQ(entry._bytes_a, 15u);
    EXPECT_EQ(entry._bytes_b, 3u);
    // The 9 of the second add is dropped, because only a new entry takes its type from the source.
    EXPECT_EQ(entry._traffic_type, 3u);
}

TEST(packer_merge, counters_wrap_at_32_bits_and_carry_at_64_bits)
{
    const std::uint32_t near_top = 0xFFFFFFF0u;  // 2^32 - 16

    pack_cont32_t block;
    block.add(sample(1, "10.0.0.1", 80, near_top, 1));
    block.add(sample(1, "10.0.0.1", 80, 32, 1));
    // 0xFFFFFFF0 + 32 is 2^32 + 16, and 32 bits keep only the 16.
    EXPECT_EQ(block._apps.at(1)._hosts.begin()->second._ports.at(80)._bytes_a, 16u);

    // The blocks stay apart until each is added to the 64-bit package; summed in 32 bits first,
    // the carry would already be lost.
    pack_cont32_t first, second;
    first.add(sample(1, "10.0.0.1", 80, near_top, 0));
    second.add(sample(1, "10.0.0.1", 80, 32, 0));
    pack_cont64_t package;
    package.add(first);
    package.add(second);
    EXPECT_EQ(package._apps.at(1)._hosts.begin()->second._ports.at(80)._bytes_a, (std::uint64_t{1} << 32) + 16);

    pack_cont32_t second_sum;
    second_sum.add(first);
    second_sum.add(second);
    EXPECT_EQ(second_sum._apps.at(1)._hosts.begin()->second._ports.at(80)._bytes_a, 16u);

    bytes_t out;
    package.pack(out);
    pack_cont64_t back;
    ASSERT_TRUE(back.unpack(out));
    EXPECT_EQ(back._apps.at(1)._hosts.begin()->second._ports.at(80)._bytes_a, (std::uint64_t{1} << 32) + 16);
}

// One case of the read table: a hex dump, whether reading succeeds, and what the container holds
// afterwards, also after a failure. name becomes part of the test name, so it may use only
// letters, digits and underscores.
struct read_case_t {
    const char* name;
    const char* bytes;
    bool ok;
    // Expected (application, address, port, first count) rows after reading.
    std::vector<std::tuple<std::uint32_t, std::string, std::uint16_t, std::uint32_t>> rows;
};

class packer_read : public ::testing::TestWithParam<read_case_t> {};

TEST_P(packer_read, reads_as_the_format_says)
{
    const auto& c = GetParam();
    const bytes_t bytes = hex(c.bytes);
    pack_cont32_t cont;
    EXPECT_EQ(unpack_exact(cont, bytes, bytes.size()), c.ok);
    std::vector<std::tuple<std::uint32_t, std::string, std::uint16_t, std::uint32_t>> rows;
    for (const auto& [id, app] : cont._apps) {
        for (const auto& [addr, host] : app._hosts) {
            for (const auto& [port, entry] : host._ports) {
                rows.emplace_back(id, addr.to_string(), port, entry._bytes_a);
            }
        }
    }
    // Rows come from port entries, so an application without hosts does not show, such as
    // application 7 in the absurd application count case.
    EXPECT_EQ(rows, c.rows);
}

// Repeated hosts and applications keep the earlier record whole, so port 81 (0x51) does not
// appear, while a repeated port 80 ends at 9, neither 1 nor the sum 10. With family 0 the bytes 01
// 00 00 00 become the port count, and the entry after them has 4 on port 53 (0x35). In the absurd
// port count case one entry is read, but its host never completes and is dropped with it.
INSTANTIATE_TEST_SUITE_P(
    cases, packer_read,
    ::testing::Values(
        read_case_t{"duplicate_application_keeps_the_first_record",
                    "02 00 00 00 "
                    "07 00 00 00 01 00 00 00 02 0a 00 00 01 01 00 00 00 01 00 00 00 00 00 00 00 50 00 00 00 00 00 "
                    "07 00 00 00 01 00 00 00 02 0a 00 00 02 01 00 00 00 02 00 00 00 00 00 00 00 51 00 00 00 00 00",
                    true,
                    {{7, "10.0.0.1", 80, 1}}},
        read_case_t{"duplicate_port_keeps_the_later_entry",
                    "01 00 00 00 07 00 00 00 01 00 00 00 02 0a 00 00 01 02 00 00 00 "
                    "01 00 00 00 00 00 00 00 50 00 00 00 00 00 "
                    "09 00 00 00 00 00 00 00 50 00 00 00 00 00",
                    true,
                    {{7, "10.0.0.1", 80, 9}}},
        read_case_t{"duplicate_host_keeps_the_first_record",
                    "01 00 00 00 07 00 00 00 02 00 00 00 "
                    "02 0a 00 00 01 01 00 00 00 01 00 00 00 00 00 00 00 50 00 00 00 00 00 "
                    "02 0a 00 00 01 01 00 00 00 05 00 00 00 00 00 00 00 51 00 00 00 00 00",
                    true,
                    {{7, "10.0.0.1", 80, 1}}},
        read_case_t{"unknown_family_reads_no_address_and_takes_the_next_four_bytes_as_port_count",
                    "01 00 00 00 07 00 00 00 01 00 00 00 00 01 00 00 00 "
                    "04 00 00 00 00 00 00 00 35 00 00 00 00 00",
                    true,
                    {{7, "0.0.0.0", 53, 4}}},
        read_case_t{
            "absurd_application_count_fails_at_the_end_of_the_bytes", "ff ff ff ff 07 00 00 00 00 00 00 00", false, {}},
        read_case_t{"absurd_port_count_fails_after_the_last_whole_entry",
                    "01 00 00 00 07 00 00 00 01 00 00 00 02 0a 00 00 01 ff ff ff ff "
                    "01 00 00 00 00 00 00 00 50 00 00 00 00 00",
                    false,
                    {}},
        read_case_t{"no_bytes_at_all_fail", "", false, {}}),
    [](const ::testing::TestParamInfo<read_case_t>& info) { return std::string(info.param.name); });

// Reading is not merging: application 7 is already there, so the block's record with both its
// hosts is skipped, and the call still succeeds.
TEST(packer_read_into, existing_application_is_not_summed)
{
    bytes_t bytes;
    reference_block().pack(bytes);
    pack_cont32_t cont;
    cont.add(sample(7, "10.0.0.9", 1, 42, 0));
    ASSERT_TRUE(cont.unpack(bytes));
    ASSERT_EQ(cont._apps.size(), 1u);
    const auto& hosts = cont._apps.at(7)._hosts;
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts.begin()->second._ports.at(1)._bytes_a, 42u);
}

TEST(packer_read_truncated, every_short_prefix_fails_without_reading_past_it)
{
    bytes_t out32;
    reference_block().pack(out32);
    pack_cont64_t wide;
    wide.add(reference_block());
    bytes_t out64;
    wide.pack(out64);

    // The loop stops one byte short of the full block. Each cut leaves a count or a counted record
    // incomplete, so no prefix may succeed.
    for (std::size_t size = 0; size < out32.size(); ++size) {
        pack_cont32_t cont;
        EXPECT_FALSE(unpack_exact(cont, out32, size)) << "32-bit prefix of " << size;
    }
    for (std::size_t size = 0; size < out64.size(); ++size) {
        pack_cont64_t cont;
        EXPECT_FALSE(unpack_exact(cont, out64, size)) << "64-bit prefix of " << size;
    }
    // A 64-bit block read with 32-bit entries misreads but stays inside the bytes.
    pack_cont32_t narrow;
    // The first port entry, for instance, reads as 1500 and 0 bytes on port 200. The result is
    // ignored, as only staying inside the copy matters here.
    unpack_exact(narrow, out64, out64.size());
}

TEST(packer_read_corrupt, random_damage_never_reads_outside_the_bytes)
{
    pack_cont32_t cont;
    for (std::uint32_t app = 0; app < 5; ++app) {
        cont.add(sample(app, "10.0.0.1", static_cast<std::uint16_t>(app), 1, 2));
        cont.add(sample(app, "fe80::1", 443, 1, 2));
    }
    bytes_t good;
    cont.pack(good);
    // The fixed seed repeats the same damage on every run.
    std::mt19937 rng(12345);
    for (int round = 0; round < 2000; ++round) {
        bytes_t bad = good;
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < flips; ++i) {
            bad[rng() % bad.size()] = static_cast<std::uint8_t>(rng());
        }
        // The + 1 lets the full length come up as well as the shorter cuts down to 0.
        const std::size_t size = rng() % (bad.size() + 1);
        pack_cont32_t a;
        pack_cont64_t b;
        // Both results are dropped: damage to a counter still reads as valid while damage to a
        // count may not, so either outcome is acceptable.
        unpack_exact(a, bad, size);
        unpack_exact(b, bad, size);
    }
}

}  // namespace
