/*
 * Turns the raw bytes of an IP packet into a five_tuple_t, hashes such a tuple and renders an
 * address as text. parse_packet lets read_ip_header find the addresses, the protocol and the
 * transport offset, then hands what follows to read_ports. Zero ports are a normal result, so only
 * the returned bool tells a packet that could not be read.
 */
#include <libplatform/firewall/linux/packet.h>

#include <libplatform/os/hash.h>
#include <libplatform/os/ip_header.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace zorvane::libplatform::firewall::lnx {
namespace {

bool read_ports(const std::uint8_t* p, std::size_t left, five_tuple_t& out)
{
    // An echo request's identifier is its ping socket's port.
    const bool echo = (out.protocol == IPPROTO_ICMP && left >= 1 && p[0] == 8) ||
                      (out.protocol == IPPROTO_ICMPV6 && left >= 1 && p[0] == 128);
    if (echo) {
        // The identifier is bytes 4 and 5 of the ICMP header, hence six bytes. dport stays 0.
        if (left < 6)
            return false;
        out.sport = static_cast<std::uint16_t>((p[4] << 8) | p[5]);
        return true;
    }
    if (out.protocol != IPPROTO_TCP && out.protocol != IPPROTO_UDP && out.protocol != IPPROTO_UDPLITE)
        return true;
    if (left < 4)
        return false;
    // Ports are big-endian on the wire: bytes 0x01 0xBB give 443 on any host.
    out.sport = static_cast<std::uint16_t>((p[0] << 8) | p[1]);
    out.dport = static_cast<std::uint16_t>((p[2] << 8) | p[3]);
    return true;
}

}  // namespace

std::size_t five_tuple_hash_t::operator()(const five_tuple_t& t) const
{
    // Mixes the same fields that operator== compares, so equal tuples hash alike.
    return libplatform::os::fnv1a_t()
        .mix(&t.family, sizeof t.family)
        .mix(&t.protocol, sizeof t.protocol)
        .mix(t.src.data(), 16)
        .mix(t.dst.data(), 16)
        .mix(&t.sport, 2)
        .mix(&t.dport, 2)
        .value();
}

bool parse_packet(const std::uint8_t* data, std::size_t size, five_tuple_t& out)
{
    out = {};
    libplatform::os::ip_header_t ip;
    if (!libplatform::os::read_ip_header(data, size, ip))
        return false;
    out.family = ip.family;
    out.protocol = ip.protocol;
    out.src = ip.src;
    out.dst = ip.dst;
    // Only the first fragment carries the ports.
    if (ip.later_fragment)
        return true;
    return read_ports(data + ip.transport, size - ip.transport, out);
}

std::string address_text(int family, const std::array<std::uint8_t, 16>& addr)
{
    char buf[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(family, addr.data(), buf, sizeof buf))
        return {};
    return buf;
}

}  // namespace zorvane::libplatform::firewall::lnx
