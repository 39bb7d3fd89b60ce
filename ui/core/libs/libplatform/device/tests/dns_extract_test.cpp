// Captured packets from port 53 in, DNS messages out; anything else is dropped.
#include <libplatform/device/linux/dns_capture.h>
#include <libplatform/device/linux/dns_extract.h>

#include <libcore/time/clock.h>

#include <gtest/gtest.h>

#include <functional>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace zorvane::libplatform::device::lnx;
using libcore_clock_t = zorvane::libcore::clock::manual_clock_t;
using bytes_t = std::vector<std::uint8_t>;

// A 12-byte DNS header with the response bit set, then `extra` filler bytes counting up and
// wrapping after 255. It claims one question but carries none, so `reply(7, 40)` is 52 bytes that
// pass as a reply by the header alone.
bytes_t reply(std::uint16_t id, std::size_t extra = 0)
{
    bytes_t m = {std::uint8_t(id >> 8), std::uint8_t(id), 0x81, 0x80, 0, 1, 0, 0, 0, 0, 0, 0};
    for (std::size_t i = 0; i < extra; ++i)
        m.push_back(std::uint8_t(i));
    return m;
}

// Overwrites two bytes in place, high byte first as on the wire. Nothing is grown or checked: `b`
// must already hold `at + 2` bytes.
void be16(bytes_t& b, std::size_t at, std::uint16_t v)
{
    b[at] = std::uint8_t(v >> 8);
    b[at + 1] = std::uint8_t(v);
}

void be32(bytes_t& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = std::uint8_t(v >> (24 - 8 * i));
}

// Puts a 20-byte header without options before `l4`, so the transport header starts at offset 20;
// the fixed offsets patched in the tests (20, 22, 24) rely on that. The total length counts the
// header too, and the checksum stays zero.
bytes_t ipv4(std::uint8_t proto, const bytes_t& l4)
{
    bytes_t p(20, 0);
    p[0] = 0x45;
    be16(p, 2, std::uint16_t(20 + l4.size()));
    p[8] = 64;
    p[9] = proto;
    const std::uint8_t src[4] = {10, 200, 0, 2}, dst[4] = {10, 200, 0, 1};
    std::memcpy(&p[12], src, 4);
    std::memcpy(&p[16], dst, 4);
    p.insert(p.end(), l4.begin(), l4.end());
    return p;
}

// Unlike IPv4, the length field leaves out the 40-byte header. It is cut to 16 bits, so an `l4`
// past 65535 bytes gets a wrapped value that the caller has to overwrite.
bytes_t ipv6(std::uint8_t proto, const bytes_t& l4)
{
    bytes_t p(40, 0);
    p[0] = 0x60;
    be16(p, 4, std::uint16_t(l4.size()));
    p[6] = proto;
    p[7] = 64;
    p[8] = 0xfd;
    p[23] = 2;
    p[24] = 0xfd;
    p[39] = 1;
    p.insert(p.end(), l4.begin(), l4.end());
    return p;
}

// The length field covers the 8-byte UDP header as well as the payload. The client side is fixed
// at port 40000, and the checksum is left zero.
bytes_t udp(std::uint16_t sport, const bytes_t& payload)
{
    bytes_t u(8, 0);
    be16(u, 0, sport);
    be16(u, 2, 40000);
    be16(u, 4, std::uint16_t(8 + payload.size()));
    u.insert(u.end(), payload.begin(), payload.end());
    return u;
}

constexpr std::uint8_t syn_ack = 0x12, ack = 0x10, fin_ack = 0x11, rst = 0x04;

// A 20-byte header without options: the data offset counts 32-bit words in the upper four bits,
// hence `5 << 4`. The client port is 40001, not the 40000 that `udp` uses.
bytes_t tcp(std::uint32_t seq, std::uint8_t flags, const bytes_t& payload, std::uint16_t sport = 53)
{
    bytes_t t(20, 0);
    be16(t, 0, sport);
    be16(t, 2, 40001);
    be32(t, 4, seq);
    t[12] = 5 << 4;
    t[13] = flags;
    t.insert(t.end(), payload.begin(), payload.end());
    return t;
}

