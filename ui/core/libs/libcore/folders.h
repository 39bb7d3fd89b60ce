#pragma once
// Well-known folders, the program's folder and making sure a folder exists.
// Paths are UTF-8; a folder path returned with a trailing separator ends in '/'.
#include <string>

namespace zorvane::libcore {

// Kind 0 user application data, 1 common application data, 2 temporary folder;
// any other kind or a folder that cannot be found gives an empty path.
std::string get_folder_path(unsigned kind, bool trailing_slash);

// Folder of the running executable.
std::string get_module_dir(bool trailing_slash);

// Makes `path` absolute against the current directory and creates the folder if
// nothing exists there (every missing parent when `recursive`). Returns the absolute
// path with a trailing '/', or empty on failure, including when something other
// than a folder stands at the path.
std::string make_folder(const std::string& path, bool recursive);

}  // namespace zorvane::libcore
