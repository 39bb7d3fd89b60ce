/*
 * Collects the proxy settings of the machine and of logged-in users from their files. The
 * machine's environment files are joined in order and parsed as one text; for each user, read_user
 * combines environment.d, the dconf database and kioslaverc into labelled strings. A source that
 * does not exist counts as no setting. One that cannot be read or parsed fails that user alone,
 * and the other users are still reported.
 */
#include <libplatform/proxy/proxy.h>

#include <libplatform/proxy/linux/user_files.h>

#include <fcntl.h>
#include <pwd.h>

#include <cerrno>
#include <map>
#include <set>

namespace zorvane::libplatform::proxy {

namespace {

using lnx::budget_t;
using lnx::conf_names;
using lnx::failed;
using lnx::found_e;
using lnx::read_fd;
using lnx::user_files_t;
using os::fd_t;

bool default_home_of(std::uint32_t uid, std::string& home)
{
    passwd pw{};
    passwd* res = nullptr;
    std::vector<char> buf(16384);
    // getpwuid_r returns 0 with a null result for an unknown uid, so both are tested. The folder
    // name points into buf and is copied before buf goes.
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &res) != 0 || !res || !pw.pw_dir)
        return false;
    home = pw.pw_dir;
    return true;
}

// An empty part adds nothing, not even its label. "a:1" from the environment and "b:2" from GNOME
// give "a:1 gnome: b:2".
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
    // Only what the caller left unset is filled in, so a caller can supply its own session list
    // and home folders.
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
    bool machine_proxy(proxy_values_t& out, error_t& error) override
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
        // emplace does nothing if the folder already gave a file of this name, so that file takes
        // the place of the environment file. Otherwise this one sorts among the rest, after
        // 50-a.conf and before 99-z.conf, whose values win over it.
        files.emplace("99-environment.conf", opt.environment_file);
        std::string all;
        for (const auto& [name, path] : files) {
            // Without O_NONBLOCK, opening a named pipe here would wait until somebody opened it
            // for writing.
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
            // Keeps files apart when one lacks a final newline; "A=1" and "B=2" would otherwise
            // join into one line.
            all += '\n';
        }
        out = detail::values_from_env(detail::parse_env_lines(all));
        return true;
    }

    // Fails only when the sessions cannot be listed. A user whose files fail goes into errors, so
    // true may come with no proxies at all.
    bool user_proxies(std::vector<user_proxy_t>& out, std::vector<user_error_t>& errors, error_t& error) override
    {
        std::vector<logins::login_session_t> sessions;
        if (!opt.sessions->list_sessions(sessions, error))
            return false;
        // Keyed by uid, so a user with several sessions is read once, under the name from the
        // first. Sessions of another class, such as a login screen's, are skipped.
        std::map<std::uint32_t, std::string> users;
        for (const auto& s : sessions)
            if (s.state == logins::session_state_e::active && s.session_class == "user")
                users.emplace(s.uid, s.user_name);
        for (const auto& [uid, name] : users) {
            user_proxy_t u;
            u.uid = uid;
            u.user_name = name;
            error_t why;
            if (read_user(uid, u.values, why))
                out.push_back(std::move(u));
            else
                errors.push_back({uid, name, why});
        }
        return true;
    }

private:
    bool read_user(std::uint32_t uid, proxy_values_t& out, error_t& error)
    {
        std::string home;
        if (!opt.home_of(uid, home)) {
            error = {"no home folder for uid " + std::to_string(uid), 0};
            return false;
        }
        user_files_t files(uid, home, opt.caps);
        if (!files.open_home(error))
            return false;
        // All three sources are read before out is touched, so a failure leaves it unchanged; the
        // first source that fails supplies the error.
        proxy_values_t env, gnome, kde;
        if (!read_environment_d(files, env, error) || !read_gnome(files, gnome, error) || !read_kde(files, kde, error))
            return false;
        out.proxy = with_label(with_label(env.proxy, "gnome: ", gnome.proxy), "kde: ", kde.proxy);
        out.bypass = with_label(with_label(env.bypass, "gnome: ", gnome.bypass), "kde: ", kde.bypass);
        return true;
    }

    // ~/.config/environment.d/*.conf; later files win, as the user manager applies them.
    bool read_environment_d(user_files_t& files, proxy_values_t& out, error_t& error)
    {
        const std::string folder = ".config/environment.d";
        fd_t dir;
        const found_e r = files.open(folder, true, dir, error);
        // An absent folder is success with nothing set; any other result but yes is a failure.
        if (r != found_e::yes)
            return r == found_e::absent;
        std::set<std::string> names;
        if (!conf_names(dir.get(), opt.caps.env_files, names, error, "~/" + folder))
            return false;
        std::string all;
        for (const auto& n : names) {
            std::string text;
            std::string path = folder;
            path.append("/").append(n);
            const found_e t = files.text(path, text, error);
            // Only a refusal ends the read. A file that vanished after the names were listed adds
            // just an empty line.
            if (t == found_e::refused)
                return false;
            all += text;
            all += '\n';
        }
        out = detail::values_from_env(detail::parse_env_lines(all));
        return true;
    }

    bool read_gnome(user_files_t& files, proxy_values_t& out, error_t& error)
    {
        const std::string path = ".config/dconf/user";
        fd_t f;
        const found_e r = files.open(path, false, f, error);
        if (r != found_e::yes)
            return r == found_e::absent;
        std::string bytes;
        // The database is binary and has a size cap of its own, so it is read through the
        // descriptor and not through files.text.
        if (!read_fd(f.get(), opt.caps.dconf_bytes, bytes, error, "~/" + path))
            return false;
        error_t why;
        if (!detail::gnome_values(bytes, out, why)) {
            // The parser knows no path, so it is put in front here, as in "~/.config/dconf/user:
            // not a database".
            error = {"~/" + path + ": " + why.what, why.code};
            return false;
        }
        return true;
    }

    bool read_kde(user_files_t& files, proxy_values_t& out, error_t& error)
    {
        const std::string path = ".config/kioslaverc";
        std::string text;
        const found_e r = files.text(path, text, error);
        if (r != found_e::yes)
            return r == found_e::absent;
        error_t why;
        if (!detail::kde_values(text, out, why)) {
            error = {"~/" + path + ": " + why.what, why.code};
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
