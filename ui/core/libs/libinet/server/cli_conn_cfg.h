/*
 * Describes an outgoing connection: the constructor sets type to client_k, by which
 * conn_mng_t::create_conn chooses to open a client connection.
 */
#pragma once
#include <libinet/server/conn_cfg.h>

namespace zorvane::libinet::server {

class cli_conn_cfg_t : public conn_cfg_t {
public:
    cli_conn_cfg_t() { type = client_k; }

    void add_params(libcore::settings::params_cont_t& params) override;

    std::string remote_addr_ip;
    std::uint16_t remote_addr_port = 0;
};

}  // namespace zorvane::libinet::server
