/*
 * Registers two comma-separated text settings and turns each into a list of names after loading.
 * add_params hands out pointers to the text fields, so on_load must run once they are filled; it
 * replaces both lists on each run.
 */
#include <libinet/server/conn_mng_cfg.h>

#include <libcore/settings/param_value.h>
#include <libcore/settings/params_cont.h>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

namespace zorvane::libinet::server {
namespace {

std::vector<std::string> split_names(const std::string& text)
{
    std::vector<std::string> names;
    // Empty items are kept: "a,,b" gives three names with a blank one in the middle, and an empty
    // text gives one blank name.
    boost::algorithm::split(names, text, boost::algorithm::is_any_of(","));
    for (auto& name : names)
        boost::algorithm::trim(name);
    return names;
}

}  // namespace

void conn_mng_cfg_t::add_params(libcore::settings::params_cont_t& params)
{
    using namespace libcore::settings;
    base_cfg_t::add_params(params);
    params.add(param_value_t<std::string>("server_socket", &server_socket, ""));
    params.add(param_value_t<std::string>("client_socket", &client_socket, ""));
}

void conn_mng_cfg_t::on_load()
{
    server_sockets = split_names(server_socket);
    client_sockets = split_names(client_socket);
}

}  // namespace zorvane::libinet::server
