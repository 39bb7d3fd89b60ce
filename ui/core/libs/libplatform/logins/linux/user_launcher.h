#pragma once
// Programs started as a user: fork, then in the child the user's groups, group and
// user id, a check that root cannot be regained, and exec with an argument vector
// and a clean environment. Everything that allocates is done before the fork.
#include <libplatform/logins/logins.h>

#include <sys/types.h>

namespace zorvane::libplatform::logins::lnx {

class child_process_t : public process_t {
public:
    explicit child_process_t(pid_t pid) : _pid(pid) {}
    int pid() const override { return _pid; }
    bool terminate() override;
    bool kill() override;
    bool reap() override;
    bool reaped() const override { return _reaped; }
    // Exit status as waitpid gave it; meaningful once reaped.
    int status() const { return _status; }

private:
    pid_t _pid;
    bool _reaped = false;
    int _status = 0;
};

class user_launcher_t : public launcher_t {
public:
    std::unique_ptr<process_t> launch(const launch_request_t& request, launch_error_t& error) override;
};

}  // namespace zorvane::libplatform::logins::lnx
