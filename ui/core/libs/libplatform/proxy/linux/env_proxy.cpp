#include <libplatform/proxy/proxy.h>

#include <libcore/text.h>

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

using libcore::trim;

namespace detail {

std::vector<std::pair<std::string, std::string>> parse_env_lines(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        if (line.rfind("export ", 0) == 0)
            line = trim(line.substr(7));
        const auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        std::string key = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& kv) { return kv.first == key; });
        if (it != out.end())
            it->second = value;
        else
            out.emplace_back(std::move(key), std::move(value));
    }
    return out;
}

std::string strip_credentials(const std::string& address)
{
    const auto scheme = address.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    auto stop = address.find('/', start);
    if (stop == std::string::npos)
        stop = address.size();
    const auto at = address.rfind('@', stop);
    if (at == std::string::npos || at < start)
        return address;
    return address.substr(0, start) + address.substr(at + 1);
}

proxy_values_t values_from_env(const std::vector<std::pair<std::string, std::string>>& vars)
{
    auto get = [&](const char* lower, const char* upper) {
        std::string v;
        for (const auto& [k, val] : vars)
            if (k == upper && v.empty())
                v = val;
        for (const auto& [k, val] : vars)
            if (k == lower)
                v = val;
        return strip_credentials(v);
    };
    const std::string http = get("http_proxy", "HTTP_PROXY");
    const std::string https = get("https_proxy", "HTTPS_PROXY");
    proxy_values_t out;
    if (!http.empty() && http == https)
        out.proxy = http;
    else {
        if (!http.empty())
            out.proxy = "http=" + http;
        if (!https.empty())
            out.proxy += (out.proxy.empty() ? "https=" : ";https=") + https;
    }
    out.bypass = get("no_proxy", "NO_PROXY");
    return out;
}

}  // namespace detail

namespace {

constexpr off_t max_file_size = 64 * 1024;

using os::fd_t;

std::string failed(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// Reads a whole small regular file from an open descriptor.
bool read_fd(int fd, std::string& text, std::string& error, const std::string& name)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = failed("fstat " + name);
        return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_size > max_file_size) {
        error = name + ": not a regular file of at most 64 KiB";
        return false;
    }
    text.clear();
    char buf[4096];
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
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > static_cast<std::size_t>(max_file_size)) {
            error = name + ": larger than 64 KiB";
            return false;
        }
    }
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

bool default_uid_of(const std::string& name, std::uint32_t& uid)
{
    passwd pw {};
    passwd* res = nullptr;
    std::vector<char> buf(16384);
    if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &res) != 0 || !res)
        return false;
    uid = pw.pw_uid;
    return true;
}

class env_proxy_source_t : public proxy_source_t {
public:
    explicit env_proxy_source_t(linux_options_t o) : opt(std::move(o))
    {
        if (!opt.sessions)
            opt.sessions = logins::make_system_session_source();
        if (!opt.home_of)
            opt.home_of = default_home_of;
        if (!opt.uid_of)
            opt.uid_of = default_uid_of;
    }

    bool machine_proxy(proxy_values_t& out, std::string& error) override
    {
        fd_t f(::open(opt.environment_file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!f) {
            if (errno == ENOENT) {
                out = {};
                return true;
            }
            error = failed("open " + opt.environment_file);
            return false;
        }
        std::string text;
        if (!read_fd(f.get(), text, error, opt.environment_file))
            return false;
        out = detail::values_from_env(detail::parse_env_lines(text));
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

    bool uid_of(const std::string& user_name, std::uint32_t& uid) override { return opt.uid_of(user_name, uid); }

private:
    // The user's ~/.config/environment.d/*.conf, read as root without following a link
    // the user planted: every step below the home folder is opened with O_NOFOLLOW and
    // must belong to the user.
    bool read_user(std::uint32_t uid, proxy_values_t& out, std::string& error)
    {
        std::string home;
        if (!opt.home_of(uid, home)) {
            error = "no home folder for uid " + std::to_string(uid);
            return false;
        }
        fd_t home_fd(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!home_fd) {
            error = failed("open " + home);
            return false;
        }
        int parent = home_fd.get();
        fd_t step[2];
        const char* parts[2] = {".config", "environment.d"};
        for (int i = 0; i < 2; ++i) {
            step[i].reset(::openat(parent, parts[i], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!step[i]) {
                if (errno == ENOENT) {
                    out = {};
                    return true;
                }
                error = failed("open " + home + "/" + parts[i]);
                return false;
            }
            struct stat st {};
            if (::fstat(step[i].get(), &st) != 0 || st.st_uid != uid) {
                error = home + "/" + parts[i] + ": not owned by the user";
                return false;
            }
            parent = step[i].get();
        }
        const int dir_copy = ::dup(parent);
        DIR* dir = dir_copy >= 0 ? ::fdopendir(dir_copy) : nullptr;
        if (!dir) {
            if (dir_copy >= 0)
                ::close(dir_copy);
            error = failed("opendir environment.d");
            return false;
        }
        std::set<std::string> names;
        while (dirent* e = ::readdir(dir)) {
            const std::string n = e->d_name;
            if (n.size() > 5 && n.compare(n.size() - 5, 5, ".conf") == 0)
                names.insert(n);
        }
        ::closedir(dir);
        // Later files win, as the session manager applies them.
        std::vector<std::pair<std::string, std::string>> vars;
        for (const auto& n : names) {
            fd_t f(::openat(parent, n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (!f) {
                error = failed("open environment.d/" + n);
                return false;
            }
            struct stat st {};
            if (::fstat(f.get(), &st) != 0 || st.st_uid != uid) {
                error = "environment.d/" + n + ": not owned by the user";
                return false;
            }
            std::string text;
            if (!read_fd(f.get(), text, error, "environment.d/" + n))
                return false;
            for (auto& kv : detail::parse_env_lines(text)) {
                auto it = std::find_if(vars.begin(), vars.end(), [&](const auto& v) { return v.first == kv.first; });
                if (it != vars.end())
                    it->second = kv.second;
                else
                    vars.push_back(std::move(kv));
            }
        }
        out = detail::values_from_env(vars);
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
