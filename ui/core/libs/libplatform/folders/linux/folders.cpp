/*
 * Works out the folders from the environment, the password database and /proc, again on every
 * call, so a changed variable takes effect at once. Failures come back as empty strings. The two
 * data folders go under ZORVANE_ROOT, the temporary folder does not.
 */
#include <libplatform/folders/folders.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace zorvane::libplatform::folders {
namespace {

std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string strip_slashes(std::string p)
{
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

std::string home_dir()
{
    std::string home = env("HOME");
    if (!home.empty())
        return home;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* res = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir)
        return res->pw_dir;
    return {};
}

}  // namespace

std::string root_prefix()
{
    std::string r = env("ZORVANE_ROOT");
    if (r.empty())
        return r;
    r = strip_slashes(r);
    // A root of "/" counts as no prefix; otherwise "/var/lib" would become "//var/lib".
    return r == "/" ? std::string() : r;
}

std::string folder_path(unsigned kind)
{
    switch (static_cast<kind_e>(kind)) {
    case kind_e::user_app_data: {
        std::string base = env("XDG_CONFIG_HOME");
        // A relative value is ignored like an empty one: behind the prefix "/r", "cfg" would give
        // "/rcfg".
        if (base.empty() || base.front() != '/') {
            std::string home = home_dir();
            if (home.empty())
                return {};
            base = strip_slashes(home) + "/.config";
        }
        return root_prefix() + strip_slashes(base);
    }
    case kind_e::common_app_data:
        return root_prefix() + "/var/lib";
    case kind_e::temp: {
        std::string t = env("TMPDIR");
        if (t.empty() || t.front() != '/')
            t = "/tmp";
        return strip_slashes(t);
    }
    }
    return {};
}

bool is_executable_file(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string executable_path()
{
    std::vector<char> buf(256);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return {};
        // readlink() cuts a long path without an error and adds no terminator, so a full buffer
        // may hold only part of it: 256 bytes read means another try with 512.
        if (static_cast<size_t>(n) < buf.size())
            return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

std::string executable_dir()
{
    std::string p = executable_path();
    auto pos = p.rfind('/');
    if (pos == std::string::npos)
        return {};
    // For a program directly in "/", substr(0, 0) would be empty and look like a failure.
    return pos == 0 ? std::string("/") : p.substr(0, pos);
}

}  // namespace zorvane::libplatform::folders
