#include <libplatform/proxy/proxy.h>

#include <libplatform/os/fd.h>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

namespace zorvane::libplatform::proxy {

namespace {

using os::fd_t;

std::string failed(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// What may still be read for one user (or for the machine) in this pass.
struct budget_t {
    explicit budget_t(const user_caps_t& c) : caps(c), bytes(c.text_bytes), lines(c.text_lines) {}
    const user_caps_t& caps;
    std::size_t bytes;
    std::size_t lines;

    // Takes a text file's bytes and lines from what is left; false, with the reason, past either.
    bool take_text(const std::string& text, const std::string& name, std::string& error)
    {
        const std::size_t n = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
        if (text.size() > bytes || n > lines) {
            error = name + ": more than " + std::to_string(caps.text_bytes / 1024) + " KiB or " +
                    std::to_string(caps.text_lines) + " lines of settings in all";
            return false;
        }
        bytes -= text.size();
        lines -= n;
        return true;
    }
};

// Reads a whole regular file of at most `max` bytes from an open descriptor.
bool read_fd(int fd, std::size_t max, std::string& text, std::string& error, const std::string& name)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = failed("fstat " + name);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = name + ": not a regular file";
        return false;
    }
    if (static_cast<std::uint64_t>(st.st_size) > max) {
        error = name + ": larger than " + std::to_string(max / 1024) + " KiB";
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
        if (text.size() + static_cast<std::size_t>(n) > max) {
            error = name + ": larger than " + std::to_string(max / 1024) + " KiB";
            return false;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
}

// The *.conf names of an environment.d folder, in the order they apply.
bool conf_names(int dir_fd, std::size_t max, std::set<std::string>& names, std::string& error, const std::string& name)
{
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
        if (n.size() > 5 && n.compare(n.size() - 5, 5, ".conf") == 0) {
            names.insert(n);
            if (names.size() > max) {
                ::closedir(dir);
                error = name + ": more than " + std::to_string(max) + " files";
                return false;
            }
        }
    }
    ::closedir(dir);
    return true;
}

bool default_home_of(std::uint32_t uid, std::string& home)
{
    passwd pw {};
    passwd* res = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &res) != 0 || !res || !pw.pw_dir)
        return false;
    home = pw.pw_dir;
    return true;
}

enum class found_e { yes, absent, refused };

// One user's files, opened as root: every step below the home folder is opened without
// following a link and must belong to the user, so a link or a file planted by someone
// else is refused (and named) rather than read or silently passed over.
class user_files_t {
public:
    user_files_t(std::uint32_t uid_, std::string home_, const user_caps_t& caps) : uid(uid_), home(std::move(home_)), budget(caps) {}

    bool open_home(std::string& error)
    {
        home_fd.reset(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!home_fd)
            error = failed("open " + home);
        return home_fd.valid();
    }

    // home/<path>, a folder or a regular file.
    found_e open(const std::string& path, bool dir, fd_t& out, std::string& error)
    {
        int parent = home_fd.get();
        fd_t step;
        std::size_t pos = 0;
        for (;;) {
            const auto slash = path.find('/', pos);
            const bool last = slash == std::string::npos;
            const std::string part = path.substr(pos, last ? std::string::npos : slash - pos);
            const std::string shown = "~/" + path.substr(0, last ? std::string::npos : slash);
            const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (!last || dir ? O_DIRECTORY : 0);
            fd_t f(::openat(parent, part.c_str(), flags));
            if (!f) {
                if (errno == ENOENT)
                    return found_e::absent;
                error = errno == ELOOP     ? shown + ": a symbolic link, not followed"
                        : errno == ENOTDIR ? shown + ": not a folder"
                                           : failed("open " + shown);
                return found_e::refused;
            }
            struct stat st {};
            if (::fstat(f.get(), &st) != 0) {
                error = failed("fstat " + shown);
                return found_e::refused;
            }
            if (st.st_uid != uid) {
                error = shown + ": not owned by the user (owner uid " + std::to_string(st.st_uid) + ")";
                return found_e::refused;
            }
            if (last) {
                out = std::move(f);
                return found_e::yes;
            }
            step = std::move(f);
            parent = step.get();
            pos = slash + 1;
        }
    }

    // The text of home/<path>; empty when it does not exist.
    found_e text(const std::string& path, std::string& out, std::string& error)
    {
        fd_t f;
        const found_e r = open(path, false, f, error);
        if (r != found_e::yes)
            return r;
        if (!read_fd(f.get(), budget.caps.text_file_bytes, out, error, "~/" + path) ||
            !budget.take_text(out, "~/" + path, error))
            return found_e::refused;
        return found_e::yes;
    }

    std::uint32_t uid;
    std::string home;
    fd_t home_fd;
    budget_t budget;
};

std::string with_label(std::string out, const char* label, const std::string& part)
{
    if (part.empty())
        return out;
    if (!out.empty())
        out += ' ';
    return out + label + part;
}

class env_proxy_source_t : public proxy_source_t {
public:
    explicit env_proxy_source_t(linux_options_t o) : opt(std::move(o))
    {
        if (!opt.sessions)
            opt.sessions = logins::make_system_session_source();
        if (!opt.home_of)
            opt.home_of = default_home_of;
    }

