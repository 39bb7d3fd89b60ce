#pragma once
// Login sessions and programs started as their users: the sessions logind knows
// (id, user, seat, display, state), and a launcher that runs a program as a given
// user with that user's groups and identity, its privileges dropped and checked
// before the program runs.
#include <libplatform/error.h>
#include <libplatform/process/start.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zorvane::libplatform::logins {

// The environment variable that carries an idle monitor's cookie (signed decimal);
// the command line is readable by every user, the environment is not.
inline constexpr const char* cookie_env_name = "ZORVANE_IDLEMON_COOKIE";

enum class session_state_e {
    other,   // opening, closing or unknown
    online,  // logged in, not in the foreground of its seat
    active,  // logged in and in the foreground
};

struct login_session_t {
    std::string id;  // logind's session id ("2", "c7")
    std::uint32_t uid = 0;
    std::string user_name;
    std::string seat;           // empty when the session has no seat
    std::string session_class;  // "user", "greeter", "lock-screen", ...
    session_state_e state = session_state_e::other;
    // Where logind or the session's environment gives them; empty otherwise.
    std::string display;
    std::string xauthority;
    std::string runtime_dir;
    std::string wayland_display;
    std::string session_bus;  // the session bus address; empty: the user bus in runtime_dir
};

class session_source_t {
public:
    virtual ~session_source_t() = default;
    // Every session logind has now, in its order. False, with the failing call and its
    // errno in `error`, when the list cannot be read; `out` is then left empty.
    virtual bool list_sessions(std::vector<login_session_t>& out, error_t& error) = 0;
};

// A started program. Dropping the handle neither ends nor reaps the process.
class process_t {
public:
    virtual ~process_t() = default;
    virtual int pid() const = 0;
    // Asks the process to end (SIGTERM); false when it has already been reaped.
    virtual bool terminate() = 0;
    // Ends it at once (SIGKILL); false when it has already been reaped.
    virtual bool kill() = 0;
    // Collects the exit status without waiting; true once the process is gone.
    virtual bool reap() = 0;
    virtual bool reaped() const = 0;
};

// The step that failed ("root", "getpwuid_r", "environment", "fork", "setuid", "execve", ...)
// and its errno.
using launch_error_t = process::start_error_t;

class launcher_t {
public:
    virtual ~launcher_t() = default;
    // Starts a program as start() does (process/start.h), as the user `options.user.uid`
    // (never root) whatever `switch_user` says, with that user's identity and groups
    // from the user database. `options.env` ("NAME=value") comes beside HOME, USER,
    // LOGNAME, SHELL and PATH from the user database, an entry of the same name
    // replacing one of those; an empty `working_dir` is the user's home folder (or the
    // root folder). Null, with the failing step in `error`, when the program could not
    // be started as the user; a non-null handle means the program itself runs.
    virtual std::unique_ptr<process_t> launch(const process::start_options_t& options, launch_error_t& error) = 0;
};

// The system's: logind on the system bus, fork/exec with dropped privileges.
std::shared_ptr<session_source_t> make_system_session_source();
std::shared_ptr<launcher_t> make_system_launcher();

}  // namespace zorvane::libplatform::logins
