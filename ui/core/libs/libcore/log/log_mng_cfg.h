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

}  // namespace zorvane::libcore::log
