#pragma once
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string>

namespace zorvane::libinet::server {

// "address:port"; IPv6 addresses stand without brackets.
std::string endpoint_str(const boost::asio::ip::tcp::endpoint& ep);
// The same for an IPv4 address held in network byte order.
std::string endpoint_str(std::uint32_t addr_v4_net, std::uint16_t port);

}  // namespace zorvane::libinet::server
