/*
 * Turns one captured IP packet into DNS messages tagged with the flow they came on. The main
 * packet() overload checks the IP header, then takes a UDP message straight from the payload or
 * passes a TCP segment to tcp(). Streams are kept between calls, one for each direction, so a
 * connection's segments have to come in order from its SYN on. read_dns_question() keeps no state:
 * it reduces a message to a question that can be compared.
 */
#include <libplatform/device/linux/dns_extract.h>

#include <libplatform/os/ip_header.h>

#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace zorvane::libplatform::device::lnx {
namespace {

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

std::uint32_t be32(const std::uint8_t* p)
{
    // Widened before the shift: as an int, a first byte of 0x80 or more would be shifted into the
    // sign bit.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

constexpr std::uint8_t tcp_fin = 0x01, tcp_syn = 0x02, tcp_rst = 0x04, tcp_ack = 0x10;
constexpr std::size_t max_stream_bytes = 2 + 65535;

}  // namespace

bool looks_like_dns_reply(const std::uint8_t* msg, std::size_t length) { return length >= 12 && (msg[2] & 0x80) != 0; }

bool looks_like_dns_query(const std::uint8_t* msg, std::size_t length) { return length >= 12 && (msg[2] & 0x80) == 0; }

bool read_dns_question(const std::uint8_t* msg, std::size_t length, dns_question_t& out)
{
    // A failure here leaves `out` untouched; a later one leaves it partly filled, so use it only
    // on true.
    if (length < 12 || be16(msg + 4) != 1)
        return false;
    out.name.clear();
    std::size_t at = 12;
    for (;;) {
        if (at >= length)
            return false;
        const std::uint8_t n = msg[at];
        if (n > 63)  // a pointer or a reserved label type
            return false;
        if (at + 1 + n > length || out.name.size() + 1 + n > 255)
            return false;
        // The length byte stays in the name, so names split differently into labels never compare
        // equal. "Ab.c" is stored as 2 a b 1 c 0, and `at` goes 12, 15, 17, 18.
        out.name.push_back(n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t ch = msg[at + 1 + i];
            out.name.push_back(ch >= 'A' && ch <= 'Z' ? std::uint8_t(ch + 32) : ch);
        }
        at += 1 + n;
        if (n == 0)
            break;
    }
    // The loop keeps `at` within `length`, so this subtraction cannot wrap.
    if (length - at < 4)
        return false;
    out.qtype = be16(msg + at);
    out.qclass = be16(msg + at + 2);
    return true;
}

bool dns_extract_t::stream_key_t::operator<(const stream_key_t& o) const
{
    if (int c = std::memcmp(src, o.src, 16))
        return c < 0;
    if (int c = std::memcmp(dst, o.dst, 16))
        return c < 0;
    if (sport != o.sport)
        return sport < o.sport;
    return dport < o.dport;
}

dns_extract_t::result_t dns_extract_t::packet(const std::uint8_t* p, std::size_t n,
                                              std::vector<std::vector<std::uint8_t>>& out)
{
    std::vector<dns_message_t> msgs;
    const result_t r = packet(p, n, msgs, false);
    for (auto& m : msgs)
        out.push_back(std::move(m.bytes));
    return r;
}

dns_extract_t::result_t dns_extract_t::packet(const std::uint8_t* p, std::size_t n, std::vector<dns_message_t>& out,
                                              bool queries)
{
    result_t r;
    dns_message_t flow;
    flow.query = queries;
    if (!p || n < 1)
        return r;
    stream_key_t key{};
    os::ip_header_t ip;
    if (!os::read_ip_header(p, n, ip))
        return r;
    // A message is read from the whole packet only: fragments cannot be read alone.
    if (ip.total < ip.transport || ip.total > n || ip.fragment)
        return r;
    const std::uint8_t proto = ip.protocol;
    // The end comes from the IP header, not from `n`: captured bytes past the packet are not
    // payload.
    const std::size_t l4 = ip.transport, end = ip.total;
    std::memcpy(key.src, ip.src.data(), 16);
    std::memcpy(key.dst, ip.dst.data(), 16);
    flow.version = ip.family == AF_INET ? 4 : 6;
    const std::uint8_t* seg = p + l4;
    const std::size_t seg_len = end - l4;
    flow.protocol = proto;
    std::memcpy(flow.src, key.src, 16);
    std::memcpy(flow.dst, key.dst, 16);
    if (proto == 17) {
        if (seg_len < 8)
            return r;
        // The UDP length counts its own 8-byte header: 40 means a 32-byte message.
        const std::size_t ulen = be16(seg + 4);
        flow.sport = be16(seg);
        flow.dport = be16(seg + 2);
        if ((queries ? flow.dport : flow.sport) != 53 || ulen < 8 || ulen > seg_len)
            return r;
        const std::uint8_t* msg = seg + 8;
        const std::size_t mlen = ulen - 8;
        if (!(queries ? looks_like_dns_query(msg, mlen) : looks_like_dns_reply(msg, mlen))) {
            ++r.not_dns;
            return r;
        }
        flow.bytes.assign(msg, msg + mlen);
        out.push_back(std::move(flow));
        ++r.messages;
        return r;
    }
    if (proto == 6) {
        // tcp() reads the fixed header up to seg[13] without a check of its own and relies on this
        // one.
        if (seg_len < 20)
            return r;
        key.sport = flow.sport = be16(seg);
        key.dport = flow.dport = be16(seg + 2);
        if ((queries ? key.dport : key.sport) != 53)
            return r;
        return tcp(key, seg, seg_len, flow, out);
    }
    return r;
}

dns_extract_t::result_t dns_extract_t::tcp(const stream_key_t& key, const std::uint8_t* seg, std::size_t n,
                                           const dns_message_t& flow, std::vector<dns_message_t>& out)
{
    result_t r;
    // The high four bits count 32-bit words: 0x80 gives 8 * 4 = 32, a header with 12 bytes of
    // options.
    const std::size_t off = std::size_t(seg[12] >> 4) * 4;
    if (off < 20 || off > n)
        return r;
    const std::uint8_t flags = seg[13];
    std::uint32_t seq = be32(seg + 4);
    const std::uint8_t* data = seg + off;
    std::size_t len = n - off;

    if (flags & tcp_rst) {
        streams_.erase(key);
        return r;
    }
    auto it = streams_.find(key);
    // A client's stream starts with its SYN, a server's with the SYN-ACK.
    if ((flags & tcp_syn) && (!flow.query || !(flags & tcp_ack))) {
        if (it == streams_.end()) {
            if (streams_.size() >= max_streams) {
                // A linear search, run only when the table is full. Later segments of the evicted
                // stream are ignored until a new SYN.
                auto oldest = std::min_element(streams_.begin(), streams_.end(), [](const auto& a, const auto& b) {
                    return a.second.last_use < b.second.last_use;
                });
                streams_.erase(oldest);
            }
            it = streams_.emplace(key, stream_t{}).first;
        }
        it->second.data.clear();
        // The SYN itself uses one sequence number: after a SYN at 1000, data starts at 1001.
        seq += 1;
        it->second.next_seq = seq;
    }
    if (it == streams_.end())
        return r;  // the stream's start was not seen: its message boundaries are unknown
    stream_t& s = it->second;
    s.last_use = ++tick;
    if (len) {
        // The signed difference survives wraparound: seq 5 against next_seq 0xFFFFFFFB is 10
        // ahead, not far behind.
        const std::int32_t ahead = static_cast<std::int32_t>(seq - s.next_seq);
        if (ahead > 0) {
            streams_.erase(it);  // a gap: the rest of this stream cannot be split
            return r;
        }
        // Bytes already held are skipped. With next_seq 1001, a segment of 30 bytes at 991 adds
        // its last 20 and moves next_seq to 1021. A full repeat adds nothing.
        const std::size_t skip = static_cast<std::size_t>(-static_cast<std::int64_t>(ahead));
        if (skip < len) {
            data += skip;
            len -= skip;
            s.data.insert(s.data.end(), data, data + len);
            s.next_seq += static_cast<std::uint32_t>(len);
        }
    }
    // One segment may complete several messages or none; an incomplete tail waits in the buffer
    // for the next call.
    std::size_t pos = 0;
    while (s.data.size() - pos >= 2) {
        const std::size_t mlen = be16(s.data.data() + pos);
        if (s.data.size() - pos < 2 + mlen)
            break;
        const std::uint8_t* msg = s.data.data() + pos + 2;
        if (flow.query ? looks_like_dns_query(msg, mlen) : looks_like_dns_reply(msg, mlen)) {
            out.push_back(flow);
            out.back().bytes.assign(msg, msg + mlen);
            ++r.messages;
        } else {
            // Only this message is lost: its length prefix still shows where the next one starts.
            ++r.not_dns;
        }
        pos += 2 + mlen;
    }
    s.data.erase(s.data.begin(), s.data.begin() + static_cast<std::ptrdiff_t>(pos));
    // Checked last, so messages completed by the segment that carries the FIN are still taken.
    if (s.data.size() > max_stream_bytes || (flags & tcp_fin))
        streams_.erase(key);
    return r;
}

}  // namespace zorvane::libplatform::device::lnx
