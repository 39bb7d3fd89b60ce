#pragma once
// How many connections a listener holds before their peers have signed in: a few
// per peer, and overall a random early drop between `start` and `full` (refused
// with `rate` percent at `start`, rising to all at `full`), so a flood of idle or
// half-open connections cannot take every slot, descriptor and buffer.
#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace zorvane::libinet::server {

struct admission_limits_t {
    std::uint32_t start = 10;
    std::uint32_t rate = 30;  // percent
    std::uint32_t full = 100;
    std::uint32_t per_addr = 10;
    // Bytes all connections not yet signed in may hold between them, over every listener.
    std::size_t buffer_budget = 8u << 20;
};

// Whom an accepted connection is counted against. A loopback peer whose socket's
// owner is known at accept counts against that local user, whatever loopback
// address it chose; one the host trusts (root, its own group) takes no slot at all.
// Any other peer counts against its address.
struct admission_key_t {
    enum kind_e { addr_k, user_k, exempt_k };
    kind_e kind = addr_k;
    boost::asio::ip::address addr;
    std::uint32_t uid = 0;

    static admission_key_t of_addr(const boost::asio::ip::address& a);
    static admission_key_t of_user(std::uint32_t uid);
    static admission_key_t exempt();
};

class admission_t {
public:
    using address_t = boost::asio::ip::address;
    using key_t = admission_key_t;
    // A number in [0, 100); the default draws from the system's random source.
    using percent_fn = std::function<std::uint32_t()>;

    explicit admission_t(const admission_limits_t& limits, percent_fn percent = {});

    // Whether one more connection of `key` comes in; counted when it does. An
    // exempt key always comes in and is never counted.
    bool admit(const key_t& key);
    bool admit(const address_t& addr) { return admit(key_t::of_addr(addr)); }
    // That connection signed in or ended.
    void release(const key_t& key);
    void release(const address_t& addr) { release(key_t::of_addr(addr)); }

    std::uint32_t total() const { return total_; }
    std::uint32_t count(const key_t& key) const;
    std::uint32_t count(const address_t& addr) const { return count(key_t::of_addr(addr)); }

private:
    // (address, -1) for an address, (unspecified, uid) for a local user.
    using slot_t = std::pair<address_t, std::int64_t>;
    static slot_t slot_of(const key_t& key);

    admission_limits_t limits_;
    percent_fn percent_;
    std::uint32_t total_ = 0;
    std::map<slot_t, std::uint32_t> by_peer;
};

}  // namespace zorvane::libinet::server