// DNS over TCP puts a two-byte length, high byte first, before each message. The length does not
// count itself, and a message may be at most 65535 bytes.
bytes_t framed(const bytes_t& m)
{
    bytes_t f = {std::uint8_t(m.size() >> 8), std::uint8_t(m.size())};
    f.insert(f.end(), m.begin(), m.end());
    return f;
}

// Bytes from `from` up to but not including `to`. `to` is clipped to the buffer's end but `from`
// is not, so `from` must not lie past it.
bytes_t slice(const bytes_t& b, std::size_t from, std::size_t to)
{
    return bytes_t(b.begin() + std::ptrdiff_t(from), b.begin() + std::ptrdiff_t(std::min(to, b.size())));
}

// `messages` is how many DNS messages the packet should yield. `not_dns` counts a well-formed
// packet from port 53 whose payload is refused; broken packets, fragments and other ports expect
// zero in both.
struct udp_case_t {
    const char* name;
    bytes_t packet;
    std::size_t messages;
    std::size_t not_dns;
};

TEST(dns_extract, udp_packets)
{
    bytes_t query = reply(1);
    query[2] = 0x01;  // response bit clear
    bytes_t frag = ipv4(17, udp(53, reply(2)));
    frag[6] = 0x20;  // more fragments
    bytes_t bad_ihl = ipv4(17, udp(53, reply(3)));
    // Header length 15 words, which is 60 bytes, in a packet of only 40 (20 IP, 8 UDP, 12 DNS).
    bad_ihl[0] = 0x4F;
    bytes_t long_total = ipv4(17, udp(53, reply(4)));
    // The IP header now promises 1400 bytes where 40 are present.
    be16(long_total, 2, 1400);
    bytes_t long_udp = ipv4(17, udp(53, reply(5)));
    // Offset 24 is the UDP length field, 4 bytes into the header that starts at 20. It says 900
    // where 20 bytes remain.
    be16(long_udp, 24, 900);
    const udp_case_t cases[] = {
        {"ipv4 reply", ipv4(17, udp(53, reply(7, 40))), 1, 0},
        {"ipv6 reply", ipv6(17, udp(53, reply(7))), 1, 0},
        {"other source port", ipv4(17, udp(5353, reply(7))), 0, 0},
        {"a query is no reply", ipv4(17, udp(53, query)), 0, 1},
        {"11 bytes are no DNS header", ipv4(17, udp(53, slice(reply(7), 0, 11))), 0, 1},
        {"text from port 53", ipv4(17, udp(53, bytes_t{'h', 'e', 'l', 'l', 'o'})), 0, 1},
        {"fragment", frag, 0, 0},
        {"header length past the packet", bad_ihl, 0, 0},
        {"total length past the capture", long_total, 0, 0},
        {"udp length past the packet", long_udp, 0, 0},
        {"truncated ipv4 header", slice(ipv4(17, udp(53, reply(7))), 0, 19), 0, 0},
        {"truncated ipv6 header", slice(ipv6(17, udp(53, reply(7))), 0, 39), 0, 0},
        {"not ip", bytes_t{0x20, 1, 2, 3}, 0, 0},
        {"icmp", ipv4(1, bytes_t(20, 0)), 0, 0},
    };
    for (const auto& c : cases) {
        dns_extract_t x;
        std::vector<bytes_t> out;
        const bytes_t exact = c.packet;
        const auto r = x.packet(exact.data(), exact.size(), out);
        EXPECT_EQ(r.messages, c.messages) << c.name;
        EXPECT_EQ(out.size(), c.messages) << c.name;
        EXPECT_EQ(r.not_dns, c.not_dns) << c.name;
    }
    // The table checks counts only; this part checks that the 312-byte message comes out byte for
    // byte, without its IP and UDP headers.
    dns_extract_t x;
    std::vector<bytes_t> out;
    const bytes_t m = reply(9, 300);
    const bytes_t p = ipv4(17, udp(53, m));
    x.packet(p.data(), p.size(), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], m);
}

