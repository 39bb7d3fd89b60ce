#pragma once
#include <libinet/server/conn_cfg.h>

#include <boost/asio/ip/address.hpp>

#include <set>

namespace zorvane::libinet::server {

class srv_conn_cfg_t : public conn_cfg_t {
public:
    srv_conn_cfg_t() { type = server_k; }

    void add_params(libcore::settings::params_cont_t& params) override;
    // Splits `allowed_addrs_list` into `allowed_addrs`.
    void on_load() override;
    // Joins `allowed_addrs` back into `allowed_addrs_list`.
    void on_save() override;

    // Admission check for the layer that admits peers: true when the list is
    // switched off or holds the address. IPv4-mapped IPv6 addresses compare as IPv4.
    bool is_addr_allowed(const boost::asio::ip::address& addr) const;

    std::uint32_t backlog = 5;
    std::uint16_t port_range_low = 7000;
    std::uint16_t port_range_high = 8000;
    bool port_range_select = true;
    std::string allowed_addrs_list;
    bool enable_allowed_addrs_list = false;

    std::set<boost::asio::ip::address> allowed_addrs;
};

// An IPv4-mapped IPv6 address as the IPv4 address it carries; any other unchanged.
boost::asio::ip::address normalize_addr(const boost::asio::ip::address& addr);

}  // namespace zorvane::libinet::server
