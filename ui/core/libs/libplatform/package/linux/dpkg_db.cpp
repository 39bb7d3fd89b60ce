/*
 * Answers who owns a file and which icon a program has from dpkg's text files and the desktop
 * entries. An owner lookup first reloads the index if the database's timestamps moved, then tries
 * the spellings of the path, applies diversions, and confirms a hash hit by reading the list file.
 * The index, list names, status entries and diversions are replaced together under the mutex,
 * because positions in one refer to another. Icon lookups use none of that state: they scan the
 * application folders on each call and take no lock.
 */
#include <libplatform/package/linux/dpkg_db.h>

#include <libplatform/package/linux/desktop_entry.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvane::libplatform::package::linux_dpkg {

namespace {

constexpr std::size_t max_icon_bytes = 32768;
constexpr off_t max_text_bytes = off_t{64} * 1024 * 1024;

// The content of a regular file of at most `limit` bytes, piece by piece, until `piece`
// says stop; `size` (the file's size) is known before the first piece. False when the
// file cannot be read or is larger.
bool read_pieces(const std::string& path, off_t limit, std::size_t& size,
                 const std::function<bool(std::string_view)>& piece)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. Type and size are then checked on the open
    // descriptor, so they describe the very file that is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= limit;
    size = ok ? static_cast<std::size_t>(st.st_size) : 0;
    off_t total = 0;
    while (ok) {
        char buf[65536];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        total += n;
        // The size from fstat is only a snapshot, so the limit is enforced again on the bytes that
        // really arrive. A stop asked for by `piece` leaves the result true.
        if (total > limit)
            ok = false;  // grew while it was read
        else if (!piece(std::string_view(buf, static_cast<std::size_t>(n))))
            break;
    }
    ::close(fd);
    return ok;
}

// The whole file, when it is a regular file of sane size.
bool read_text(const std::string& path, std::string& out, off_t limit = max_text_bytes)
{
    std::string data;
    std::size_t size = 0;
    // `size` is captured by reference: read_pieces sets it before the first piece, in time for the
    // reserve. `out` is written only on success.
    const bool ok = read_pieces(path, limit, size, [&](std::string_view piece) {
        if (data.empty())
            data.reserve(size);
        data.append(piece);
        return true;
    });
    if (ok)
        out = std::move(data);
    return ok;
}

// Each line (without its '\n') of a regular file of sane size, until `line` says
// stop; the lists of large packages run to megabytes and are not held whole.
bool for_each_line(const std::string& path, const std::function<bool(std::string_view)>& line)
{
    // Holds the start of a line cut by the end of a chunk. With the chunks "/usr/b" and "in/ls\n",
    // the first leaves "/usr/b" here and the second completes it to "/usr/bin/ls". Lines that lie
    // within one chunk are passed on without a copy, so the callback must not keep the view.
    std::string carry;
    std::size_t size = 0;
    bool more = true;
    const bool ok = read_pieces(path, max_text_bytes, size, [&](std::string_view chunk) {
        for (std::size_t end = chunk.find('\n'); more && end != std::string_view::npos; end = chunk.find('\n')) {
            if (carry.empty()) {
                more = line(chunk.substr(0, end));
            } else {
                carry.append(chunk.substr(0, end));
                more = line(carry);
                carry.clear();
            }
            chunk.remove_prefix(end + 1);
        }
        if (more)
            carry.append(chunk);
        return more;
    });
    // A last line without '\n' is still delivered, but not after a stop or a failed read. Lines
    // handed out before a failure cannot be taken back; callers that collect them must undo that
    // themselves.
    if (ok && more && !carry.empty())
        line(carry);
    return ok;
}

// Names come back without the suffix and sorted, since readdir gives no order and find_owner's
// binary search over `lists_` depends on it. A folder that cannot be opened gives an empty result.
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

// A file that cannot be examined gets time zero, so a lasting absence compares equal between
// checks and its appearance normally shows as a change.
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