// Three messages of 1512, 32 and 17 bytes, each with its prefix, make a stream of 1514 + 34 + 19 =
// 1567 bytes. However it is cut into segments, the same three messages must come out in order,
// without prefixes.
TEST(dns_extract, tcp_stream_without_length_prefixes)
{
    const bytes_t a = reply(0xA, 1500), b = reply(0xB, 20), c = reply(0xC, 5);
    bytes_t stream = framed(a);
    const bytes_t fb = framed(b), fc = framed(c);
    stream.insert(stream.end(), fb.begin(), fb.end());
    stream.insert(stream.end(), fc.begin(), fc.end());

    // A half-open range of stream offsets, so `{0, 1}` is the first byte alone: half of the first
    // length prefix.
    struct seg_t {
        std::size_t from, to;
    };
    // An empty `segments` stands for one segment per byte and is filled in by the loop below. In
    // the overlap case bytes 400 to 799 arrive twice and must count once. In the gap case bytes
    // 800 to 899 never come, so the first message stays incomplete and the later ones cannot be
    // located.
    struct tcp_case_t {
        const char* name;
        std::vector<seg_t> segments;  // offsets into the stream, in arrival order
        std::size_t messages;
    };
    const std::size_t n = stream.size();
    const tcp_case_t cases[] = {
        {"one segment, three messages", {{0, n}}, 3},
        {"prefix split from its message", {{0, 1}, {1, 700}, {700, n}}, 3},
        {"every byte alone", {}, 3},
        {"retransmitted overlap", {{0, 800}, {400, 1000}, {1000, n}}, 3},
        {"a gap drops the rest", {{0, 800}, {900, n}}, 0},
    };
    for (const auto& tc : cases) {
        // A fresh extractor for each case: all cases use the same addresses, ports and sequence
        // numbers, so a stream left from one would mix with the next.
        dns_extract_t x;
        std::vector<bytes_t> out;
        // The data starts at 0xFFFFFF01, so the number reaches 0 at stream offset 255, inside the
        // first message.
        const std::uint32_t isn = 0xFFFFFF00u;  // sequence numbers wrap inside the stream
        auto feed = [&](const bytes_t& pkt) { x.packet(pkt.data(), pkt.size(), out); };
        // The SYN itself takes up one sequence number, which is why the data below starts at `isn
        // + 1`.
        feed(ipv4(6, tcp(isn, syn_ack, {})));
        std::vector<seg_t> segs = tc.segments;
        if (segs.empty())
            for (std::size_t i = 0; i < n; ++i)
                segs.push_back({i, i + 1});
        for (const auto& s : segs)
            feed(ipv4(6, tcp(isn + 1 + std::uint32_t(s.from), ack, slice(stream, s.from, s.to))));
        // Must stop the test on a mismatch, as the checks below index `out` by position.
        ASSERT_EQ(out.size(), tc.messages) << tc.name;
        if (tc.messages == 3) {
            EXPECT_EQ(out[0], a) << tc.name;
            EXPECT_EQ(out[1], b) << tc.name;
            EXPECT_EQ(out[2], c) << tc.name;
        }
    }
}

