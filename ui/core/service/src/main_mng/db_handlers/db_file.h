#pragma once
// File-system side of the service database: private folder and file modes,
// and the move of an outdated file to its backup name.
#include <string>

namespace zorvane::service::manager::db {

// Creates the missing folders of `path` (0700) and the file itself (0600) when
// it is missing; an existing file is narrowed to 0600. False with `error` set
// when a folder or the file cannot be made.
bool make_private_file(const std::string& path, std::string& error);

// The service's data folder: made with its missing parents (0700) when missing, and
// narrowed to 0700 when it exists wider (an older install, a folder made by hand).
// False with `error` set when it cannot be made or narrowed, or is no folder.
bool make_private_folder(const std::string& folder, std::string& error);

// The backup name for a move at the current local time:
// path + ".YYYYMMDDhhmmss.backup".
std::string backup_name(const std::string& path);

// Moves the file to `target`, replacing a file of that name; the backup is 0600.
bool move_file(const std::string& path, const std::string& target, std::string& error);

}  // namespace zorvane::service::manager::db
