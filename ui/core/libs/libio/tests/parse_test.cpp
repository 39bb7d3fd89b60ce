// Walks over replies as the device writes them, and over replies it must never write.
#include "records_util.h"

#include <libio/io.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

namespace dev = zorvane::libplatform::device;
namespace io = zorvane::libio;
using namespace zorvane::libio::testing;

// Overwrites four bytes of a reply already built, so the vector must hold at least `at + 4` bytes.
// The tests use it to rewrite a record's length field.
void set_u32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { dev::put_u32(b.data() + at, v); }

// One record goes out through flows_reply and comes back through parse_flows. Ids and ports are
// made of differing bytes, so a swapped byte order or a field read at the wrong offset changes a
// result.
TEST(parse_flows, reads_every_field_at_its_offset)
{
    dev::flow_record_t r = flow(0x1122334455667788ull);
    r.process_id = 0x0102030405060708ull;
    r.ip_protocol = 17;
    r.address_family = dev::family_ipv6;
    r.direction = dev::direction_inbound;
    r.flow_state = dev::flow_state_ended;
    r.local_address = v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5});
    r.remote_address = v6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9});
    r.local_port = 0xABCD;
    r.remote_port = 53;
    // Both counters need more than 32 bits, so a parser that cut them to 32 would fail here.
    r.bytes_received = 0xA0A0A0A0A0ull;
    r.bytes_sent = 0x0B0B0B0B0Bull;
    r.reserved[0] = 0x5A;
    r.reserved[15] = 0xA5;
    // The path is 13 UTF-16 units: each accented letter takes one and U+1F600 takes a surrogate
    // pair. The record is therefore 99 + 2 * 13 = 125 bytes.
    r.application_path = u"/opt/\u00e9t\u00e9/b\U0001F600n";
    const auto buf = flows_reply({r});
    ASSERT_EQ(buf.size(), 99u + 2 * r.application_path.size());
    // The layout is the driver's: spot-check raw bytes before reading them back.
    EXPECT_EQ(buf[20], 17);
    // Two-byte fields lie low byte first: family 23 is 23, 0 in bytes 21 and 22, and port 0xABCD
    // is 0xCD, 0xAB in bytes 47 and 48.
    EXPECT_EQ(buf[21], 23);
    EXPECT_EQ(buf[22], 0);
    EXPECT_EQ(buf[47], 0xCD);
    EXPECT_EQ(buf[48], 0xAB);

    std::vector<io::flow_info_t> out;
    io::parse_flows(buf.data(), static_cast<std::uint32_t>(buf.size()), out);
    ASSERT_EQ(out.size(), 1u);
    const auto& f = out[0];
    EXPECT_EQ(f.flow_id, r.flow_id);
    EXPECT_EQ(f.process_id, r.process_id);
    EXPECT_EQ(f.ip_protocol, 17);
    // Plain numbers instead of the dev constants pin the values themselves: 23 for IPv6, 1 for
    // inbound and 2 for ended.
    EXPECT_EQ(f.address_family, 23);
    EXPECT_EQ(f.direction, 1u);
    EXPECT_EQ(f.flow_state, 2u);
    EXPECT_EQ(f.local_address, r.local_address);
    EXPECT_EQ(f.remote_address, r.remote_address);
    EXPECT_EQ(f.local_port, 0xABCD);
    EXPECT_EQ(f.remote_port, 53);
    EXPECT_EQ(f.bytes_received, r.bytes_received);
    EXPECT_EQ(f.bytes_sent, r.bytes_sent);
    EXPECT_EQ(f.reserved, r.reserved);
    EXPECT_EQ(f.application_path, r.application_path);
}

// The family and addresses of one flow, and whether parse_flows must keep it.
struct keep_case_t {
    const char* name;
    std::uint16_t family;
    dev::address_t local;
    dev::address_t remote;
    bool kept;
};

