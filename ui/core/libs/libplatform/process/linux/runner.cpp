/*
 * Runs a program through start(), waits for it within a time limit and maps the outcome to a
 * run_result_t. A failed start is told apart by its step name, a finished program by its wait
 * status. first_user and run_as serve the caller beforehand, looking names up in the user
 * database.
 */
#include <libplatform/process/process.h>
#include <libplatform/process/start.h>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <sys/wait.h>

namespace zorvane::libplatform::process {
namespace {

class linux_runner_t : public runner_t {
public:
    run_result_t run(const start_options_t& o, std::uint64_t time_limit_ms) override
    {
        run_result_t r;
        start_options_t s = o;
        s.default_open_files = true;
        start_error_t error;
        auto child = start(s, error);
        if (!child) {
            r.state =
                error.what == "must_read" ? run_result_t::state_e::unreadable : run_result_t::state_e::not_started;
            r.error = error.code;
            return r;
        }
        if (!child->wait_for(time_limit_ms)) {
            // The whole session: a script's own children go too.
            child->signal(SIGKILL, true);
            // Collects the killed process, since dropping the handle would leave it a zombie.
            child->wait();
            r.state = run_result_t::state_e::timed_out;
            return r;
        }
        const int status = child->status();
        if (WIFEXITED(status)) {
            r.state = run_result_t::state_e::exited;
            r.exit_code = WEXITSTATUS(status);
        } else {
            r.state = run_result_t::state_e::signalled;
        }
        return r;
    }
};

}  // namespace

std::string first_user(const std::vector<std::string>& names)
{
    for (const auto& n : names) {
        user_identity_t user;
        error_t error;
        if (find_user(n, user, error))
            return n;
    }
    return {};
}

bool run_as(start_options_t& options, const std::string& name, error_t& error)
{
    options.switch_user = false;
    // Without an effective uid of 0 the name is not even looked up, so an unknown one succeeds
    // here too.
    if (::geteuid() != 0)
        return true;
    if (!find_user(name, options.user, error))
        return false;
    options.switch_user = true;
    return true;
}

std::unique_ptr<runner_t> make_runner() { return std::make_unique<linux_runner_t>(); }

}  // namespace zorvane::libplatform::process
