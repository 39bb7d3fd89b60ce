#pragma once
// The command line of ZvPresence.
#include <cstdint>
#include <ostream>
#include <string>

namespace zorvane {

enum run_mode_e : int { console_mode_k = 1, daemon_mode_k = 2 };

struct options_t {
    int mode = daemon_mode_k;
    std::string cookie;
    bool cookie_given = false;
    std::uint16_t port = 0;
};

// Reads the options one at a time, later ones overriding earlier ones; banner,
// usage and start lines go to `out`. False, with the reason in `error`, for an
// option that lacks its value and for a port that is not a number from 1 to
// 65535: the program must not start on a guess.
bool parse_options(int argc, const char* const* argv, options_t& options, std::ostream& out, std::string& error);

// Decimal digits only, 1 to 65535.
bool parse_port(const std::string& text, std::uint16_t& port);

// Leading white space, an optional sign, digits up to the first other
// character; 0 when there are none. Wraps in 64 bits instead of overflowing.
std::int64_t parse_cookie(const std::string& text);

// The cookie of the command line when given, else the one in the environment.
std::string effective_cookie(const options_t& options);

}  // namespace zorvane
