#pragma once
// ZvPresence around its idle manager: start-up, the main loop and shut-down.
#include <cstdint>
#include <string>

namespace zorvane {

// Exit codes: 0 a run that ended normally; the others say why it did not run.
enum exit_code_e : int {
    exit_ok_k = 0,
    exit_start_failed_k = 1,   // no cookie or port, no display, no data folder, no session library
    exit_bad_usage_k = 2,      // an option without its value, a port outside 1 to 65535
    exit_not_signed_in_k = 3,  // the service was not reached or did not accept the cookie
};

// True when the monitor runs; otherwise `error` says why not.
bool start_up(int mode, const std::string& cookie, std::uint16_t port, std::string& error);
// True when the loop ended because the process was told to stop.
bool run_loop(int mode);
void shut_down();

// The whole program: options, start, loop, shut-down; messages for the user on stderr.
int run_program(int argc, const char* const* argv);

}  // namespace zorvane
