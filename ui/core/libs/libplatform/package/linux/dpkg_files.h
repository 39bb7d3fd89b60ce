#pragma once
// Readers of the dpkg database's text files: the status file and a package's digest list.
#include <map>
#include <string>
#include <vector>

namespace zorvane::libplatform::package::linux_dpkg {

struct status_entry_t {
    std::string package;
    std::string architecture;
    std::string version;
    std::string description;  // first line of Description
};

// Installed packages (their files are on disk) of a status file, keyed as dpkg names
// their file lists: "name:arch" always, and "name" too for the first entry of a name.
std::map<std::string, status_entry_t> parse_status(const std::string& text);

// A file one package moved aside so that its own file stands at `from`: the other
// packages' file of that name lives at `to`. `package` is ":" for the administrator's.
struct diversion_t {
    std::string from;
    std::string to;
    std::string package;
};

// The diversions file: three lines per diversion (from, to, diverting package); an
// incomplete last group is dropped.
std::vector<diversion_t> parse_diversions(const std::string& text);

// The lower-case hex digest that a digest list ("<32 hex>  <path without leading '/'>"
// lines) gives for `listed_path`; empty when it gives none or the line is malformed.
std::string find_md5(const std::string& md5sums, const std::string& listed_path);

}  // namespace zorvane::libplatform::package::linux_dpkg
