// The command line: options in order, later ones winning, and values that are
// refused instead of guessed at.
#include <options.h>

#include <libplatform/logins/logins.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace zorvane {
namespace {

// Everything one parse leaves behind, so that a case can check the options, the printed text and
// the error together.
struct parsed_t {
    bool ok = false;
    options_t options;
    std::string out;
    std::string error;
};

parsed_t parse(std::vector<const char*> args)
{
    // parse_options starts at index 1, as argv[0] is the program's name. Without this entry the
    // first argument of a case would be skipped.
    args.insert(args.begin(), "ZvPresence");
    parsed_t p;
    std::ostringstream out;
    p.ok = parse_options(static_cast<int>(args.size()), args.data(), p.options, out, p.error);
    p.out = out.str();
    return p;
}

// Must match the banner and usage text letter for letter; it is printed once per help option, so
// two of them give it twice.
const std::string usage =
    "Zorvane Idle monitor\nUsage:\n-h, --help - print this message\n-c, --console - run as console "
    "application\n-d, --daemon - run as daemon\n";

TEST(options, accepted_command_lines)
{
    struct case_t {
        const char* name;
        std::vector<const char*> args;
        int mode;
        std::string cookie;
        std::uint16_t port;
        std::string out;
    };
    // Help does not end the parse, so options after it still count. In the cookie case "-p" is
    // used up as the value, which leaves 26887 an unknown argument and the port 0. Option letters
    // are case-sensitive: "-P" is skipped, and so is the "1" behind it.
    const case_t cases[] = {
        {"no arguments: daemon, nothing set", {}, daemon_mode_k, "", 0, ""},
        {"as the service starts it", {"--port", "26887"}, daemon_mode_k, "", 26887, ""},
        {"help alone prints once and goes on", {"-h"}, daemon_mode_k, "", 0, usage},
        {"help twice prints twice", {"--help", "-k", "7", "-p", "9", "-h"}, daemon_mode_k, "7", 9, usage + usage},
        {"console then daemon ends in daemon",
         {"-c", "-d"},
         daemon_mode_k,
         "",
         0,
         "Starting console...\nStarting daemon...\n"},
        {"daemon then console ends in console",
         {"--daemon", "--console"},
         console_mode_k,
         "",
         0,
         "Starting daemon...\nStarting console...\n"},
        {"a cookie value that looks like an option is still the value",
         {"-k", "-p", "26887"},
         daemon_mode_k,
         "-p",
         0,
         ""},
        {"later values win", {"-p", "1", "--port", "65535", "--cookie", "a", "-k", "b"}, daemon_mode_k, "b", 65535, ""},
        {"unknown arguments are skipped", {"-x", "--verbose", "26887", "-P", "1"}, daemon_mode_k, "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = parse(c.args);
        // Ends the whole test at the first refused line, since the options of a failed parse may
        // be half filled.
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.options.mode, c.mode);
        EXPECT_EQ(p.options.cookie, c.cookie);
        EXPECT_EQ(p.options.port, c.port);
        EXPECT_EQ(p.out, c.out);
    }
}

TEST(options, refused_command_lines_say_why)
{
    struct case_t {
        const char* name;
        std::vector<const char*> args;
        const char* error_part;
    };
    // Cut to 16 bits, 70000 would pass as port 4464. It has five digits and so falls to the range
    // check, while the twenty-character text, worth 80, already falls to the length check. Signs
    // and spaces fail as non-digits.
    const case_t cases[] = {
        {"cookie option without its value", {"-p", "26887", "-k"}, "-k needs a value"},
        {"long cookie option without its value", {"--cookie"}, "--cookie needs a value"},
        {"port option without its value", {"-k", "1", "--port"}, "--port needs a value"},
        {"port above 65535 is not cut to 16 bits", {"-p", "70000"}, "invalid port '70000'"},
        {"port 0", {"-p", "0"}, "invalid port '0'"},
        {"port that is no number", {"-p", "abc"}, "invalid port 'abc'"},
        {"port with trailing text", {"-p", "26887x"}, "invalid port"},
        {"negative port", {"-p", "-1"}, "invalid port"},
        {"signed port", {"-p", "+80"}, "invalid port"},
        {"port with leading space", {"-p", " 80"}, "invalid port"},
        {"empty port", {"-p", ""}, "invalid port"},
        {"very long port", {"-p", "00000000000000000080"}, "invalid port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = parse(c.args);
        EXPECT_FALSE(p.ok);
        // Looks for a part of the message only, so its remaining wording can change without
        // breaking the test.
        EXPECT_NE(p.error.find(c.error_part), std::string::npos) << p.error;
    }
}

TEST(options, cookie_text_reads_as_a_signed_64_bit_number)
{
    struct case_t {
        const char* text;
        std::int64_t value;
    };
    // The digits of the lowest value, 2^63, do not fit a signed 64-bit number and are read
    // unsigned before the sign is applied. The last case works the same way: 2^64 -
    // 6148914691236517206 is 0xAAAAAAAAAAAAAAAA.
    const case_t cases[] = {
        {"12345", 12345},
        {"  42", 42},
        {"+7", 7},
        {"-9", -9},
        {"123abc", 123},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        // The service writes a cookie with the top bit set as a negative number.
        {"-6148914691236517206", static_cast<std::int64_t>(0xAAAAAAAAAAAAAAAAull)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_cookie(c.text), c.value);
    }
}

TEST(options, the_command_line_cookie_comes_before_the_environment)
{
    // The environment belongs to the whole process, so the variable is removed first, to start
    // from a known state, and again at the end, to keep it from later tests.
    const char* name = libplatform::logins::cookie_env_name;
    ::unsetenv(name);
    options_t o;
    EXPECT_EQ(effective_cookie(o), "");
    ::setenv(name, "-5", 1);
    EXPECT_EQ(effective_cookie(o), "-5");
    o.cookie = "77";
    // Needed along with the text: without the flag, "77" would be ignored and "-5" returned.
    o.cookie_given = true;
    EXPECT_EQ(effective_cookie(o), "77");
    ::unsetenv(name);
}

}  // namespace
}  // namespace zorvane
