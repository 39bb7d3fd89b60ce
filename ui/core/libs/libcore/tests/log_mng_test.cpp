/*
 * Drives a log manager with a manual clock and a temporary folder, then compares the day files it
 * leaves, byte for byte in many cases. A message passes the level masks, takes the next running
 * number, and goes to the file directly or through a cache that is written out when the flush
 * timeout has passed. The configuration is shared with the manager, so tests change it after
 * startup to steer the next message. A second group loads a log configuration from intact, damaged
 * and absent files and checks the level masks that result.
 */
#include <libcore/log/log_mng.h>
#include <libcore/log/log_mng_cfg.h>

#include <libcore/time/clock.h>

#include "test_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace zorvane::libcore;
using log::log_mng_cfg_t;
using log::log_mng_t;
using test_support::test_dir_t;

// 2015-06-01 14:03:27 UTC
constexpr std::int64_t afternoon_ms = 1433167407000;
// 2015-06-01 23:59:58 UTC
constexpr std::int64_t before_midnight_ms = 1433203198000;

// The line feed at the end of the text adds no empty entry: "a\nb\n" gives two lines, so the size
// can be compared with the number of messages.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

class log_mng_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_support::use_utc();
        // The file takes all levels and the terminal none, so a test sees its messages in one
        // place. The cache is off so that a line can be read back right after log_msg; the tests
        // of batching turn it on before startup.
        cfg->log_level_file = 0xFFFFFFFF;
        cfg->log_level_screen = 0;
        cfg->log_enable_chache = false;
        // In seconds: with the cache on, lines are held at 4999 ms after the last write and go out
        // at 5000 ms.
        cfg->log_flush_timeout = 5;
        cfg->log_path = dir.path();
    }

    std::string today() const { return dir.read("20150601.log"); }

    // Time stands still unless a test steps it, which is why the expected stamps can be written
    // out in full.
    clock::manual_clock_t clk{afternoon_ms};
    test_dir_t dir;
    std::shared_ptr<log_mng_cfg_t> cfg = std::make_shared<log_mng_cfg_t>();
    log_mng_t lg;
};

TEST_F(log_mng_test, discards_until_started_and_numbers_from_zero)
{
    // Dropped without taking a number: the first line after startup still ends its stamp in .0.
    lg.log_msg(log::EVENT, "before start");
    EXPECT_FALSE(lg.is_started());
    EXPECT_FALSE(lg.startup(nullptr));
    EXPECT_FALSE(lg.is_started());
    ASSERT_TRUE(lg.startup(cfg));
    EXPECT_TRUE(lg.is_started());
    lg.log_msg(log::EVENT, "Service initialization.");
    EXPECT_EQ(today(), "14:03:27.0 [EVENT]  Service initialization.\n");
}

TEST_F(log_mng_test, line_format_per_level)
{
    ASSERT_TRUE(lg.startup(cfg));
    lg.log_msg(log::EVENT, "e %d", 1);
    lg.log_msg(log::HINT, "h");
    lg.log_msg(log::ERROR, "zorvane::x::f: failed %s", "here");
    // The all-ones mask lets level 3 through, but no tag is registered for it. The brackets stay
    // empty and are padded, so the message still starts in the same column.
    lg.log_msg(3, "unregistered");
    // The text comes in as an argument and is not formatted a second time, so its own % signs
    // stand as they are.
    lg.log_msg(log::EVENT, "%s", "100% done %d %s");
    EXPECT_EQ(today(), "14:03:27.0 [EVENT]  e 1\n"
                       "14:03:27.1 [HINT]   h\n"
                       "14:03:27.2 [ERROR]  zorvane::x::f: failed here\n"
                       "14:03:27.3 []       unregistered\n"
                       "14:03:27.4 [EVENT]  100% done %d %s\n");
}

TEST_F(log_mng_test, wider_tag_widens_every_field)
{
    ASSERT_TRUE(lg.startup(cfg));
    // The field is as wide as the longest tag with its brackets, plus one. [WARNING] has 9
    // characters, so messages now start 11 after the '[' instead of 9, for the other levels too.
    lg.add_level(log::log_level_t(8, "warnings.log", "Warnings", "WARNING"));
    lg.log_msg(log::EVENT, "a");
    lg.log_msg(8, "b");
    // A shorter tag never narrows the field again.
    lg.add_level(log::log_level_t(8, "", "", "W"));
    lg.log_msg(8, "c");
    EXPECT_EQ(today(), "14:03:27.0 [EVENT]    a\n"
                       "14:03:27.1 [WARNING]  b\n"
                       "14:03:27.2 [W]        c\n");
}

