#pragma once
// The log's configuration ("log.conf").
#include <libcore/config/base_cfg.h>

#include <cstdint>
#include <string>

namespace zorvane::libcore::log {

class log_mng_cfg_t : public config::base_cfg_t {
public:
    void add_params(settings::params_cont_t& params) override;

    // Constructor values differ from the defaults a load gives to missing keys.
    std::uint32_t log_level_screen = 0;
    std::uint32_t log_level_file = 0;
    bool log_enable_chache = true;
    std::uint32_t log_flush_timeout = 1;
    std::string log_path;
};

// How the program's "log.conf" was read.
enum class conf_read_e { loaded, missing, damaged };

// Loads `cfg` from the file at `path`. A missing file leaves `cfg` as constructed
// (the program runs without a log). A file that is there but does not load (not
// ini text, unreadable, a folder) must not silence the log: `cfg` then sends every
// level to the terminal and nothing to files, and `why` says what is wrong.
conf_read_e load_log_conf(const std::string& path, log_mng_cfg_t& cfg, std::string& why);

}  // namespace zorvane::libcore::log
