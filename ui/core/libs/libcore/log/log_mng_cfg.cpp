/*
 * Binds the log's settings to their keys and reads them from a file, telling a missing file from
 * one that is there but does not load. Only the second case changes the settings to a fallback
 * that keeps the terminal log alive.
 */
#include <libcore/log/log_mng_cfg.h>

#include <libcore/settings/param_value.h>
#include <libcore/settings/params_cont.h>
#include <libcore/config/load_from_file.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <filesystem>

namespace zorvane::libcore::log {

// The parameters point into this object, so the list must not be used after it is gone. The last
// argument is what a missing key gets.
void log_mng_cfg_t::add_params(settings::params_cont_t& params)
{
    using settings::param_value_t;
    params.add(param_value_t<std::uint32_t>("log_level_screen", &log_level_screen, 0xFFFFFFFFu));
    params.add(param_value_t<std::uint32_t>("log_level_file", &log_level_file, 0xFFFFFFFFu));
    params.add(param_value_t<bool>("log_enable_chache", &log_enable_chache, false));
    params.add(param_value_t<std::uint32_t>("log_flush_timeout", &log_flush_timeout, 5u));
    params.add(param_value_t<std::string>("log_path", &log_path, std::string()));
}

conf_read_e load_log_conf(const std::string& path, log_mng_cfg_t& cfg, std::string& why)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (!fs::exists(st)) {
        return conf_read_e::missing;
    }
    if (config::load_from_file(path, cfg)) {
        return conf_read_e::loaded;
    }
    if (fs::is_directory(st)) {
        why = "is a folder";
    } else {
        // Opened again only to word the reason; errno is read before another call can change it.
        std::ifstream probe(path, std::ios::binary);
        why = probe ? "is not a list of key = value lines" : std::string("cannot be read: ") + std::strerror(errno);
    }
    // A fresh object drops whatever the failed load left behind, log_path included.
    cfg = log_mng_cfg_t();
    cfg.log_level_screen = 0xFFFFFFFFu;
    cfg.log_level_file = 0;
    cfg.log_enable_chache = false;
    return conf_read_e::damaged;
}

}  // namespace zorvane::libcore::log
