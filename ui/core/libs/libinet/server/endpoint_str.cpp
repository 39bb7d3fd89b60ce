/*
 * Formats TCP endpoints as text: the IPv6 loopback address on port 80 gives "::1:80".
 */
#include <libinet/server/endpoint_str.h>

#include <arpa/inet.h>

#include <cstdio>

namespace zorvane::libinet::server {

std::string endpoint_str(const boost::asio::ip::tcp::endpoint& ep)
{
    boost::system::error_code ec;
    std::string addr = ep.address().to_string(ec);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s:%d", addr.c_str(), static_cast<int>(ep.port()));
    return buf;
}

std::string endpoint_str(std::uint32_t addr_v4_net, std::uint16_t port)
{
    // address_v4 takes its number in host byte order; without ntohl the bytes would come out
    // reversed on little-endian machines.
    boost::asio::ip::address_v4 addr(ntohl(addr_v4_net));
    return endpoint_str(boost::asio::ip::tcp::endpoint(addr, port));
}

}  // namespace zorvane::libinet::server
