// The packet envelope, the packet-type table and payload compression.
#include <libpkt/envelope/envelope.h>
#include <libpkt/parse_peer.h>
#include <libpkt/testing/fill.h>
#include <libpkt/types/pkt_type.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace zorvane::libpkt {
namespace {

using types::pkt_type_e;

// Narrows each int to one byte and appends it with push_back, so zero bytes are kept, where a
// string built from a plain literal would end at the first one.
std::string bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int v : b)
        s.push_back(static_cast<char>(v));
    return s;
}

// 0x0A, 32-bit little-endian length, envelope.
std::string frame(const std::string& envelope)
{
    std::string f(1, '\x0A');
    // Shifts the size down one byte at a time, lowest byte first: an envelope of 6 bytes writes 06
    // 00 00 00, one of 300 bytes (0x12C) writes 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        f.push_back(static_cast<char>((envelope.size() >> (8 * i)) & 0xFF));
    return f + envelope;
}

// Pins the exact bytes on the wire. After 0A and the length 6 come 08 01 (type 1), then 1A 02
// (field 3, two bytes long) and the payload 08 01, which is the message's own value field.
TEST(envelope, ready_to_start_golden_frame)
{
    proto::ready_to_start_t ready;
    ready.set_value(1);
    const proto::zvtp_pkt_t pkt = envelope::make_packet(types::ready_to_start_k, ready);
    // Both fields belong to compression. Setting either one, even to zero, would put extra bytes
    // in the frame compared below.
    EXPECT_FALSE(pkt.has_flags());
    EXPECT_FALSE(pkt.has_orig_size());
    EXPECT_EQ(frame(pkt.SerializeAsString()),
              bytes({0x0A, 0x06, 0x00, 0x00, 0x00, 0x08, 0x01, 0x1A, 0x02, 0x08, 0x01}));
}

// A type below 128 fits in one varint byte and a larger one takes two, low seven bits first: 82 01
// is 2 + 128 = 130, and AD 02 is 45 + 2 * 128 = 301.
TEST(envelope, type_only_envelope_sizes)
{
    struct case_t {
        pkt_type_e type;
        std::string expected;
    };
    const case_t cases[] = {
        {types::pong_k, bytes({0x08, 0x07})},
        {types::app_list_request_k, bytes({0x08, 0x64})},
        {types::flow_list_request_k, bytes({0x08, 0x82, 0x01})},
        {types::idlmntr_settings_upd_k, bytes({0x08, 0xAD, 0x02})},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.type);
        proto::zvtp_pkt_t pkt;
        // The library's type enumeration and the generated one are separate C++ types that share
        // their numbers, so the value needs a cast to cross over.
        pkt.set_type(static_cast<proto::zvtp_pkt_t_pkt_type_e>(c.type));
        EXPECT_EQ(pkt.SerializeAsString(), c.expected);
    }
}

// An undeclared enum number is treated as an unknown field, which leaves the type unset. Since the
// envelope requires a type, type 9 fails in the same way as no type at all.
TEST(envelope, undeclared_or_missing_type_fails_to_parse)
{
    struct case_t {
        const char* what;
        std::string wire;
    };
    const case_t cases[] = {
        {"type 0", bytes({0x08, 0x00})},
        {"type 9", bytes({0x08, 0x09})},
        {"type 245", bytes({0x08, 0xF5, 0x01})},
        {"type 9 with a payload", bytes({0x08, 0x09, 0x1A, 0x02, 0x08, 0x01})},
        {"no type", bytes({0x1A, 0x02, 0x08, 0x01})},
        {"empty", ""},
        {"truncated payload", bytes({0x08, 0x01, 0x1A, 0x05, 0x08})},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        proto::zvtp_pkt_t pkt;
        EXPECT_FALSE(envelope::parse_packet(c.wire.data(), c.wire.size(), pkt));
        // Holds for the truncated payload too, where type 1 was read before the error: a failed
        // parse must not leave a half-filled packet behind.
        EXPECT_FALSE(pkt.has_type());
    }
    // A valid type after an undeclared one is still taken.
    proto::zvtp_pkt_t pkt;
    // The undeclared 9 is skipped and the later 6 fills the field, so the required type is present
    // once the input ends.
    const std::string twice = bytes({0x08, 0x09, 0x08, 0x06});
    ASSERT_TRUE(envelope::parse_packet(twice.data(), twice.size(), pkt));
    EXPECT_EQ(pkt.type(), proto::zvtp_pkt_t_pkt_type_e_ping_k);
}

