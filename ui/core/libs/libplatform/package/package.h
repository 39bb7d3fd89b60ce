#pragma once
// Which installed Debian package owns a file: its name, version, short description
// and the digest its file list gives for the file; and a 16-pixel icon from the desktop
// entry that starts a program. Paths are absolute UTF-8 POSIX paths, compared exactly
// (letter case matters).
#include <memory>
#include <string>
#include <vector>

namespace zorvane::libplatform::package {

struct owner_t {
    std::string package;       // the name without architecture ("coreutils")
    std::string architecture;  // "amd64", "all"; empty when the database names none
    std::string version;       // as the database keeps it ("1:2.4.44-3+deb12u1")
    std::string description;   // the short description (first line)
    std::string listed_path;   // the path as the package lists it ("/bin/true" for /usr/bin/true)
    std::string md5;           // lower-case hex digest from the package's list; empty when it gives none
};

class package_db_t {
public:
    virtual ~package_db_t() = default;

    // The installed package whose file list holds `path`, also under the system's
    // linked top folders (/bin standing for /usr/bin). False when none does or the
    // database cannot be read.
    virtual bool find_owner(const std::string& path, owner_t& out) = 0;

    // The PNG bytes (below 32768) of a 16 by 16 icon named by a desktop entry whose
    // program is the file at `path`. False when there is none.
    virtual bool find_icon(const std::string& path, std::string& png) = 0;
};

// Where the dpkg backend reads. The defaults are the system's.
struct dpkg_paths_t {
    std::string admin_dir = "/var/lib/dpkg";
    std::vector<std::string> application_dirs = {"/usr/share/applications"};
    std::vector<std::string> icon_dirs = {"/usr/share/icons/hicolor/16x16/apps", "/usr/share/pixmaps"};
};

// Reads the dpkg database files directly (no process is started).
std::unique_ptr<package_db_t> make_dpkg_package_db(const dpkg_paths_t& paths);
std::unique_ptr<package_db_t> make_system_package_db();

}  // namespace zorvane::libplatform::package
