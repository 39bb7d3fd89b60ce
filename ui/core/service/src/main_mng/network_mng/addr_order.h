#pragma once
// Order of addresses in the allowed set and the attempt records: IPv4 before
// IPv6; IPv4 by its 32-bit value; IPv6 by its bytes, then by scope id.
#include <boost/asio/ip/address.hpp>

namespace zorvane::service::manager {

struct addr_less_t {
    bool operator()(const boost::asio::ip::address& a, const boost::asio::ip::address& b) const
    {
        if (a.is_v4() != b.is_v4())
            return a.is_v4();
        if (a.is_v4())
            return a.to_v4().to_uint() < b.to_v4().to_uint();
        const auto x = a.to_v6(), y = b.to_v6();
        const auto xb = x.to_bytes(), yb = y.to_bytes();
        if (xb != yb)
            return xb < yb;
        return x.scope_id() < y.scope_id();
    }
};

}  // namespace zorvane::service::manager