TEST(envelope, missing_payload_parses_as_cleared_message)
{
    const std::string wire = bytes({0x08, 0x9A, 0x01});  // type 154, no payload
    proto::zvtp_pkt_t pkt;
    ASSERT_TRUE(envelope::parse_packet(wire.data(), wire.size(), pkt));
    // The packet type alone selects the class. The absent payload reads as an empty string, which
    // parses into a message with no field set instead of giving a null result.
    auto msg = envelope::parse_payload(pkt.type(), pkt.payload());
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->GetTypeName(), "zorvane.libpkt.proto.alert_handlers_modify_reply_t");
    EXPECT_EQ(msg->ByteSizeLong(), 0u);
}

TEST(envelope, type_table_matches_the_enumeration)
{
    // Collects distinct numbers, so a type listed twice counts once towards the total expected
    // below. Adding a packet type means raising that total.
    std::set<std::uint32_t> seen;
    for (const auto& e : types::all_pkt_types()) {
        SCOPED_TRACE(std::string(e.name));
        seen.insert(e.type);
        EXPECT_TRUE(proto::zvtp_pkt_t_pkt_type_e_IsValid(static_cast<int>(e.type)));
        EXPECT_EQ(proto::zvtp_pkt_t_pkt_type_e_Name(static_cast<proto::zvtp_pkt_t_pkt_type_e>(e.type)), e.name);
        auto msg = types::new_message(e.type);
        ASSERT_TRUE(msg);
        EXPECT_EQ(msg->GetTypeName(), e.class_name);
        // Going from type to message and back must give the same number. Two types sharing one
        // class would break this, because the class can lead back to only one of them.
        EXPECT_EQ(types::pkt_type_of(*msg), e.type);
    }
    EXPECT_EQ(seen.size(), 66u);
    // Scanning every number from 0 to 399 compares the gaps, such as 9, as well as the declared
    // values, so neither side can accept a number the other refuses.
    for (int v = 0; v < 400; ++v)
        EXPECT_EQ(types::is_valid_pkt_type(v), proto::zvtp_pkt_t_pkt_type_e_IsValid(v)) << v;
    EXPECT_FALSE(types::new_message(9));
    // A class that travels only inside other messages, and the envelope itself, have no packet
    // type, so the lookup comes back empty.
    EXPECT_FALSE(types::pkt_type_of(data::flow_info_t()));
    EXPECT_FALSE(types::pkt_type_of(proto::zvtp_pkt_t()));
}

