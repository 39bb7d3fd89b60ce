#pragma once
#include <libinet/server/srv_conn_cfg.h>

namespace zorvane::libinet::server::ssl {

class secure_srv_conn_cfg_t : public srv_conn_cfg_t {
public:
    void add_params(libcore::settings::params_cont_t& params) override;
    virtual std::string get_key_password() const { return key_password; }

    std::string private_key_path;
    std::string key_password;
    // Optional: finite-field DH parameters; without them only ECDHE is offered.
    std::string dh_params_path;
    std::string cert_fpath;
};

}  // namespace zorvane::libinet::server::ssl
