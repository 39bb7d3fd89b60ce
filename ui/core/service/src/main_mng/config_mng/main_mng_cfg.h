#pragma once
// "zorvane.conf": where the service database, the GeoIP file and the type database lie,
// and how the device learns socket owners.
#include <libcore/config/base_cfg.h>

#include <string>

namespace zorvane::service::manager {

class main_mng_cfg_t : public libcore::config::base_cfg_t {
public:
    void add_params(libcore::settings::params_cont_t& params) override;

    std::string db_file_path;
    std::string geoip_db_path;
    std::string storage_path;
    // Where the device learns socket owners as connections start: "auto", "ebpf",
    // "conntrack" or "off".
    std::string socket_owners = "auto";
};

}  // namespace zorvane::service::manager
