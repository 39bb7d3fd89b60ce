#pragma once
#include <libcore/config/base_cfg.h>

#include <cstdint>

namespace zorvane::libdb::storage {

class storage_cfg_t : public libcore::config::base_cfg_t {
public:
    // Kind of storage; 1 is SQLite, the only one there is.
    std::int32_t storage_type = 0;
};

}  // namespace zorvane::libdb::storage
