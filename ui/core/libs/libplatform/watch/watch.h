#pragma once
// Changes to the files of one folder, as directory change notifications give them:
// the watch never blocks; its owner asks for what happened since the last read.
#include <libplatform/error.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zorvane::libplatform::watch {

enum class change_e {
    written,    // content written (closed after writing, or modified)
    created,    // a new file under this name
    moved_in,   // a file renamed onto this name (how most tools replace a file)
    removed,    // deleted
    moved_out,  // renamed away
    overflow,   // notifications were lost: any file may have changed (name empty)
};

struct change_t {
    std::string name;  // the file's name inside the folder, as the file system has it
    change_e what = change_e::written;
};

class folder_watch_t {
public:
    virtual ~folder_watch_t() = default;
    // Starts watching `folder` (its files, not its subfolders). False, with the failing
    // call and errno in `error`, when the folder cannot be watched.
    virtual bool start(const std::string& folder, error_t& error) = 0;
    // Appends the changes since the last read, oldest first, without waiting. False
    // when the watch is gone (folder removed or replaced, or a read failure): the owner
    // starts it again.
    virtual bool read_changes(std::vector<change_t>& out, error_t& error) = 0;
    virtual bool watching() const = 0;
};

// The system's: inotify.
std::unique_ptr<folder_watch_t> make_folder_watch();

}  // namespace zorvane::libplatform::watch