TEST_F(log_mng_test, message_of_1023_is_written_1024_dropped_without_a_number)
{
    ASSERT_TRUE(lg.startup(cfg));
    // 1023 characters and a terminating zero make 1024 bytes; one character more and the message
    // is dropped whole, not cut. The next message gets number 1, so the loss leaves no gap in the
    // numbers.
    const std::string fits(1023, 'a');
    const std::string too_long(1024, 'b');
    lg.log_msg(log::EVENT, "%s", fits.c_str());
    lg.log_msg(log::EVENT, "%s", too_long.c_str());
    lg.log_msg(log::EVENT, "next");
    const auto lines = lines_of(today());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "14:03:27.0 [EVENT]  " + fits);
    EXPECT_EQ(lines[1], "14:03:27.1 [EVENT]  next");
}

TEST_F(log_mng_test, masks_decide_what_is_numbered)
{
    // A message takes a number if the file or the terminal accepts it. With file mask 4 and screen
    // mask 1, v1, e1, v2 and e2 take 0 to 3, and the file shows just 1 and 3; with the screen mask
    // at 0 the events take none and the errors get 0 and 1.
    struct case_t {
        const char* name;
        std::uint32_t file_mask;
        std::uint32_t screen_mask;
        const char* file;
        const char* screen;
    } cases[] = {
        {"errors_only_numbers_without_gaps", 4, 0, "14:03:27.0 [ERROR]  e1\n14:03:27.1 [ERROR]  e2\n", ""},
        {"events_on_screen_leave_gaps_in_file", 4, 1, "14:03:27.1 [ERROR]  e1\n14:03:27.3 [ERROR]  e2\n",
         "14:03:27.0 [EVENT]  v1\n14:03:27.2 [EVENT]  v2\n"},
        {"nothing_handled", 0, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_dir_t d;
        // A copy, because the manager shares the object it is given and the masks set here must
        // not carry over into the next case.
        auto conf = std::make_shared<log_mng_cfg_t>(*cfg);
        conf->log_path = d.path();
        conf->log_level_file = c.file_mask;
        conf->log_level_screen = c.screen_mask;
        // A new manager for each case, so that numbering starts from zero again.
        log_mng_t l;
        ASSERT_TRUE(l.startup(conf));
        ::testing::internal::CaptureStdout();
        l.log_msg(log::EVENT, "v1");
        l.log_msg(log::ERROR, "e1");
        l.log_msg(log::EVENT, "v2");
        l.log_msg(log::ERROR, "e2");
        // Pushes out what stdio still buffers before the captured text is taken.
        std::fflush(stdout);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.screen);
        EXPECT_EQ(d.read("20150601.log"), c.file);
    }
}

TEST_F(log_mng_test, batches_lines_until_flush_timeout)
{
    cfg->log_enable_chache = true;
    ASSERT_TRUE(lg.startup(cfg));
    // Nothing has been written before, so the first line goes out at once even with the cache on,
    // and the timeout counts from here.
    lg.log_msg(log::EVENT, "first");
    EXPECT_EQ(today(), "14:03:27.0 [EVENT]  first\n");

    clk.step(1000);
    lg.log_msg(log::EVENT, "second");
    // 1000 + 3999 = 4999 ms since the first write, one short of the timeout, so neither the third
    // message nor the unforced flush writes anything.
    clk.step(3999);
    lg.log_msg(log::HINT, "third");
    lg.flush(false);
    EXPECT_EQ(today(), "14:03:27.0 [EVENT]  first\n");
    EXPECT_EQ(lg.cached_lines(), 2u);

    clk.step(1);
    // At 5000 ms this message takes the cached lines out with it, in order. Each line keeps the
    // stamp of its own moment: the third was logged at 27 s + 4.999 s and so reads 14:03:31.
    lg.log_msg(log::ERROR, "fourth");
    EXPECT_EQ(today(), "14:03:27.0 [EVENT]  first\n"
                       "14:03:28.1 [EVENT]  second\n"
                       "14:03:31.2 [HINT]   third\n"
                       "14:03:32.3 [ERROR]  fourth\n");
    EXPECT_EQ(lg.cached_lines(), 0u);

    // A forced flush writes at once; a timed one waits for its moment.
    lg.log_msg(log::EVENT, "fifth");
    // The write of the fourth line started a new timeout and no time has passed since, so only the
    // forced flush below empties the cache.
    lg.flush(false);
    EXPECT_EQ(lg.cached_lines(), 1u);
    lg.flush(true);
    EXPECT_EQ(lg.cached_lines(), 0u);
    EXPECT_EQ(lines_of(today()).back(), "14:03:32.4 [EVENT]  fifth");
}

