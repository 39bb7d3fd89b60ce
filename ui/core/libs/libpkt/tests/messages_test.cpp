// Encoding and parsing of the message classes, with bytes from peers.
#include <libpkt/parse_peer.h>
#include <libpkt/proto/alerts/alerts.pb.h>
#include <libpkt/proto/alerts/cache/cache.pb.h>
#include <libpkt/proto/alerts/settings/settings.pb.h>
#include <libpkt/proto/common/common.pb.h>
#include <libpkt/proto/network/network.pb.h>
#include <libpkt/registry.h>
#include <libpkt/testing/fill.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zorvane::libpkt {
namespace {

// Elements are ints, so character literals such as 'a' can be mixed with hex values in one list.
std::string bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int v : b)
        s.push_back(static_cast<char>(v));
    return s;
}

// The counts are exact, so adding or removing a message class in a package means changing its
// number here.
TEST(messages, every_class_is_registered_per_unit)
{
    const auto& names = all_type_names();
    auto count = [&](std::string_view prefix) {
        int n = 0;
        for (auto name : names) {
            if (name.rfind(prefix, 0) != 0)
                continue;
            // The alerts package holds the settings and cache packages.
            std::string_view rest = name.substr(prefix.size());
            // The prefix "zorvane.libpkt.alerts." also matches both inner packages. Without this
            // skip the count would be 16 + 2 + 15 = 33. For the inner prefixes themselves the rest
            // is a bare class name, so nothing is skipped.
            if (rest.rfind("settings.", 0) == 0 || rest.rfind("cache.", 0) == 0)
                continue;
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count("zorvane.libpkt.data."), 59);
    EXPECT_EQ(count("zorvane.libpkt.proto."), 68);
    EXPECT_EQ(count("zorvane.libpkt.alerts."), 16);
    EXPECT_EQ(count("zorvane.libpkt.alerts.settings."), 2);
    EXPECT_EQ(count("zorvane.libpkt.alerts.cache."), 15);
}

// Every class: a filled object survives serialise and peer parse byte for byte,
// and an unknown field appended by a peer is gone after the parse.
TEST(messages, every_class_round_trips_and_drops_unknown_fields)
{
    for (auto name : all_type_names()) {
        SCOPED_TRACE(std::string(name));
        auto msg = new_message_by_type_name(name);
        ASSERT_TRUE(msg);
        EXPECT_EQ(msg->GetTypeName(), name);
        ASSERT_TRUE(testing::fill_sample(*msg));
        const std::string wire = msg->SerializeAsString();
        // ctrl_listener_info_t has no fields at all.
        if (name != "zorvane.libpkt.data.ctrl_listener_info_t") {
            // Guards against a fill that sets nothing: with an empty wire form, the comparisons
            // below would pass without testing a field.
            EXPECT_FALSE(wire.empty());
        }

        auto back = new_message_by_type_name(name);
        ASSERT_TRUE(parse_peer(*back, wire));
        EXPECT_EQ(back->SerializeAsString(), wire);

        // Field 2047, varint 5; and field 2046, length 3.
        const std::string with_unknown = wire + bytes({0xF8, 0x7F, 0x05, 0xF2, 0x7F, 0x03, 'a', 'b', 'c'});
        // The tag F8 7F is 120 + 127 * 128 = 16376, or 2047 * 8, and F2 7F is 2046 * 8 + 2. The
        // object still holds the first parse, so the equality below also shows that a parse
        // replaces the content: merging would double the repeated fields.
        ASSERT_TRUE(parse_peer(*back, with_unknown));
        EXPECT_EQ(back->SerializeAsString(), wire);

        back->Clear();
        EXPECT_EQ(back->ByteSizeLong(), 0u);
    }
}

// A peer's additions deep inside the rows of a repeated field (an unknown field in
// a rule's application part, an undeclared rule type, an unknown length-delimited
// field in a row) are gone however the message was parsed: it is stored and passed
// on without them.
TEST(messages, unknown_fields_deep_in_repeated_rows_are_dropped)
{
    // Encodes a number seven bits at a time, lowest first, with the high bit set on every byte but
    // the last. For 300 the loop writes AC and the final push writes 02.
    auto varint = [](std::uint64_t v) {
        std::string s;
        for (; v >= 0x80; v >>= 7)
            s.push_back(static_cast<char>((v & 0x7F) | 0x80));
        s.push_back(static_cast<char>(v));
        return s;
    };
    // The key is the field number shifted by three, plus the wire type: 0 for a varint here, 2 for
    // a length-delimited field below. So field_varint(1, 7) gives 08 07, and field_len(1, "a")
    // gives 0A 01 61.
    auto field_varint = [&](int num, std::uint64_t v) { return varint(std::uint64_t(num) << 3) + varint(v); };
    auto field_len = [&](int num, const std::string& b) {
        return varint((std::uint64_t(num) << 3) | 2) + varint(b.size()) + b;
    };
    const std::string unknown_varint = field_varint(2047, 5);
    const std::string unknown_len = field_len(2046, "abc");

    // The same three rows are built twice: through the generated classes as the expected result,
    // and by hand with a peer's additions mixed in. Row 0 has no additions, row 1 has them inside
    // the rule and its application part, and row 2 at the level of the action.
    proto::filter_rules_list_update_t clean;
    std::string dirty;
    for (std::uint32_t i = 0; i < 3; ++i) {
        auto* action = clean.add_actions();
        action->set_action(data::filter_rule_action_t_action_e_remove_k);
        auto* rule = action->mutable_rule();
        rule->set_id(100 + i);
        rule->set_type(data::filter_rule_t_types_e_app_k);
        rule->mutable_app_rule()->set_app_id(7 + i);

        // The numbers here are the wire fields of the values set above: 1 and 2 for the rule's id
        // and type, 3 for its application part, and 1 and 2 for the action and its rule.
        std::string app_rule = field_varint(1, 7 + i);
        std::string rule_bytes = field_varint(1, 100 + i) + field_varint(2, 1);
        std::string action_bytes = field_varint(1, 2);
        if (i == 1) {
            app_rule += unknown_varint + unknown_len;
            rule_bytes += field_varint(2, 7);  // undeclared: the type stays app_k
        }
        // Inner parts have to be complete before they are wrapped, because field_len writes their
        // size in front of them. An addition made after this would not be counted in the length.
        rule_bytes += field_len(3, app_rule);
        action_bytes += field_len(2, rule_bytes);
        if (i == 2)
            action_bytes += unknown_len;
        dirty += field_len(1, action_bytes);
    }
    const std::string wire = clean.SerializeAsString();
    // If the additions did not change the bytes, the comparisons below would prove nothing, so the
    // test stops here.
    ASSERT_NE(dirty, wire);

    struct case_t {
        const char* how;
        std::function<bool(proto::filter_rules_list_update_t&, const std::string&)> parse;
    };
    const case_t cases[] = {
        {"parse_peer", [](auto& m, const std::string& b) { return parse_peer(m, b); }},
        {"parse_peer_into", [](auto& m, const std::string& b) { return parse_peer_into(m, b); }},
        {"ParseFromString", [](auto& m, const std::string& b) { return m.ParseFromString(b); }},
        {"payload by packet type",
         [](auto& m, const std::string& b) {
             // Takes the way of a receiver that knows the class only at run time: create by name,
             // parse through the base class, then merge into the concrete type. The merge requires
             // both objects to be of the same class, which creating by type name ensures.
             auto any = new_message_by_type_name(m.GetTypeName());
             if (!any || !parse_peer(*any, b))
                 return false;
             m.CheckTypeAndMergeFrom(*any);
             return true;
         }},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.how);
        proto::filter_rules_list_update_t got;
        ASSERT_TRUE(c.parse(got, dirty));
        ASSERT_EQ(got.actions_size(), 3);
        EXPECT_EQ(got.actions(1).rule().type(), data::filter_rule_t_types_e_app_k);
        // Row 1 carries application id 7 + 1 = 8, next to the unknown fields, so dropping them
        // must not take their neighbours along.
        EXPECT_EQ(got.actions(1).rule().app_rule().app_id(), 8u);
        // Bytes kept from unknown fields would count in the size, so this shows a leftover even
        // before the contents are compared.
        EXPECT_EQ(got.ByteSizeLong(), wire.size());
        EXPECT_EQ(got.SerializeAsString(), wire);
        // Copies the message as well, since preserved unknown data would travel along with a copy.
        proto::filter_rules_list_update_t copy(got);
        EXPECT_EQ(copy.SerializeAsString(), wire);
    }
}

