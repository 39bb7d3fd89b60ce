#pragma once
// Runs a helper program to its end, as a check of outside data needs it: started as
// start() starts every program (start.h), with the default open-file limit, and killed
// with its whole session at a time limit.
#include <libplatform/process/start.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zorvane::libplatform::process {

struct run_result_t {
    enum class state_e {
        not_started,  // bad options, or a step before exec failed (`error`)
        unreadable,   // `must_read` cannot be read by the user (`error`)
        exited,       // `exit_code` holds its code
        signalled,    // ended by a signal
        timed_out,    // killed at the time limit
    };
    state_e state = state_e::not_started;
    int exit_code = -1;
    int error = 0;  // errno value of the failed step
};

class runner_t {
public:
    virtual ~runner_t() = default;
    // `options.must_read` that the user cannot read: unreadable, the program not run.
    virtual run_result_t run(const start_options_t& options, std::uint64_t time_limit_ms) = 0;
};

// The first of `names` that is a user of this system; empty when none is.
std::string first_user(const std::vector<std::string>& names);

// Sets `options` to run as user `name` when the caller is root (only root can take
// another user; anyone else runs it as themselves). False with the errno (ENOENT) when
// root asks for a user this system does not have.
bool run_as(start_options_t& options, const std::string& name, error_t& error);

std::unique_ptr<runner_t> make_runner();

}  // namespace zorvane::libplatform::process
