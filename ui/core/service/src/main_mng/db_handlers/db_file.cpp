/*
 * Creates folders and files that only their owner can use, and sets a file aside by renaming it.
 * Both creating functions first make the missing parent folders, then open the target and correct
 * its mode through the descriptor. Failures come back as false with the system's reason in
 * `error`.
 */
#include <main_mng/db_handlers/db_file.h>

#include <libcore/time/clock.h>
#include <libcore/time_str.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvane::service::manager::db {

namespace fs = std::filesystem;

namespace {

// Climbs to the nearest existing folder, then creates downwards. With only /a present, /a/b/c is
// collected as c, b and made as b, c.
bool make_missing_folders(const fs::path& folder, std::string& error)
{
    std::vector<fs::path> missing;
    for (fs::path dir = folder; !dir.empty(); dir = dir.parent_path()) {
        std::error_code ec;
        if (fs::exists(dir, ec) || ec) {
            break;
        }
        missing.push_back(dir);
        // The root is its own parent, so without this test the loop would not end.
        if (dir == dir.parent_path()) {
            break;
        }
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // EEXIST counts as success: someone else may have made the folder since the check.
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot create folder '" + it->string() + "': " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace

bool make_private_folder(const std::string& folder, std::string& error)
{
    fs::path dir(folder);
    if (!dir.empty() && !dir.has_filename())
        dir = dir.parent_path();  // "…/service/"
    if (dir.empty()) {
        error = "no data folder";
        return false;
    }
    if (!make_missing_folders(dir, error))
        return false;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open folder '" + dir.string() + "': " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    // The mask includes the setuid, setgid and sticky bits, so 01700 is reset too.
    if (ok && (st.st_mode & 07777) != 0700)
        ok = ::fchmod(fd, 0700) == 0;
    if (!ok)
        error = "cannot make folder '" + dir.string() + "' private: " + std::strerror(errno);
    ::close(fd);
    return ok;
}

bool make_private_file(const std::string& path, std::string& error)
{
    if (!make_missing_folders(fs::path(path).parent_path(), error))
        return false;
    // Without O_TRUNC an existing file keeps its contents.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot create '" + path + "': " + std::strerror(errno);
        return false;
    }
    // A file left by an older install may be wider than the service wants.
    ::fchmod(fd, 0600);
    ::close(fd);
    return true;
}

std::string backup_name(const std::string& path)
{
    const std::int64_t now = libcore::clock::wall_seconds();
    return path + libcore::time_to_str(&now, 0, ".%d%02d%02d%02d%02d%02d.backup");
}

bool move_file(const std::string& path, const std::string& target, std::string& error)
{
    // A rename cannot cross file systems; it then fails and the file stays where it was.
    if (::rename(path.c_str(), target.c_str()) != 0) {
        error = std::strerror(errno);
        return false;
    }
    ::chmod(target.c_str(), 0600);
    return true;
}

}  // namespace zorvane::service::manager::db
