/*
 * Two scoped helpers start the shared `log::logger` with a configuration of their own: one writes
 * to files in a temporary folder and reads them back, the other prints chosen levels to stdout
 * under gtest's capture. Both turn `log_enable_chache` off. They start the same global logger, and
 * neither destructor starts it again with the configuration it had before.
 */
#pragma once
// Sends the process log to a fresh folder for a test's scope, so the test can read
// the lines it caused.
#include <libcore/log/log_mng.h>
#include <libcore/log/log_mng_cfg.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace zorvane::libcore::testing {

class log_capture_t {
public:
    log_capture_t()
    {
        char tmpl[] = "/tmp/zv_log_XXXXXX";
        // mkdtemp writes the chosen name over the X's, so the template must be a writable array
        // and not a pointer to a literal.
        if (::mkdtemp(tmpl))
            dir = tmpl;
        auto cfg = std::make_shared<log::log_mng_cfg_t>();
        cfg->log_level_file = 0xFFFFFFFFu;
        cfg->log_level_screen = 0;
        cfg->log_enable_chache = false;
        cfg->log_path = dir + "/";
        log::logger.startup(cfg);
    }
    ~log_capture_t()
    {
        // The error_code overload keeps a file system error from being thrown out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    log_capture_t(const log_capture_t&) = delete;
    log_capture_t& operator=(const log_capture_t&) = delete;

    std::string text() const
    {
        // Flushed first, so that lines the logger still holds are in the files before they are
        // read.
        log::logger.flush(true);
        std::string all;
        std::error_code ec;
        // Directory order is unspecified: with several files, their texts may be joined in any
        // order.
        for (const auto& f : std::filesystem::directory_iterator(dir, ec)) {
            std::ifstream in(f.path());
            std::stringstream ss;
            ss << in.rdbuf();
            all += ss.str();
        }
        return all;
    }
    bool has(const std::string& needle) const { return text().find(needle) != std::string::npos; }
    std::size_t count(const std::string& needle) const
    {
        const std::string t = text();
        std::size_t n = 0;
        // Moves on by one character, so overlapping matches count: "aa" is found twice in "aaa".
        for (auto p = t.find(needle); p != std::string::npos; p = t.find(needle, p + 1))
            ++n;
        return n;
    }

private:
    std::string dir;
};

// The process log's lines of `levels` on the screen for the scope, captured; `take`
// ends the capture and returns what was printed.
class screen_capture_t {
public:
    explicit screen_capture_t(unsigned levels)
    {
        cfg->log_level_screen = levels;
        cfg->log_enable_chache = false;
        // Started before the capture, so whatever startup itself prints stays out of the result.
        log::logger.startup(cfg);
        ::testing::internal::CaptureStdout();
    }
    ~screen_capture_t() { take(); }
    screen_capture_t(const screen_capture_t&) = delete;
    screen_capture_t& operator=(const screen_capture_t&) = delete;

    std::string take()
    {
        // gtest hands a capture out once; the destructor calls this again after a test has, and
        // then gets the stored text.
        if (taken)
            return printed;
        std::fflush(stdout);
        printed = ::testing::internal::GetCapturedStdout();
        cfg->log_level_screen = 0;
        taken = true;
        return printed;
    }

private:
    std::shared_ptr<log::log_mng_cfg_t> cfg = std::make_shared<log::log_mng_cfg_t>();
    std::string printed;
    bool taken = false;
};

}  // namespace zorvane::libcore::testing
