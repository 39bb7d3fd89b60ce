#include <libplatform/package/linux/dpkg_db.h>

#include <libplatform/package/linux/desktop_entry.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvane::libplatform::package::linux_dpkg {

namespace {

constexpr std::size_t max_icon_bytes = 32768;
constexpr off_t max_text_bytes = 64 * 1024 * 1024;

// The whole file, when it is a regular file of sane size.
bool read_text(const std::string& path, std::string& out, off_t limit = max_text_bytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= limit;
    std::string data;
    while (ok) {
        char buf[65536];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        data.append(buf, static_cast<std::size_t>(n));
        if (data.size() > static_cast<std::size_t>(limit))
            ok = false;
    }
    ::close(fd);
    if (ok)
        out = std::move(data);
    return ok;
}

std::vector<std::string> names_in(const std::string& dir, const std::string& suffix)
{
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(name.substr(0, name.size() - suffix.size()));
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::timespec mtime_of(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return st.st_mtim;
}

bool same_time(const std::timespec& a, const std::timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::string real_path(const std::string& path)
{
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// Where a program named without a folder is found.
const char* const program_dirs[] = {"/usr/local/sbin/", "/usr/local/bin/", "/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"};

std::string locate_program(const std::string& program)
{
    if (program.empty())
        return {};
    if (program[0] == '/')
        return real_path(program);
    if (program.find('/') != std::string::npos)
        return {};
    for (const char* dir : program_dirs) {
        const std::string found = real_path(dir + program);
        if (!found.empty())
            return found;
    }
    return {};
}

}  // namespace

dpkg_db_t::dpkg_db_t(dpkg_paths_t paths) : paths_(std::move(paths))
{
    // Merged-/usr systems link /bin, /sbin, /lib… into /usr; packages may list either.
    DIR* root = ::opendir("/");
    if (!root)
        return;
    while (const dirent* e = ::readdir(root)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string link = "/" + name;
        struct stat st {};
        if (::lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            continue;
        const std::string target = real_path(link);
        if (!target.empty() && target != "/" && target != link)
            top_links.emplace_back(link, target);
    }
    ::closedir(root);
}

std::vector<std::string> dpkg_db_t::spellings(const std::string& path) const
{
    std::vector<std::string> out{path};
    for (const auto& [link, target] : top_links) {
        if (path.compare(0, target.size() + 1, target + "/") == 0)
            out.push_back(link + path.substr(target.size()));
        else if (path.compare(0, link.size() + 1, link + "/") == 0)
            out.push_back(target + path.substr(link.size()));
    }
    return out;
}

bool dpkg_db_t::refresh_locked()
{
    const std::string info_dir = paths_.admin_dir + "/info";
    const stamp_t stamp{mtime_of(paths_.admin_dir + "/status"), mtime_of(info_dir),
                        mtime_of(paths_.admin_dir + "/diversions")};
    if (loaded && same_time(stamp[0], stamp_[0]) && same_time(stamp[1], stamp_[1]) && same_time(stamp[2], stamp_[2]))
        return true;

    std::string status_text;
    if (!read_text(paths_.admin_dir + "/status", status_text))
        return false;
    std::map<std::string, status_entry_t> status = parse_status(status_text);
    std::map<std::string, std::vector<std::string>> owners;
    for (const std::string& list : names_in(info_dir, ".list")) {
        if (status.find(list) == status.end())
            continue;  // a list left behind by a removed package
        std::string text;
        if (!read_text(info_dir + "/" + list + ".list", text))
            continue;
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t end = text.find('\n', pos);
            if (end == std::string::npos)
                end = text.size();
            if (end > pos && text[pos] == '/')
                owners[text.substr(pos, end - pos)].push_back(list);
            pos = end + 1;
        }
    }
    std::string diversions;
    diversions_ = read_text(paths_.admin_dir + "/diversions", diversions) ? parse_diversions(diversions)
                                                                           : std::vector<diversion_t>{};
    status_ = std::move(status);
    owners_ = std::move(owners);
    stamp_ = stamp;
    loaded = true;
    return true;
}

bool dpkg_db_t::find_owner(const std::string& path, owner_t& out)
{
    if (path.empty() || path[0] != '/')
        return false;
    std::string list;
    std::string listed;
    status_entry_t entry;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!refresh_locked())
            return false;
        for (const std::string& spelling : spellings(path)) {
            if (owner_locked(spelling, list, listed))
                break;
        }
        if (list.empty())
            return false;
        entry = status_.at(list);
    }
    std::string md5sums;
    owner_t owner;
    owner.package = entry.package;
    owner.architecture = entry.architecture;
    owner.version = entry.version;
    owner.description = entry.description;
    owner.listed_path = listed;
    if (read_text(paths_.admin_dir + "/info/" + list + ".md5sums", md5sums))
        owner.md5 = find_md5(md5sums, listed);
    out = std::move(owner);
    return true;
}

bool dpkg_db_t::owner_locked(const std::string& spelling, std::string& list, std::string& listed) const
{
    const auto package_of = [](const std::string& list_name) { return list_name.substr(0, list_name.find(':')); };
    // Lists of packages other than `diverter` (or only of it) that hold `name`.
    const auto pick = [&](const std::string& name, const std::string& diverter, bool of_diverter) {
        const auto it = owners_.find(name);
        if (it == owners_.end())
            return false;
        for (const std::string& candidate : it->second) {
            if ((package_of(candidate) == diverter) == of_diverter) {
                list = candidate;
                listed = name;
                return true;
            }
        }
        return false;
    };
    for (const diversion_t& d : diversions_) {
        if (d.to == spelling)
            return pick(d.from, d.package, false);  // the moved file, listed under its old name
        if (d.from == spelling)
            return pick(d.from, d.package, true);   // only the diverting package's file stands here
    }
    const auto it = owners_.find(spelling);
    if (it == owners_.end() || it->second.empty())
        return false;
    list = it->second.front();
    listed = spelling;
    return true;
}

bool dpkg_db_t::load_icon(const std::string& icon, std::string& png) const
{
    std::vector<std::string> candidates;
    if (icon[0] == '/') {
        candidates.push_back(icon);
    } else {
        if (icon.find('/') != std::string::npos)
            return false;
        const bool has_ext = icon.size() > 4 && icon.compare(icon.size() - 4, 4, ".png") == 0;
        for (const std::string& dir : paths_.icon_dirs)
            candidates.push_back(dir + "/" + icon + (has_ext ? "" : ".png"));
    }
    for (const std::string& file : candidates) {
        std::string bytes;
        if (read_text(file, bytes, max_icon_bytes - 1) && is_png_16(bytes)) {
            png = std::move(bytes);
            return true;
        }
    }
    return false;
}

bool dpkg_db_t::find_icon(const std::string& path, std::string& png)
{
    const std::string target = real_path(path);
    if (target.empty())
        return false;
    for (const std::string& dir : paths_.application_dirs) {
        for (const std::string& name : names_in(dir, ".desktop")) {
            std::string text;
            desktop_entry_t entry;
            if (!read_text(dir + "/" + name + ".desktop", text, 1024 * 1024) || !parse_desktop_entry(text, entry))
                continue;
            if (locate_program(entry.exec_program) != target && locate_program(entry.try_exec) != target)
                continue;
            if (load_icon(entry.icon, png))
                return true;
        }
    }
    return false;
}

}  // namespace zorvane::libplatform::package::linux_dpkg

namespace zorvane::libplatform::package {

std::unique_ptr<package_db_t> make_dpkg_package_db(const dpkg_paths_t& paths)
{
    return std::make_unique<linux_dpkg::dpkg_db_t>(paths);
}

std::unique_ptr<package_db_t> make_system_package_db()
{
    return make_dpkg_package_db(dpkg_paths_t{});
}

}  // namespace zorvane::libplatform::package