TEST(dns_extract, tcp_streams_are_bounded)
{
    dns_extract_t x;
    std::vector<bytes_t> out;
    // Data without the stream's start has no known message boundary.
    bytes_t p = ipv4(6, tcp(100, ack, framed(reply(1))));
    x.packet(p.data(), p.size(), out);
    EXPECT_TRUE(out.empty());
    // The refused segment leaves no stream behind, so the count in the loop below starts from
    // zero.
    EXPECT_EQ(x.streams(), 0u);

    // Fifty more streams than the limit. The counter is 16 bits wide, so the loop ends only while
    // `max_streams + 50` fits in it.
    for (std::uint16_t port = 0; port < dns_extract_t::max_streams + 50; ++port) {
        bytes_t s = ipv4(6, tcp(1, syn_ack, {}));
        // Offset 22 is the TCP destination port: 20 bytes of IP header plus 2.
        be16(s, 22, port);  // a different client port per stream
        x.packet(s.data(), s.size(), out);
    }
    EXPECT_EQ(x.streams(), dns_extract_t::max_streams);

    // A second extractor, because `x` is now at its limit.
    dns_extract_t y;
    bytes_t s = ipv4(6, tcp(1, syn_ack, {}));
    y.packet(s.data(), s.size(), out);
    // The last data and the FIN share a segment: the message must be handed over before the stream
    // is forgotten.
    bytes_t f = ipv4(6, tcp(2, fin_ack, framed(reply(2))));
    y.packet(f.data(), f.size(), out);
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(y.streams(), 0u);
    // The same addresses and ports open again after the FIN; this time a reset must remove the
    // stream.
    y.packet(s.data(), s.size(), out);
    bytes_t r = ipv4(6, tcp(2, rst, {}));
    y.packet(r.data(), r.size(), out);
    EXPECT_EQ(y.streams(), 0u);
    // The largest message a length prefix can announce arrives in two segments.
    y.packet(s.data(), s.size(), out);
    // Prefix and message are 65537 bytes together, more than one IPv4 packet can hold, so they go
    // as 60000 and 5537.
    bytes_t huge(2 + 65535, 0x55);
    huge[0] = 0xFF;
    huge[1] = 0xFF;
    // Byte 4 of the stream is byte 2 of the message, the one with the response bit. The filler
    // 0x55 has that bit clear, which would make the message a query.
    huge[4] = 0x80;
    // `out` still holds the message that came with the FIN.
    out.clear();
    bytes_t big = ipv4(6, tcp(2, ack, slice(huge, 0, 60000)));
    y.packet(big.data(), big.size(), out);
    EXPECT_TRUE(out.empty());
    // 60000 bytes were sent from sequence number 2, so the rest follows at 60002.
    bytes_t big2 = ipv4(6, tcp(2 + 60000, ack, slice(huge, 60000, huge.size())));
    y.packet(big2.data(), big2.size(), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].size(), 65535u);
}

// The packet that carried `reply_packet`'s query: addresses and ports swapped, QR clear.
bytes_t query_for(bytes_t p)
{
    // Works on IPv4 packets with a 20-byte header only: addresses sit at 12 and 16, ports at 20
    // and 22.
    for (int i = 0; i < 4; ++i)
        std::swap(p[12 + i], p[16 + i]);
    std::swap(p[20], p[22]);
    std::swap(p[21], p[23]);
    // Byte 28 is where the UDP payload begins, and its third byte holds the response bit. A TCP
    // payload is left as it is, so the caller must pass one that already holds a query.
    if (p[9] == 17)
        p[28 + 2] &= 0x7F;
    return p;
}

TEST(dns_capture, queue_bound_and_growth_hint)
{
    // Room for three messages. Each reply needs its own query taken first as sent, or it would be
    // refused as unmatched and never reach the queue.
    dns_capture_t cap(3);
    for (std::uint16_t i = 0; i < 5; ++i) {
        const bytes_t p = ipv4(17, udp(53, reply(i, i == 0 ? 2000 : 10)));
        const bytes_t q = query_for(p);
        cap.take_packet(q.data(), q.size(), true);
        cap.take_packet(p.data(), p.size());
    }
    // Of five replies two are dropped. The first, 2012 bytes long, stays, as the read below shows:
    // a full queue does not give up its oldest message.
    EXPECT_EQ(cap.queued(), 3u);
    EXPECT_EQ(cap.dropped(), 2u);

    std::vector<std::uint8_t> buf(1024);
    // The first message (2012 bytes) does not fit: the hint asks for its item size.
    ASSERT_EQ(cap.write(buf.data(), 1024), 4u);
    // Each item is a four-byte length, low byte first, and then the message. When the first item
    // does not fit, only four bytes are written, giving the room it needs: 2016. Nothing leaves
    // the queue, so the reader can grow its buffer and try again.
    EXPECT_EQ(buf[0] | (buf[1] << 8) | (buf[2] << 16) | (buf[3] << 24), 4 + 2012);
    EXPECT_EQ(cap.queued(), 3u);

    buf.resize(4096);
    // 2016 + 26 fit in 2042 bytes; the third item waits for the next read.
    ASSERT_EQ(cap.write(buf.data(), 2042), 2042u);
    EXPECT_EQ(cap.queued(), 1u);
    // The last item is 4 + 22 bytes; after it an empty queue writes nothing.
    ASSERT_EQ(cap.write(buf.data(), 4096), 26u);
    EXPECT_EQ(cap.write(buf.data(), 4096), 0u);
}

