#pragma once
// Well-known folders and the running program's location.
// ZORVANE_ROOT, when set, prefixes the folders the programs write or own
// (application data, user configuration), so tests and unprivileged runs stay in a sandbox.
#include <string>

namespace zorvane::libplatform::folders {

enum class kind_e : unsigned {
    user_app_data = 0,    // $XDG_CONFIG_HOME or ~/.config
    common_app_data = 1,  // /var/lib
    temp = 2,             // $TMPDIR or /tmp
};

// The value of ZORVANE_ROOT without a trailing slash, or empty.
std::string root_prefix();

// Absolute folder path without a trailing slash; empty when the kind is unknown
// or the folder cannot be determined.
std::string folder_path(unsigned kind);

// Absolute path of the running executable (from /proc/self/exe); empty on failure.
std::string executable_path();

// Folder of the running executable, without a trailing slash; empty on failure.
std::string executable_dir();

// Whether `path` is a regular file (links followed) that this process may run.
bool is_executable_file(const std::string& path);

// Kind 0 user application data, 1 common application data, 2 temporary folder, with a
// trailing '/' when `trailing_slash`; any other kind or a folder that cannot be found
// gives an empty path. Paths are UTF-8.
std::string get_folder_path(unsigned kind, bool trailing_slash);

// Folder of the running executable, with a trailing '/' when `trailing_slash`.
std::string get_module_dir(bool trailing_slash);

}  // namespace zorvane::libplatform::folders
