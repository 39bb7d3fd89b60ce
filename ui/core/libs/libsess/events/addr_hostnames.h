#pragma once
// One looked-up address with the host names found for it, in result order.
#include <boost/asio/ip/address.hpp>

#include <string>
#include <vector>

namespace zorvane::libsess {

class addr_hostnames_t {
public:
    addr_hostnames_t() = default;
    explicit addr_hostnames_t(const boost::asio::ip::address& a) : addr(a) {}
    virtual ~addr_hostnames_t() = default;
    addr_hostnames_t(const addr_hostnames_t&) = default;
    addr_hostnames_t& operator=(const addr_hostnames_t&) = default;

    boost::asio::ip::address addr;
    std::vector<std::string> hostnames;
};

}  // namespace zorvane::libsess