TEST(messages, golden_bytes)
{
    struct case_t {
        const char* what;
        std::string wire;
        std::string expected;
    };
    proto::pong_t pong;
    pong.set_value(1);
    proto::ping_t ping;
    ping.set_value(1);
    proto::ready_to_start_t ready;
    ready.set_value(1);
    proto::proto_info_update_t catalogue;
    catalogue.add_protocols()->set_id(1);
    // Setting an empty string still marks the field as present and writes 0A 00, while clearing it
    // writes nothing. A peer can therefore tell an empty name from no name.
    data::hostname_t empty_name;
    empty_name.set_name("");
    data::hostname_t cleared_name;
    cleared_name.set_name("x");
    cleared_name.clear_name();
    data::alert_data_t present_empty_flags;
    // Calling the mutable accessor is enough to make the embedded message present, even with no
    // field set in it, and it goes out as 2A 00. Code that only wants to read should use the plain
    // getter.
    present_empty_flags.mutable_flags();
    proto::auth_by_cookie_request_t cookie;
    // A varint carries seven bits per byte, so bit 63 lands alone in the tenth byte. Passing the
    // value through a 32-bit type anywhere would lose it.
    cookie.set_cookie(0x8000000000000001ull);

    const case_t cases[] = {
        {"pong uses field 2", pong.SerializeAsString(), bytes({0x10, 0x01})},
        {"ping", ping.SerializeAsString(), bytes({0x08, 0x01})},
        {"ready to start", ready.SerializeAsString(), bytes({0x08, 0x01})},
        {"catalogue of one record", catalogue.SerializeAsString(), bytes({0x0A, 0x02, 0x08, 0x01})},
        {"empty string is present", empty_name.SerializeAsString(), bytes({0x0A, 0x00})},
        {"cleared string is absent", cleared_name.SerializeAsString(), ""},
        {"present empty message", present_empty_flags.SerializeAsString(), bytes({0x2A, 0x00})},
        {"64-bit cookie keeps its high bits", cookie.SerializeAsString(),
         bytes({0x08, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01})},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.wire, c.expected);
    }
}

