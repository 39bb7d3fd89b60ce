/*
 * Binds the keys of the main configuration to the string members of main_mng_cfg_t. Keys that hold
 * paths go through path_policy_t, while the address, the name list and the socket owner mode are
 * plain text.
 */
#include <main_mng/config_mng/main_mng_cfg.h>

#include <libcore/settings/param_value.h>
#include <libcore/settings/params_cont.h>

namespace zorvane::service::manager {

// Passes on the addresses of members, so this object has to stay in place while params is in use.
void main_mng_cfg_t::add_params(libcore::settings::params_cont_t& params)
{
    using path_t =
        libcore::settings::param_value_t<std::string, libcore::settings::params::policies::path_policy_t<std::string>>;
    params.add(path_t("db_file_path", &db_file_path, std::string()));
    params.add(path_t("geoip_db_path", &geoip_db_path, std::string()));
    params.add(path_t("storage_path", &storage_path, std::string()));
    using text_t = libcore::settings::param_value_t<std::string>;
    params.add(text_t("suspicious_hosts_url", &suspicious_hosts_url, std::string()));
    params.add(path_t("suspicious_hosts_ca_file", &suspicious_hosts_ca_file, std::string()));
    params.add(path_t("hosts_folder", &hosts_folder, std::string()));
    params.add(text_t("hosts_files", &hosts_files, std::string()));
    params.add(path_t("environment_file", &environment_file, std::string()));
    // Same default as the member's initialiser, so both have to change together.
    params.add(libcore::settings::param_value_t<std::string>("socket_owners", &socket_owners, std::string("auto")));
}

}  // namespace zorvane::service::manager
