/*
 * Takes one snapshot per call by parsing two text files of the process. A file that cannot be read
 * leaves its figure at 0, so a process that is already gone gives zeros and no error.
 */
#pragma once
// CPU seconds (user + system) and peak resident MiB of a process, from /proc.
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <sys/types.h>
#include <unistd.h>

namespace zorvane::bench {

struct usage_t {
    double cpu_s = 0;
    double peak_mib = 0;
};

inline usage_t usage(pid_t pid)
{
    usage_t u;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name before this may itself hold spaces or ')', so fields are counted from the
    // last ')', with field 3 two characters on.
    const auto close = text.rfind(')');
    if (close != std::string::npos) {
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14)
                utime = std::stoull(field);
            if (i == 15)
                stime = std::stoull(field);
        }
        // Clock ticks become seconds: 250 ticks at 100 per second give 2.5.
        u.cpu_s = double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            u.peak_mib = std::stod(line.substr(6)) / 1024.0;
    return u;
}

}  // namespace zorvane::bench
