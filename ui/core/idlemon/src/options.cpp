/*
 * Turns the program's arguments into an options_t and reads port and cookie texts. parse_options
 * walks the arguments once, left to right, and has parse_port check a port on the spot, so a bad
 * one ends the parse. The cookie stays text: effective_cookie later chooses between it and the
 * environment, and parse_cookie makes a number of such a text, reading 0 where the port reader
 * would refuse.
 */
#include <options.h>

#include <libplatform/logins/logins.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace zorvane {

namespace {

constexpr const char* usage_text =
    "Usage:\n-h, --help - print this message\n-c, --console - run as console application\n"
    "-d, --daemon - run as daemon\n";

}  // namespace

bool parse_port(const std::string& text, std::uint16_t& port)
{
    // Five digits are enough for 65535 and keep the sum below at 99999 or less, far from
    // overflowing 32 bits. Leading zeros count too, so "000080" is refused.
    if (text.empty() || text.size() > 5)
        return false;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value == 0 || value > 65535)
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

std::int64_t parse_cookie(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    // Two's complement negation on the unsigned value: "-9" becomes 2^64 - 9, which converts to
    // -9. The magnitude 2^63 fits here as well, so the lowest 64-bit number is read exactly.
    if (negative)
        value = ~value + 1;
    return static_cast<std::int64_t>(value);
}

std::string effective_cookie(const options_t& options)
{
    // The flag decides, not the text, so an explicitly empty cookie still hides the environment's.
    if (options.cookie_given)
        return options.cookie;
    const char* env = std::getenv(libplatform::logins::cookie_env_name);
    return env ? std::string(env) : std::string();
}

bool parse_options(int argc, const char* const* argv, options_t& options, std::ostream& out, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] ? argv[i] : "";
        if (arg == "-h" || arg == "--help") {
            out << "Zorvane Idle monitor\n" << usage_text;
        } else if (arg == "-c" || arg == "--console") {
            options.mode = console_mode_k;
            out << "Starting console...\n";
        } else if (arg == "-d" || arg == "--daemon") {
            options.mode = daemon_mode_k;
            out << "Starting daemon...\n";
        } else if (arg == "-k" || arg == "--cookie") {
            if (i + 1 >= argc) {
                error = "option " + arg + " needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like: "-k -p 26887" stores "-p" as the
            // cookie, then skips 26887 as unknown.
            options.cookie = argv[++i];
            options.cookie_given = true;
        } else if (arg == "-p" || arg == "--port") {
            if (i + 1 >= argc) {
                error = "option " + arg + " needs a value";
                return false;
            }
            const std::string value = argv[++i];
            if (!parse_port(value, options.port)) {
                error = "invalid port '" + value + "': a number from 1 to 65535 is expected";
                return false;
            }
        }
        // Anything else is skipped without a message.
    }
    return true;
}

}  // namespace zorvane