// Follows symbolic links to the final path; an empty string means that the path does not resolve.
std::string real_path(const std::string& path)
{
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// 32 bits are enough: a path whose hash another path shares only costs a look into
// one more list, where every candidate is confirmed anyway.
std::uint32_t path_hash(std::string_view path)
{
    return static_cast<std::uint32_t>(std::hash<std::string_view>{}(path) >> 32);
}

// Where a program named without a folder is found.
const char* const program_dirs[] = {"/usr/local/sbin/", "/usr/local/bin/", "/usr/sbin/",
                                    "/usr/bin/",        "/sbin/",          "/bin/"};

// An absolute path is resolved as it is, a bare name is tried in `program_dirs` in order, and a
// relative path with a slash is refused, as there is no folder to start from. The empty result for
// a failure can never equal find_icon's target, which is checked to be non-empty.
std::string locate_program(const std::string& program)
{
    if (program.empty())
        return {};
    if (program[0] == '/')
        return real_path(program);
    if (program.find('/') != std::string::npos)
        return {};
    for (const char* dir : program_dirs) {
        std::string found = real_path(dir + program);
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
    // Without the links, lookups still work, but only with the spelling they are given.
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
        // A link to the root itself is left out, as it names no top folder to swap.
        if (!target.empty() && target != "/" && target != link)
            top_links.emplace_back(link, target);
    }
    ::closedir(root);
}

std::vector<std::string> dpkg_db_t::spellings(const std::string& path) const
{
    // The given spelling comes first and so wins. With "/bin" linked to "/usr/bin", the path
    // /usr/bin/ls adds /bin/ls, and /bin/ls adds /usr/bin/ls. The slash in the comparison keeps
    // /usr/binary from matching.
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
    // Taken before any file is read: if dpkg writes during the load, the stored stamp is already
    // out of date and the next call loads again.
    const stamp_t stamp{mtime_of(paths_.admin_dir + "/status"), mtime_of(info_dir),
                        mtime_of(paths_.admin_dir + "/diversions")};
    if (loaded && same_time(stamp[0], stamp_[0]) && same_time(stamp[1], stamp_[1]) && same_time(stamp[2], stamp_[2]))
        return true;

    std::map<std::string, status_entry_t> status;
    {
        // The text goes once parsed, before the lists are read and indexed: it is most
        // of a megabyte on a desktop system, and it stood beside the growing index.
        std::string status_text;
        // Failing here leaves the former index and stamp as they were, and the caller reports no
        // owner.
        if (!read_text(paths_.admin_dir + "/status", status_text))
            return false;
        status = parse_status(status_text);
    }
    std::vector<std::string> lists;
    std::vector<status_entry_t> entries;
    for (std::string& list : names_in(info_dir, ".list")) {
        // List names come as "name" or "name:arch", and parse_status files its entries under both
        // forms, so one lookup serves either.
        const auto it = status.find(list);
        if (it == status.end())  // a list left behind by a removed package
            continue;
        // Pushed in step, so that one position serves both `lists_` and `entries_`.
        lists.push_back(std::move(list));
        entries.push_back(it->second);
    }
    status.clear();
    lists.shrink_to_fit();
    entries.shrink_to_fit();
    // Enough low bits for any list position: 1200 lists need 11 bits, `low` is 2047, and 21 bits
    // of each index word are left for the hash. More lists mean fewer hash bits and so more files
    // read to confirm a hit.
    const unsigned bits = static_cast<unsigned>(std::bit_width(lists.size()));
    const auto low = static_cast<std::uint32_t>((std::uint64_t(1) << bits) - 1);
    // Each list is read once: a pass to count the paths first read all of them twice
    // for the sake of a few hundred kilobytes of growing room, which go at the shrink.
    std::vector<std::uint32_t> index;
    for (std::size_t i = 0; i < lists.size(); ++i) {
        const std::size_t before = index.size();
        const bool read = for_each_line(info_dir + "/" + lists[i] + ".list", [&](std::string_view line) {
            // The hash's low bits make way for the list position. Lines that do not start with a
            // slash are no paths and are skipped.
            if (!line.empty() && line[0] == '/')
                index.push_back((path_hash(line) & ~low) | static_cast<std::uint32_t>(i));
            return true;
        });
        // Drops the paths gathered from this list before its read failed.
        if (!read)
            index.resize(before);  // an unreadable list owns nothing
    }
    // Sorting whole words groups equal hashes and, within them, orders the lists by name;
    // first_list needs both. Two paths of one list with the same hash bits leave a single word,
    // which is enough, as the whole list file is searched.
    std::sort(index.begin(), index.end());
    index.erase(std::unique(index.begin(), index.end()), index.end());
    index.shrink_to_fit();
    std::string diversions;
    // A diversions file that cannot be read means no diversions and does not fail the load.
    diversions_ = read_text(paths_.admin_dir + "/diversions", diversions) ? parse_diversions(diversions)
                                                                          : std::vector<diversion_t>{};
    lists_ = std::move(lists);
    entries_ = std::move(entries);
    index_ = std::move(index);
    list_bits_ = bits;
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
        // The lock ends with this block. What is needed later is copied out, so the md5sums file
        // is read without holding up other lookups.
        libcore::threads::lock_guard_t lock(mutex_);
        if (!refresh_locked())
            return false;
        for (const std::string& spelling : spellings(path)) {
            if (owner_locked(spelling, list, listed))
                break;
        }
        if (list.empty())
            return false;
        // `lists_` is in name order, and the position found is also that of the status entry.
        const auto at = std::lower_bound(lists_.begin(), lists_.end(), list);
        if (at == lists_.end() || *at != list)
            return false;
        entry = entries_[static_cast<std::size_t>(at - lists_.begin())];
    }
    std::string md5sums;
    owner_t owner;
    owner.package = entry.package;
    owner.architecture = entry.architecture;
    owner.version = entry.version;
    owner.description = entry.description;
    owner.listed_path = listed;
    // The digest is optional: without an md5sums file the owner is still reported. The lookup uses
    // the listed path, which differs from the requested one for a diverted file or a linked
    // folder.
    if (read_text(paths_.admin_dir + "/info/" + list + ".md5sums", md5sums))
        owner.md5 = find_md5(md5sums, listed);
    out = std::move(owner);
    return true;
}

