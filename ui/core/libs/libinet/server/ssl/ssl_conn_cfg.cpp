/*
 * Registers the two TLS switches after the parameters of whichever configuration T is, tying each
 * to its field by address.
 */
#include <libinet/server/ssl/ssl_conn_cfg.h>

#include <libcore/settings/param_value.h>
#include <libcore/settings/params_cont.h>

namespace zorvane::libinet::server::ssl {

template <typename T>
void ssl_conn_cfg_t<T>::add_params(libcore::settings::params_cont_t& params)
{
    using libcore::settings::param_value_t;
    T::add_params(params);
    params.add(param_value_t<bool>("secured_conn", &secured_conn, false));
    params.add(param_value_t<bool>("ssl_anonymous", &ssl_anonymous, true));
}

// The header declares these instantiations extern, so this is where their code comes from; a third
// kind needs a line both here and there.
template class ssl_conn_cfg_t<secure_cli_conn_cfg_t>;
template class ssl_conn_cfg_t<secure_srv_conn_cfg_t>;

}  // namespace zorvane::libinet::server::ssl
