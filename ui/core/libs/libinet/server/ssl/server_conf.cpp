/*
 * Loads the main listener's settings and fills in what the listener cannot do without. The loaded
 * object is handed back even when it is not valid, so a caller has to look at `valid` itself.
 */
#include <libinet/server/ssl/server_conf.h>

#include <libcore/config/load_from_file.h>
#include <libcore/log/log_mng.h>

#include <boost/make_shared.hpp>

namespace zorvane::libinet::server::ssl {

using libcore::log::logger;
namespace lvl = libcore::log;

void server_conf_t::on_load()
{
    ssl_srv_conn_cfg_t::on_load();
    valid = true;
    // The range counts only when port_range_select is on. Low 5000 with high 4000 is refused, and
    // so is 0 with 0; 0 with 100 passes, because only both ends being zero means that no range was
    // given.
    if (port_range_select && (port_range_low > port_range_high || (port_range_low == 0 && port_range_high == 0))) {
        logger.log_msg(lvl::EVENT, "Invalid port range values: low=%d, high=%d", port_range_low, port_range_high);
        valid = false;
    }
    if (!valid)
        logger.log_msg(lvl::EVENT, "Configuration file contains errors. Using default configuration");
}

boost::shared_ptr<server_conf_t> load_server_conf(const std::string& data_folder)
{
    auto cfg = boost::make_shared<server_conf_t>();
    const std::string path = data_folder + "server.conf";
    if (libcore::config::load_from_file(path, *cfg))
        logger.log_msg(lvl::EVENT, "Server configuration file loaded: %s", path.c_str());
    cfg->allowed_addrs.clear();
    if (cfg->conn_name.empty())
        cfg->conn_name = "Main listener";
    if (cfg->bind_addr_ip.empty())
        cfg->bind_addr_ip = "0.0.0.0";
    return cfg;
}

}  // namespace zorvane::libinet::server::ssl
