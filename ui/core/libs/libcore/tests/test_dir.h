#pragma once
// A private temporary folder for one test, removed with everything in it.
#include <libcore/files.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace zorvane::libcore::test_support {

class test_dir_t {
public:
    test_dir_t()
    {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base == '/' ? base : "/tmp") + "/libcore-test-XXXXXX";
        if (!::mkdtemp(templ.data()))
            throw std::runtime_error("cannot make a folder from " + templ);
        path_ = templ;
    }
    ~test_dir_t()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    test_dir_t(const test_dir_t&) = delete;
    test_dir_t& operator=(const test_dir_t&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    std::string write(const std::string& name, const std::string& content) const
    {
        const std::string p = file(name);
        write_file(p, content);
        return p;
    }
    std::string read(const std::string& name) const
    {
        std::string out;
        read_file(file(name), out);
        return out;
    }

private:
    std::string path_;
};

// Local time in the tests is UTC, so stamps are the same on every machine.
inline void use_utc()
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

}  // namespace zorvane::libcore::test_support
