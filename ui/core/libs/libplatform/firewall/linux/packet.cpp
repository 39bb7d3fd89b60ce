#include <libplatform/firewall/linux/packet.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace zorvane::libplatform::firewall::lnx {
namespace {

bool read_ports(const std::uint8_t* p, std::size_t left, five_tuple_t& out)
{
    if (out.protocol != IPPROTO_TCP && out.protocol != IPPROTO_UDP)
        return true;
    if (left < 4)
        return false;
    out.sport = static_cast<std::uint16_t>((p[0] << 8) | p[1]);
    out.dport = static_cast<std::uint16_t>((p[2] << 8) | p[3]);
    return true;
}

}  // namespace

std::size_t five_tuple_hash_t::operator()(const five_tuple_t& t) const
{
    std::size_t h = 1469598103934665603ull;
    auto mix = [&](const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        for (std::size_t i = 0; i < n; ++i)
            h = (h ^ b[i]) * 1099511628211ull;
    };
    mix(&t.family, sizeof t.family);
    mix(&t.protocol, sizeof t.protocol);
    mix(t.src.data(), 16);
    mix(t.dst.data(), 16);
    mix(&t.sport, 2);
    mix(&t.dport, 2);
    return h;
}

bool parse_packet(const std::uint8_t* data, std::size_t size, five_tuple_t& out)
{
    out = {};
    if (!data || size < 1)
        return false;
    const int version = data[0] >> 4;
    if (version == 4) {
        if (size < 20)
            return false;
        const std::size_t ihl = static_cast<std::size_t>(data[0] & 0x0F) * 4;
        if (ihl < 20 || size < ihl)
            return false;
        out.family = AF_INET;
        out.protocol = data[9];
        std::memcpy(out.src.data(), data + 12, 4);
        std::memcpy(out.dst.data(), data + 16, 4);
        // Only the first fragment carries the ports.
        const bool later_fragment = ((data[6] & 0x1F) << 8 | data[7]) != 0;
        if (later_fragment)
            return true;
        return read_ports(data + ihl, size - ihl, out);
    }
    if (version == 6) {
        if (size < 40)
            return false;
        out.family = AF_INET6;
        std::memcpy(out.src.data(), data + 8, 16);
        std::memcpy(out.dst.data(), data + 24, 16);
        int next = data[6];
        std::size_t off = 40;
        for (int hops = 0; hops < 8; ++hops) {
            if (next == 0 || next == 43 || next == 60) {  // hop-by-hop, routing, destination options
                if (size < off + 8)
                    return false;
                next = data[off];
                off += (static_cast<std::size_t>(data[off + 1]) + 1) * 8;
                continue;
            }
            if (next == 44) {  // fragment
                if (size < off + 8)
                    return false;
                const bool later = ((data[off + 2] << 8 | data[off + 3]) & 0xFFF8) != 0;
                next = data[off];
                off += 8;
                if (later) {
                    out.protocol = next;
                    return true;
                }
                continue;
            }
            break;
        }
        out.protocol = next;
        if (off > size)
            return false;
        return read_ports(data + off, size - off, out);
    }
    return false;
}

std::string address_text(int family, const std::array<std::uint8_t, 16>& addr)
{
    char buf[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(family, addr.data(), buf, sizeof buf))
        return {};
    return buf;
}

}  // namespace zorvane::libplatform::firewall::lnx