    // The system environment folder's files and the environment file, in the order the
    // user manager applies them: by name, the environment file as "99-environment.conf"
    // unless the folder has a file of that name.
    bool machine_proxy(proxy_values_t& out, std::string& error) override
    {
        budget_t budget(opt.caps);
        std::map<std::string, std::string> files;  // name -> path
        fd_t dir(::open(opt.environment_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir) {
            std::set<std::string> names;
            if (!conf_names(dir.get(), opt.caps.env_files, names, error, opt.environment_dir))
                return false;
            for (const auto& n : names)
                files.emplace(n, opt.environment_dir + "/" + n);
        } else if (errno != ENOENT) {
            error = failed("open " + opt.environment_dir);
            return false;
        }
        files.emplace("99-environment.conf", opt.environment_file);
        std::string all;
        for (const auto& [name, path] : files) {
            fd_t f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
            if (!f) {
                if (errno == ENOENT)
                    continue;
                error = failed("open " + path);
                return false;
            }
            std::string text;
            if (!read_fd(f.get(), opt.caps.text_file_bytes, text, error, path) || !budget.take_text(text, path, error))
                return false;
            all += text;
            all += '\n';
        }
        out = detail::values_from_env(detail::parse_env_lines(all));
        return true;
    }

    bool user_proxies(std::vector<user_proxy_t>& out, std::vector<user_error_t>& errors, std::string& error) override
    {
        std::vector<logins::login_session_t> sessions;
        std::string call;
        int code = 0;
        if (!opt.sessions->list_sessions(sessions, call, code)) {
            error = call + " failed, error " + std::to_string(code);
            return false;
        }
        std::map<std::uint32_t, std::string> users;
        for (const auto& s : sessions)
            if (s.state == logins::session_state_e::active && s.session_class == "user")
                users.emplace(s.uid, s.user_name);
        for (const auto& [uid, name] : users) {
            user_proxy_t u;
            u.uid = uid;
            u.user_name = name;
            std::string why;
            if (read_user(uid, u.values, why))
                out.push_back(std::move(u));
            else
                errors.push_back({uid, name, why});
        }
        return true;
    }

private:
    bool read_user(std::uint32_t uid, proxy_values_t& out, std::string& error)
    {
        std::string home;
        if (!opt.home_of(uid, home)) {
            error = "no home folder for uid " + std::to_string(uid);
            return false;
        }
        user_files_t files(uid, home, opt.caps);
        if (!files.open_home(error))
            return false;
        proxy_values_t env, gnome, kde;
        if (!read_environment_d(files, env, error) || !read_gnome(files, gnome, error) || !read_kde(files, kde, error))
            return false;
        out.proxy = with_label(with_label(env.proxy, "gnome: ", gnome.proxy), "kde: ", kde.proxy);
        out.bypass = with_label(with_label(env.bypass, "gnome: ", gnome.bypass), "kde: ", kde.bypass);
        return true;
    }

    // ~/.config/environment.d/*.conf; later files win, as the user manager applies them.
    bool read_environment_d(user_files_t& files, proxy_values_t& out, std::string& error)
    {
        const std::string folder = ".config/environment.d";
        fd_t dir;
        const found_e r = files.open(folder, true, dir, error);
        if (r != found_e::yes)
            return r == found_e::absent;
        std::set<std::string> names;
        if (!conf_names(dir.get(), opt.caps.env_files, names, error, "~/" + folder))
            return false;
        std::string all;
        for (const auto& n : names) {
            std::string text;
            const found_e t = files.text(folder + "/" + n, text, error);
            if (t == found_e::refused)
                return false;
            all += text;
            all += '\n';
        }
        out = detail::values_from_env(detail::parse_env_lines(all));
        return true;
    }

    bool read_gnome(user_files_t& files, proxy_values_t& out, std::string& error)
    {
        const std::string path = ".config/dconf/user";
        fd_t f;
        const found_e r = files.open(path, false, f, error);
        if (r != found_e::yes)
            return r == found_e::absent;
        std::string bytes;
        if (!read_fd(f.get(), opt.caps.dconf_bytes, bytes, error, "~/" + path))
            return false;
        std::string why;
        if (!detail::gnome_values(bytes, out, why)) {
            error = "~/" + path + ": " + why;
            return false;
        }
        return true;
    }

    bool read_kde(user_files_t& files, proxy_values_t& out, std::string& error)
    {
        const std::string path = ".config/kioslaverc";
        std::string text;
        const found_e r = files.text(path, text, error);
        if (r != found_e::yes)
            return r == found_e::absent;
        std::string why;
        if (!detail::kde_values(text, out, why)) {
            error = "~/" + path + ": " + why;
            return false;
        }
        return true;
    }

    linux_options_t opt;
};

}  // namespace

std::shared_ptr<proxy_source_t> make_system_proxy_source(linux_options_t options)
{
    return std::make_shared<env_proxy_source_t>(std::move(options));
}

}  // namespace zorvane::libplatform::proxy
