#pragma once
// The keys of a desktop entry file that tie a program to its icon.
#include <string>

namespace zorvane::libplatform::package::linux_dpkg {

struct desktop_entry_t {
    std::string exec_program;  // first word of Exec, unquoted
    std::string try_exec;      // TryExec
    std::string icon;          // Icon: a theme name or an absolute file path
};

// Reads the [Desktop Entry] group; false when it has no Icon or no program.
bool parse_desktop_entry(const std::string& text, desktop_entry_t& out);

// True for PNG bytes whose header says 16 by 16 pixels.
bool is_png_16(const std::string& bytes);

}  // namespace zorvane::libplatform::package::linux_dpkg
