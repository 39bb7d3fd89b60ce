#pragma once
// Making sure a folder exists. Paths are UTF-8. The well-known folders and the program's
// own folder come from the platform layer (libplatform/folders/folders.h).
#include <string>

namespace zorvane::libcore {

// Makes `path` absolute against the current directory and creates the folder if
// nothing exists there (every missing parent when `recursive`). Returns the absolute
// path with a trailing '/', or empty on failure, including when something other
// than a folder stands at the path.
std::string make_folder(const std::string& path, bool recursive);

}  // namespace zorvane::libcore
