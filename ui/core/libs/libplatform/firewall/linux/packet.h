#pragma once
// The connection a queued or logged packet belongs to, read from its IP header and
// the first bytes of its TCP, UDP or UDP-Lite header (or an echo request's).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zorvane::libplatform::firewall::lnx {

struct five_tuple_t {
    int family = 0;  // AF_INET or AF_INET6
    int protocol = 0;
    std::array<std::uint8_t, 16> src{}, dst{};  // IPv4 in the first four bytes
    std::uint16_t sport = 0, dport = 0;
    bool operator==(const five_tuple_t&) const = default;
};

struct five_tuple_hash_t {
    std::size_t operator()(const five_tuple_t& t) const;
};

// False for a packet too short for its headers or of another IP version. Ports stay
// 0 for protocols without them; an ICMP or ICMPv6 echo request has its identifier as
// the source port (its ping socket's port); IPv6 extension headers are walked.
bool parse_packet(const std::uint8_t* data, std::size_t size, five_tuple_t& out);

std::string address_text(int family, const std::array<std::uint8_t, 16>& addr);

}  // namespace zorvane::libplatform::firewall::lnx
