/*
 * Registers a client connection's settings, the base class's first and then the remote address and
 * port, each tied by pointer to a field of this object.
 */
#include <libinet/server/cli_conn_cfg.h>

#include <libcore/settings/param_value.h>
#include <libcore/settings/params_cont.h>

namespace zorvane::libinet::server {

void cli_conn_cfg_t::add_params(libcore::settings::params_cont_t& params)
{
    using namespace libcore::settings;
    using port_param_t = param_value_t<std::uint16_t, params::policies::port_policy_t<std::uint16_t>>;
    conn_cfg_t::add_params(params);
    params.add(param_value_t<std::string>("remote_addr_ip", &remote_addr_ip, ""));
    params.add(port_param_t("remote_addr_port", &remote_addr_port, 0));
}

}  // namespace zorvane::libinet::server