// A message with one question; `response` sets QR and adds one A answer.
bytes_t dns_msg(std::uint16_t id, bool response, const std::string& name = "example.test", std::uint16_t qtype = 1)
{
    bytes_t m = {std::uint8_t(id >> 8),
                 std::uint8_t(id),
                 std::uint8_t(response ? 0x81 : 0x01),
                 0x80,
                 0,
                 1,
                 0,
                 std::uint8_t(response ? 1 : 0),
                 0,
                 0,
                 0,
                 0};
    std::size_t start = 0;
    // Runs one step past the name's end so that the last label is written too; the size test comes
    // first and keeps `name[i]` in range. "example.test" becomes 7, "example", 4, "test".
    for (std::size_t i = 0; i <= name.size(); ++i)
        if (i == name.size() || name[i] == '.') {
            m.push_back(std::uint8_t(i - start));
            m.insert(m.end(), name.begin() + std::ptrdiff_t(start), name.begin() + std::ptrdiff_t(i));
            start = i + 1;
        }
    m.push_back(0);
    const std::uint8_t tail[] = {std::uint8_t(qtype >> 8), std::uint8_t(qtype), 0, 1};
    m.insert(m.end(), tail, tail + 4);
    if (response) {
        const std::uint8_t a[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 10, 9, 8, 7};
        m.insert(m.end(), a, a + sizeof a);
    }
    return m;
}

// From 10.200.0.1:40000 to 10.200.0.2:53 (a query) or back (a reply).
bytes_t udp4(const bytes_t& msg, bool query)
{
    // Always built in the reply's direction; a query is then turned round, so both directions
    // agree on addresses and ports.
    bytes_t p = ipv4(17, udp(53, msg));
    return query ? query_for(p) : p;
}

// `run` feeds packets and moves the time; `queued` is how many replies must have been accepted by
// then.
struct match_case_t {
    const char* name;
    std::function<void(dns_capture_t&, libcore_clock_t&)> run;
    std::size_t queued;
};

