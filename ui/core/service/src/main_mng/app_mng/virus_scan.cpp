#include <main_mng/app_mng/virus_scan.h>

#include <libcore/log/log_mng.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zorvane::service::manager::scan {

namespace {

#define ZV_SCAN "zorvane::service::manager::scan::scan_file"

using libcore::log::logger;

bool is_executable_file(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Waits for the child within the limit; false when the limit passed first.
bool wait_within(pid_t pid, std::uint64_t time_limit_ms, int& status)
{
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        const int limit = time_limit_ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(time_limit_ms);
        int rc = 0;
        do {
            rc = ::poll(&p, 1, limit);
        } while (rc < 0 && errno == EINTR);
        ::close(pidfd);
        if (rc <= 0)
            return false;
    } else {
        // Without a process descriptor there is no bounded wait: the scan is not trusted.
        return false;
    }
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

}  // namespace

std::string find_program(const std::string& name)
{
    const char* env = std::getenv("PATH");
    if (!env || name.empty() || name.find('/') != std::string::npos)
        return {};
    const std::string dirs = env;
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        // Relative entries would name a different file in every working folder.
        if (!dir.empty() && dir[0] == '/') {
            const std::string candidate = dir + "/" + name;
            if (is_executable_file(candidate))
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

result_e scan_file(const std::string& program, const std::string& path, std::uint64_t time_limit_ms)
{
    if (program.empty() || program[0] != '/' || path.empty() || path[0] != '/' ||
        program.find('\0') != std::string::npos || path.find('\0') != std::string::npos)
        return result_e::not_run;

    // Everything the child needs is built before the fork: after it only calls that
    // are safe in a copy of a threaded process.
    std::vector<std::string> args{program, "--no-summary", "--", path};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int exec_pipe[2];
    if (::pipe2(exec_pipe, O_CLOEXEC) != 0) {
        logger.log_msg(libcore::log::ERROR, "%s: pipe failed %d", ZV_SCAN, errno);
        return result_e::not_run;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        logger.log_msg(libcore::log::ERROR, "%s: fork failed %d", ZV_SCAN, errno);
        ::close(exec_pipe[0]);
        ::close(exec_pipe[1]);
        return result_e::not_run;
    }
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        // No descriptor of the service reaches the scanner.
        ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
        ::execve(argv[0], argv.data(), environ);
        const int err = errno;
        (void)!::write(exec_pipe[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(exec_pipe[1]);
    int exec_error = 0;
    ssize_t got = 0;
    do {
        got = ::read(exec_pipe[0], &exec_error, sizeof exec_error);
    } while (got < 0 && errno == EINTR);
    ::close(exec_pipe[0]);

    int status = 0;
    if (got == static_cast<ssize_t>(sizeof exec_error)) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        logger.log_msg(libcore::log::ERROR, "%s: could not start %s: %d", ZV_SCAN, program.c_str(), exec_error);
        return result_e::not_run;
    }
    if (!wait_within(pid, time_limit_ms, status)) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        logger.log_msg(libcore::log::HINT, "%s: scan of %s stopped after %llu ms", ZV_SCAN, path.c_str(),
                       static_cast<unsigned long long>(time_limit_ms));
        return result_e::failed;
    }
    if (!WIFEXITED(status))
        return result_e::failed;
    switch (WEXITSTATUS(status)) {
    case 0:
        return result_e::clean;
    case 1:
        return result_e::infected;
    default:
        return result_e::failed;
    }
}

}  // namespace zorvane::service::manager::scan
