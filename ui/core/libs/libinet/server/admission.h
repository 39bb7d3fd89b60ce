#pragma once
// How many connections a listener holds before their peers have signed in: a few
// per address, and overall a random early drop between `start` and `full` (refused
// with `rate` percent at `start`, rising to all at `full`), so a flood of idle or
// half-open connections cannot take every slot, descriptor and buffer.
#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>

namespace zorvane::libinet::server {

struct admission_limits_t {
    std::uint32_t start = 10;
    std::uint32_t rate = 30;  // percent
    std::uint32_t full = 100;
    std::uint32_t per_addr = 10;
    // Bytes all connections not yet signed in may hold between them, over every listener.
    std::size_t buffer_budget = 8u << 20;
};

class admission_t {
public:
    using address_t = boost::asio::ip::address;
    // A number in [0, 100); the default draws from the system's random source.
    using percent_fn = std::function<std::uint32_t()>;

    explicit admission_t(const admission_limits_t& limits, percent_fn percent = {});

    // Whether one more connection from `addr` comes in; counted when it does.
    bool admit(const address_t& addr);
    // That connection signed in or ended.
    void release(const address_t& addr);

    std::uint32_t total() const { return total_; }
    std::uint32_t count(const address_t& addr) const;

private:
    admission_limits_t limits_;
    percent_fn percent_;
    std::uint32_t total_ = 0;
    std::map<address_t, std::uint32_t> by_addr;
};

}  // namespace zorvane::libinet::server
