/*
 * Registers the settings common to listeners and client connections, each tied by pointer to a
 * field of this object. The fields type, context and recover_delay_s are not registered here; code
 * sets them.
 */
#include <libinet/server/conn_cfg.h>

#include <libcore/settings/param_value.h>
#include <libcore/settings/params_cont.h>

namespace zorvane::libinet::server {

void conn_cfg_t::add_params(libcore::settings::params_cont_t& params)
{
    using namespace libcore::settings;
    using port_param_t = param_value_t<std::uint16_t, params::policies::port_policy_t<std::uint16_t>>;
    base_cfg_t::add_params(params);
    params.add(param_value_t<std::string>("conn_name", &conn_name, ""));
    // The defaults given here repeat the header's initialisers, so change both together.
    params.add(param_value_t<std::uint32_t>("recv_buffer_size", &recv_buffer_size, 32767));
    params.add(param_value_t<std::uint32_t>("send_buffer_size", &send_buffer_size, 32767));
    params.add(param_value_t<std::string>("bind_addr_ip", &bind_addr_ip, ""));
    params.add(port_param_t("bind_addr_port", &bind_addr_port, 0));
    params.add(param_value_t<bool>("reuse_addr", &reuse_addr, true));
    params.add(param_value_t<bool>("recover_conn", &recover_conn, true));
}

}  // namespace zorvane::libinet::server
