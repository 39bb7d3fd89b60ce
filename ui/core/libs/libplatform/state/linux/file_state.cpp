/*
 * Stores unsigned numbers as text in an ini-style file and keeps nothing but the path between
 * calls. A read parses the whole file into nested maps and converts the one value asked for. A
 * write makes the folder, parses the present content, changes one entry and formats everything
 * into a temporary file that is renamed over the old one. Both directions share the parser, so a
 * line it drops is also lost on the next write.
 */
#include <libplatform/state/linux/file_state.h>

#include <libcore/text.h>

#include <libplatform/folders/folders.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvane::libplatform::state {

using libcore::trim;

namespace {

// Creates each prefix of the path in turn: for "/a/b" the search starts past the leading slash,
// giving "/a" and then "/a/b".
bool make_dirs(const std::string& folder)
{
    if (folder.empty())
        return false;
    std::string part;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = folder.find('/', pos + 1);
        part = folder.substr(0, pos);
        if (part.empty())
            continue;
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    // mkdir reports EEXIST for a plain file too, so the last part still has to be checked to be a
    // folder.
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool write_all(int fd, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A short write goes round the loop with the rest, but a return of zero counts as failure,
        // since retrying it could loop forever.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string state_file_path()
{
    const std::string common = folders::folder_path(static_cast<unsigned>(folders::kind_e::common_app_data));
    if (common.empty())
        return {};
    return common + "/Zorvane/state";
}

std::unique_ptr<state_store_t> make_state_store() { return std::make_unique<file_state_t>(state_file_path()); }

file_state_t::file_state_t(std::string path) : path_(std::move(path)) {}

// Repeated sections merge, and the later of two equal names wins. A header with a blank name ends
// the current section, so the lines after it are dropped until the next named one.
file_state_t::content_t file_state_t::parse(const std::string& text)
{
    content_t content;
    std::istringstream in(text);
    std::string line;
    std::string section;
    bool in_section = false;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = trim(line.substr(1, line.size() - 2));
            in_section = !section.empty();
            continue;
        }
        const auto eq = line.find('=');
        if (!in_section || eq == std::string::npos || eq == 0)
            continue;
        const std::string name = trim(line.substr(0, eq));
        if (!name.empty())
            content[section][name] = trim(line.substr(eq + 1));
    }
    return content;
}

std::string file_state_t::format(const content_t& content)
{
    std::string out;
    for (const auto& [section, values] : content) {
        out.append("[").append(section).append("]\n");
        for (const auto& [name, value] : values)
            out.append(name).append("=").append(value).append("\n");
    }
    return out;
}

bool file_state_t::get_value(const std::string& section, const std::string& name, std::uint32_t& value)
{
    std::ifstream in(path_, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    const content_t content = parse(text.str());
    const auto s = content.find(section);
    if (s == content.end())
        return false;
    const auto v = s->second.find(name);
    if (v == s->second.end())
        return false;
    std::uint32_t parsed = 0;
    const char* first = v->second.data();
    const char* last = first + v->second.size();
    const auto [ptr, ec] = std::from_chars(first, last, parsed);
    // from_chars accepts no minus sign for an unsigned type and reports 4294967296 as out of
    // range; for "7x" it stops at the x, so ptr differs from last.
    if (ec != std::errc() || ptr != last || first == last)
        return false;
    value = parsed;
    return true;
}

result_e file_state_t::set_value(const std::string& section, const std::string& name, std::uint32_t value)
{
    const auto slash = path_.rfind('/');
    if (path_.empty() || slash == std::string::npos || slash + 1 == path_.size())
        return result_e::open_failed_k;
    const std::string folder = path_.substr(0, slash);
    if (!make_dirs(folder))
        return result_e::open_failed_k;

    content_t content;
    {
        std::ifstream in(path_, std::ios::binary);
        if (in) {
            std::ostringstream text;
            text << in.rdbuf();
            content = parse(text.str());
        }
    }
    content[section][name] = std::to_string(value);
    const std::string data = format(content);

    std::string temp = folder + "/.state-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return result_e::open_failed_k;
    // mkstemp gives the file owner-only access, hence the fchmod. The fsync comes before the
    // rename so that the final name does not point at data that has yet to reach the disk.
    bool ok = ::fchmod(fd, 0644) == 0 && write_all(fd, data) && ::fsync(fd) == 0;
    // close stands first in the expression so that the descriptor is released even after an
    // earlier failure.
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp.c_str(), path_.c_str()) != 0) {
        ::unlink(temp.c_str());
        return result_e::write_failed_k;
    }
    return result_e::ok_k;
}

}  // namespace zorvane::libplatform::state
