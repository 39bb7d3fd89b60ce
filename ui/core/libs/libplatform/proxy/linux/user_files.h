#pragma once
// The files of the settings, read as root: size, line and count caps, and a user's own
// files opened so that nothing planted in the user's folder is followed or read.
#include <libplatform/proxy/proxy.h>

#include <libplatform/os/fd.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

namespace zorvane::libplatform::proxy::lnx {

// `what` with the errno now.
error_t failed(const std::string& what);

// What may still be read for one user (or for the machine) in this pass.
struct budget_t {
    explicit budget_t(const user_caps_t& c) : caps(c), bytes(c.text_bytes), lines(c.text_lines) {}
    const user_caps_t& caps;
    std::size_t bytes;
    std::size_t lines;

    // Takes a text file's bytes and lines from what is left; false, with the reason, past either.
    bool take_text(const std::string& text, const std::string& name, error_t& error)
    {
        const std::size_t n = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
        if (text.size() > bytes || n > lines) {
            error = {name + ": more than " + std::to_string(caps.text_bytes / 1024) + " KiB or " +
                         std::to_string(caps.text_lines) + " lines of settings in all",
                     0};
            return false;
        }
        bytes -= text.size();
        lines -= n;
        return true;
    }
};

// Reads a whole regular file of at most `max` bytes from an open descriptor.
bool read_fd(int fd, std::size_t max, std::string& text, error_t& error, const std::string& name);

// The *.conf names of an environment.d folder, in the order they apply; more than `max` fails.
bool conf_names(int dir_fd, std::size_t max, std::set<std::string>& names, error_t& error, const std::string& name);

enum class found_e { yes, absent, refused };

// One user's files, opened as root: every step below the home folder is opened without
// following a link and must belong to the user, so a link or a file planted by someone
// else is refused (and named) rather than read or silently passed over.
class user_files_t {
public:
    user_files_t(std::uint32_t uid_, std::string home_, const user_caps_t& caps)
        : uid(uid_), home(std::move(home_)), budget(caps)
    {}

    bool open_home(error_t& error);
    // home/<path>, a folder or a regular file.
    found_e open(const std::string& path, bool dir, os::fd_t& out, error_t& error);
    // The text of home/<path>, within the caps.
    found_e text(const std::string& path, std::string& out, error_t& error);

    std::uint32_t uid;
    std::string home;
    os::fd_t home_fd;
    budget_t budget;
};

}  // namespace zorvane::libplatform::proxy::lnx