TEST(envelope, receivers_accept_their_directions)
{
    using types::receiver_e;
    struct case_t {
        pkt_type_e type;
        bool service, console, idlmntr;
    };
    // Each row gives the expected answer for all three receivers, so a type accepted in a wrong
    // direction fails as surely as one refused in the right one. The first two types are accepted
    // by all three.
    const case_t cases[] = {
        {types::ready_to_start_k, true, true, true},
        {types::client_denied_k, true, true, true},
        {types::auth_by_cookie_request_k, true, false, false},
        {types::auth_by_cookie_reply_k, false, false, true},
        {types::session_auth_invite_k, false, true, false},
        {types::session_auth_invite_reply_k, true, false, false},
        {types::app_list_request_k, true, false, false},
        {types::app_list_modify_request_k, true, false, false},
        {types::app_list_update_k, false, true, false},
        {types::traffic_modifiers_update_request_k, true, false, false},
        {types::traffic_modifiers_update_reply_k, false, true, false},
        {types::proto_info_update_k, false, true, false},
        {types::service_state_update_k, false, true, false},
        {types::blocked_flow_list_update_k, false, true, false},
        {types::idlmntr_terminal_idle_k, true, false, false},
        {types::idlmntr_settings_upd_k, false, false, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(types::is_accepted_by(receiver_e::service_k, c.type), c.service);
        EXPECT_EQ(types::is_accepted_by(receiver_e::console_k, c.type), c.console);
        EXPECT_EQ(types::is_accepted_by(receiver_e::idlmntr_k, c.type), c.idlmntr);
    }
    EXPECT_FALSE(types::is_accepted_by(receiver_e::service_k, 9));
}

// Every packet type: a filled message travels in its envelope, compressed when
// the type allows it, and comes back byte for byte.
TEST(envelope, every_type_round_trips_through_its_envelope)
{
    for (const auto& e : types::all_pkt_types()) {
        SCOPED_TRACE(std::string(e.name));
        auto msg = types::new_message(e.type);
        ASSERT_TRUE(testing::fill_sample(*msg));
        proto::zvtp_pkt_t pkt = envelope::make_packet(e.type, *msg);
        EXPECT_EQ(pkt.payload(), msg->SerializeAsString());
        envelope::compress_payload(pkt);
        // The result of compress_payload is not checked, since it depends on the type and on
        // whether the payload shrinks. Either way, orig_size must be present exactly when the
        // packet counts as compressed.
        EXPECT_EQ(pkt.has_orig_size(), envelope::is_compressed(pkt));

        const std::string wire = pkt.SerializeAsString();
        proto::zvtp_pkt_t got;
        ASSERT_TRUE(envelope::parse_packet(wire.data(), wire.size(), got));
        // Runs for uncompressed packets as well, so decompress_payload has to succeed on them and
        // leave the payload as it is. A receiver can call it without looking at the flags first.
        ASSERT_TRUE(envelope::decompress_payload(got));
        auto back = envelope::parse_payload(got.type(), got.payload());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->SerializeAsString(), msg->SerializeAsString());
    }
}

TEST(envelope, compression_rule)
{
    proto::app_list_reply_t big;
    big.set_request_id(1);
    for (int i = 0; i < 50; ++i)
        big.add_apps()->set_path(std::string(64, 'a'));
    const std::string plain = big.SerializeAsString();

    // A compressed type with a payload that shrinks.
    proto::zvtp_pkt_t pkt = envelope::make_packet(types::app_list_reply_k, big);
    ASSERT_TRUE(envelope::compress_payload(pkt));
    EXPECT_LT(pkt.payload().size(), plain.size());
    EXPECT_EQ(pkt.orig_size(), plain.size());
    // Bit 1 marks the payload as compressed, and orig_size holds the plain size that decompression
    // has to reproduce.
    EXPECT_EQ(pkt.flags().flags(), 1u);
    EXPECT_FALSE(envelope::compress_payload(pkt));  // never twice
    ASSERT_TRUE(envelope::decompress_payload(pkt));
    EXPECT_EQ(pkt.payload(), plain);

    // Flag bits already present are kept.
    proto::zvtp_pkt_t flagged = envelope::make_packet(types::app_list_reply_k, big);
    flagged.mutable_flags()->set_flags(4);
    ASSERT_TRUE(envelope::compress_payload(flagged));
    // The compression bit is combined with the existing bits: 4 | 1 = 5. Plain assignment would
    // lose the 4.
    EXPECT_EQ(flagged.flags().flags(), 5u);

    // Same payload under a type that is not compressed: unchanged.
    proto::zvtp_pkt_t other = envelope::make_packet(types::app_list_update_k, big);
    // make_packet takes the type apart from the message, so the same bytes can be sent under
    // another number. This shows that the packet type decides about compression, not the message
    // class.
    EXPECT_FALSE(envelope::compress_payload(other));
    EXPECT_FALSE(other.has_flags());
    EXPECT_FALSE(other.has_orig_size());

    // A payload that does not shrink stays as it is.
    proto::alert_handlers_reply_t small;
    small.set_request_id(3);
    proto::zvtp_pkt_t tiny = envelope::make_packet(types::alert_handlers_reply_k, small);
    EXPECT_FALSE(envelope::compress_payload(tiny));
    EXPECT_FALSE(tiny.has_flags());
    EXPECT_EQ(tiny.payload(), bytes({0x08, 0x03}));

    // An empty payload is not compressed.
    proto::zvtp_pkt_t empty = envelope::make_packet(types::proto_info_update_k, proto::proto_info_update_t());
    EXPECT_FALSE(envelope::compress_payload(empty));
}

