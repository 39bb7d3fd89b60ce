/*
 * Fills a configuration object from a file: the storage parses it first, then the object declares
 * its parameters, receives their values and converts them in on_load.
 */
#include <libcore/config/load_from_file.h>

#include <libcore/settings/param_value.h>
#include <libcore/settings/params_cont.h>
#include <libcore/settings/storages/file_storage.h>

namespace zorvane::libcore::config {

bool load_from_file(const std::string& path, base_cfg_t& cfg)
{
    settings::storages::file_storage_t storage;
    if (!storage.load(path))
        return false;
    settings::params_cont_t params;
    cfg.add_params(params);
    storage.read_params(params);
    cfg.on_load();
    return true;
}

}  // namespace zorvane::libcore::config
