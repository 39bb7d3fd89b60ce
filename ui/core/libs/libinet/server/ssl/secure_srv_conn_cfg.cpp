/*
 * Adds the listener's key, certificate and DH file settings to those of srv_conn_cfg_t, each tied
 * by address to its field. The three file names go through the path policy; key_password is an
 * ordinary string, so it is not treated as a path.
 */
#include <libinet/server/ssl/secure_srv_conn_cfg.h>

#include <libcore/settings/param_value.h>
#include <libcore/settings/params_cont.h>

namespace zorvane::libinet::server::ssl {

void secure_srv_conn_cfg_t::add_params(libcore::settings::params_cont_t& params)
{
    using namespace libcore::settings;
    using path_param_t = param_value_t<std::string, params::policies::path_policy_t<std::string>>;
    srv_conn_cfg_t::add_params(params);
    params.add(path_param_t("private_key_path", &private_key_path, ""));
    params.add(param_value_t<std::string>("key_password", &key_password, ""));
    params.add(path_param_t("dh_params_path", &dh_params_path, ""));
    params.add(path_param_t("cert_fpath", &cert_fpath, ""));
}

}  // namespace zorvane::libinet::server::ssl