TEST(dns_capture, replies_must_answer_a_pending_query)
{
    // `out` tells the capture that the packet was seen leaving the machine. Only a query seen
    // leaving can be answered, and only a reply seen arriving is taken.
    auto feed = [](dns_capture_t& c, const bytes_t& p, bool out) { c.take_packet(p.data(), p.size(), out); };
    const bytes_t query = udp4(dns_msg(0x1234, false), true);
    const bytes_t answer = udp4(dns_msg(0x1234, true), false);
    bytes_t other_port = answer;
    // Offset 22 is the client's port in a reply; the query was sent from 40000.
    be16(other_port, 22, 40001);
    bytes_t other_server = answer;
    other_server[15] = 9;
    const match_case_t cases[] = {
        {"matching reply",
         [&](auto& c, auto&) {
             feed(c, query, true);
             feed(c, answer, false);
         },
         1},
        {"mixed case echoed",
         [&](auto& c, auto&) {
             feed(c, query, true);
             // Names are compared without regard to case, so a server may echo the question in
             // other letters.
             feed(c, udp4(dns_msg(0x1234, true, "ExAmple.TEST"), false), false);
         },
         1},
        {"no query", [&](auto& c, auto&) { feed(c, answer, false); }, 0},
        {"query only received, not sent",
         [&](auto& c, auto&) {
             feed(c, query, false);
             feed(c, answer, false);
         },
         0},
        {"reply seen as sent",
         [&](auto& c, auto&) {
             feed(c, query, true);
             feed(c, answer, true);
         },
         0},
        {"wrong id",
         [&](auto& c, auto&) {
             feed(c, query, true);
             feed(c, udp4(dns_msg(0x1235, true), false), false);
         },
         0},
        {"other client port",
         [&](auto& c, auto&) {
             feed(c, query, true);
             feed(c, other_port, false);
         },
         0},
        {"other server address",
         [&](auto& c, auto&) {
             feed(c, query, true);
             feed(c, other_server, false);
         },
         0},
        {"other question name",
         [&](auto& c, auto&) {
             feed(c, query, true);
             feed(c, udp4(dns_msg(0x1234, true, "bank.test"), false), false);
         },
         0},
        {"other question type",
         [&](auto& c, auto&) {
             feed(c, query, true);
             feed(c, udp4(dns_msg(0x1234, true, "example.test", 28), false), false);
         },
         0},
        {"second reply to one query",
         [&](auto& c, auto&) {
             feed(c, query, true);
             feed(c, answer, false);
             // The first reply used up the pending query, so a repeat finds nothing to match.
             feed(c, answer, false);
         },
         1},
        {"reply after the time-out",
         [&](auto& c, auto& clk) {
             feed(c, query, true);
             // A query exactly `pending_timeout_ms` old has already expired; the next case, one
             // millisecond younger, still matches.
             clk.step(dns_capture_t::pending_timeout_ms);
             feed(c, answer, false);
         },
         0},
        {"reply just before the time-out",
         [&](auto& c, auto& clk) {
             feed(c, query, true);
             clk.step(dns_capture_t::pending_timeout_ms - 1);
             feed(c, answer, false);
         },
         1},
        {"tcp query and reply",
         [&](auto& c, auto&) {
             // Each direction is a stream with its own sequence numbers: the client's SYN at 7
             // puts its query at 8, the server's at 100 puts the reply at 101. Without the SYN the
             // message boundaries would be unknown.
             bytes_t syn = query_for(ipv4(6, tcp(7, 0x02, {})));
             bytes_t q = query_for(ipv4(6, tcp(8, ack, framed(dns_msg(0x77, false)))));
             feed(c, syn, true);
             feed(c, q, true);
             feed(c, ipv4(6, tcp(100, syn_ack, {})), false);
             feed(c, ipv4(6, tcp(101, ack, framed(dns_msg(0x77, true)))), false);
         },
         1},
        {"udp query, tcp reply",
         [&](auto& c, auto&) {
             feed(c, query, true);
             feed(c, ipv4(6, tcp(100, syn_ack, {})), false);
             feed(c, ipv4(6, tcp(101, ack, framed(dns_msg(0x1234, true)))), false);
         },
         0},
    };
    for (const auto& tc : cases) {
        // The capture is not handed the clock, yet the time-out cases rely on `step` moving its
        // time. Declared first, the clock also outlives the capture.
        libcore_clock_t clk;
        dns_capture_t cap(16);
        tc.run(cap, clk);
        EXPECT_EQ(cap.queued(), tc.queued) << tc.name;
    }
}

