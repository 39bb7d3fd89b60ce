#pragma once
// Programs started as a user through the process facility: the user's groups, group
// and user id, a check that root cannot be regained, and exec with an argument vector
// and a clean environment.
#include <libplatform/logins/logins.h>
#include <libplatform/process/start.h>

#include <memory>

namespace zorvane::libplatform::logins::lnx {

class child_process_t : public process_t {
public:
    explicit child_process_t(std::unique_ptr<process::child_t> child) : child_(std::move(child)) {}
    int pid() const override { return child_->pid(); }
    bool terminate() override;
    bool kill() override;
    bool reap() override { return child_->reap(); }
    bool reaped() const override { return child_->reaped(); }
    // Exit status as waitpid gave it; meaningful once reaped.
    int status() const { return child_->status(); }

private:
    std::unique_ptr<process::child_t> child_;
};

class user_launcher_t : public launcher_t {
public:
    std::unique_ptr<process_t> launch(const process::start_options_t& request, launch_error_t& error) override;
};

}  // namespace zorvane::libplatform::logins::lnx
