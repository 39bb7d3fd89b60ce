#pragma once
// Description of one listener or client connection, owned by shared pointer.
#include <libinet/server/context.h>

#include <libcore/config/base_cfg.h>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace zorvane::libinet::server {

class conn_cfg_t : public libcore::config::base_cfg_t, public boost::enable_shared_from_this<conn_cfg_t> {
public:
    enum : std::int32_t { none_k = 0, server_k = 1, client_k = 2 };

    conn_cfg_t() = default;
    ~conn_cfg_t() override = default;

    void add_params(libcore::settings::params_cont_t& params) override;

    std::string conn_name;
    std::uint32_t recv_buffer_size = 32767;
    std::uint32_t send_buffer_size = 32767;
    std::string bind_addr_ip;
    std::uint16_t bind_addr_port = 0;
    bool reuse_addr = true;
    bool recover_conn = true;

    // 1 listener, 2 client, 0 neither; set by the derived constructors.
    std::int32_t type = none_k;
    boost::shared_ptr<context_t> context;

    // Seconds to wait before the next recovery; doubles per failure, reset once opened.
    std::uint32_t recover_delay_s = 1;
};

}  // namespace zorvane::libinet::server