TEST_F(log_mng_test, wall_clock_set_back_does_not_hold_the_cache)
{
    cfg->log_enable_chache = true;
    ASSERT_TRUE(lg.startup(cfg));
    lg.log_msg(log::EVENT, "first");
    // One hour back is 13:03 on the same day, so both lines still belong in one day file.
    clock::set_wall(afternoon_ms - 3'600'000);
    lg.log_msg(log::EVENT, "cached");
    EXPECT_EQ(lg.cached_lines(), 1u);
    // The flush timeout passes on the monotonic clock; the wall clock is an hour back.
    clk.step(5000);
    lg.flush(false);
    EXPECT_EQ(lg.cached_lines(), 0u);
    EXPECT_EQ(lines_of(dir.read("20150601.log")).size(), 2u);
}

TEST_F(log_mng_test, lines_cached_before_midnight_go_to_the_new_day)
{
    // The file is chosen by the day of the write, not of the message. The second line is stamped
    // 23:59:59 but waits in the cache until 5000 ms have passed, at 00:00:03, and so lands in the
    // file of 2 June.
    clock::set_wall(before_midnight_ms);
    cfg->log_enable_chache = true;
    ASSERT_TRUE(lg.startup(cfg));
    lg.log_msg(log::EVENT, "at once");
    clk.step(1000);
    lg.log_msg(log::EVENT, "cached");
    clk.step(4000);
    lg.log_msg(log::EVENT, "after midnight");
    EXPECT_EQ(dir.read("20150601.log"), "23:59:58.0 [EVENT]  at once\n");
    EXPECT_EQ(dir.read("20150602.log"), "23:59:59.1 [EVENT]  cached\n"
                                        "00:00:03.2 [EVENT]  after midnight\n");
}

TEST_F(log_mng_test, empty_log_path_writes_nothing_and_keeps_nothing)
{
    for (bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "batched" : "direct");
        auto conf = std::make_shared<log_mng_cfg_t>(*cfg);
        conf->log_path.clear();
        conf->log_enable_chache = batch;
        log_mng_t l;
        ASSERT_TRUE(l.startup(conf));
        // No time passes in this loop, so a cache that kept lines for a later write would hold
        // thousands of them by the end.
        for (int i = 0; i < 10000; ++i)
            l.log_msg(log::EVENT, "line %d", i);
        EXPECT_EQ(l.cached_lines(), 0u);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(log_mng_test, relative_log_path_is_made_below_current_folder)
{
    char old_cwd[4096];
    ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
    // The current folder belongs to the whole process, so it is put back before the result is
    // compared. dir.read works from either place because the path of the test folder is absolute.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    cfg->log_path = "logs/deep";
    ASSERT_TRUE(lg.startup(cfg));
    lg.log_msg(log::EVENT, "relative");
    const std::string written = dir.read("logs/deep/20150601.log");
    ASSERT_EQ(::chdir(old_cwd), 0);
    EXPECT_EQ(written, "14:03:27.0 [EVENT]  relative\n");
}

TEST_F(log_mng_test, unwritable_folder_loses_lines_until_it_can_be_made)
{
    // A file stands where the folder should be.
    cfg->log_path = dir.write("blocked", "x");
    ASSERT_TRUE(lg.startup(cfg));
    // A line that cannot be written is not kept for another try, but it has used number 0: the
    // next one is written as .1. A message that is too long differs in this and uses none.
    lg.log_msg(log::EVENT, "lost");
    EXPECT_EQ(lg.cached_lines(), 0u);
    // With the file out of the way the next message makes the folder itself; no new startup is
    // needed.
    std::filesystem::remove(cfg->log_path);
    lg.log_msg(log::EVENT, "kept");
    EXPECT_EQ(dir.read("blocked/20150601.log"), "14:03:27.1 [EVENT]  kept\n");
}

TEST_F(log_mng_test, second_startup_replaces_configuration_and_numbering_goes_on)
{
    ASSERT_TRUE(lg.startup(cfg));
    lg.log_msg(log::EVENT, "one");
    test_dir_t other;
    auto second = std::make_shared<log_mng_cfg_t>(*cfg);
    second->log_path = other.path();
    ASSERT_TRUE(lg.startup(second));
    // The counter belongs to the manager and not to the configuration, so the first line in the
    // new folder carries number 1.
    lg.log_msg(log::EVENT, "two");
    EXPECT_EQ(today(), "14:03:27.0 [EVENT]  one\n");
    EXPECT_EQ(other.read("20150601.log"), "14:03:27.1 [EVENT]  two\n");

    // The configuration is shared: a change to it is seen by the next message.
    second->log_level_file = log::ERROR;
    // Refused by both masks, so it takes no number and the error after it gets 2.
    lg.log_msg(log::EVENT, "filtered");
    lg.log_msg(log::ERROR, "three");
    EXPECT_EQ(lines_of(other.read("20150601.log")).back(), "14:03:27.2 [ERROR]  three");
}

TEST_F(log_mng_test, numbers_are_increasing_across_threads)
{
    // 4 threads of 200 messages give 800 lines, and line i must carry number i. That holds only if
    // taking a number and writing the line happen as one step; otherwise two lines could swap
    // places in the file.
    ASSERT_TRUE(lg.startup(cfg));
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                lg.log_msg(log::HINT, "x");
        });
    for (auto& t : ts)
        t.join();
    const auto lines = lines_of(today());
    ASSERT_EQ(lines.size(), 800u);
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], "14:03:27." + std::to_string(i) + " [HINT]   x");
}

