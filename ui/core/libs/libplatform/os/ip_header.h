#pragma once
// The IPv4 or IPv6 header at the start of a packet: addresses, the transport
// protocol (IPv6 extension headers walked) and where its header starts, the length
// the header claims and whether the packet is a fragment.
#include <array>
#include <cstddef>
#include <cstdint>

namespace zorvane::libplatform::os {

struct ip_header_t {
    int family = 0;  // AF_INET or AF_INET6
    std::uint8_t protocol = 0;
    std::array<std::uint8_t, 16> src{}, dst{};  // IPv4 in the first four bytes
    std::size_t transport = 0;                  // offset of the transport header
    std::size_t total = 0;        // the packet's length as its header gives it; may pass the bytes at hand
    bool fragment = false;        // one piece of a fragmented packet
    bool later_fragment = false;  // not the first piece: no transport header follows
};

// False for bytes too short for the headers they begin, or of another IP version.
bool read_ip_header(const std::uint8_t* data, std::size_t size, ip_header_t& out);

}  // namespace zorvane::libplatform::os
