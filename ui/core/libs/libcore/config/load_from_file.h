#pragma once
#include <libcore/config/base_cfg.h>

#include <string>

namespace zorvane::libcore::config {

// Reads one configuration class from one ini-style file. False when the file is
// missing, unreadable or malformed; the object is then untouched and on_load is
// not called. Logs nothing: the caller decides.
bool load_from_file(const std::string& path, base_cfg_t& cfg);

}  // namespace zorvane::libcore::config
