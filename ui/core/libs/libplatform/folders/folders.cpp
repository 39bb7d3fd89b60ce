/*
 * Adds the optional trailing slash to the folder lookups; an empty path from a failed lookup stays
 * empty, since a slash would turn it into the root folder.
 */
#include <libplatform/folders/folders.h>

namespace zorvane::libplatform::folders {
namespace {

std::string with_slash(std::string path, bool trailing_slash)
{
    if (trailing_slash && !path.empty() && path.back() != '/')
        path += '/';
    return path;
}

}  // namespace

std::string get_folder_path(unsigned kind, bool trailing_slash)
{
    if (kind > 2)
        return {};
    return with_slash(folder_path(kind), trailing_slash);
}

std::string get_module_dir(bool trailing_slash) { return with_slash(executable_dir(), trailing_slash); }

}  // namespace zorvane::libplatform::folders
