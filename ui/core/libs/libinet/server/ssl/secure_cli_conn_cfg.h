#pragma once
#include <libinet/server/cli_conn_cfg.h>

namespace zorvane::libinet::server::ssl {

// A client verifies the service it reaches: against a certificate file it was
// given (local clients), or against the SHA-256 fingerprint it pinned (remote
// clients). Only with `pin_on_first_use` on may a client without either accept
// the certificate it is shown; the transport then reports its fingerprint.
class secure_cli_conn_cfg_t : public cli_conn_cfg_t {
public:
    void add_params(libcore::settings::params_cont_t& params) override;

    std::string peer_cert_fpath;
    // Lower-case hex of the SHA-256 of the certificate's DER form; ':' separators allowed.
    std::string peer_cert_sha256;
    bool pin_on_first_use = false;
};

}  // namespace zorvane::libinet::server::ssl
