// Text that peers chose in log lines: control bytes written as \xNN, so one message is
// always one line; and a condition that holds on every pass logged at its start and end.
#include <libcore/log/escape.h>
#include <libcore/log/log_mng.h>
#include <libcore/log/log_mng_cfg.h>
#include <libcore/log/repeated.h>

#include <libcore/time/clock.h>

#include "test_dir.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zorvane::libcore;
using test_support::test_dir_t;

// The input and the exact text escape_controls must return for it. Both strings are built from C
// literals, so a zero byte inside one would end it there.
struct escape_case_t {
    const char* what;
    std::string in;
    std::string out;
};

TEST(log_escape, control_bytes_become_hex_escapes)
{
    // Well-formed UTF-8 letters stand, while a cut, overlong, surrogate or out-of-range sequence
    // is escaped byte by byte. A C1 control is escaped too, although its two bytes are valid
    // UTF-8. The literals with \x9b before "2J" are split in two because a hex escape takes in
    // each hex digit that follows it, and "\x9b2" would be read as one value.
    const escape_case_t cases[] = {
        {"plain text stands", "zorvane::x: host example.org", "zorvane::x: host example.org"},
        {"a line feed cannot start a forged line", "a.test\n12:00:00.1 [EVENT]  forged",
         "a.test\\x0a12:00:00.1 [EVENT]  forged"},
        {"carriage return", "a\rb", "a\\x0db"},
        {"terminal escape", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"tab and backspace", "a\tb\bc", "a\\x09b\\x08c"},
        {"delete", "a\x7f", "a\\x7f"},
        {"UTF-8 letters stand", "M\xc3\xbcnchen \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x98\x80",
         "M\xc3\xbcnchen \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x98\x80"},
        {"a C1 control in UTF-8 (CSI)",
         "a\xc2\x9b"
         "2J",
         "a\\xc2\\x9b2J"},
        {"a lone 8-bit CSI byte",
         "a\x9b"
         "2J",
         "a\\x9b2J"},
        {"a cut sequence", "a\xe6\x9d", "a\\xe6\\x9d"},
        {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"backslash stands (Windows paths)", "C:\\Program Files\\x.exe", "C:\\Program Files\\x.exe"},
        {"empty", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(log::escape_controls(c.in), c.out) << c.what;
}

// Leaves only the message of each line. The running number goes on rising while one manager serves
// several cases, so comparing whole lines would tie a case to its place in the table.
std::vector<std::string> messages_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    // The first '[' belongs to the tag, since the stamp before it holds only digits, colons and a
    // dot. In "14:03:27.0 [HINT]   h" it is at index 11, and 11 + 9 = 20 is where the message
    // begins.
    for (std::string l; std::getline(in, l);)
        out.push_back(l.substr(l.find('[') + 9));  // after the 8-character tag field and its blank
    return out;
}

class log_lines_test : public ::testing::Test {
protected:
    // With the cache off a line is in the file once log_msg returns, so lines() can read it back
    // at once. The file name it reads is the UTC day of the manual clock.
    void SetUp() override
    {
        test_support::use_utc();
        cfg->log_level_file = 0xFFFFFFFF;
        cfg->log_level_screen = 0;
        cfg->log_enable_chache = false;
        cfg->log_path = dir.path();
        lg.startup(cfg);
    }
    std::vector<std::string> lines() const { return messages_of(dir.read("20150601.log")); }

    clock::manual_clock_t clk{1433167407000};
    test_dir_t dir;
    std::shared_ptr<log::log_mng_cfg_t> cfg = std::make_shared<log::log_mng_cfg_t>();
    log::log_mng_t lg;
};

TEST_F(log_lines_test, a_name_with_a_line_feed_stays_one_line)
{
    // What follows the line feed has the full shape of a log line, so if it were written raw,
    // messages_of would return two entries instead of one.
    const std::string file = "/home/u/evil\n09:00:00.7 [EVENT]  Service initialization.";
    lg.log_msg(log::HINT, "%s: cannot read '%s'", "zorvane::x", file.c_str());
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "zorvane::x: cannot read '/home/u/evil\\x0a09:00:00.7 [EVENT]  Service initialization.'"}));
}

struct repeat_case_t {
    const char* what;
    std::vector<int> passes;  // per pass: 0 the condition does not hold, 1 or 2 one of two conditions
    std::vector<std::string> lines;
};

TEST_F(log_lines_test, a_repeated_line_is_logged_at_its_start_and_end)
{
    const repeat_case_t cases[] = {
        {"once: one line", {1, 0, 0}, {"read failed (n=1)"}},
        {"three passes in a row: start and end with the count",
         {1, 1, 1, 0, 0},
         {"read failed (n=1)", "read failed (n=3) (ended; seen 3 times in a row)"}},
        {"two runs",
         {1, 1, 0, 1, 0},
         {"read failed (n=1)", "read failed (n=2) (ended; seen 2 times in a row)", "read failed (n=4)"}},
        {"another condition ends the running one",
         {1, 1, 2, 2, 2, 0},
         {"read failed (n=1)", "read failed (n=2) (ended; seen 2 times in a row)", "queue full (n=3)",
          "queue full (n=5) (ended; seen 3 times in a row)"}},
        {"still going: no end line yet", {1, 1, 1}, {"read failed (n=1)"}},
    };
    for (const auto& c : cases) {
        test_dir_t d;
        cfg->log_path = d.path();
        // The texts of one run differ in n, so a run has to be recognised by something other than
        // the finished text.
        log::repeated_t rep(log::ERROR, lg);
        // n counts passes, including those where nothing holds. For 1, 1, 0, 1, 0 the first run
        // ends with the text of pass 2, and pass 4 starts a new run that gets no end line because
        // it was seen only once.
        int n = 0;
        for (const int p : c.passes) {
            ++n;
            if (p == 1)
                rep.seen("read failed (n=%d)", n);
            else if (p == 2)
                rep.seen("queue full (n=%d)", n);
            else
                rep.clear();
        }
        EXPECT_EQ(messages_of(d.read("20150601.log")), c.lines) << c.what;
    }
}

}  // namespace
