#pragma once
// A virus scanner run on a program file where it lies: the scanner is started with an
// argument vector (no shell), the file as one argument after "--", as the scanner's own
// user ("clamav", else "nobody") with a clean environment, and is killed when it runs
// past its time limit. A file that user cannot read is not scanned and fails.
#include <libplatform/process/process.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zorvane::service::manager::scan {

enum class result_e {
    not_run,   // the scanner could not be started
    clean,     // exit code 0
    infected,  // exit code 1
    failed,    // any other exit, a signal, or the time limit
};

// The first executable `name` in an absolute folder of PATH; empty when there is none.
std::string find_program(const std::string& name);

inline const std::vector<std::string> scanner_users = {"clamav", "nobody"};
inline const std::string scanner_path = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// Scans `path` with `program` (an absolute path); waits at most `time_limit_ms`.
result_e scan_file(const std::string& program, const std::string& path, std::uint64_t time_limit_ms);
result_e scan_file(libplatform::process::runner_t& runner, const std::string& program, const std::string& path,
                   std::uint64_t time_limit_ms);

}  // namespace zorvane::service::manager::scan
