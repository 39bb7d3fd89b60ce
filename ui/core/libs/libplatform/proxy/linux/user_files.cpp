/*
 * Opens and reads the settings files below a user's home folder without following links and within
 * limits on size and count. open_home must succeed first, because open walks every path from
 * home_fd. text goes through open, then read_fd for the cap on one file, then budget for what the
 * whole user may still use, so the order of the calls decides which file is refused once the
 * budget runs out.
 */
#include <libplatform/proxy/linux/user_files.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zorvane::libplatform::proxy::lnx {

error_t failed(const std::string& what) { return {what, errno}; }

// Reads a whole regular file of at most `max` bytes from an open descriptor.
bool read_fd(int fd, std::size_t max, std::string& text, error_t& error, const std::string& name)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = failed("fstat " + name);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = {name + ": not a regular file", 0};
        return false;
    }
    if (static_cast<std::uint64_t>(st.st_size) > max) {
        error = {name + ": larger than " + std::to_string(max / 1024) + " KiB", 0};
        return false;
    }
    text.clear();
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = failed("read " + name);
            return false;
        }
        if (n == 0)
            return true;
        // The size from fstat can be out of date, as the file may grow while it is read, so the
        // cap is checked again on the bytes that arrive.
        if (text.size() + static_cast<std::size_t>(n) > max) {
            error = {name + ": larger than " + std::to_string(max / 1024) + " KiB", 0};
            return false;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
}
// The *.conf names of an environment.d folder, in the order they apply.
bool conf_names(int dir_fd, std::size_t max, std::set<std::string>& names, error_t& error, const std::string& name)
{
    // fdopendir takes over the descriptor it is given and closedir closes it, so a copy is used
    // and dir_fd stays open for the caller.
    const int copy = ::dup(dir_fd);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        if (copy >= 0)
            ::close(copy);
        error = failed("opendir " + name);
        return false;
    }
    while (dirent* e = ::readdir(dir)) {
        const std::string n = e->d_name;
        // The name needs something before the suffix: "a.conf" has 6 characters and passes,
        // ".conf" has 5 and does not. The set sorts by bytes, so "10-proxy.conf" comes before
        // "20-more.conf".
        if (n.size() > 5 && n.compare(n.size() - 5, 5, ".conf") == 0) {
            names.insert(n);
            if (names.size() > max) {
                ::closedir(dir);
                error = {name + ": more than " + std::to_string(max) + " files", 0};
                return false;
            }
        }
    }
    ::closedir(dir);
    return true;
}
bool user_files_t::open_home(error_t& error)
{
    home_fd.reset(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!home_fd)
        error = failed("open " + home);
    return home_fd.valid();
}
// Walks the path one part at a time, since O_NOFOLLOW guards only the last part of a name given to
// openat. For ".config/dconf/user" it opens ".config" below home_fd, "dconf" below that, then
// "user". A missing part at any depth is absent, and error is left untouched.
found_e user_files_t::open(const std::string& path, bool dir, os::fd_t& out, error_t& error)
{
    int parent = home_fd.get();
    os::fd_t step;
    std::size_t pos = 0;
    for (;;) {
        const auto slash = path.find('/', pos);
        const bool last = slash == std::string::npos;
        const std::string part = path.substr(pos, last ? std::string::npos : slash - pos);
        const std::string shown = "~/" + path.substr(0, last ? std::string::npos : slash);
        // O_NONBLOCK keeps the open of a pipe without a writer from blocking; read_fd then turns
        // it away as not a regular file.
        const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (!last || dir ? O_DIRECTORY : 0);
        os::fd_t f(::openat(parent, part.c_str(), flags));
        if (!f) {
            if (errno == ENOENT)
                return found_e::absent;
            error = errno == ELOOP     ? error_t{shown + ": a symbolic link, not followed", 0}
                    : errno == ENOTDIR ? error_t{shown + ": not a folder", 0}
                                       : failed("open " + shown);
            return found_e::refused;
        }
        struct stat st {};
        if (::fstat(f.get(), &st) != 0) {
            error = failed("fstat " + shown);
            return found_e::refused;
        }
        if (st.st_uid != uid) {
            error = {shown + ": not owned by the user (owner uid " + std::to_string(st.st_uid) + ")", 0};
            return found_e::refused;
        }
        if (last) {
            out = std::move(f);
            return found_e::yes;
        }
        // step keeps the folder open while parent, a plain number, serves the next openat.
        step = std::move(f);
        parent = step.get();
        pos = slash + 1;
    }
}
found_e user_files_t::text(const std::string& path, std::string& out, error_t& error)
{
    os::fd_t f;
    const found_e r = open(path, false, f, error);
    if (r != found_e::yes)
        return r;
    if (!read_fd(f.get(), budget.caps.text_file_bytes, out, error, "~/" + path) ||
        !budget.take_text(out, "~/" + path, error))
        return found_e::refused;
    return found_e::yes;
}
}  // namespace zorvane::libplatform::proxy::lnx
