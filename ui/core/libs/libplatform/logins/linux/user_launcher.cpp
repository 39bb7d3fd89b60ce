/*
 * Starts a program as a given non-root user: it checks the request, looks the user up by uid,
 * builds an environment and passes newly made options to process::start. A refused request returns
 * null before anything is started, with the failing step and an errno value in error. The returned
 * handle owns the child and sends it signals.
 */
#include <libplatform/logins/linux/user_launcher.h>

#include <errno.h>
#include <signal.h>

#include <string>
#include <utility>
#include <vector>

namespace zorvane::libplatform::logins::lnx {
namespace {

constexpr const char* default_path = "/usr/local/bin:/usr/bin:/bin";

bool valid_env_name(const std::string& name)
{
    return !name.empty() && name.find('=') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

bool child_process_t::terminate() { return child_->signal(SIGTERM); }

bool child_process_t::kill() { return child_->signal(SIGKILL); }

std::unique_ptr<process_t> user_launcher_t::launch(const process::start_options_t& request, launch_error_t& error)
{
    error = {};
    if (request.user.uid == 0) {
        error = {"root", EPERM};
        return nullptr;
    }
    // The emptiness tests must come before front() is used. A relative program would depend on the
    // working folder, and a NUL would cut the path short as a C string.
    if (request.argv.empty() || request.argv.front().empty() || request.argv.front().front() != '/' ||
        request.argv.front().find('\0') != std::string::npos) {
        error = {"program", EINVAL};
        return nullptr;
    }
    process::start_options_t options;
    if (!process::find_user(request.user.uid, options.user, error))
        return nullptr;
    options.switch_user = true;
    // The name, home and shell used below come from this lookup; of the request's own user only
    // the uid is used.
    const process::user_identity_t& user = options.user;

    // The user's identity first; the caller's entries may add to it or replace it.
    std::vector<std::pair<std::string, std::string>> env = {{"HOME", user.home},
                                                            {"USER", user.name},
                                                            {"LOGNAME", user.name},
                                                            {"SHELL", user.shell.empty() ? "/bin/sh" : user.shell},
                                                            {"PATH", default_path}};
    for (const auto& entry : request.env) {
        const std::size_t eq = entry.find('=');
        // Without '=' eq is npos and name is the whole entry; the next test must refuse that
        // before eq + 1 is used, as it would wrap to 0.
        const std::string name = entry.substr(0, eq);
        if (eq == std::string::npos || !valid_env_name(name) || entry.find('\0') != std::string::npos) {
            error = {"environment", EINVAL};
            return nullptr;
        }
        const std::string value = entry.substr(eq + 1);
        bool replaced = false;
        // Keeps one entry for each name: "PATH=/opt/bin" replaces the default, "LANG=C" is added,
        // and of two entries with the same name the later wins.
        for (auto& e : env)
            if (e.first == name) {
                e.second = value;
                replaced = true;
            }
        if (!replaced)
            env.emplace_back(name, value);
    }
    for (const auto& [name, value] : env)
        options.env.push_back(std::string(name).append("=").append(value));

    for (const auto& a : request.argv) {
        if (a.find('\0') != std::string::npos) {
            error = {"arguments", EINVAL};
            return nullptr;
        }
    }
    options.argv = request.argv;
    // Required only for a folder the caller named; the fallback to the user's home, or "/" when
    // there is none, is passed as not required.
    options.working_dir_required = !request.working_dir.empty();
    options.working_dir = options.working_dir_required ? request.working_dir : (user.home.empty() ? "/" : user.home);
    options.must_read = request.must_read;
    options.default_open_files = request.default_open_files;

    process::start_error_t failed;
    auto child = process::start(options, failed);
    if (!child) {
        error = failed;
        return nullptr;
    }
    return std::make_unique<child_process_t>(std::move(child));
}

}  // namespace zorvane::libplatform::logins::lnx
