#pragma once
// "zorvane.conf": where the service database, the GeoIP file and the type database lie, how
// the device learns socket owners, and what the monitors of the machine's state watch
// (empty: their built-in defaults).
#include <libcore/config/base_cfg.h>

#include <string>

namespace zorvane::service::manager {

class main_mng_cfg_t : public libcore::config::base_cfg_t {
public:
    void add_params(libcore::settings::params_cont_t& params) override;

    std::string db_file_path;
    std::string geoip_db_path;
    std::string storage_path;
    std::string suspicious_hosts_url;
    std::string suspicious_hosts_ca_file;
    std::string hosts_folder;
    std::string hosts_files;  // names separated by commas
    std::string environment_file;
    // Where the device learns socket owners as connections start: "auto", "ebpf",
    // "conntrack" or "off".
    std::string socket_owners = "auto";
};

}  // namespace zorvane::service::manager
