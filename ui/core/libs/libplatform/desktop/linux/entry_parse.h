#pragma once
// The keys of a desktop entry that tie a program to its name.
#include <string>
#include <vector>

namespace zorvane::libplatform::desktop::linux_entries {

struct parsed_entry_t {
    std::string name;     // Name, unlocalised
    std::string program;  // the program the Exec line runs, as it names it
};

// Reads the [Desktop Entry] group. False when it has no usable Name, is hidden or kept
// out of the menus (NoDisplay), is no
// application, or its Exec runs no program of its own: a shell line, or a launcher
// given something else to run (an interpreter with a script, "flatpak run …").
bool parse_entry(const std::string& text, parsed_entry_t& out);

// The words of an Exec value: string escapes undone, then double-quoted arguments.
// False for an unbalanced quote.
bool exec_words(const std::string& value, std::vector<std::string>& out);

}  // namespace zorvane::libplatform::desktop::linux_entries