// The flow under test stands between two ordinary ones. A dropped flow must be skipped by its
// length and not end the walk, so flow 2 has to arrive in both outcomes.
TEST(parse_flows, keeps_only_host_flows_of_known_families)
{
    const dev::address_t loop6 = v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    const dev::address_t global6 = v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    const keep_case_t cases[] = {
        {"ipv4 flow", dev::family_ipv4, v4(10, 200, 0, 1), v4(10, 200, 0, 2), true},
        {"remote ending in 127 is no loopback", dev::family_ipv4, v4(10, 200, 0, 1), v4(10, 0, 0, 127), true},
        {"family 17", 17, v4(10, 200, 0, 1), v4(10, 200, 0, 2), false},
        {"family 0", 0, v4(10, 200, 0, 1), v4(10, 200, 0, 2), false},
        {"remote 127.0.0.1", dev::family_ipv4, v4(10, 200, 0, 1), v4(127, 0, 0, 1), false},
        {"local 127.9.9.9", dev::family_ipv4, v4(127, 9, 9, 9), v4(10, 200, 0, 2), false},
        {"local 0.0.0.0", dev::family_ipv4, v4(0, 0, 0, 0), v4(10, 200, 0, 2), false},
        {"remote 0.0.0.0", dev::family_ipv4, v4(10, 200, 0, 1), v4(0, 0, 0, 0), false},
        {"ipv4 tail bytes are not read", dev::family_ipv4, v6({10, 200, 0, 1, 0xFF, 0xFF}), v4(10, 200, 0, 2), true},
        {"ipv6 flow", dev::family_ipv6, global6, global6, true},
        {"local ::1", dev::family_ipv6, loop6, global6, false},
        {"remote ::", dev::family_ipv6, global6, dev::address_t{}, false},
        {"ipv6 with 127 first byte is no loopback", dev::family_ipv6, v6({127, 0, 0, 1, 1}), global6, true},
    };
    for (const auto& c : cases) {
        dev::flow_record_t r = flow(7);
        r.address_family = c.family;
        r.local_address = c.local;
        r.remote_address = c.remote;
        const auto buf = flows_reply({flow(1), r, flow(2)});
        std::vector<io::flow_info_t> out;
        io::parse_flows(buf.data(), static_cast<std::uint32_t>(buf.size()), out);
        // This must be an ASSERT: front() and back() below are undefined on an empty vector.
        ASSERT_EQ(out.size(), c.kept ? 3u : 2u) << c.name;
        EXPECT_EQ(out.front().flow_id, 1u) << c.name;
        EXPECT_EQ(out.back().flow_id, 2u) << c.name;
    }
}

// The path has no length of its own; it is what the record length leaves after the 99 fixed bytes,
// at two bytes a unit.
TEST(parse_flows, direction_and_path_length)
{
    // Length 104 leaves 5 bytes, which is 2 units and a half that is dropped; 101 leaves 2 bytes,
    // one unit; 99 leaves none.
    const struct {
        const char* name;
        std::uint32_t record_length;
        std::size_t path_units;
    } lengths[] = {
        {"length 99 gives an empty path", 99, 0},
        {"odd length drops the half unit", 104, 2},
        {"length 101 gives one unit", 101, 1},
    };
    for (const auto& c : lengths) {
        dev::flow_record_t r = flow(3);
        r.application_path = u"abc";
        auto buf = flows_reply({r});
        buf.resize(c.record_length);
        // With the path "abc" the field still says 99 + 6 = 105 after the cut. Left so, it would
        // point past the reply and the record would be refused instead of read with a shorter
        // path.
        set_u32(buf, 0, c.record_length);
        std::vector<io::flow_info_t> out;
        io::parse_flows(buf.data(), c.record_length, out);
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(out[0].application_path.size(), c.path_units) << c.name;
    }
    // Values outside the known directions must neither drop the flow nor be mapped to another
    // value.
    for (std::uint32_t d : {0u, 1u, 2u, 5u}) {
        dev::flow_record_t r = flow(3);
        r.direction = d;
        const auto buf = flows_reply({r});
        std::vector<io::flow_info_t> out;
        io::parse_flows(buf.data(), static_cast<std::uint32_t>(buf.size()), out);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].direction, d);  // passed on; only 1 means inbound downstream
    }
}