// Absent fields read as fixed defaults, and for enums without a declared default that is the first
// value listed. Reordering such an enum changes what a peer's missing field means, and this test
// catches it.
TEST(messages, defaults_of_absent_fields)
{
    EXPECT_EQ(data::ip_addr_t().family(), data::ip_addr_t_family_e_ipv4_k);
    EXPECT_EQ(data::ip_addr_t().ipv4(), 0u);
    EXPECT_EQ(data::application_action_t().action(), data::application_action_t_action_e_added_k);
    EXPECT_EQ(data::process_action_t().action(), data::process_action_t_action_e_added_k);
    EXPECT_EQ(data::flow_action_t().action(), data::flow_action_t_action_e_added_k);
    EXPECT_EQ(data::blocked_flow_action_t().action(), data::blocked_flow_action_t_action_e_blocked_k);
    EXPECT_EQ(data::alert_data_action_t().action(), data::alert_data_action_t_action_e_action_new_alert_k);
    EXPECT_EQ(data::alert_handler_action_t().action(), data::alert_handler_action_t_action_e_action_update_handler_k);
    EXPECT_EQ(data::filter_action_t().action(), data::filter_action_t_action_e_update_k);
    EXPECT_EQ(data::filter_rule_action_t().action(), data::filter_rule_action_t_action_e_add_k);
    EXPECT_EQ(data::network_interface_action_t().action(), data::network_interface_action_t_action_e_added_k);
    EXPECT_EQ(data::network_node_action_t().action(), data::network_node_action_t_action_e_online_k);
    EXPECT_EQ(data::ctrl_remote_client_action_t().action(), data::ctrl_remote_client_action_t_action_e_connected_k);
    // The action reads as connected although no client is given, so code handling this message has
    // to check presence before it uses the client.
    EXPECT_FALSE(data::ctrl_remote_client_action_t().has_client());
    EXPECT_EQ(proto::auth_by_cookie_reply_t().result(), proto::auth_by_cookie_reply_t_results_e_cookie_accepted_k);
    EXPECT_EQ(alerts::settings::ipnet_mntr_settings_t().mode(),
              alerts::settings::ipnet_mntr_settings_t_modes_e_all_devices_k);
    EXPECT_EQ(alerts::settings::overall_traffic_settings_t().mode(),
              alerts::settings::overall_traffic_settings_t_modes_e_mode_start_day_k);
    EXPECT_EQ(alerts::app_info_mntr_t().event(), alerts::app_info_mntr_t_events_e_signature_lost_k);
    EXPECT_EQ(alerts::device_usage_mntr_t().device(), alerts::device_usage_mntr_t_device_e_camera_k);
    EXPECT_EQ(alerts::dns_addrs_mntr_t().action(), alerts::dns_addrs_mntr_t_action_e_adapter_added_k);
    // An absent embedded message reads as its type's default instance.
    EXPECT_EQ(proto::auth_request_t().platform().type(), data::platform_type_t_types_e_platform_none_k);
}