TEST(logger, global_instance_takes_the_program_wide_call)
{
    // Needs a process in which nobody has started the global logger yet; the fixture of the thread
    // manager tests does start it.
    EXPECT_FALSE(log::logger.is_started());
    log::logger.log_msg(log::ERROR, "nothing happens before startup: %d", 1);
    EXPECT_EQ(log::logger.cached_lines(), 0u);
}

}  // namespace

namespace {

using zorvane::libcore::log::conf_read_e;
using zorvane::libcore::log::load_log_conf;

// One state of the configuration file, and the result, both masks and the reason that loading it
// must give.
struct conf_case_t {
    const char* name;
    const char* text;  // null: no file; "/": a folder in its place
    conf_read_e read;
    std::uint32_t screen, file;
    const char* why;
};

TEST(log_conf, damaged_files_log_every_level_to_the_terminal_and_say_why)
{
    // An absent file and a damaged one differ: the first leaves both masks at 0, the second turns
    // on all levels for the terminal and none for the file. One broken line spoils the whole file,
    // so the valid log_level_screen=4 in not_ini does not count.
    const conf_case_t cases[] = {
        {"missing", nullptr, conf_read_e::missing, 0, 0, ""},
        {"empty", "", conf_read_e::loaded, 0xFFFFFFFFu, 0xFFFFFFFFu, ""},
        {"levels", "log_level_screen=4\nlog_level_file=1\n", conf_read_e::loaded, 4, 1, ""},
        {"not_ini", "log_level_screen=4\n[[[\n\x01\x02 no equals\n", conf_read_e::damaged, 0xFFFFFFFFu, 0,
         "is not a list of key = value lines"},
        {"silenced_by_a_broken_line", "log_level_screen\nlog_level_file=0\n", conf_read_e::damaged, 0xFFFFFFFFu, 0,
         "is not a list of key = value lines"},
        {"folder", "/", conf_read_e::damaged, 0xFFFFFFFFu, 0, "is a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_dir_t dir;
        const std::string path = dir.path() + "/log.conf";
        if (c.text != nullptr && std::string(c.text) == "/") {
            std::filesystem::create_directory(path);
        } else if (c.text != nullptr) {
            // The stream is a temporary and closes at the end of this statement, so the text is on
            // disk before load_log_conf opens the file.
            std::ofstream(path, std::ios::binary) << c.text;
        }
        log_mng_cfg_t cfg;
        std::string why;
        EXPECT_EQ(load_log_conf(path, cfg, why), c.read);
        EXPECT_EQ(cfg.log_level_screen, c.screen);
        EXPECT_EQ(cfg.log_level_file, c.file);
        EXPECT_EQ(why, c.why);
    }
}

}  // namespace