TEST(dns_capture, pending_queries_are_bounded)
{
    libcore_clock_t clk;
    dns_capture_t cap(16);
    auto query = [](std::uint16_t port) {
        bytes_t q = udp4(dns_msg(0x42, false), true);
        // Offset 20 is the client's port in a query. The id and question stay the same, so the
        // port alone tells the pending queries apart.
        be16(q, 20, port);
        return q;
    };
    for (std::uint32_t i = 0; i < dns_capture_t::max_pending + 10; ++i) {
        const bytes_t q = query(std::uint16_t(1000 + i));
        cap.take_packet(q.data(), q.size(), true);
        // A millisecond between queries gives each its own age, so which is oldest is clear. The
        // last `max_pending` of them must still be within the time-out for the count below to
        // hold.
        clk.step(1);
    }
    EXPECT_EQ(cap.pending(), dns_capture_t::max_pending);
    auto reply_to = [](std::uint16_t port) {
        bytes_t r = udp4(dns_msg(0x42, true), false);
        be16(r, 22, port);
        return r;
    };
    // The oldest gave way to the newest.
    const bytes_t old = reply_to(1000), recent = reply_to(std::uint16_t(1000 + dns_capture_t::max_pending + 9));
    cap.take_packet(old.data(), old.size());
    cap.take_packet(recent.data(), recent.size());
    EXPECT_EQ(cap.queued(), 1u);
    // The reply to port 1000 finds its query evicted and counts as unmatched; the reply to the
    // last port sent is the one queued.
    EXPECT_EQ(cap.unmatched(), 1u);
    // Every query left from the loop is now at least the time-out old; taking a new one clears
    // them out.
    clk.step(dns_capture_t::pending_timeout_ms);
    const bytes_t q = query(1);
    cap.take_packet(q.data(), q.size(), true);
    // Timed-out queries leave the table.
    EXPECT_EQ(cap.pending(), 1u);
}

// What the log hands over is cut at 64 KiB; a packet shorter than its header says, or a
// GRO super-packet whose length field is 0, is counted and dropped, and the matching
// goes on with the packets after it.
TEST(dns_capture, cut_short_and_over_64k_packets_are_counted)
{
    // The length field is at offset 2 in IPv4 and at offset 4 in IPv6; the version in the upper
    // four bits of the first byte decides.
    auto zero_length = [](bytes_t p) {
        be16(p, p[0] >> 4 == 4 ? 2 : 4, 0);
        return p;
    };
    auto padded = [](bytes_t p, std::size_t to) {
        p.resize(to, 0);
        return p;
    };
    const bytes_t reply4 = udp4(dns_msg(0x42, true), false);
    // 40 bytes of IPv6 header, 20 of TCP and 69940 of data make 70000.
    const bytes_t big_tcp6 = ipv6(6, tcp(1, ack, bytes_t(70'000 - 60, 0)));
    // The two counts exclude each other: a packet shorter than a non-zero length field is cut
    // short, one with a zero field and data behind it is too long. The 74-byte reply less 5 bytes
    // is the first kind. A lone IPv6 header with a zero length is neither.
    struct case_t {
        const char* name;
        bytes_t packet;
        std::size_t cut_short, too_long;
    } cases[] = {
        {"IPv4 reply missing its last bytes", slice(reply4, 0, reply4.size() - 5), 1, 0},
        {"IPv4 header alone", slice(reply4, 0, 20), 1, 0},
        {"IPv4 over 64 KiB, cut at the log's range", padded(zero_length(reply4), 65535), 0, 1},
        {"IPv6 over 64 KiB", zero_length(slice(big_tcp6, 0, 65535)), 0, 1},
        {"IPv6 jumbo header alone is not over", zero_length(slice(big_tcp6, 0, 40)), 0, 0},
    };
    for (const auto& tc : cases) {
        libcore_clock_t clk;
        dns_capture_t cap(16);
        // The query goes in before the broken packet, so the loop can show that the broken packet
        // does not use it up.
        const bytes_t q = udp4(dns_msg(0x42, false), true);
        cap.take_packet(q.data(), q.size(), true);
        cap.take_packet(tc.packet.data(), tc.packet.size());
        EXPECT_EQ(cap.cut_short(), tc.cut_short) << tc.name;
        EXPECT_EQ(cap.too_long(), tc.too_long) << tc.name;
        EXPECT_EQ(cap.queued(), 0u) << tc.name;
        // The query is still pending: the whole reply after the broken one is taken.
        cap.take_packet(reply4.data(), reply4.size());
        EXPECT_EQ(cap.queued(), 1u) << tc.name;
    }
}

}  // namespace