TEST(envelope, compressed_payload_must_decompress_to_exactly_orig_size)
{
    proto::app_list_reply_t big;
    for (int i = 0; i < 20; ++i)
        big.add_apps()->set_filename(std::string(40, 'z'));
    proto::zvtp_pkt_t good = envelope::make_packet(types::app_list_reply_k, big);
    ASSERT_TRUE(envelope::compress_payload(good));

    struct case_t {
        const char* what;
        // Lambdas without captures convert to this plain function pointer. Each one damages a
        // fresh copy of the good packet, so the cases do not build on one another.
        void (*spoil)(proto::zvtp_pkt_t&);
    };
    const case_t cases[] = {
        {"orig size one short", [](proto::zvtp_pkt_t& p) { p.set_orig_size(p.orig_size() - 1); }},
        {"orig size one over", [](proto::zvtp_pkt_t& p) { p.set_orig_size(p.orig_size() + 1); }},
        {"orig size missing", [](proto::zvtp_pkt_t& p) { p.clear_orig_size(); }},
        {"orig size 0 with a block of nothing",
         [](proto::zvtp_pkt_t& p) {
             // Even a stated size of 0 is refused for a packet marked as compressed, so a block
             // cannot stand for an empty payload.
             p.set_orig_size(0);
             p.set_payload(std::string(1, '\0'));
         }},
        {"orig size over the limit", [](proto::zvtp_pkt_t& p) { p.set_orig_size(0xFFFFFFFFu); }},
        {"block cut short", [](proto::zvtp_pkt_t& p) { p.mutable_payload()->resize(p.payload().size() / 2); }},
        {"not a block", [](proto::zvtp_pkt_t& p) { p.set_payload(std::string(16, '\xF0')); }},
        {"empty block", [](proto::zvtp_pkt_t& p) { p.clear_payload(); }},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        proto::zvtp_pkt_t pkt = good;
        c.spoil(pkt);
        const proto::zvtp_pkt_t spoilt = pkt;
        EXPECT_FALSE(envelope::decompress_payload(pkt));
        // A failed decompression must leave the packet untouched, with payload, flags and
        // orig_size as they were. Comparing the serialised forms covers all fields at once.
        EXPECT_EQ(pkt.SerializeAsString(), spoilt.SerializeAsString());
    }
}

TEST(envelope, payload_that_does_not_parse_is_rejected)
{
    proto::zvtp_pkt_t pkt;
    pkt.set_type(proto::zvtp_pkt_t_pkt_type_e_traffic_data_request_k);
    pkt.set_payload(bytes({0x10, 0x80}));  // start, varint cut short
    EXPECT_FALSE(envelope::parse_payload(pkt.type(), pkt.payload()));
    // Type 9 has no class to create, so the result is null even for an empty payload, which is
    // acceptable for a declared type such as 154 above.
    EXPECT_FALSE(envelope::parse_payload(9, std::string()));
}

}  // namespace
}  // namespace zorvane::libpkt
