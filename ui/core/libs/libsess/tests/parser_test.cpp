// Framing, compression, the library's own packets and the peers' message tables,
// driven through the parser as the session manager drives it.
#include <libcore/testing/log_capture.h>
#include "parser_fixture.h"

#include <libsess/parser/zvtp/console/console_caps.h>
#include <libsess/parser/zvtp/ctrlsvc/ctrlsvc_caps.h>

#include <libpkt/testing/fill.h>
#include <libpkt/types/pkt_type.h>

#include <gtest/gtest.h>

#include <lz4.h>

#include <random>
#include <tuple>

namespace zorvane::libsess::test {

using libcore::testing::log_capture_t;
namespace {

namespace p = libpkt::proto;
using session::accepted_sess_k;
using session::client_sess_k;

constexpr int service_k = 1;
constexpr int console_k = 50;
constexpr int idlmntr_k = 100;

p::traffic_data_request_t small_request()
{
    p::traffic_data_request_t r;
    r.set_request_id(7);
    r.set_start(100);
    r.set_stop(200);
    return r;
}

// A bulk reply like the service's: `rows` blocks of counters that repeat a lot.
p::traffic_data_reply_t bulk_reply(int rows)
{
    p::traffic_data_reply_t r;
    r.set_type(1);
    for (int i = 0; i < rows; ++i) {
        auto* d = r.add_data();
        d->set_type(libpkt::data::traffic_data_t::data_1sec_k);
        d->set_timestamp(1'700'000'000u + unsigned(i));
        std::string block(200, '\0');
        // j moves in steps of 8, so (i + j) & 7 is simply i & 7: row 10 writes the value 2 in 25
        // places and leaves the other 175 bytes zero. Such blocks let LZ4 bring the reply below a
        // quarter of its size, which the compression tests rely on.
        for (int j = 0; j < 200; j += 8)
            block[j] = static_cast<char>((i + j) & 0x7);
        d->set_block(block);
    }
    return r;
}

// A frame whose payload is one LZ4 block, whether or not the type is ever compressed.
std::string lz4_frame(int type, const google::protobuf::MessageLite& m)
{
    p::zvtp_pkt_t pkt;
    pkt.set_type(static_cast<p::zvtp_pkt_t::pkt_type_e>(type));
    m.SerializeToString(pkt.mutable_payload());
    // The plain bytes are copied out first, since set_payload() below replaces them while their
    // size is still needed for orig_size.
    const std::string plain = pkt.payload();
    // LZ4_compressBound gives the worst-case size, so the call can't run out of room even if the
    // data doesn't shrink. The block is then cut to the length LZ4 returns.
    std::string block(LZ4_compressBound(int(plain.size())), '\0');
    block.resize(LZ4_compress_default(plain.data(), block.data(), int(plain.size()), int(block.size())));
    pkt.set_payload(block);
    pkt.set_orig_size(std::uint32_t(plain.size()));
    pkt.mutable_flags()->set_flags(1);
    return raw_frame(pkt.SerializeAsString());
}

TEST(zvtp_frames, library_packets_are_byte_exact)
{
    // The clock has to exist before the fixtures, which take their state time and send time from
    // it.
    libcore::clock::manual_clock_t clock;
    struct case_t {
        const char* what;
        std::string expected;
        std::function<std::string(parser_fixture_t&)> run;
    };
    // The expected bytes can be read by hand. In the first row 0A is the start byte, 06 00 00 00
    // the length, 08 01 the type (field 1, value 1), and 1A 02 opens field 3, the payload, with
    // two bytes: 08 01, field 1 holding 1. The pong row differs in its type, 07, and in its
    // payload tag 10, which is field 2. A run that sends nothing returns an empty string, so it
    // fails the comparison instead of reading sent[0].
    const case_t cases[] = {
        {"ready_to_start on open of an accepted connection", "0A 06 00 00 00 08 01 1A 02 08 01",
         [](parser_fixture_t& f) {
             f.parser->on_open(f.rec, f.link);
             return f.sent.empty() ? std::string() : f.sent[0];
         }},
        {"ping after the ping interval of silence", "0A 06 00 00 00 08 06 1A 02 08 01",
         [&clock](parser_fixture_t& f) {
             // The loop builds an accepted session for all the rows, so this one turns the record
             // into an established client's before letting time pass. The send time was set when
             // the fixture was built, which makes the 60,000 ms step exactly one interval of
             // silence.
             f.rec->set_sess_type(client_sess_k);
             f.rec->set_state(session::established_k);
             clock.step(60'000);
             f.parser->on_timer(f.rec, libcore::clock::mono_ms());
             return f.sent.empty() ? std::string() : f.sent[0];
         }},
        {"pong in answer to a ping, its value in field 2", "0A 06 00 00 00 08 07 1A 02 10 01",
         [](parser_fixture_t& f) {
             p::ping_t ping;
             ping.set_value(1);
             f.feed_copy(frame_of(6, ping));
             return f.sent.empty() ? std::string() : f.sent[0];
         }},
    };
    for (const auto& c : cases) {
        parser_fixture_t f(service_k, accepted_sess_k);
        EXPECT_EQ(hex(c.run(f)), c.expected) << c.what;
    }
}

TEST(zvtp_frames, client_open_sends_nothing)
{
    // The accepting end speaks first with ready_to_start, and the client's auth_request is its
    // answer to that. Opening the connection must therefore put nothing on the wire from this
    // side.
    parser_fixture_t f(console_k, client_sess_k);
    f.parser->on_open(f.rec, f.link);
    EXPECT_TRUE(f.sent.empty());
}

TEST(zvtp_frames, frames_split_across_reads_wait_for_their_last_byte)
{
    parser_fixture_t f(service_k, accepted_sess_k);
    const std::string stream = frame_of(110, small_request()) + frame_of(100, p::app_list_request_t()) +
                               frame_of(130, p::flow_list_request_t());
    const std::size_t first_end = frame_of(110, small_request()).size();
    std::string buf;
    std::vector<std::size_t> handled_at;
    // One byte is added per round and buf is kept between rounds, so the parser meets each frame
    // in every stage of arrival. posted() drains the events, so a message is recorded once, with
    // the number of bytes that had arrived when it was handled.
    for (std::size_t i = 0; i < stream.size(); ++i) {
        buf += stream[i];
        f.feed(buf);
        for (int t : f.posted()) {
            (void)t;
            handled_at.push_back(i + 1);
        }
    }
    ASSERT_EQ(handled_at.size(), 3u);
    // Handled at exactly its own last byte: one round earlier would mean a short read, one later
    // would mean waiting for the next frame.
    EXPECT_EQ(handled_at[0], first_end);
    EXPECT_EQ(handled_at[2], stream.size());
    EXPECT_TRUE(buf.empty());
    EXPECT_EQ(f.link->closes, 0);
}

TEST(zvtp_frames, several_frames_in_one_read_are_handled_in_order)
{
    parser_fixture_t f(service_k, accepted_sess_k);
    // The types are out of numeric order on purpose for the check: 130, 110, 100 must come back as
    // sent, not sorted.
    std::string buf = frame_of(130, p::flow_list_request_t()) + frame_of(110, small_request()) +
                      frame_of(100, p::app_list_request_t());
    f.feed(buf);
    EXPECT_EQ(f.posted(), (std::vector<int>{130, 110, 100}));
    EXPECT_TRUE(buf.empty());
}

TEST(zvtp_frames, five_header_bytes_are_judged_at_once)
{
    struct case_t {
        const char* what;
        std::string header;
        bool signed_in;
        bool closes;
    };
    // The four length bytes run from lowest to highest: 01 00 01 00 is 65,537, one past 64 KiB,
    // and 00 00 01 00 is 65,536, which still waits. After sign-in 00 00 00 01 is 16 MiB and waits,
    // while 00 00 00 04 is 64 MiB and is refused, because the service's own limit on requests lies
    // below the general one. The explicit count of 5 keeps the zero bytes in the string.
    const case_t cases[] = {
        {"start byte other than 0x0A", std::string("\x55\x01\x02\x03\x04", 5), false, true},
        {"length 0", std::string("\x0A\x00\x00\x00\x00", 5), false, true},
        {"length past 64 KiB before sign-in", std::string("\x0A\x01\x00\x01\x00", 5), false, true},
        {"length past 64 MiB after sign-in", std::string("\x0A\x01\x00\x00\x04", 5), true, true},
        {"64 MiB after sign-in: past the largest request", std::string("\x0A\x00\x00\x00\x04", 5), true, true},
        {"64 KiB before sign-in waits", std::string("\x0A\x00\x00\x01\x00", 5), false, false},
        {"16 MiB after sign-in waits", std::string("\x0A\x00\x00\x00\x01", 5), true, false},
        {"one byte waits", std::string("\x0A\x01\x00\x00\x00", 5), false, false},
    };
    for (const auto& c : cases) {
        parser_fixture_t f(service_k, accepted_sess_k);
        f.rec->set_signed_in(c.signed_in);
        std::string buf = c.header;
        f.feed(buf);
        EXPECT_EQ(f.link->closes, c.closes ? 1 : 0) << c.what;
        // The header stays in the buffer in both outcomes: a waiting frame needs it on the next
        // read, and a refused one is not consumed.
        EXPECT_EQ(buf.size(), 5u) << c.what;
    }
    // Fewer than five bytes are never judged.
    parser_fixture_t f(service_k, accepted_sess_k);
    std::string buf("\x55\x01\x02\x03", 4);
    f.feed(buf);
    EXPECT_EQ(f.link->closes, 0);
}

TEST(zvtp_frames, frames_before_sign_in_are_small_and_never_compressed)
{
    // A real request, padded past 64 KiB with an unknown field the reader skips.
    auto padded = [](std::size_t size) {
        // The padding goes behind a valid request, so the payload still parses as a
        // traffic_data_request_t and size is the one thing that sets it apart.
        std::string payload = small_request().SerializeAsString();
        // The 4 bytes are one tag and a three-byte length, which brings the payload to exactly
        // size. Three bytes hold a pad from 16,384 to 2,097,151; outside that range the length
        // would be written wrongly. For a size of 100,000 the last of the three, pad >> 14, is 6.
        const std::size_t pad = size - payload.size() - 4;
        payload += '\x7A';  // field 15, length-delimited
        payload += static_cast<char>(0x80 | (pad & 0x7F));
        payload += static_cast<char>(0x80 | ((pad >> 7) & 0x7F));
        payload += static_cast<char>(pad >> 14);
        payload.append(pad, 'x');
        p::zvtp_pkt_t pkt;
        pkt.set_type(p::zvtp_pkt_t::traffic_data_request_k);
        pkt.set_payload(payload);
        return raw_frame(pkt.SerializeAsString());
    };
    const std::string big = padded(100'000);
    ASSERT_GT(big.size(), 65536u + 5);
    {
        parser_fixture_t f(service_k, accepted_sess_k);
        // The header and one byte more are enough: the refusal has to come from the announced
        // length, not after 100 KB have been collected.
        std::string buf = big.substr(0, 6);
        f.feed(buf);
        EXPECT_EQ(f.link->closes, 1) << "a large frame before sign-in";
    }
    {
        parser_fixture_t f(service_k, accepted_sess_k);
        f.rec->set_signed_in(true);
        // The same bytes as in the block above, so the sign-in mark alone decides between a close
        // and a posted request.
        std::string buf = big;
        f.feed(buf);
        EXPECT_EQ(f.link->closes, 0) << "a large frame after sign-in";
        EXPECT_EQ(f.posted(), (std::vector<int>{110}));
    }
    {
        // The connecting end reads its service's bulk replies from the start.
        parser_fixture_t f(console_k, client_sess_k);
        // This frame is compressed, and the record is not marked as signed in. The ban on
        // compression before sign-in therefore binds the accepting end and not the client, which
        // would otherwise lose its first bulk reply.
        std::string buf = frame_of(111, bulk_reply(1000));
        f.feed(buf);
        EXPECT_EQ(f.link->closes, 0);
        EXPECT_EQ(f.posted(), (std::vector<int>{111}));
    }

    log_capture_t log;
    const std::string line =
        "zorvane::libsess::parser::zvtp::zvtp_parser_t::parse_header: packet (111): unable to decompress";
    const std::string line131 =
        "zorvane::libsess::parser::zvtp::zvtp_parser_t::parse_header: packet (131): unable to decompress";
    p::flow_list_reply_t flows;
    for (int i = 0; i < 200; ++i)
        flows.add_flows()->set_pid(42);
    struct case_t {
        const char* what;
        int proto;
        int sess_type;
        bool signed_in;
        std::string frame;
        const std::string* line;
    };
    // The service does not read type 111 at all, yet the line expected in the first row is about
    // decompression: the compression check comes before the type is looked up. In the second row
    // the console does read 131, so the refusal there rests on the type not being a bulk type.
    // lz4_frame() is used because frame_of() would leave 131 uncompressed.
    const case_t cases[] = {
        {"a compressed frame before sign-in", service_k, accepted_sess_k, false, lz4_frame(111, bulk_reply(10)), &line},
        {"a compressed frame of a type never compressed", console_k, client_sess_k, false, lz4_frame(131, flows),
         &line131},
    };
    for (const auto& c : cases) {
        parser_fixture_t f(c.proto, c.sess_type);
        f.rec->set_signed_in(c.signed_in);
        std::string buf = c.frame;
        // The log is shared by all rows, so the check is on the growth by one line and not on the
        // total.
        const std::size_t before = log.count(*c.line);
        f.feed(buf);
        EXPECT_EQ(f.link->closes, 1) << c.what;
        EXPECT_EQ(log.count(*c.line), before + 1) << c.what;
        EXPECT_TRUE(f.posted().empty()) << c.what;
    }
}

TEST(zvtp_frames, bad_frames_close_after_the_frames_before_them)
{
    log_capture_t log;
    const std::string good = frame_of(110, small_request());
    // Takes the declared size separately from the block, so that a row can make the two disagree.
    auto compressed_env = [](std::uint32_t orig_size, const std::string& payload) {
        p::zvtp_pkt_t pkt;
        pkt.set_type(p::zvtp_pkt_t::traffic_data_request_k);
        pkt.mutable_flags()->set_flags(1);
        pkt.set_orig_size(orig_size);
        pkt.set_payload(payload);
        return raw_frame(pkt.SerializeAsString());
    };
    std::string block(64, '\0');
    // The temporary string lives until the end of the whole statement, so the pointer into it is
    // still valid while LZ4 reads it.
    block.resize(LZ4_compress_default(small_request().SerializeAsString().data(), block.data(),
                                      int(small_request().ByteSizeLong()), 64));
    const std::uint32_t real_size = std::uint32_t(small_request().ByteSizeLong());
    // An all-zero 1 MiB payload packs into a few kilobytes: the classic bomb shape.
    std::string zeros(1 << 20, '\0');
    std::string bomb(LZ4_compressBound(int(zeros.size())), '\0');
    bomb.resize(LZ4_compress_default(zeros.data(), bomb.data(), int(zeros.size()), int(bomb.size())));

    struct case_t {
        const char* what;
        int proto;
        int sess_type;
        std::string bad;
        const char* line;
    };
    const std::string pfx = "zorvane::libsess::parser::zvtp::zvtp_parser_t::parse_header: ";
    // orig_size is tried one byte off on both sides, at real_size + 1 and real_size - 1, and both
    // are refused: a block has to yield exactly what it declares. 0x04000001 is one byte past 64
    // MiB. The bomb holds 1,048,576 bytes and declares 4096, so it must fail as well instead of
    // being unpacked past the declared size. The later rows reach the type lookup and fail there,
    // except the broken request payload, which is stopped by the entries check.
    const case_t cases[] = {
        {"start byte other than 0x0A", service_k, accepted_sess_k, "\x0B\x02\x00\x00\x00\x08\x64",
         "invalid start byte"},
        {"length 0", service_k, accepted_sess_k, std::string("\x0A\x00\x00\x00\x00\x08", 6), "invalid size value"},
        {"length past 64 MiB, before any of it arrives", service_k, accepted_sess_k,
         std::string("\x0A\x01\x00\x00\x04\x08", 6), "invalid size value"},
        {"length 0xFFFFFFFF", service_k, accepted_sess_k, std::string("\x0A\xFF\xFF\xFF\xFF\x08", 6),
         "invalid size value"},
        {"compressed with orig_size 0", service_k, accepted_sess_k, compressed_env(0, block),
         "packet (110): unable to decompress"},
        {"orig_size past 64 MiB", service_k, accepted_sess_k, compressed_env(0x04000001u, bomb),
         "packet (110): unable to decompress"},
        {"orig_size 0xFFFFFFFF", service_k, accepted_sess_k, compressed_env(0xFFFFFFFFu, block),
         "packet (110): unable to decompress"},
        {"block that yields fewer bytes than declared", service_k, accepted_sess_k,
         compressed_env(real_size + 1, block), "packet (110): unable to decompress"},
        {"block that yields more bytes than declared", service_k, accepted_sess_k, compressed_env(real_size - 1, block),
         "packet (110): unable to decompress"},
        {"bomb declaring less than it holds", service_k, accepted_sess_k, compressed_env(4096, bomb),
         "packet (110): unable to decompress"},
        {"block that is not LZ4", service_k, accepted_sess_k, compressed_env(100, std::string(20, '\xF0')),
         "packet (110): unable to decompress"},
        {"envelope bytes that do not parse", service_k, accepted_sess_k, raw_frame("\xFF\xFF\xFF"),
         "packet (0): unknown packet type"},
        {"envelope without type", service_k, accepted_sess_k, raw_frame("\x1A\x00"), "packet (0): unknown packet type"},
        {"envelope of type 9, not a packet type", service_k, accepted_sess_k, raw_frame("\x08\x09\x1A\x00"),
         "packet (0): unknown packet type"},
        {"a reply (101) sent to the service", service_k, accepted_sess_k, frame_of(101, p::app_list_reply_t()),
         "packet (101): unknown packet type"},
        {"a request (100) sent to the graphical program", console_k, client_sess_k,
         frame_of(100, p::app_list_request_t()), "packet (100): unknown packet type"},
        {"the idle report (300) sent to the idle monitor", idlmntr_k, client_sess_k,
         frame_of(300, p::idlmntr_terminal_idle_t()), "packet (300): unknown packet type"},
        // Bytes the entry count cannot follow are refused before they are read.
        {"a request payload that is no traffic_data_request_t", service_k, accepted_sess_k,
         raw_frame(std::string("\x08\x6E\x1A\x03\xFF\xFF\xFF", 7)), "packet (110): payload over its entries cap"},
        {"ready_to_start sent to the accepting end", service_k, accepted_sess_k, frame_of(1, p::ready_to_start_t()),
         "packet (1): unknown packet type"},
        {"auth_request sent to the connecting end", console_k, client_sess_k, frame_of(2, p::auth_request_t()),
         "packet (2): unknown packet type"},
    };
    for (const auto& c : cases) {
        parser_fixture_t f(c.proto, c.sess_type);
        // The good frame has to be one that this peer reads: 110 for the service, 131 for the
        // console, 301 for the idle monitor. Otherwise the first frame would close the link and
        // the bad one would not be reached.
        const int first_type = c.proto == service_k ? 110 : c.proto == console_k ? 131 : 301;
        const std::string first = c.proto == service_k   ? good
                                  : c.proto == console_k ? frame_of(131, p::flow_list_reply_t())
                                                         : frame_of(301, p::idlmntr_settings_upd_t());
        const std::string after = first;
        // The bad frame sits between two good ones. The first shows that frames handled earlier
        // keep their effect, and the last must stay unhandled, since after a framing error the
        // start of the next frame can't be relied on.
        std::string buf = first + c.bad + after;
        const std::size_t before = log.count(pfx + c.line);
        f.feed(buf);
        EXPECT_EQ(f.posted(), (std::vector<int>{first_type})) << c.what;
        EXPECT_EQ(f.link->closes, 1) << c.what;
        // A bad frame gets no answer and causes no state change from the parser; the close of the
        // transport is all that the peer and the manager see.
        EXPECT_TRUE(f.sent.empty()) << c.what;
        EXPECT_TRUE(f.states.empty()) << c.what;
        EXPECT_EQ(log.count(pfx + c.line), before + 1) << c.what;
        // The handled frame is gone; the failing one is left unread.
        EXPECT_EQ(buf, c.bad + after) << c.what;
    }
}

TEST(zvtp_frames, oversized_length_closes_before_the_frame_arrives)
{
    parser_fixture_t f(service_k, accepted_sess_k);
    // Written lowest byte first, 00 00 00 05 is 0x05000000. A parser that waited for the frame to
    // be complete would have to buffer all of it before it could refuse.
    std::string buf("\x0A\x00\x00\x00\x05\x08", 6);  // 80 MiB announced
    f.feed(buf);
    EXPECT_EQ(f.link->closes, 1);
}

TEST(zvtp_compression, bulk_types_travel_compressed_only_when_shorter)
{
    // A fixed seed gives the same noise on each run. Random bytes hold no repeats for LZ4 to use,
    // so this reply belongs to a bulk type and still has to travel plain.
    std::mt19937 rng(5);
    std::string noise(4000, '\0');
    for (auto& c : noise)
        c = static_cast<char>(rng());
    p::app_list_reply_t random_reply;
    random_reply.add_apps()->set_icon_data(noise);

    p::flow_list_reply_t big_flows;  // not a bulk type, however large
    for (int i = 0; i < 2000; ++i)
        big_flows.add_flows()->set_pid(42);

    struct case_t {
        const char* what;
        int type;
        std::string payload;
        bool compressed;
    };
    const case_t cases[] = {
        {"200 KB traffic reply", 111, bulk_reply(1000).SerializeAsString(), true},
        {"small traffic reply", 111, bulk_reply(0).SerializeAsString(), false},
        {"empty app list reply", 101, std::string(), false},
        {"app list reply that does not shrink", 101, random_reply.SerializeAsString(), false},
        {"large flow list reply, a type never compressed", 131, big_flows.SerializeAsString(), false},
    };
    for (const auto& c : cases) {
        parser_fixture_t f(service_k, accepted_sess_k);
        auto pkt = std::make_shared<p::zvtp_pkt_t>();
        pkt->set_type(static_cast<p::zvtp_pkt_t::pkt_type_e>(c.type));
        // The empty app list is the one row that leaves the payload field unset, so send_data()
        // also has to cope with a packet that has none.
        if (!c.payload.empty() || c.type != 101)
            pkt->set_payload(c.payload);
        f.rec->set_state(session::established_k);
        // The packet goes in unframed and uncompressed: choosing compression and adding the header
        // are both send_data()'s work, so the test parses what comes out after skipping the 5
        // header bytes.
        f.parser->send_data(f.rec, f.link, pkt);
        ASSERT_EQ(f.sent.size(), 1u) << c.what;
        p::zvtp_pkt_t got;
        ASSERT_TRUE(got.ParseFromArray(f.sent[0].data() + 5, int(f.sent[0].size() - 5))) << c.what;
        // A plain packet must lack both fields altogether, and not carry them as zeros. The
        // receiver takes flag bit 0 as the sign that the payload is an LZ4 block.
        EXPECT_EQ(got.has_flags(), c.compressed) << c.what;
        EXPECT_EQ(got.has_orig_size(), c.compressed) << c.what;
        if (c.compressed) {
            EXPECT_EQ(got.flags().flags(), 1u) << c.what;
            EXPECT_EQ(got.orig_size(), c.payload.size()) << c.what;
            EXPECT_LT(got.payload().size(), c.payload.size() / 4) << c.what;
        } else {
            EXPECT_EQ(got.payload(), c.payload) << c.what;
        }
    }
}

TEST(zvtp_compression, compressed_reply_reaches_the_console_whole)
{
    const auto reply = bulk_reply(1000);
    ASSERT_GT(reply.ByteSizeLong(), 200'000u);
    parser_fixture_t f(console_k, client_sess_k);
    std::string frame = frame_of(111, reply);
    // Shows that the frame really was compressed; without this the test would pass on a plain
    // frame and say nothing about unpacking.
    EXPECT_LT(frame.size(), reply.ByteSizeLong() / 4);
    f.feed(frame);
    auto evs = f.events->take_events();
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(evs[0].inet_event->pkt_type, 111);
    // The event carries the session handle and not the record, which is what tells a consumer of
    // the shared queue whose message it is.
    EXPECT_EQ(evs[0].session, f.handle);
    EXPECT_EQ(evs[0].inet_event->message->SerializeAsString(), reply.SerializeAsString());
}

TEST(zvtp_compression, flag_bits_beside_bit_0_are_kept)
{
    p::zvtp_pkt_t pkt;
    pkt.set_type(p::zvtp_pkt_t::traffic_data_reply_k);
    // Bit 2 is set beforehand, and compression adds bit 0 to it: 4 | 1 = 5. Assigning the flags
    // instead would give 1 and lose the other bit.
    pkt.mutable_flags()->set_flags(4);
    pkt.set_payload(bulk_reply(50).SerializeAsString());
    parser::zvtp::zvtp_parser_t::compress_payload(pkt);
    EXPECT_EQ(pkt.flags().flags(), 5u);
}

TEST(zvtp_handshake, accepting_end_answers_and_becomes_established)
{
    parser_fixture_t f(service_k, accepted_sess_k);
    p::auth_request_t req;
    req.mutable_service()->set_type(libpkt::data::service_type_t::service_console_k);
    req.mutable_platform()->set_type(libpkt::data::platform_type_t::platform_windows_k);
    req.mutable_proto()->set_type(libpkt::data::proto_type_t::proto_console_k);
    req.mutable_version()->set_major(1);
    req.mutable_version()->set_minor(1);
    req.mutable_version()->set_build(21);
    f.feed_copy(frame_of(2, req));

    p::auth_reply_t reply;
    reply.mutable_status()->set_error(libpkt::data::error_type_t::success_k);
    ASSERT_EQ(f.sent.size(), 1u);
    // The reply is compared as a whole frame, so an extra field in it would fail the test as well
    // as a wrong status.
    EXPECT_EQ(hex(f.sent[0]), hex(frame_of(3, reply)));
    ASSERT_EQ(f.states.size(), 1u);
    EXPECT_EQ(f.states[0].state, session::established_k);
    // The fixture's state handler just records its call, so the record's state was changed by the
    // parser itself. The manager is told about the change and does not have to make it.
    EXPECT_EQ(f.rec->get_state(), session::established_k);
    auto peer = std::dynamic_pointer_cast<zvtp_sess_info_t>(f.rec->get_peer_info());
    ASSERT_TRUE(peer);
    // These numbers are the enum values put into the request above, and they describe the peer.
    // The fixture's own record is a service with proto 1, so a parser that stored its own
    // description here would be caught.
    EXPECT_EQ(peer->service_type, 2);
    EXPECT_EQ(peer->proto, 50);
    EXPECT_EQ(peer->platform, 1);
    EXPECT_EQ(peer->version.build(), 21u);
    // Handshake packets are used up inside the parser and must not appear among the message
    // events.
    EXPECT_TRUE(f.posted().empty());
}

TEST(zvtp_handshake, connecting_end_sends_its_own_description)
{
    parser_fixture_t f(idlmntr_k, client_sess_k);
    p::ready_to_start_t rts;
    rts.set_value(1);
    f.feed_copy(frame_of(1, rts));
    ASSERT_EQ(f.sent.size(), 1u);
    p::zvtp_pkt_t pkt;
    ASSERT_TRUE(pkt.ParseFromArray(f.sent[0].data() + 5, int(f.sent[0].size() - 5)));
    EXPECT_EQ(pkt.type(), p::zvtp_pkt_t::auth_request_k);
    p::auth_request_t req;
    ASSERT_TRUE(req.ParseFromString(pkt.payload()));
    // The fixture turns proto 100 into service type 3, and the request has to carry that same
    // description from the record.
    EXPECT_EQ(req.service().type(), 3);
    EXPECT_EQ(req.proto().type(), 100);
    EXPECT_EQ(req.platform().type(), 1);
    EXPECT_EQ(req.version().minor(), 1u);
    // Sending the request changes no state: a client becomes established when a successful
    // auth_reply arrives.
    EXPECT_TRUE(f.states.empty());
}

TEST(zvtp_handshake, replies_and_refusals_set_the_client_state)
{
    auto reply_with = [](int code) {
        p::auth_reply_t r;
        // A negative code leaves the status out, which gives an auth_reply with no fields set.
        if (code >= 0)
            r.mutable_status()->set_error(static_cast<libpkt::data::error_type_t::error_e>(code));
        return frame_of(3, r);
    };
    auto denied_with = [](int code) {
        p::client_denied_t d;
        d.mutable_error()->set_error(static_cast<libpkt::data::error_type_t::error_e>(code));
        return frame_of(8, d);
    };
    struct case_t {
        const char* what;
        std::string frame;
        int state;
        int code;
    };
    // Code 1 is success and is reported as established without details. The empty reply counts as
    // code 0 and must end in error_k, so a missing status can't pass for success. An auth_reply
    // and a client_denied end in the same state and differ just in the code they carry.
    const case_t cases[] = {
        {"reply with success", reply_with(1), session::established_k, -1},
        {"reply without error field counts as code 0", reply_with(-1), session::error_k, 0},
        {"reply with invalid password", reply_with(101), session::error_k, 101},
        {"refusal: remote clients not accepted", denied_with(150), session::error_k, 150},
    };
    for (const auto& c : cases) {
        parser_fixture_t f(console_k, client_sess_k);
        f.feed_copy(c.frame);
        ASSERT_EQ(f.states.size(), 1u) << c.what;
        EXPECT_EQ(f.states[0].state, c.state) << c.what;
        EXPECT_EQ(f.states[0].code, c.code) << c.what;
        // A refusal is reported through the state handler and the transport stays open, unlike
        // after a bad frame; what follows is left to the receiver of the state.
        EXPECT_EQ(f.link->closes, 0) << c.what;
        EXPECT_TRUE(f.posted().empty()) << c.what;
    }
}

TEST(zvtp_timer, silent_client_pings_every_interval)
{
    libcore::clock::manual_clock_t clock;
    parser_fixture_t f(console_k, client_sess_k);
    f.rec->set_state(session::established_k);
    f.link->sent_at = mono_s();
    // At 59 s nothing is due, and one second more completes the interval, so the limit itself
    // already counts as silence.
    clock.step(59'000);
    f.parser->on_timer(f.rec, libcore::clock::mono_ms());
    EXPECT_TRUE(f.sent.empty());
    clock.step(1'000);
    f.parser->on_timer(f.rec, libcore::clock::mono_ms());
    EXPECT_EQ(f.sent.size(), 1u);
    // The ping renewed the send time: the next one is a full interval away.
    clock.step(30'000);
    f.parser->on_timer(f.rec, libcore::clock::mono_ms());
    EXPECT_EQ(f.sent.size(), 1u);
    clock.step(30'000);
    f.parser->on_timer(f.rec, libcore::clock::mono_ms());
    EXPECT_EQ(f.sent.size(), 2u);
}

TEST(zvtp_timer, client_that_keeps_sending_never_pings)
{
    libcore::clock::manual_clock_t clock;
    parser_fixture_t f(console_k, client_sess_k);
    f.rec->set_state(session::established_k);
    // Ten rounds of 30 s make 300 s, five full intervals. The send time is renewed before each
    // timer call, so the silence the parser sees is zero even though the session is far older than
    // the interval.
    for (int i = 0; i < 10; ++i) {
        clock.step(30'000);
        f.link->sent_at = mono_s();
        f.parser->on_timer(f.rec, libcore::clock::mono_ms());
    }
    EXPECT_TRUE(f.sent.empty());
}

TEST(zvtp_timer, accepted_session_has_sixty_seconds_to_authorise)
{
    log_capture_t log;
    libcore::clock::manual_clock_t clock;
    struct case_t {
        const char* what;
        int sess_type;
        int state;
        bool closed;
    };
    const case_t cases[] = {
        {"accepted, encrypting", accepted_sess_k, session::encrypting_k, true},
        {"accepted, connecting", accepted_sess_k, session::connecting_k, true},
        {"accepted, established", accepted_sess_k, session::established_k, false},
        {"client, never established", client_sess_k, session::encrypting_k, false},
    };
    for (const auto& c : cases) {
        parser_fixture_t f(service_k, c.sess_type);
        f.rec->set_state(c.state);
        // The limit runs from the state time, so it is set again here after the change of state.
        // The clock is shared by the rows and has already moved on by 60 s for each earlier one.
        f.rec->set_state_time(libcore::clock::mono_ms());
        const auto before = log.count("Closing session: non authorized timeout");
        // 59,999 ms is still inside the limit and the next millisecond reaches it. Time is stepped
        // in two parts so that a limit off by one in either direction fails.
        clock.step(59'999);
        f.parser->on_timer(f.rec, libcore::clock::mono_ms());
        EXPECT_EQ(f.closes_asked, 0) << c.what;
        clock.step(1);
        f.parser->on_timer(f.rec, libcore::clock::mono_ms());
        // The parser asks for the close through the handler, and a client is not asked to close
        // however long its handshake takes.
        EXPECT_EQ(f.closes_asked, c.closed ? 1 : 0) << c.what;
        EXPECT_EQ(log.count("Closing session: non authorized timeout"), before + (c.closed ? 1 : 0)) << c.what;
        // Holds for accepted sessions whatever they sent. For the client row it demands silence: a
        // session that is not yet established does not ping, even after 60 s without traffic.
        EXPECT_TRUE(c.sess_type != client_sess_k || f.sent.empty()) << c.what;
    }
}

// The wall clock set back or on just before the limit: the ping and the sign-in
// time-out still come after their whole interval, neither sooner nor never.
TEST(zvtp_timer, wall_clock_changes_neither_stall_nor_fire_the_limits)
{
    log_capture_t log;
    libcore::clock::manual_clock_t clock;
    // One hour back, one second back and one day on. Measured on the wall clock, the hour back
    // would hold both limits up for an hour, and the day on would fire them at the first check.
    const std::int64_t changes_ms[] = {-3'600'000, -1'000, 86'400'000};
    for (const std::int64_t change : changes_ms) {
        parser_fixture_t client(console_k, client_sess_k);
        client.rec->set_state(session::established_k);
        parser_fixture_t accepted(service_k, accepted_sess_k);
        accepted.rec->set_state(session::encrypting_k);
        accepted.rec->set_state_time(libcore::clock::mono_ms());
        client.link->sent_at = mono_s();
        // The change falls in the middle of the interval, after both start times are taken. 30,000
        // + 29,999 + 1 adds up to the full 60,000 ms, so the first pair of timer calls comes one
        // millisecond early and the second exactly on time.
        clock.step(30'000);
        libcore::clock::set_wall(libcore::clock::wall_ms() + change);
        clock.step(29'999);
        client.parser->on_timer(client.rec, libcore::clock::mono_ms());
        accepted.parser->on_timer(accepted.rec, libcore::clock::mono_ms());
        EXPECT_TRUE(client.sent.empty()) << change;
        EXPECT_EQ(accepted.closes_asked, 0) << change;
        clock.step(1);
        client.parser->on_timer(client.rec, libcore::clock::mono_ms());
        accepted.parser->on_timer(accepted.rec, libcore::clock::mono_ms());
        EXPECT_EQ(client.sent.size(), 1u) << change;
        EXPECT_EQ(accepted.closes_asked, 1) << change;
    }
}

TEST(zvtp_tables, each_peer_reads_its_own_types)
{
    struct case_t {
        int proto;
        int sess_type;
        int type;
        bool accepted;
    };
    const case_t cases[] = {
        {service_k, accepted_sess_k, 4, true},   {service_k, accepted_sess_k, 11, true},
        {service_k, accepted_sess_k, 110, true}, {service_k, accepted_sess_k, 230, true},
        {service_k, accepted_sess_k, 300, true}, {service_k, accepted_sess_k, 111, false},
        {service_k, accepted_sess_k, 5, false},  {service_k, accepted_sess_k, 301, false},
        {console_k, client_sess_k, 10, true},    {console_k, client_sess_k, 170, true},
        {console_k, client_sess_k, 222, true},   {console_k, client_sess_k, 232, true},
        {console_k, client_sess_k, 4, false},    {console_k, client_sess_k, 110, false},
        {idlmntr_k, client_sess_k, 5, true},     {idlmntr_k, client_sess_k, 301, true},
        {idlmntr_k, client_sess_k, 12, false},   {idlmntr_k, client_sess_k, 101, false},
    };
    for (const auto& c : cases) {
        parser_fixture_t f(c.proto, c.sess_type);
        // The packet has a type and no payload, so acceptance depends on the peer's table alone.
        // An empty payload is a valid message for the accepted types here.
        p::zvtp_pkt_t pkt;
        pkt.set_type(static_cast<p::zvtp_pkt_t::pkt_type_e>(c.type));
        std::string frame;
        ASSERT_TRUE(parser::zvtp::zvtp_parser_t::frame_packet(pkt, frame));
        f.feed(frame);
        const auto posted = f.posted();
        EXPECT_EQ(posted.size(), c.accepted ? 1u : 0u) << c.proto << " type " << c.type;
        EXPECT_EQ(f.link->closes, c.accepted ? 0 : 1) << c.proto << " type " << c.type;
    }
}

// Every packet type through each peer: read exactly when libpkt's table says
// that peer receives it, into the table's class; once signed in, a compressed
// frame passes only for the bulk types.
TEST(zvtp_tables, every_packet_type_walks_through_the_table)
{
    namespace pt = libpkt::types;
    struct peer_t {
        int proto;
        int sess_type;
        pt::receiver_e receiver;
        int reads;  // the six types of every parser and the peer's own
    };
    const peer_t peers[] = {
        {service_k, accepted_sess_k, pt::receiver_e::service_k, 6 + 22},
        {console_k, client_sess_k, pt::receiver_e::console_k, 6 + 36},
        {idlmntr_k, client_sess_k, pt::receiver_e::idlmntr_k, 6 + 2},
    };
    int compressed = 0;
    for (const peer_t& peer : peers) {
        // dispatch_pkt() is called directly and skips framing, so one fixture can take all the
        // types of a peer without a refused one closing the link in between.
        parser_fixture_t f(peer.proto, peer.sess_type);
        int reads = 0;
        for (const auto& e : pt::all_pkt_types()) {
            SCOPED_TRACE(std::to_string(peer.proto) + " " + std::string(e.name));
            auto msg = pt::new_message(e.type);
            // Filled messages make the comparison of bytes below mean something: with empty ones,
            // a payload read into the wrong class could look the same.
            ASSERT_TRUE(msg && libpkt::testing::fill_sample(*msg));
            const std::string payload = msg->SerializeAsString();
            ASSERT_FALSE(payload.empty());
            parser::zvtp::msg_ptr_t out;
            const bool read = f.parser->dispatch_pkt(payload, static_cast<int>(e.type), out);
            // Checked in both directions: a type missing from the parser and a type it reads
            // beyond libpkt's table fail alike.
            EXPECT_EQ(read, pt::is_accepted_by(peer.receiver, e.type));
            EXPECT_EQ(parser::zvtp::zvtp_parser_t::is_compressed_type(static_cast<int>(e.type)), e.compressed);
            if (!read)
                continue;
            ++reads;
            ASSERT_TRUE(out);
            EXPECT_EQ(out->GetTypeName(), e.class_name);
            EXPECT_EQ(out->SerializeAsString(), payload);
            if (e.direction == pt::direction_e::either_k)
                continue;
            // A new fixture for each frame keeps its close count and its posted events apart from
            // those of the types before it. The record is marked as signed in because the
            // accepting end refuses compressed frames before that, whatever their type.
            parser_fixture_t g(peer.proto, peer.sess_type);
            g.rec->set_signed_in(true);
            g.feed_copy(lz4_frame(static_cast<int>(e.type), *msg));
            EXPECT_EQ(g.link->closes, e.compressed ? 0 : 1);
            EXPECT_EQ(g.posted(), e.compressed ? std::vector<int>{static_cast<int>(e.type)} : std::vector<int>{});
            // The flag adds 1 when set. The sum runs over all the peers, so a bulk type read by
            // two of them would count twice.
            compressed += e.compressed;
        }
        EXPECT_EQ(reads, peer.reads);
    }
    EXPECT_EQ(compressed, 6);
}

TEST(zvtp_tables, factory_shares_one_parser_per_kind)
{
    parser_fixture_t a(service_k, accepted_sess_k);
    auto second = std::make_shared<session::sess_t>();
    second->set_cfg(a.rec->get_cfg());
    second->set_info(a.rec->get_info());
    std::shared_ptr<parser::proto_parser_t> got;
    a.factory.create_parser(second, a.handlers, a.events, got);
    // Sessions with the same configuration and description get the very same parser object. What
    // belongs to one session therefore has to live in the record that is passed to the parser's
    // calls, not in the parser.
    EXPECT_EQ(got, a.parser);

    auto other = std::make_shared<session::sess_t>();
    other->set_cfg(std::make_shared<zvtp_sess_cfg_t>());
    // The second argument is the proto, and 7 is none of the three known ones. The configuration
    // is a default one like the fixture's, so the factory's refusal comes from the proto, and the
    // out pointer stays null.
    other->set_info(std::make_shared<zvtp_sess_info_t>(1, 7, 1, 1, 0, 0, 0));
    std::shared_ptr<parser::proto_parser_t> none;
    a.factory.create_parser(other, a.handlers, a.events, none);
    EXPECT_FALSE(none);

    auto cfg = std::make_shared<zvtp_sess_cfg_t>();
    // Now the description is one that worked above and the configuration's protocol is changed
    // instead, which shows that the factory looks at both.
    cfg->protocol = 2;
    other->set_cfg(cfg);
    other->set_info(a.rec->get_info());
    a.factory.create_parser(other, a.handlers, a.events, none);
    EXPECT_FALSE(none);
}

TEST(zvtp_frames, envelope_without_type_is_not_sent)
{
    log_capture_t log;
    parser_fixture_t f(service_k, accepted_sess_k);
    auto pkt = std::make_shared<p::zvtp_pkt_t>();
    // The payload is set so that the missing type is what's at fault. The packet has to be dropped
    // before the send handler sees it, with the error line as its trace.
    pkt->set_payload("x");
    f.parser->send_data(f.rec, f.link, pkt);
    EXPECT_TRUE(f.sent.empty());
    EXPECT_TRUE(
        log.has("zorvane::libsess::parser::zvtp::zvtp_parser_t::send_data: data->SerializeToArray() returns error"));
}

}  // namespace
}  // namespace zorvane::libsess::test

namespace zorvane::libsess::test {
namespace {

// `n` repetitions of an empty entry of field 2 (the list field of most replies).
std::string empty_entries(std::size_t n)
{
    std::string s;
    s.reserve(2 * n);
    // Two bytes per entry, tag 0x12 (field 2, length-delimited) and length 0, so 8 Mi entries take
    // 16 MiB. On parsing, each entry of a repeated message field becomes an object of its own,
    // which costs far more memory than its two bytes; this is why the number of entries is capped
    // beside the size.
    for (std::size_t i = 0; i < n; ++i)
        s.append("\x12\x00", 2);
    return s;
}

// An envelope of the type around a payload as it stands, packed into one LZ4 block on request.
std::string payload_frame(int type, const std::string& plain, bool compress)
{
    p::zvtp_pkt_t pkt;
    pkt.set_type(static_cast<p::zvtp_pkt_t::pkt_type_e>(type));
    if (!compress) {
        pkt.set_payload(plain);
        return raw_frame(pkt.SerializeAsString());
    }
    std::string block(LZ4_compressBound(int(plain.size())), '\0');
    block.resize(LZ4_compress_default(plain.data(), block.data(), int(plain.size()), int(block.size())));
    pkt.set_payload(block);
    pkt.set_orig_size(std::uint32_t(plain.size()));
    pkt.mutable_flags()->set_flags(1);
    return raw_frame(pkt.SerializeAsString());
}

// A length-delimited field, so that nested entries need not be built as objects first.
std::string len_field(int number, const std::string& body)
{
    // The tag is written as a single byte, so number can be at most 15.
    std::string f(1, static_cast<char>(number << 3 | 2));
    std::size_t len = body.size();
    // Seven bits go out at a time, lowest first, with the top bit set while more follow: 300
    // becomes AC 02. The loop runs at least once, so that an empty body still gets its length byte
    // 0.
    do {
        f.push_back(static_cast<char>((len & 0x7F) | (len > 0x7F ? 0x80 : 0)));
        len >>= 7;
    } while (len != 0);
    return f + body;
}

// One host name with `n` empty addresses: entries three levels down.
std::string hosts_reply(std::size_t n)
{
    // hostname_data_reply_t{data: [hostname_data_t{names: [hostname_info_t{hostname, hosts...}]}]}
    return len_field(2, len_field(2, std::string("\x0A\x00", 2) + empty_entries(n)));
}

// Service settings whose white list holds `n` empty addresses.
std::string white_list_reply(std::size_t n)
{
    // The settings and the white list around the addresses are single fields and add nothing to
    // the count, unlike the repeated levels in hosts_reply(). 4096 addresses are thus exactly 4096
    // entries.
    std::string addrs;
    for (std::size_t i = 0; i < n; ++i)
        addrs.append("\x0A\x00", 2);
    // service_settings_reply_t{settings: ctrl_service_settings_t{white_list: addrs_list_t{addrs...}}}
    return len_field(2, len_field(6, addrs));
}

TEST(zvtp_caps, the_console_takes_each_type_within_its_caps)
{
    log_capture_t log;
    const std::string pfx = "zorvane::libsess::parser::zvtp::zvtp_parser_t::parse_header: ";
    constexpr std::size_t mib = 1u << 20;
    // A reply of hosts_reply(n) has n + 2 entries: its data, its name and the addresses.
    const std::size_t hosts_cap = parser::zvtp::console::console_cap(121).max_entries;
    struct case_t {
        const char* what;
        int type;
        std::string frame;
        const char* line;  // null: taken
    };
    // The pairs sit on both sides of a cap: 65,536 and 65,537 applications, or hosts_cap - 2 and
    // hosts_cap - 1 addresses, which make hosts_cap and hosts_cap + 1 entries. With 64 MiB of
    // empty applications both caps are passed and the size line is expected, so size is judged
    // before entries. In the last row 13 14 opens and closes a group in field 2; the 70,000
    // entries behind it must not slip past because the count stops there.
    const case_t cases[] = {
        {"65536 applications", 101, payload_frame(101, empty_entries(65536), false), nullptr},
        {"65537 applications", 101, payload_frame(101, empty_entries(65537), false),
         "packet (101): payload over its entries cap"},
        {"16 MiB of empty applications, compressed", 101, payload_frame(101, empty_entries(8 * mib), true),
         "packet (101): payload over its entries cap"},
        {"64 MiB of empty applications, compressed to a few hundred KiB", 101,
         payload_frame(101, empty_entries(32 * mib), true), "packet (101): payload over its size cap"},
        {"a month's host names: as many entries as they may have", 121,
         payload_frame(121, hosts_reply(hosts_cap - 2), true), nullptr},
        {"one entry more, three levels down", 121, payload_frame(121, hosts_reply(hosts_cap - 1), true),
         "packet (121): payload over its entries cap"},
        {"protocols over 4 MiB, uncompressed", 170, payload_frame(170, std::string(4 * mib + 1, '\0'), false),
         "packet (170): payload over its size cap"},
        {"a type without a row of its own: 4096 entries", 181, payload_frame(181, white_list_reply(4096), false),
         nullptr},
        {"a type without a row of its own: 4097 entries", 181, payload_frame(181, white_list_reply(4097), false),
         "packet (181): payload over its entries cap"},
        {"a type without a row of its own over 1 MiB", 181,
         payload_frame(181, len_field(2, len_field(4, std::string(1u << 20, 'p'))), false),
         "packet (181): payload over its size cap"},
        {"a group the count cannot follow, then entries", 101,
         payload_frame(101, std::string("\x13\x14", 2) + empty_entries(70000), true),
         "packet (101): payload over its entries cap"},
    };
    for (const auto& c : cases) {
        parser_fixture_t f(console_k, client_sess_k);
        // A small good frame follows the one under test. After a taken frame it must be posted
        // too, which shows that the stream is still in step; after a refused one it must stay
        // unhandled.
        std::string buf = c.frame + frame_of(131, p::flow_list_reply_t());
        const std::size_t before = c.line ? log.count(pfx + c.line) : 0;
        f.feed(buf);
        if (c.line == nullptr) {
            EXPECT_EQ(f.posted(), (std::vector<int>{c.type, 131})) << c.what;
            EXPECT_EQ(f.link->closes, 0) << c.what;
            continue;
        }
        EXPECT_TRUE(f.posted().empty()) << c.what;
        EXPECT_EQ(f.link->closes, 1) << c.what;
        EXPECT_EQ(log.count(pfx + c.line), before + 1) << c.what;
    }
}

TEST(zvtp_caps, the_console_refuses_a_frame_past_its_largest_payload_before_it_arrives)
{
    // 17 MiB announced: either end may send up to 64 MiB, each takes about 16.
    const std::tuple<int, int, int> cases[] = {{console_k, client_sess_k, 1}, {service_k, accepted_sess_k, 1}};
    for (const auto& [proto, sess, closes] : cases) {
        parser_fixture_t f(proto, sess);
        // Without sign-in the 64 KiB limit would close the service's link first, and the row would
        // prove nothing about the larger one.
        if (proto == service_k)
            f.rec->set_signed_in(true);
        std::string buf("\x0A\x00\x00\x10\x01\x08", 6);
        f.feed(buf);
        EXPECT_EQ(f.link->closes, closes) << proto;
    }
}

TEST(zvtp_caps, the_service_takes_each_request_of_a_signed_in_client_within_its_caps)
{
    log_capture_t log;
    const std::string pfx = "zorvane::libsess::parser::zvtp::zvtp_parser_t::parse_header: ";
    constexpr std::size_t mib = 1u << 20;
    // The cap of type 203 also serves the row for type 103, so that row holds as long as the cap
    // of 103 is no higher.
    const std::size_t rules_cap = parser::zvtp::ctrlsvc::ctrlsvc_cap(203).max_entries;
    struct case_t {
        const char* what;
        int type;
        std::string frame;
        const char* line;  // null: taken
    };
    // Two sizes of the same flood are stopped at different points. 16 MiB of rule changes still
    // passes the header check and is refused by its entries. With 32 Mi changes the length is 64
    // MiB, past the service's largest request, so the header alone is enough and the line names no
    // packet type. The last row has few entries but is 16 bytes over 1 MiB in one field, so it
    // meets the size cap instead.
    const case_t cases[] = {
        {"as many rule changes as the cap", 203, payload_frame(203, empty_entries(rules_cap), false), nullptr},
        {"one rule change more", 203, payload_frame(203, empty_entries(rules_cap + 1), false),
         "packet (203): payload over its entries cap"},
        {"application changes past the cap", 103, payload_frame(103, empty_entries(rules_cap + 1), false),
         "packet (103): payload over its entries cap"},
        {"16 MiB of empty rule changes", 203, payload_frame(203, empty_entries(8 * mib), false),
         "packet (203): payload over its entries cap"},
        {"a 64 MiB frame of 32 million empty rule changes", 203, payload_frame(203, empty_entries(32 * mib), false),
         "invalid size value"},
        {"a type without a row of its own over 1 MiB", 110,
         payload_frame(110, len_field(9, std::string(mib + 16, 'p')), false),
         "packet (110): payload over its size cap"},
    };
    for (const auto& c : cases) {
        parser_fixture_t f(service_k, accepted_sess_k);
        // Sign-in lifts the 64 KiB limit, under which most of these frames would be refused before
        // their caps were looked at.
        f.rec->set_signed_in(true);
        std::string buf = c.frame + frame_of(130, p::flow_list_request_t());
        const std::size_t before = c.line ? log.count(pfx + c.line) : 0;
        f.feed(buf);
        if (c.line == nullptr) {
            EXPECT_EQ(f.posted(), (std::vector<int>{c.type, 130})) << c.what;
            EXPECT_EQ(f.link->closes, 0) << c.what;
            continue;
        }
        EXPECT_TRUE(f.posted().empty()) << c.what;
        EXPECT_EQ(f.link->closes, 1) << c.what;
        EXPECT_EQ(log.count(pfx + c.line), before + 1) << c.what;
    }
}

}  // namespace
}  // namespace zorvane::libsess::test
