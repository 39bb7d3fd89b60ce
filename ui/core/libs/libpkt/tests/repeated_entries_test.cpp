// Counting a message's repeated entries on its wire form, before it is parsed.
#include <libpkt/proto/alerts/alerts.pb.h>
#include <libpkt/proto/alerts/cache/cache.pb.h>
#include <libpkt/proto/network/network.pb.h>
#include <libpkt/registry.h>
#include <libpkt/repeated_entries.h>
#include <libpkt/testing/fill.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace zorvane::libpkt {
namespace {

// The counter gets only a type name and bytes, as it would before parsing, so the message object
// serves just to produce those two.
std::optional<std::size_t> count(const google::protobuf::MessageLite& m, std::size_t limit = 1000)
{
    return count_repeated_entries(m.GetTypeName(), m.SerializeAsString(), limit);
}

// Takes hand-written bytes, which allows malformed or unusual encodings that a generated class
// would not write.
std::optional<std::size_t> count_bytes(std::string_view type, const std::string& bytes, std::size_t limit = 1000)
{
    return count_repeated_entries(type, bytes, limit);
}

TEST(repeated_entries, counts_at_every_depth)
{
    proto::hostname_data_reply_t names;
    for (int d = 0; d < 2; ++d) {
        auto* data = names.add_data();
        for (int n = 0; n < 2 + d; ++n) {
            auto* name = data->add_names();
            name->mutable_hostname()->set_name("a.example");
            for (int h = 0; h < n; ++h)
                name->add_hosts();
        }
    }
    // 2 data, 5 names, 0 + 1 + 0 + 1 + 2 hosts.
    EXPECT_EQ(count(names), 2u + 5u + 4u);

    proto::app_list_reply_t apps;
    apps.set_request_id(3);
    for (int i = 0; i < 3; ++i)
        apps.add_apps();
    // Bytes fields are not looked into, whatever they hold.
    apps.mutable_apps(0)->set_icon_data(std::string("\x12\x00\x12\x00\x12\x00", 6));
    // The icon bytes 12 00 have the form of an empty entry in field 2, the same form the apps list
    // takes, so looking into them would add three to the result.
    EXPECT_EQ(count(apps), 3u);
    EXPECT_EQ(count(proto::app_list_reply_t()), 0u);

    // Repeated strings count one each, the empty one included, while the singular remote message
    // adds nothing.
    alerts::suspicious_hosts_mntr_t hosts;
    hosts.add_hosts("a");
    hosts.add_hosts("");
    hosts.mutable_remote()->set_port(1);
    EXPECT_EQ(count(hosts), 2u);

    alerts::cache::network_access_cache_t ids;
    ids.add_app_ids(1);
    ids.add_app_ids(2);
    ids.add_app_ids(300);
    // A packed run is counted by its varints and not by its bytes: AC 02 is 44 + 2 * 128 = 300, so
    // four bytes hold three entries. Both encodings must give the same count, since a protobuf
    // parser accepts either.
    EXPECT_EQ(count(ids), 3u);
    // The same run packed: field 1, length 4, varints 1, 2, 300.
    EXPECT_EQ(count_bytes(ids.GetTypeName(), std::string("\x0A\x04\x01\x02\xAC\x02", 6)), 3u);
}

TEST(repeated_entries, an_alerts_payload_counts_what_it_may_hold)
{
    // An alert's data is a bytes field, yet it is followed because it carries a serialised
    // message. The second payload opens with 07, field number 0 with wire type 7, which is no
    // valid tag; such a payload adds nothing and does not make the whole reply uncountable.
    alerts::dns_addrs_mntr_t dns;
    for (int i = 0; i < 5; ++i)
        dns.add_added()->set_ipv4(1u + static_cast<unsigned>(i));
    proto::alerts_data_reply_t reply;
    reply.add_alerts()->set_data(dns.SerializeAsString());
    reply.add_alerts()->set_data("\x07 not wire data");
    reply.add_alerts();
    // Three alerts, five addresses inside the first one's payload.
    EXPECT_EQ(count(reply), 3u + 5u);
    // Empty addresses by the million, inside one payload: stopped at the limit.
    std::string empties;
    for (int i = 0; i < 100000; ++i)
        empties.append("\x22\x00", 2);
    // The entries sit in a bytes field below a singular alert inside a repeated action, so the
    // limit has to hold across nested payloads too. A result of limit + 1 means "more than the
    // limit" and is not the real total.
    proto::alerts_data_update_t update;
    update.add_actions()->mutable_alert()->set_data(empties);
    EXPECT_EQ(count(update, 65536), 65537u);
}

TEST(repeated_entries, stops_past_the_limit)
{
    // 32 MiB of empty applications: two bytes each, 16 M of them.
    const std::string empties = [] {
        std::string s;
        s.reserve(32u << 20);
        while (s.size() < (32u << 20))
            s.append("\x12\x00", 2);
        return s;
    }();
    // The clock starts after the large string is built, so only the count is timed. Passing the
    // limit takes 65537 entries of two bytes, about 128 KiB out of the 32 MiB.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(count_bytes("zorvane.libpkt.proto.app_list_reply_t", empties, 65536), 65537u);
    // It stops where it passes the limit, not at the end of the bytes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    // Reaching the limit exactly is still a true count: 8 bytes hold 4 entries. Only the fifth
    // entry, with 10 bytes, gives limit + 1.
    EXPECT_EQ(count_bytes("zorvane.libpkt.proto.app_list_reply_t", empties.substr(0, 8), 4), 4u);
    EXPECT_EQ(count_bytes("zorvane.libpkt.proto.app_list_reply_t", empties.substr(0, 10), 4), 5u);
}

// An unreadable message gives nullopt, which callers must keep apart from 0, the count of a
// readable message without entries.
TEST(repeated_entries, refuses_what_it_cannot_follow)
{
    const std::string apps = "zorvane.libpkt.proto.app_list_reply_t";
    // Unknown fields are skipped by wire type: CA 01 is field 25 with a length, so its four bytes
    // are stepped over, and B8 01, B9 01 and BD 01 are field 23 as varint, fixed64 and fixed32. 13
    // and 14 open and close a group in field 2, which is refused even after good entries. In the
    // last case the entry itself starts with 0B, a group in field 1, so a refusal inside an entry
    // refuses the whole message.
    const struct {
        const char* what;
        std::string bytes;
        std::optional<std::size_t> expected;
    } cases[] = {
        {"nothing", "", 0u},
        {"an unknown field, with entry-like bytes inside", std::string("\xCA\x01\x04\x12\x00\x12\x00", 7), 0u},
        {"an unknown varint, fixed64 and fixed32",
         std::string("\xB8\x01\x05", 3) + std::string("\xB9\x01", 2) + "12345678" + std::string("\xBD\x01", 2) + "1234",
         0u},
        {"a group", std::string("\x13\x14", 2), std::nullopt},
        {"a group behind good entries", std::string("\x12\x00\x13\x12\x00\x14", 6), std::nullopt},
        {"a length past the end", std::string("\x12\x05\x00", 3), std::nullopt},
        {"a cut varint", std::string("\x08\xFF", 2), std::nullopt},
        {"field number 0", std::string("\x02\x00", 2), std::nullopt},
        {"an entry that does not read as its class", std::string("\x12\x02\x0B\x00", 4), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(count_bytes(apps, c.bytes), c.expected) << c.what;
    // An unknown type is refused even for empty bytes, where a known type would give 0.
    EXPECT_EQ(count_bytes("zorvane.libpkt.proto.no_such_t", ""), std::nullopt);
}

// Everything our own side serialises can be counted.
TEST(repeated_entries, every_filled_class_counts)
{
    // Compares the two table sizes first, so that a type added to one and not to the other is
    // noticed before the loop.
    ASSERT_EQ(wire_shapes().size(), all_type_names().size());
    for (std::string_view name : all_type_names()) {
        auto msg = new_message_by_type_name(name);
        ASSERT_TRUE(msg) << name;
        ASSERT_TRUE(testing::fill_sample(*msg)) << name;
        // Only the presence of a count matters here, since the number depends on how the sample
        // was filled.
        EXPECT_TRUE(count(*msg, 1u << 20).has_value()) << name;
    }
}

}  // namespace
}  // namespace zorvane::libpkt
