#pragma once
// One answer of a captured DNS reply: the name and the IPv4 addresses of its
// A records.
#include <boost/asio/ip/address.hpp>

#include <string>
#include <vector>

namespace zorvane::service::manager {

class hostname_addrs_t {
public:
    hostname_addrs_t() = default;
    hostname_addrs_t(std::string name, std::vector<boost::asio::ip::address> a)
        : hostname(std::move(name)), addrs(std::move(a))
    {}
    virtual ~hostname_addrs_t() = default;
    hostname_addrs_t(const hostname_addrs_t&) = default;
    hostname_addrs_t& operator=(const hostname_addrs_t&) = default;
    hostname_addrs_t(hostname_addrs_t&&) = default;
    hostname_addrs_t& operator=(hostname_addrs_t&&) = default;

    std::string hostname;
    std::vector<boost::asio::ip::address> addrs;
};

}  // namespace zorvane::service::manager