TEST(messages, validity_functions_accept_exactly_the_declared_values)
{
    struct case_t {
        const char* what;
        bool (*is_valid)(int);
        std::initializer_list<int> valid;
        std::initializer_list<int> invalid;
    };
    // The refused values sit mostly next to declared ones or in gaps between them. For the
    // bit-like enums, a combination such as 3 (1 and 2 together) is not a declared value, so only
    // the listed numbers pass.
    const case_t cases[] = {
        {"error codes",
         data::error_type_t_error_e_IsValid,
         {0, 1, 2, 3, 10, 11, 12, 100, 101, 102, 150, 151},
         {4, 9, 13, 99, 103, 149, 152}},
        {"handler kinds", data::alert_handler_t_handlers_e_IsValid, {0, 1, 2, 4, 15, 100, 101}, {3, 16, 99, 102}},
        {"alert flag values", data::alert_data_t_flags_t_flags_e_IsValid, {0, 1, 2, 4}, {3, 5, 7}},
        {"address family", data::ip_addr_t_family_e_IsValid, {1, 2}, {0, 3}},
        {"traffic resolutions", data::traffic_data_t_types_e_IsValid, {0, 1, 2, 4}, {3, 5, 8}},
        {"node types", data::network_node_info_t_type_e_IsValid, {0, 1, 100}, {2, 99, 101}},
        {"firewall states", data::filter_info_t_states_e_IsValid, {0, 100, 101, 102, 1000}, {1, 103, 999}},
        {"application actions", data::application_action_t_action_e_IsValid, {1, 2, 10}, {0, 3, 9}},
        {"platforms", data::platform_type_t_types_e_IsValid, {0, 1, 20}, {2, 19, 21}},
        {"protocols", data::proto_type_t_types_e_IsValid, {0, 1, 50, 100}, {2, 49, 101}},
        {"proxy change bits", alerts::proxy_mntr_t_changes_e_IsValid, {0, 1, 2, 4, 8}, {3, 12}},
        {"packet flags", proto::zvtp_pkt_t_pkt_flags_t_flags_e_IsValid, {0, 1}, {2}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        for (int v : c.valid)
            EXPECT_TRUE(c.is_valid(v)) << v;
        for (int v : c.invalid)
            EXPECT_FALSE(c.is_valid(v)) << v;
    }
}

TEST(messages, undeclared_enum_values_are_dropped)
{
    // family 3: absent, reads as IPv4.
    data::ip_addr_t addr;
    // 08 03 sets family to the undeclared 3 and 10 01 sets the IPv4 address to 1. Only the first
    // pair is lost, and the rest of the message parses normally.
    ASSERT_TRUE(parse_peer(addr, bytes({0x08, 0x03, 0x10, 0x01})));
    EXPECT_FALSE(addr.has_family());
    EXPECT_EQ(addr.family(), data::ip_addr_t_family_e_ipv4_k);
    EXPECT_EQ(addr.SerializeAsString(), bytes({0x10, 0x01}));

    // hid 5, then hid 3 in the same input: keeps 5.
    data::alert_data_t alert;
    ASSERT_TRUE(parse_peer(alert, bytes({0x18, 0x05, 0x18, 0x03})));
    EXPECT_EQ(alert.hid(), data::alert_handler_t_handlers_e_hid_app_info_mntr_k);
    EXPECT_EQ(alert.SerializeAsString(), bytes({0x18, 0x05}));

    // Inside embedded messages too: a change action whose alert carries hid 3
    // and an unknown field re-serialises with neither.
    data::alert_data_action_t action;
    // The embedded alert is six bytes long: 08 07 (id 7), 18 03 (undeclared kind) and 60 01
    // (unknown field 12). Dropping the last two pairs leaves two bytes, so the length in front of
    // it also shrinks from 6 to 2.
    ASSERT_TRUE(parse_peer(action, bytes({0x08, 0x02, 0x12, 0x06, 0x08, 0x07, 0x18, 0x03, 0x60, 0x01})));
    EXPECT_FALSE(action.alert().has_hid());
    EXPECT_EQ(action.SerializeAsString(), bytes({0x08, 0x02, 0x12, 0x02, 0x08, 0x07}));

    // A result of 3 reads as the default, cookie accepted.
    proto::auth_by_cookie_reply_t reply;
    ASSERT_TRUE(parse_peer(reply, bytes({0x08, 0x03, 0x10, 0xAC, 0x02})));
    // The getter alone would report an accepted cookie here. Only the presence check tells a real
    // acceptance from a result that was dropped.
    EXPECT_FALSE(reply.has_result());
    EXPECT_EQ(reply.result(), proto::auth_by_cookie_reply_t_results_e_cookie_accepted_k);
    // AC 02 decodes as 44 + 2 * 128 = 300, so the field after the dropped one is still read.
    EXPECT_EQ(reply.idle_timeout(), 300u);

    // A traffic block whose type was 3 keeps its other fields.
    data::traffic_data_t block;
    // Type 3 is dropped, while timestamp 5 and the one-byte block 7F stay, so code using the block
    // has to be ready for a missing type.
    ASSERT_TRUE(parse_peer(block, bytes({0x08, 0x03, 0x10, 0x05, 0x1A, 0x01, 0x7F})));
    EXPECT_FALSE(block.has_type());
    EXPECT_EQ(block.timestamp(), 5u);
    EXPECT_EQ(block.block(), "\x7F");

    // An invitation with state 7 is an invitation without state.
    proto::session_auth_invite_t invite;
    ASSERT_TRUE(parse_peer(invite, bytes({0x10, 0x07})));
    EXPECT_FALSE(invite.has_state());
}

TEST(messages, enum_from_number_refuses_undeclared_values)
{
    using data::alert_handler_t_handlers_e;
    auto kind = [](std::uint64_t n) {
        return enum_from_number<alert_handler_t_handlers_e>(n, data::alert_handler_t_handlers_e_IsValid);
    };
    EXPECT_EQ(kind(8), data::alert_handler_t_handlers_e_hid_overall_traffic_mntr_k);
    EXPECT_EQ(kind(101), data::alert_handler_t_handlers_e_hid_handlers_common_state_mntr_k);
    EXPECT_FALSE(kind(3));
    EXPECT_FALSE(kind(16));
    // The low 32 bits of this number are 8, which is a declared kind. The range has to be checked
    // on the full 64-bit value, since narrowing first would turn it into a valid answer.
    EXPECT_FALSE(kind(0x100000008ull));  // not cut to 32 bits
}

TEST(messages, bad_input_fails_cleanly)
{
    struct case_t {
        const char* what;
        std::string wire;
    };
    // Each input breaks one rule of the wire format. In 12 05 08 01, for example, the length
    // promises five bytes and two follow, and in 09 01 02 a fixed64 has two of its eight bytes.
    const case_t cases[] = {
        {"varint cut short", bytes({0x08, 0x80})},
        {"varint longer than ten bytes",
         bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
        {"length beyond the input", bytes({0x12, 0x05, 0x08, 0x01})},
        {"embedded message cut short", bytes({0x12, 0x04, 0x08, 0x07, 0x18})},
        {"wire type 6", bytes({0x0E, 0x01})},
        {"wire type 7", bytes({0x0F, 0x01})},
        {"end group that closes nothing", bytes({0x0C})},
        {"group never closed", bytes({0x0B, 0x08, 0x01})},
        {"tag 0 before the end", bytes({0x08, 0x01, 0x00, 0x08, 0x02})},
        {"tag with field number 0", bytes({0x02, 0x00})},
        {"fixed64 cut short", bytes({0x09, 0x01, 0x02})},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        data::alert_data_action_t msg;
        // The message starts with a field set, so that the size check after the failed parse shows
        // it was cleared and not merely left empty.
        msg.set_action(data::alert_data_action_t_action_e_action_change_flags_k);
        EXPECT_FALSE(parse_peer(msg, c.wire));
        EXPECT_EQ(msg.ByteSizeLong(), 0u);  // cleared, nothing half-read

        data::alert_data_action_t kept;
        // The two functions differ on failure: parse_peer clears its target, while parse_peer_into
        // leaves it as it was. Use the second one where the old content must survive bad input.
        kept.mutable_alert()->set_id(9);
        EXPECT_FALSE(parse_peer_into(kept, c.wire));
        EXPECT_EQ(kept.alert().id(), 9u);  // untouched
    }
}

TEST(messages, parse_into_fresh_object_swaps_only_on_success)
{
    data::version_t v;
    v.set_major(1);
    // The input carries only the minor version (field 2, value 2), so a major version that
    // survived would mean the old object had been merged with the new one.
    ASSERT_TRUE(parse_peer_into(v, bytes({0x10, 0x02})));
    EXPECT_FALSE(v.has_major());  // a parse replaces, it does not merge
    EXPECT_EQ(v.minor(), 2u);
}

TEST(messages, size_and_nesting_limits)
{
    proto::ready_to_start_t msg;
    // A buffer one byte over the limit is refused before any byte is read.
    const std::string huge(max_parse_size_k + 1, '\0');
    EXPECT_FALSE(parse_peer(msg, huge));

    // Unknown groups nest; the parser stops at the depth limit.
    auto nested_groups = [](int depth) {
        std::string s(static_cast<std::size_t>(depth), '\x0B');  // field 1, start group
        s.append(static_cast<std::size_t>(depth), '\x0C');       // field 1, end group
        return s;
    };
    // Unknown groups count towards the depth although their content is thrown away, because the
    // parser still has to walk through them to find where they end.
    EXPECT_TRUE(parse_peer(msg, nested_groups(max_parse_depth_k - 1)));
    EXPECT_EQ(msg.ByteSizeLong(), 0u);  // the unknown groups are gone
    EXPECT_FALSE(parse_peer(msg, nested_groups(max_parse_depth_k + 1)));
}

TEST(messages, merge_keeps_what_the_input_does_not_carry)
{
    data::hostname_info_t info;
    info.mutable_hostname()->set_name("a");
    info.add_hosts()->mutable_host()->mutable_addr()->set_ipv4(1);
    const std::string more = bytes({0x0A, 0x02, 0x10, 0x07, 0x12, 0x00});  // hostname{name_id 7}, one empty host
    // Uses protobuf's own merge and not parse_peer, which would replace the content. Singular
    // embedded messages are merged field by field, so name stays and name_id is added, while
    // repeated rows are appended: 1 + 1 = 2.
    ASSERT_TRUE(info.MergeFromString(more));
    EXPECT_EQ(info.hostname().name(), "a");
    EXPECT_EQ(info.hostname().name_id(), 7u);
    EXPECT_EQ(info.hosts_size(), 2);
}

TEST(messages, empty_input_is_a_cleared_message)
{
    for (auto name : all_type_names()) {
        SCOPED_TRACE(std::string(name));
        auto msg = new_message_by_type_name(name);
        // Fills the message first, so that the final size check proves the old content was
        // removed. Depth 1 is enough for that.
        testing::fill_sample(*msg, 1);
        const bool ok = parse_peer(*msg, std::string());
        // Only the envelope has a required field.
        EXPECT_EQ(ok, name != "zorvane.libpkt.proto.zvtp_pkt_t");
        // Also holds for the envelope, whose parse has just failed: the target is cleared on
        // failure as well as on success.
        EXPECT_EQ(msg->ByteSizeLong(), 0u);
    }
}

}  // namespace
}  // namespace zorvane::libpkt
