#pragma once
// Starts a program the way every helper of the service is started: an argument vector
// (no shell), a whole environment given by the caller, standard streams on /dev/null,
// no inherited descriptor but an optional answer pipe, the default signal mask and dispositions, a session of its
// own, optionally another user (groups, group and user id, checked to be for good) and
// a file that user must be able to read. A close-on-exec pipe tells the failed step of
// the child; nothing that allocates happens after the fork.
#include <libplatform/error.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zorvane::libplatform::process {

// A user of this system as the user database has it.
struct user_identity_t {
    std::string name;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::vector<std::uint32_t> groups;  // supplementary, the primary group among them
    std::string home;
    std::string shell;
};

// False with the step and its errno (ENOENT for an unknown user).
bool find_user(const std::string& name, user_identity_t& out, error_t& error);
bool find_user(std::uint32_t uid, user_identity_t& out, error_t& error);

struct start_options_t {
    // argv[0] is an absolute path, the program run.
    std::vector<std::string> argv;
    // The child's whole environment ("NAME=value").
    std::vector<std::string> env;
    // Runs as this user when set.
    bool switch_user = false;
    user_identity_t user;
    // The child's working folder; when it cannot be entered and it is not required,
    // the root folder.
    std::string working_dir = "/";
    bool working_dir_required = true;
    // A file the child must be able to open for reading; when it cannot, the program
    // is not run (step "must_read").
    std::string must_read;
    // The soft limit on open files that programs expect (select() cannot go past it);
    // the service itself may run with a much higher one.
    bool default_open_files = false;
    // For a program that needs none of the caller's powers: no capability (its bounding
    // and ambient sets emptied, none kept across the user switch), no new privileges
    // through exec (step "no_new_privs"), and the system calls of `restricted_syscalls`
    // refused with EPERM, other architectures' calling conventions killed (step
    // "seccomp").
    bool confined = false;
    // A descriptor of the caller the program gets as its descriptor 3 (the write end of
    // a pipe for its answer), the one it inherits; -1 for none.
    int answer_fd = -1;
};

// The step in `what`: "arguments", "pipe2", "fork", "setsid", "setuid", "chdir",
// "must_read", "answer descriptor", "capabilities", "no_new_privs", "seccomp",
// "execve", ...; `code` the errno of that step.
using start_error_t = error_t;

// A started program. Dropping the handle neither ends nor reaps the process.
class child_t {
public:
    explicit child_t(int pid) : pid_(pid) {}
    child_t(const child_t&) = delete;
    child_t& operator=(const child_t&) = delete;

    int pid() const { return pid_; }
    // Sends a signal to the process (and with `group`, to its whole session's group);
    // false once it has been reaped.
    bool signal(int sig, bool group = false);
    // Collects the exit status without waiting; true once the process is gone.
    bool reap();
    // Waits at most `limit_ms` for the end and collects it; false when the limit
    // passed first (or no bounded wait can be had).
    bool wait_for(std::uint64_t limit_ms);
    // Waits for the end without limit.
    void wait();
    bool reaped() const { return reaped_; }
    // As waitpid gave it; meaningful once reaped.
    int status() const { return status_; }

private:
    int pid_;
    bool reaped_ = false;
    int status_ = 0;
};

// In a child just forked: the default signal mask and dispositions, as every program
// start() starts gets them. Async-signal-safe; false when the mask cannot be set.
bool reset_signals();

// What a confined program may not call: the kernel's and the system's administration
// (modules, mounts, namespaces, time, keys, swap, reboot), tracing and other processes'
// memory, eBPF and perf, user and capability changes, io_uring (which passes the filter).
const std::vector<int>& restricted_syscalls();

// Null, with the failed step in `error`, when the program could not be started; a
// handle means the program itself runs.
std::unique_ptr<child_t> start(const start_options_t& options, start_error_t& error);

}  // namespace zorvane::libplatform::process
