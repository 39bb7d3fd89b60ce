#include <libcore/log/log_mng_cfg.h>

#include <libcore/settings/param_value.h>
#include <libcore/settings/params_cont.h>

namespace zorvane::libcore::log {

void log_mng_cfg_t::add_params(settings::params_cont_t& params)
{
    using settings::param_value_t;
    params.add(param_value_t<std::uint32_t>("log_level_screen", &log_level_screen, 0xFFFFFFFFu));
    params.add(param_value_t<std::uint32_t>("log_level_file", &log_level_file, 0xFFFFFFFFu));
    params.add(param_value_t<bool>("log_enable_chache", &log_enable_chache, false));
    params.add(param_value_t<std::uint32_t>("log_flush_timeout", &log_flush_timeout, 5u));
    params.add(param_value_t<std::string>("log_path", &log_path, std::string()));
}

}  // namespace zorvane::libcore::log
