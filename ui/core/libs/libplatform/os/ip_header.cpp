/*
 * Reads an IPv4 or IPv6 header from raw packet bytes and finds where the transport header begins.
 * For IPv6 the extension headers are walked first, since the protocol and the offset are known
 * only at the end of that chain.
 */
#include <libplatform/os/ip_header.h>

#include <sys/socket.h>

#include <cstring>

namespace zorvane::libplatform::os {
namespace {

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

constexpr int max_extension_headers = 8;

}  // namespace

bool read_ip_header(const std::uint8_t* data, std::size_t size, ip_header_t& out)
{
    out = {};
    if (!data || size < 1)
        return false;
    const int version = data[0] >> 4;
    if (version == 4) {
        if (size < 20)
            return false;
        const std::size_t ihl = static_cast<std::size_t>(data[0] & 0x0F) * 4;
        // The header length counts 32-bit words: a first byte of 0x45 gives 5 * 4 = 20, the least
        // that holds the fixed fields.
        if (ihl < 20 || size < ihl)
            return false;
        out.family = AF_INET;
        out.protocol = data[9];
        std::memcpy(out.src.data(), data + 12, 4);
        std::memcpy(out.dst.data(), data + 16, 4);
        out.transport = ihl;
        out.total = be16(data + 2);
        const std::uint16_t frag = be16(data + 6);
        // With 0x2000 only the more-fragments bit is set, a first piece; 0x4000, don't fragment,
        // passes both masks as zero.
        out.fragment = (frag & 0x3FFF) != 0;  // more fragments, or an offset
        out.later_fragment = (frag & 0x1FFF) != 0;
        return true;
    }
    if (version != 6 || size < 40)
        return false;
    out.family = AF_INET6;
    std::memcpy(out.src.data(), data + 8, 16);
    std::memcpy(out.dst.data(), data + 24, 16);
    // IPv6's length field leaves out the fixed 40 bytes.
    out.total = 40 + static_cast<std::size_t>(be16(data + 4));
    int next = data[6];
    std::size_t off = 40;
    for (int hops = 0; hops < max_extension_headers; ++hops) {
        if (next == 0 || next == 43 || next == 60) {  // hop-by-hop, routing, destination options
            if (size < off + 8)
                return false;
            next = data[off];
            // The length byte counts units of eight bytes beyond the first: 0 moves on by 8, 2 by
            // 24.
            off += (static_cast<std::size_t>(data[off + 1]) + 1) * 8;
            continue;
        }
        if (next == 44) {  // fragment
            if (size < off + 8)
                return false;
            out.fragment = true;
            out.later_fragment = (be16(data + off + 2) & 0xFFF8) != 0;
            next = data[off];
            off += 8;
            if (out.later_fragment)
                break;
            continue;
        }
        break;
    }
    out.protocol = static_cast<std::uint8_t>(next);
    out.transport = off;
    // The walk checks only the first eight bytes of an extension header, so its claimed length can
    // carry off past the end; that is caught here.
    return off <= size || out.later_fragment;
}

}  // namespace zorvane::libplatform::os