const std::string* dpkg_db_t::first_list(const std::string& path,
                                         const std::function<bool(const std::string&)>& accept) const
{
    const auto low = static_cast<std::uint32_t>((std::uint64_t(1) << list_bits_) - 1);
    // With the position bits zero, this is the lowest word its hash can have, so lower_bound lands
    // on the first candidate.
    const std::uint32_t hash = path_hash(path) & ~low;
    for (auto it = std::lower_bound(index_.begin(), index_.end(), hash); it != index_.end() && (*it & ~low) == hash;
         ++it) {
        const std::string& list = lists_[*it & low];
        if (!accept(list))
            continue;
        bool holds = false;
        // Different paths can share the hash, so only the exact line in the list file counts. The
        // search stops at that line.
        for_each_line(paths_.admin_dir + "/info/" + list + ".list", [&](std::string_view line) {
            holds = line == path;
            return !holds;
        });
        if (holds)
            return &list;
    }
    return nullptr;
}

bool dpkg_db_t::owner_locked(const std::string& spelling, std::string& list, std::string& listed) const
{
    // Diversions name a package, while a list name may carry an architecture: "name:arch" is
    // compared as "name".
    const auto package_of = [](const std::string& list_name) { return list_name.substr(0, list_name.find(':')); };
    // A list of a package other than `diverter` (or only of it) that holds `name`.
    const auto pick = [&](const std::string& name, const std::string& diverter, bool of_diverter) REQUIRES(mutex_) {
        const std::string* found = first_list(
            name, [&](const std::string& candidate) { return (package_of(candidate) == diverter) == of_diverter; });
        if (!found)
            return false;
        list = *found;
        listed = name;
        return true;
    };
    // Diversions come before the plain lookup, because a diverted path may stand in the lists of
    // two packages. Once one matches, its answer is final, even if no list is found. If package P
    // diverts /bin/a to /bin/a.real, then /bin/a.real belongs to a package other than P that lists
    // /bin/a, and /bin/a belongs to P alone.
    for (const diversion_t& d : diversions_) {
        if (d.to == spelling)
            return pick(d.from, d.package, false);  // the moved file, listed under its old name
        if (d.from == spelling)
            return pick(d.from, d.package, true);  // only the diverting package's file stands here
    }
    const std::string* found = first_list(spelling, [](const std::string&) { return true; });
    if (!found)
        return false;
    list = *found;
    listed = spelling;
    return true;
}

bool dpkg_db_t::load_icon(const std::string& icon, std::string& png) const
{
    std::vector<std::string> candidates;
    // `icon` must not be empty; parse_desktop_entry refuses entries without one.
    if (icon[0] == '/') {
        candidates.push_back(icon);
    } else {
        if (icon.find('/') != std::string::npos)
            return false;
        // A theme name gets ".png" unless it ends so already: "app" and "app.png" both look for
        // app.png in the icon folders, in their configured order.
        const bool has_ext = icon.size() > 4 && icon.compare(icon.size() - 4, 4, ".png") == 0;
        for (const std::string& dir : paths_.icon_dirs)
            candidates.push_back(std::string(dir).append("/").append(icon).append(has_ext ? "" : ".png"));
    }
    for (const std::string& file : candidates) {
        std::string bytes;
        // The limit is inclusive, so the largest icon taken has 32767 bytes. A file that is too
        // large or not a 16 by 16 PNG passes the turn to the next candidate.
        if (read_text(file, bytes, max_icon_bytes - 1) && is_png_16(bytes)) {
            png = std::move(bytes);
            return true;
        }
    }
    return false;
}

bool dpkg_db_t::find_icon(const std::string& path, std::string& png)
{
    // Both sides are compared as resolved paths, so a program reached through a link matches its
    // target.
    const std::string target = real_path(path);
    if (target.empty())
        return false;
    for (const std::string& dir : paths_.application_dirs) {
        for (const std::string& name : names_in(dir, ".desktop")) {
            std::string text;
            desktop_entry_t entry;
            if (!read_text(std::string(dir).append("/").append(name).append(".desktop"), text, off_t{1024} * 1024) ||
                !parse_desktop_entry(text, entry))
                continue;
            if (locate_program(entry.exec_program) != target && locate_program(entry.try_exec) != target)
                continue;
            // An entry whose icon cannot be loaded does not end the search; a later one for the
            // same program may have a usable icon.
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

std::unique_ptr<package_db_t> make_system_package_db() { return make_dpkg_package_db(dpkg_paths_t{}); }

}  // namespace zorvane::libplatform::package
