/*
 * Starts the shared logger on a temporary folder for the life of one object and hands its output
 * back as a string. has() and count() both go through text(), which asks the logger to flush and
 * then rereads the folder, so they look at the log as it stands at that call. Lines from earlier
 * steps of a test are still in it, so a check for one new line has to compare counts from before
 * and after.
 */
#pragma once
// Sends the process log to a fresh folder so a test can read the lines it caused.
#include <libcore/log/log_mng.h>
#include <libcore/log/log_mng_cfg.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zorvane::libsess::test {

class log_capture_t {
public:
    log_capture_t()
    {
        // mkdtemp writes the final name over the X's, so the template has to be a writable array
        // and not a literal.
        char tmpl[] = "/tmp/libsess_log_XXXXXX";
        dir = ::mkdtemp(tmpl);
        auto cfg = std::make_shared<libcore::log::log_mng_cfg_t>();
        cfg->log_level_file = 0xFFFFFFFFu;
        cfg->log_level_screen = 0;
        cfg->log_enable_chache = false;
        cfg->log_path = dir + "/";
        libcore::log::logger.startup(cfg);
    }
    ~log_capture_t()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::string text() const
    {
        libcore::log::logger.flush(true);
        std::string all;
        std::error_code ec;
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
        // Moving on by one character counts overlapping matches too: "aa" is found twice in "aaa".
        for (auto p = t.find(needle); p != std::string::npos; p = t.find(needle, p + 1))
            ++n;
        return n;
    }

private:
    std::string dir;
};

}  // namespace zorvane::libsess::test
