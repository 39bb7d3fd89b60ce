/*
 * Adds the settings by which a client recognizes its service to those of cli_conn_cfg_t, each tied
 * by address to the field it fills; the file path goes through the path policy, the fingerprint
 * stays a plain string.
 */
#include <libinet/server/ssl/secure_cli_conn_cfg.h>

#include <libcore/settings/param_value.h>
#include <libcore/settings/params_cont.h>

namespace zorvane::libinet::server::ssl {

void secure_cli_conn_cfg_t::add_params(libcore::settings::params_cont_t& params)
{
    using namespace libcore::settings;
    using path_param_t = param_value_t<std::string, params::policies::path_policy_t<std::string>>;
    cli_conn_cfg_t::add_params(params);
    params.add(path_param_t("peer_cert_fpath", &peer_cert_fpath, ""));
    params.add(param_value_t<std::string>("peer_cert_sha256", &peer_cert_sha256, ""));
    params.add(param_value_t<bool>("pin_on_first_use", &pin_on_first_use, false));
}

}  // namespace zorvane::libinet::server::ssl
