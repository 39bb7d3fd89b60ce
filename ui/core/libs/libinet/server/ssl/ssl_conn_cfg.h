#pragma once
#include <libinet/server/ssl/secure_cli_conn_cfg.h>
#include <libinet/server/ssl/secure_srv_conn_cfg.h>

namespace zorvane::libinet::server::ssl {

// The TLS switches over a client or listener configuration.
// `ssl_anonymous` is kept as a key for compatibility but never weakens a
// connection: every TLS connection authenticates the service by certificate.
template <typename T>
class ssl_conn_cfg_t : public T {
public:
    void add_params(libcore::settings::params_cont_t& params) override;

    bool secured_conn = false;
    bool ssl_anonymous = true;
};

// Made once, in ssl_conn_cfg.cpp, for the two kinds there are.
extern template class ssl_conn_cfg_t<secure_cli_conn_cfg_t>;
extern template class ssl_conn_cfg_t<secure_srv_conn_cfg_t>;
using ssl_cli_conn_cfg_t = ssl_conn_cfg_t<secure_cli_conn_cfg_t>;
using ssl_srv_conn_cfg_t = ssl_conn_cfg_t<secure_srv_conn_cfg_t>;

}  // namespace zorvane::libinet::server::ssl
