/*
 * Builds the path of the service's data folder and chooses between a configured file path and a
 * default one, joining parts without adding a separator.
 */
#include <tools/file_names.h>

#include <libplatform/folders/folders.h>

namespace zorvane::service {

std::string get_data_folder()
{
    const std::string common = libplatform::folders::get_folder_path(1, true);
    if (common.empty())
        return {};
    return common + service_data_folder;
}

std::string path_or_default(const std::string& configured, const std::string& folder, const std::string& file_name)
{
    if (!configured.empty())
        return configured;
    return folder + file_name;
}

}  // namespace zorvane::service
