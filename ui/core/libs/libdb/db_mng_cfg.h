/*
 * Gives the database manager its own configuration type, adding nothing to the base.
 */
#pragma once
#include <libcore/config/base_cfg.h>

namespace zorvane::libdb {

class db_mng_cfg_t : public libcore::config::base_cfg_t {};

}  // namespace zorvane::libdb
