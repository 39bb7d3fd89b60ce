#pragma once
// The monitor's two settings. No file sets them; only the service does, in its
// sign-in reply and its settings updates.
#include <libcore/config/base_cfg.h>

#include <cstdint>

namespace zorvane::manager {

class idle_mng_cfg_t : public libcore::config::base_cfg_t {
public:
    std::uint32_t idle_timeout = 60;  // seconds without input after which the user is idle
    bool enabled = true;              // whether changes are reported
};

}  // namespace zorvane::manager
