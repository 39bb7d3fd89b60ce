#pragma once
// Conversions between socket addresses and the address record of the
// messages, and the text form of hardware addresses.

#include <boost/asio/ip/address.hpp>

#include <string>
#include <string_view>

namespace zorvane::libpkt::data {
class ip_addr_t;
}

namespace zorvane::iptools {

// IPv4: family ipv4_k and `ipv4` holding the octets in address order, first
// octet in the least significant byte. IPv6: family ipv6_k and the 16 bytes
// in network order; the scope id is not carried.
libpkt::data::ip_addr_t to_pkt_addr(const boost::asio::ip::address& addr);

// The inverse. An absent family reads as IPv4 (absent `ipv4`: 0.0.0.0); an
// IPv6 record whose `ipv6` is not exactly 16 bytes is no address and gives
// the unspecified IPv6 address; any other family gives 0.0.0.0.
boost::asio::ip::address from_pkt_addr(const libpkt::data::ip_addr_t& addr);

// Each byte as two lower-case hex digits, separated by ':' ("00:ff").
std::string bytes_to_hex(std::string_view bytes);

}  // namespace zorvane::iptools
