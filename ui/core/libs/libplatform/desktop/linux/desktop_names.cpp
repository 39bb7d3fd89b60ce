/*
 * Builds an index from a program's real path to the name its desktop entry gives, and answers
 * find_name from it. A question first looks at the folders if the last look is old enough; changed
 * folder stamps or an old index lead to a full rebuild, which lists the entry files, reads and
 * parses them and locates their programs. Both sides of the look-up go through real_path, so links
 * to one file meet in one key. A single mutex covers look, rebuild and look-up, so a question may
 * wait for another's reading.
 */
#include <libplatform/desktop/desktop.h>
#include <libplatform/desktop/linux/entry_parse.h>

#include <libcore/threads/mutex.h>
#include <libcore/time/clock.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>
#include <string_view>
#include <unordered_map>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvane::libplatform::desktop {

namespace {

constexpr std::size_t max_entries_per_dir = 20000;
constexpr std::size_t max_users = 4096;
// The limit for the passwd file too, as list_folders reads it through read_entry.
constexpr off_t max_entry_bytes = off_t{64} * 1024;
constexpr std::uint64_t look_again_ms = 2000;          // folders looked at no more often
constexpr std::uint64_t read_again_ms = 5ull * 60000;  // entries edited in place show by then

// Where a program named without a folder is found.
const char* const program_dirs[] = {"/usr/local/sbin/", "/usr/local/bin/", "/usr/sbin/",
                                    "/usr/bin/",        "/sbin/",          "/bin/"};

// Resolves links and dots so that one file has one spelling. Empty when the path does not resolve,
// which find_name and locate both treat as no such program.
std::string real_path(const std::string& path)
{
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// The executable regular file a program word names, by its real path; empty when none.
std::string locate(const std::string& program, struct stat& st)
{
    std::string found;
    // An absolute path is taken as it is and a bare word is searched for in program_dirs, where
    // the first folder that has it wins. A relative path with a slash, such as "bin/tool", matches
    // neither case and yields nothing, since an entry has no folder to start from. `st` describes
    // the resolved file, for the caller's owner check.
    if (program[0] == '/') {
        found = real_path(program);
    } else if (program.find('/') == std::string::npos) {
        for (const char* dir : program_dirs)
            if (!(found = real_path(dir + program)).empty())
                break;
    }
    if (found.empty() || ::stat(found.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0)
        return {};
    return found;
}

// A regular file of sane size; with `no_links`, not through a link, and owned by `owner`.
bool read_entry(const std::string& path, bool no_links, std::uint32_t owner, std::string& out)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO, and O_NOCTTY keeps a terminal from
    // becoming the controlling one. The checks that follow use fstat on the open descriptor, so
    // they concern the very file that is read, even if the path is replaced meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (no_links ? O_NOFOLLOW : 0));
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= max_entry_bytes &&
              (!no_links || st.st_uid == owner);
    std::string data;
    while (ok) {
        char buf[16384];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        data.append(buf, static_cast<std::size_t>(n));
        // Measured again while reading, because the file may grow after fstat reported its size.
        if (data.size() > static_cast<std::size_t>(max_entry_bytes))
            ok = false;
    }
    ::close(fd);
    if (ok)
        out = std::move(data);
    return ok;
}

std::vector<std::string> entry_files(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return names;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        // More than 8 characters means that something stands before ".desktop". Names with a
        // leading dot are passed over, as half-written files often have one.
        if (name.size() > 8 && name.substr(name.size() - 8) == ".desktop" && name[0] != '.')
            names.emplace_back(name);
        if (names.size() >= max_entries_per_dir)
            break;
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

struct folder_t {
    std::string path;
    bool user = false;
    std::uint32_t uid = 0;
};

// Tells whether a folder is still the same and unchanged. The default, with mtime_ns at -1, stands
// for no folder; two such stamps are equal, so a folder that stays missing causes no rebuild,
// while one that appears does.
struct stamp_t {
    dev_t dev = 0;
    ino_t ino = 0;
    std::int64_t mtime_ns = -1;
    bool operator==(const stamp_t&) const = default;
};

// With no_links a link in the folder's place is stamped as missing, because lstat describes the
// link itself. Seconds and nanoseconds are joined in one number: 2 s and 5 ns give 2000000005.
stamp_t stamp_of(const std::string& path, bool no_links)
{
    struct stat st {};
    if ((no_links ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st)) != 0 || !S_ISDIR(st.st_mode))
        return {};
    return {st.st_dev, st.st_ino, std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

class entry_index_t : public desktop_names_t {
public:
    explicit entry_index_t(entry_dirs_t dirs) : dirs_(std::move(dirs)) {}

    bool find_name(const std::string& path, std::string& name) override
    {
        libcore::threads::lock_guard_t lock(mutex_);
        const std::uint64_t now = libcore::clock::mono_ms();
        if (!built_ || now - checked_ms_ >= look_again_ms) {
            checked_ms_ = now;
            std::vector<folder_t> folders = list_folders();
            std::vector<stamp_t> stamps;
            stamps.reserve(folders.size());
            for (const folder_t& f : folders)
                stamps.push_back(stamp_of(f.path, f.user));
            // Adding, renaming or removing a file changes its folder's time, but editing one in
            // place does not, hence the age limit as well. A user added to or removed from the
            // passwd file changes the list of stamps. The stamps were taken before the reading, so
            // a change made during it differs at the next look and is not lost.
            if (!built_ || stamps != stamps_ || now - built_ms_ >= read_again_ms) {
                rebuild(folders);
                stamps_ = std::move(stamps);
                built_ = true;
                built_ms_ = now;
            }
        }
        if (path.empty())
            return false;
        // A path that does not resolve gives an empty key, which rebuild never stores.
        const auto it = names_.find(real_path(path));
        if (it == names_.end() || it->second.ambiguous)
            return false;
        name = it->second.name;
        return true;
    }

private:
    struct named_t {
        std::string name;
        bool ambiguous = false;
    };

    // Lists system folders first, in the order given, which rebuild needs to decide which one
    // hides another. The passwd file is read at each look, so new users are picked up without a
    // restart.
    std::vector<folder_t> list_folders() const
    {
        std::vector<folder_t> out;
        for (const std::string& d : dirs_.system_dirs)
            out.push_back({d, false, 0});
        if (dirs_.passwd_file.empty() || dirs_.user_dir.empty())
            return out;
        std::string text;
        if (!read_entry(dirs_.passwd_file, false, 0, text))
            return out;
        std::size_t users = 0;
        for (std::size_t at = 0; at < text.size() && users < max_users;) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            const std::string_view line(text.data() + at, end - at);
            at = end + 1;
            // name:password:uid:gid:gecos:home:shell
            std::vector<std::string_view> f;
            // Empty fields are kept, so positions stay right: "a::b" gives three fields.
            for (std::size_t p = 0;;) {
                const std::size_t c = line.find(':', p);
                f.push_back(line.substr(p, c == std::string_view::npos ? std::string_view::npos : c - p));
                if (c == std::string_view::npos)
                    break;
                p = c + 1;
            }
            if (f.size() < 7 || f[5].empty() || f[5][0] != '/')
                continue;
            char* e = nullptr;
            const std::string uid_text(f[2]);
            errno = 0;
            const unsigned long uid = std::strtoul(uid_text.c_str(), &e, 10);
            // The whole field must be a number. With the default first uid, 1000 to 65533 pass, so
            // root (0) and nobody (65534) get no folder.
            if (errno != 0 || e == uid_text.c_str() || *e != '\0' || uid < dirs_.first_user_uid || uid >= 65534)
                continue;
            out.push_back({std::string(f[5]) + "/" + dirs_.user_dir, true, static_cast<std::uint32_t>(uid)});
            ++users;
        }
        return out;
    }

    void rebuild(const std::vector<folder_t>& folders) REQUIRES(mutex_)
    {
        names_.clear();
        std::set<std::string> system_ids;  // an entry of an earlier system folder hides a later one
        for (const folder_t& f : folders) {
            if (f.user && stamp_of(f.path, true).mtime_ns < 0)
                continue;  // no such folder, or a link in its place
            for (const std::string& file : entry_files(f.path)) {
                // The id is taken before the file is read, so an entry that is hidden or unusable
                // still hides its namesake in later system folders. Users' entries take no part in
                // this.
                if (!f.user && !system_ids.insert(file).second)
                    continue;
                std::string text;
                linux_entries::parsed_entry_t entry;
                if (!read_entry(f.path + "/" + file, f.user, f.uid, text) || !linux_entries::parse_entry(text, entry))
                    continue;
                struct stat st {};
                const std::string target = locate(entry.program, st);
                if (target.empty() || (f.user && st.st_uid != f.uid))
                    continue;
                // The first name stays and a repeat of it does no harm. A different name marks the
                // program as ambiguous until the next rebuild, whatever follows: "Launches A" and
                // "Launches B" for one file give no name at all.
                auto [it, added] = names_.try_emplace(target, named_t{entry.name, false});
                if (!added && it->second.name != entry.name)
                    it->second.ambiguous = true;
            }
        }
    }

    // Needs no guard, as it is not changed after construction.
    entry_dirs_t dirs_;
    libcore::threads::mutex_t mutex_;
    bool built_ GUARDED_BY(mutex_) = false;
    std::uint64_t checked_ms_ GUARDED_BY(mutex_) = 0;
    std::uint64_t built_ms_ GUARDED_BY(mutex_) = 0;
    std::vector<stamp_t> stamps_ GUARDED_BY(mutex_);
    std::unordered_map<std::string, named_t> names_ GUARDED_BY(mutex_);  // by the program's real path
};

}  // namespace

entry_dirs_t system_entry_dirs()
{
    entry_dirs_t dirs;
    const char* env = std::getenv("XDG_DATA_DIRS");
    std::string list = env != nullptr && *env != '\0' ? env : "/usr/local/share:/usr/share";
    // Relative and empty parts are dropped, and a slash is added only where none ends the part:
    // "/opt/a/share:relative:/usr/share/" gives "/opt/a/share/applications" and
    // "/usr/share/applications".
    for (std::size_t at = 0; at <= list.size();) {
        std::size_t end = list.find(':', at);
        if (end == std::string::npos)
            end = list.size();
        const std::string d = list.substr(at, end - at);
        if (!d.empty() && d[0] == '/')
            dirs.system_dirs.push_back(d + (d.back() == '/' ? "" : "/") + "applications");
        at = end + 1;
    }
    dirs.passwd_file = "/etc/passwd";
    return dirs;
}

std::unique_ptr<desktop_names_t> make_desktop_names(entry_dirs_t dirs)
{
    return std::make_unique<entry_index_t>(std::move(dirs));
}

std::unique_ptr<desktop_names_t> make_system_desktop_names() { return make_desktop_names(system_entry_dirs()); }

}  // namespace zorvane::libplatform::desktop
