/*
 * Looks a program up on PATH and runs a virus scanner on one file, turning the outcome of the
 * child process into a result_e. The short scan_file makes a platform runner and passes it to the
 * longer one, which checks its arguments, picks a user, fills the start options and hands them to
 * the runner. A start that fails gives not_run, and only exit codes 0 and 1 give a verdict about
 * the file.
 */
#include <main_mng/app_mng/virus_scan.h>

#include <libcore/log/log_mng.h>
#include <libplatform/folders/folders.h>

#include <cstdlib>
#include <vector>

namespace zorvane::service::manager::scan {

namespace {

constexpr const char* scan_file_fn = "zorvane::service::manager::scan::scan_file";

using libcore::log::logger;
using libplatform::folders::is_executable_file;

}  // namespace

std::string find_program(const std::string& name)
{
    const char* env = std::getenv("PATH");
    if (!env || name.empty() || name.find('/') != std::string::npos)
        return {};
    const std::string dirs = env;
    std::size_t start = 0;
    // For "/usr/bin:/bin" (13 characters) the first pass ends at the colon at 8 and moves start to
    // 9; the second ends at 13 and moves start to 14, which stops the loop.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        // Relative entries would name a different file in every working folder.
        if (!dir.empty() && dir[0] == '/') {
            std::string candidate = dir;
            candidate.append("/").append(name);
            if (is_executable_file(candidate))
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

result_e scan_file(const std::string& program, const std::string& path, std::uint64_t time_limit_ms)
{
    return scan_file(*libplatform::process::make_runner(), program, path, time_limit_ms);
}

result_e scan_file(libplatform::process::runner_t& runner, const std::string& program, const std::string& path,
                   std::uint64_t time_limit_ms)
{
    namespace proc = libplatform::process;
    // Program arguments end at their first null byte, so a path that holds one would reach the
    // scanner cut short and name another file.
    if (program.empty() || program[0] != '/' || path.empty() || path[0] != '/' ||
        program.find('\0') != std::string::npos || path.find('\0') != std::string::npos)
        return result_e::not_run;

    // The scanner reads a file that anyone may have written: it runs as its own user
    // where its package made one, never as the service's root.
    const std::string user = proc::first_user(scanner_users);
    if (user.empty()) {
        logger.log_msg(libcore::log::ERROR, "%s: no user to run the scanner as", scan_file_fn);
        return result_e::not_run;
    }
    proc::start_options_t options;
    options.argv = {program, "--no-summary", "--", path};
    options.env = {scanner_path};
    options.must_read = path;
    libplatform::error_t error;
    // Has to succeed before the run: when the switch to the user fails, the scan is given up
    // rather than started under the service's own account.
    if (!proc::run_as(options, user, error)) {
        logger.log_msg(libcore::log::ERROR, "%s: could not start %s: %d", scan_file_fn, program.c_str(), error.code);
        return result_e::not_run;
    }
    const auto r = runner.run(options, time_limit_ms);
    using state_e = proc::run_result_t::state_e;
    switch (r.state) {
    case state_e::not_started:
        logger.log_msg(libcore::log::ERROR, "%s: could not start %s: %d", scan_file_fn, program.c_str(), r.error);
        return result_e::not_run;
    case state_e::unreadable:
        // As a scanner that cannot open the file would report it.
        logger.log_msg(libcore::log::HINT, "%s: %s cannot be read by user %s (%d)", scan_file_fn, path.c_str(),
                       user.c_str(), r.error);
        return result_e::failed;
    case state_e::timed_out:
        logger.log_msg(libcore::log::HINT, "%s: scan of %s stopped after %llu ms", scan_file_fn, path.c_str(),
                       static_cast<unsigned long long>(time_limit_ms));
        return result_e::failed;
    // A killed scanner has no exit code of its own, so it must not reach the exit_code switch
    // below.
    case state_e::signalled:
        return result_e::failed;
    case state_e::exited:
        break;
    }
    switch (r.exit_code) {
    case 0:
        return result_e::clean;
    case 1:
        return result_e::infected;
    default:
        return result_e::failed;
    }
}

}  // namespace zorvane::service::manager::scan
