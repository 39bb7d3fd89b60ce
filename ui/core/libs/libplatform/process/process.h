#pragma once
// Runs a helper program to its end, as a check of outside data needs it: an argument
// vector (no shell), a clean environment, standard streams on /dev/null, no inherited
// descriptor, the default signal mask and dispositions, default resource limits, an
// optional unprivileged user, and a time limit after which it is killed.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zorvane::libplatform::process {

struct run_options_t {
    // argv[0] is an absolute path.
    std::vector<std::string> argv;
    // The child's whole environment ("NAME=value").
    std::vector<std::string> env;
    // Runs as this user (its uid, primary and supplementary groups) when the caller is
    // root; empty: as the caller.
    std::string user;
    // A file the child must be able to open for reading as that user; when it cannot,
    // the program is not run (result unreadable).
    std::string must_read;
    std::uint64_t time_limit_ms = 60000;
};

struct run_result_t {
    enum class state_e {
        not_started,  // bad options, unknown user, or a step before exec failed (`error`)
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
    virtual run_result_t run(const run_options_t& options) = 0;
};

// The first of `names` that is a user of this system; empty when none is.
std::string first_user(const std::vector<std::string>& names);

std::unique_ptr<runner_t> make_runner();

}  // namespace zorvane::libplatform::process
