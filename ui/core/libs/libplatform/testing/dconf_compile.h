#pragma once
// A dconf database built by dconf's own compiler from a key file, for tests of the
// readers of a desktop user's proxy settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvane::libplatform::testing {

inline std::string compile_dconf(const std::string& keyfile)
{
    char tmpl[] = "/tmp/zvdconfXXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    std::filesystem::create_directory(dir + "/keys");
    std::ofstream(dir + "/keys/proxy") << keyfile;
    const std::string out = dir + "/db";
    const std::string keys = dir + "/keys";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const char* argv[] = {"dconf", "compile", out.c_str(), keys.c_str(), nullptr};
        ::execv("/usr/bin/dconf", const_cast<char* const*>(argv));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::ifstream in(out, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "dconf compile failed";
    return bytes;
}

}  // namespace zorvane::libplatform::testing
