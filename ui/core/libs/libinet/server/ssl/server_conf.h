#pragma once
// The main listener's values from the service's "server.conf".
#include <libinet/server/ssl/ssl_conn_cfg.h>

#include <boost/shared_ptr.hpp>

#include <string>

namespace zorvane::libinet::server::ssl {

class server_conf_t : public ssl_srv_conn_cfg_t {
public:
    // Parses the address list, then checks the port range.
    void on_load() override;
    // The file is only read.
    void on_save() override {}

    // The file was read and its port range makes sense.
    bool valid = false;
};

// Reads `data_folder` + "server.conf" (the folder ends with '/'). A missing or
// unreadable file leaves the defaults and a configuration that is not valid.
// Either way the address list is emptied (remote admission has its own list),
// and an empty name and bind address become "Main listener" and "0.0.0.0".
boost::shared_ptr<server_conf_t> load_server_conf(const std::string& data_folder);

}  // namespace zorvane::libinet::server::ssl