// Without a usable length the start of the next record is unknown, so the walk has to stop, unlike
// for a filtered flow, which is stepped over.
TEST(parse_flows, a_broken_record_ends_the_walk)
{
    // Each case breaks the second of three records; the first stays, nothing after it.
    struct broken_case_t {
        const char* name;
        std::uint32_t length_field;
        std::size_t cut_reply_to;  // 0: whole reply
    };
    const auto whole = flows_reply({flow(1), flow(2), flow(3)});
    // The size of one record: flow() gives a path of 13 units, so 99 + 26 = 125. It is also the
    // offset of the second record's length field.
    const std::uint32_t one = 99 + 2 * 13;
    // The lower bound is the fixed part, so 98 is the largest length that is too short. The upper
    // bound is what remains: of 375 bytes 250 are left at the second record, and the case one byte
    // past the reply claims 251.
    const broken_case_t cases[] = {
        {"record length 0 (would loop for ever)", 0, 0},
        {"record length 4", 4, 0},
        {"record length 98", 98, 0},
        {"record length past the reply", 0xFFFFFFF0u, 0},
        {"record length one byte past the reply", static_cast<std::uint32_t>(whole.size() - one + 1), 0},
        {"reply cut inside the fixed part", one, one + 50},
        {"reply cut inside the length field", one, one + 2},
    };
    for (const auto& c : cases) {
        auto buf = whole;
        // In the two cut cases this writes the correct length 125 again, so the missing bytes
        // alone must end the walk: 50 of the record in one case, 2 of its length field in the
        // other.
        set_u32(buf, one, c.length_field);
        const std::size_t len = c.cut_reply_to ? c.cut_reply_to : buf.size();
        // An exact-size copy, so a read past the reply shows under the sanitizer.
        std::vector<std::uint8_t> exact(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(len));
        std::vector<io::flow_info_t> out;
        io::parse_flows(exact.data(), static_cast<std::uint32_t>(exact.size()), out);
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(out[0].flow_id, 1u) << c.name;
    }
    std::vector<io::flow_info_t> out;
    // A null reply with a length and a real reply with length 0 must both give no flows.
    io::parse_flows(nullptr, 500, out);
    io::parse_flows(whole.data(), 0, out);
    EXPECT_TRUE(out.empty());
}

// Packs the messages into one reply in the order given. The size is passed along with the data, so
// an empty string becomes an item of length 0 and is not left out.
std::vector<std::uint8_t> dns_items(std::initializer_list<std::string> msgs)
{
    std::vector<std::uint8_t> out;
    for (const auto& m : msgs)
        dev::append_dns_item(out, reinterpret_cast<const std::uint8_t*>(m.data()),
                             static_cast<std::uint32_t>(m.size()));
    return out;
}

// An item is a four-byte length and then that many bytes. Items read before a bad one are kept,
// and an empty item does not end the walk.
TEST(parse_dns_packets, items_in_order_until_one_does_not_fit)
{
    struct dns_case_t {
        const char* name;
        std::vector<std::uint8_t> reply;
        std::vector<std::string> expected;
    };
    // The second length field is at offset 9, after the 4 length bytes and 5 letters of "first".
    // "second" has 6 bytes, so a claim of 7 runs past the end by one.
    auto overlong = dns_items({"first", "second"});
    dev::put_u32(overlong.data() + 9, 7);  // second item claims one byte more than remains
    auto trailing = dns_items({"one"});
    // Two bytes are too few for another length field, so they must not be read as one.
    trailing.push_back(1);
    trailing.push_back(0);
    // In 32 bits 0xFFFFFFFF + 4 wraps to 3, so a bounds check that adds the header size to the
    // length would let this item through.
    auto huge = dns_items({"a"});
    dev::put_u32(huge.data(), 0xFFFFFFFFu);
    const dns_case_t cases[] = {
        {"three items", dns_items({"aa", "bbb", "c"}), {"aa", "bbb", "c"}},
        {"an empty item", dns_items({"x", "", "y"}), {"x", "", "y"}},
        {"second item announces more than remains", overlong, {"first"}},
        {"two bytes left over", trailing, {"one"}},
        {"length near 4 GiB", huge, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> exact = c.reply;
        std::vector<std::vector<std::uint8_t>> out;
        io::parse_dns_packets(exact.data(), static_cast<std::uint32_t>(exact.size()), out);
        // Stops before the loop, which indexes `expected` by the size of `out`.
        ASSERT_EQ(out.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(std::string(out[i].begin(), out[i].end()), c.expected[i]) << c.name;
    }
}

// The factor is 2 * returned / offered, held at 2 from above.
TEST(calc_buffer_factor, scales_the_buffer_by_two_over_the_share_used)
{
    struct case_t {
        const char* name;
        std::uint32_t offered, returned;
        float factor;
    };
    // 1000 of 3000 gives 2/3, and 100 offered with 4096 returned would give 81.92 but stays at 2.
    // Two rows do not follow the formula: nothing returned gives 2, and nothing offered gives 1,
    // where the division would be by zero. Small shares are not raised to a minimum, as 0.002
    // shows.
    const case_t cases[] = {
        {"nothing returned", 4096, 0, 2.0f},
        {"nothing offered", 0, 100, 1.0f},
        {"more returned than offered", 100, 4096, 2.0f},
        {"all of it used", 4096, 4096, 2.0f},
        {"half used", 4096, 2048, 1.0f},
        {"a third used", 3000, 1000, 2.0f / 3.0f},
        {"a quarter used", 4096, 1024, 0.5f},
        {"a thousandth used", 1'000'000, 1000, 0.002f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(io::calc_buffer_factor(c.offered, c.returned), c.factor) << c.name;
}

}  // namespace
