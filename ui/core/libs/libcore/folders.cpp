#include <libcore/folders.h>

#include <libplatform/folders/folders.h>

#include <filesystem>
#include <system_error>

namespace zorvane::libcore {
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
    return with_slash(libplatform::folders::folder_path(kind), trailing_slash);
}

std::string get_module_dir(bool trailing_slash)
{
    return with_slash(libplatform::folders::executable_dir(), trailing_slash);
}

std::string make_folder(const std::string& path, bool recursive)
{
    namespace fs = std::filesystem;
    if (path.empty())
        return {};
    std::error_code ec;
    const fs::path abs = fs::absolute(fs::path(path), ec);
    if (ec)
        return {};
    const fs::file_status st = fs::status(abs, ec);
    if (fs::exists(st)) {
        // A file in the folder's place is no folder to write into.
        if (!fs::is_directory(st))
            return {};
    } else {
        const bool made = recursive ? fs::create_directories(abs, ec) : fs::create_directory(abs, ec);
        if (ec || !made) {
            // Another thread or process may have made it meanwhile.
            if (!fs::is_directory(abs, ec))
                return {};
        }
    }
    return with_slash(abs.string(), true);
}

}  // namespace zorvane::libcore
