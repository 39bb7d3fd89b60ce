/*
 * Parses the text of dpkg's status, diversions and md5sums files, which callers have already read.
 * The status text becomes a map of packages whose files are on disk, the diversions become
 * triples, and a digest is searched for one path at a time. Malformed lines or groups are skipped
 * rather than failing the whole parse, and a trailing '\r' is dropped from each line.
 */
#include <libplatform/package/linux/dpkg_files.h>

#include <libcore/text.h>

#include <cctype>
#include <sstream>
#include <vector>

namespace zorvane::libplatform::package::linux_dpkg {

using libcore::trim;

namespace {

// The states in which a package's files are on disk.
bool files_present(const std::string& status)
{
    std::istringstream words(status);
    std::string want, flag, state;
    // The state is the third word: "install ok installed" counts, "deinstall ok config-files" does
    // not, and fewer than three words leave it empty.
    words >> want >> flag >> state;
    return state == "installed" || state == "half-configured" || state == "unpacked" || state == "half-installed" ||
           state == "triggers-awaited" || state == "triggers-pending";
}

void add_entry(std::map<std::string, status_entry_t>& out, const std::map<std::string, std::string>& fields)
{
    const auto field = [&](const char* name) {
        const auto it = fields.find(name);
        return it == fields.end() ? std::string() : it->second;
    };
    status_entry_t entry;
    entry.package = field("Package");
    if (entry.package.empty() || !files_present(field("Status")))
        return;
    entry.architecture = field("Architecture");
    entry.version = field("Version");
    entry.description = field("Description");
    // emplace keeps an existing key: with two architectures of one package, the bare name stays
    // with the first stanza, while each "name:arch" key gets its own entry.
    if (!entry.architecture.empty())
        out.emplace(entry.package + ":" + entry.architecture, entry);
    out.emplace(entry.package, std::move(entry));
}

}  // namespace

std::map<std::string, status_entry_t> parse_status(const std::string& text)
{
    std::map<std::string, status_entry_t> out;
    std::map<std::string, std::string> fields;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (trim(line).empty()) {
            add_entry(out, fields);
            fields.clear();
            continue;
        }
        if (line[0] == ' ' || line[0] == '\t')
            continue;  // continuation: only first lines are kept
        // The first colon splits, so a version such as 1:2.3-4 stays whole.
        const auto colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
            continue;
        fields[line.substr(0, colon)] = trim(line.substr(colon + 1));
    }
    // The last stanza may lack a blank line after it. If no fields are left, the missing Package
    // makes add_entry return at once.
    add_entry(out, fields);
    return out;
}

std::vector<diversion_t> parse_diversions(const std::string& text)
{
    std::vector<diversion_t> out;
    std::vector<std::string> group;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Blank lines count too, since position alone tells the three fields apart: the old path,
        // the new path and the diverting package.
        group.push_back(line);
        if (group.size() < 3)
            continue;
        if (!group[0].empty() && group[0][0] == '/' && !group[1].empty() && group[1][0] == '/' && !group[2].empty())
            out.push_back({group[0], group[1], group[2]});
        group.clear();
    }
    return out;
}

std::string find_md5(const std::string& md5sums, const std::string& listed_path)
{
    // The file names paths without the leading slash: /usr/bin/ls is looked up as usr/bin/ls.
    std::string relative = listed_path;
    while (!relative.empty() && relative[0] == '/')
        relative.erase(0, 1);
    if (relative.empty())
        return {};
    std::istringstream lines(md5sums);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // dpkg writes "<digest>  <path>"; the path may hold spaces of its own.
        if (line.size() < 35 || line[32] != ' ' || line[33] != ' ')
            continue;
        // The whole rest of the line must match, so usr/bin/ls does not take the digest of
        // usr/bin/lsof.
        if (line.compare(34, std::string::npos, relative) != 0)
            continue;
        std::string digest = line.substr(0, 32);
        for (char& c : digest) {
            // A bad digest on the matching line ends the search with an empty result.
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return {};
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return digest;
    }
    return {};
}

}  // namespace zorvane::libplatform::package::linux_dpkg
