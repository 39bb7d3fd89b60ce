#pragma once
// Sends the process log to a fresh folder for a test's scope, so the test can read
// the lines it caused.
#include <libcore/log/log_mng.h>
#include <libcore/log/log_mng_cfg.h>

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
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    log_capture_t(const log_capture_t&) = delete;
    log_capture_t& operator=(const log_capture_t&) = delete;

    std::string text() const
    {
        log::logger.flush(true);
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
        for (auto p = t.find(needle); p != std::string::npos; p = t.find(needle, p + 1))
            ++n;
        return n;
    }

private:
    std::string dir;
};

}  // namespace zorvane::libcore::testing
