#include <libcore/folders.h>

#include <filesystem>
#include <system_error>

namespace zorvane::libcore {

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
    std::string out = abs.string();
    if (out.back() != '/')
        out += '/';
    return out;
}

}  // namespace zorvane::libcore
