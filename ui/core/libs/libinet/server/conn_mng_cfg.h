#pragma once
#include <libcore/config/base_cfg.h>

#include <string>
#include <vector>

namespace zorvane::libinet::server {

class conn_mng_cfg_t : public libcore::config::base_cfg_t {
public:
    void add_params(libcore::settings::params_cont_t& params) override;
    // Splits both lists at commas and trims each name.
    void on_load() override;

    std::string server_socket;
    std::string client_socket;
    std::vector<std::string> server_sockets;
    std::vector<std::string> client_sockets;
};

}  // namespace zorvane::libinet::server
