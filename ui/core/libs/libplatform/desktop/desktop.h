#pragma once
// The name a desktop user knows a program by: the Name of the desktop entry (an XDG
// .desktop file in the system's or a user's application folder) whose Exec runs the
// program's file. Programs without such an entry have no name here; their file name
// is what users know.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zorvane::libplatform::desktop {

// Where the entries are read.
struct entry_dirs_t {
    // The system's application folders ($XDG_DATA_DIRS/applications): their entries
    // name any program.
    std::vector<std::string> system_dirs;
    // Each user of this passwd file (uid 1000 and above) has `user_dir` under the home
    // folder; a user's entry names only a program file that user owns, so that nobody
    // renames another's program (or the system's) for everyone. Empty: no users' entries.
    std::string passwd_file;
    std::string user_dir = ".local/share/applications";
    std::uint32_t first_user_uid = 1000;
};

// The system's: $XDG_DATA_DIRS (default /usr/local/share:/usr/share) and /etc/passwd.
entry_dirs_t system_entry_dirs();

class desktop_names_t {
public:
    virtual ~desktop_names_t() = default;
    // The entry's Name (UTF-8) for the program file at `path`. False when no entry runs
    // it, or entries of different names do (a launcher such as an interpreter).
    virtual bool find_name(const std::string& path, std::string& name) = 0;
};

// Reads the entries once, keeps them, and reads them again when a folder changed (or
// after a few minutes): a question costs a few stat calls.
std::unique_ptr<desktop_names_t> make_desktop_names(entry_dirs_t dirs);
std::unique_ptr<desktop_names_t> make_system_desktop_names();

}  // namespace zorvane::libplatform::desktop
