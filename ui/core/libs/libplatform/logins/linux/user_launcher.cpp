#include <libplatform/logins/linux/user_launcher.h>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace zorvane::libplatform::logins::lnx {
namespace {

constexpr const char* default_path = "/usr/local/bin:/usr/bin:/bin";

// Steps of the child, named in the error its parent reports.
enum child_step_e : int {
    step_sigprocmask,
    step_setsid,
    step_devnull,
    step_cloexec,
    step_setgroups,
    step_setgid,
    step_setuid,
    step_check,
    step_chdir,
    step_execve,
};
constexpr const char* step_names[] = {"sigprocmask", "setsid", "open /dev/null", "close_range", "setgroups",
                                      "setgid",      "setuid", "privilege check", "chdir",      "execve"};

struct child_failure_t {
    int step = 0;
    int code = 0;
};

struct user_t {
    std::string name;
    gid_t gid = 0;
    std::string home;
    std::string shell;
};

bool find_user(uid_t uid, user_t& user, int& code)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? std::size_t(size) : 16384);
    for (;;) {
        passwd pw{};
        passwd* found = nullptr;
        const int r = getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found);
        if (r == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (r != 0 || !found) {
            code = r != 0 ? r : ENOENT;
            return false;
        }
        user.name = pw.pw_name ? pw.pw_name : "";
        user.gid = pw.pw_gid;
        user.home = pw.pw_dir ? pw.pw_dir : "";
        user.shell = pw.pw_shell ? pw.pw_shell : "";
        return true;
    }
}

bool user_groups(const user_t& user, std::vector<gid_t>& groups, int& code)
{
    int count = 32;
    for (int round = 0; round < 8; ++round) {
        groups.assign(std::size_t(count), 0);
        int n = count;
        if (getgrouplist(user.name.c_str(), user.gid, groups.data(), &n) >= 0) {
            groups.resize(std::size_t(n));
            return true;
        }
        if (n <= count)
            break;
        count = n;
    }
    code = EINVAL;
    return false;
}

bool valid_env_name(const std::string& name)
{
    return !name.empty() && name.find('=') == std::string::npos && name.find('\0') == std::string::npos;
}

void mark_all_cloexec()
{
    // No allocation here: the list of open descriptors is not read.
    if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    const long max = sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (max > 0 && max < 65536 ? max : 65536); ++fd)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
}

[[noreturn]] void child_fail(int fd, int step)
{
    const child_failure_t failure{step, errno};
    ssize_t w;
    do {
        w = write(fd, &failure, sizeof failure);
    } while (w < 0 && errno == EINTR);
    _exit(127);
}

// Async-signal-safe calls only: the parent may have other threads.
[[noreturn]] void run_child(int status_fd, uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
                            const char* dir, bool dir_required, const char* program, char* const* argv,
                            char* const* envp)
{
    sigset_t all;
    sigemptyset(&all);
    if (sigprocmask(SIG_SETMASK, &all, nullptr) != 0)
        child_fail(status_fd, step_sigprocmask);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        sigaction(sig, &dfl, nullptr);
    if (setsid() < 0)
        child_fail(status_fd, step_setsid);
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(null_fd, 1) < 0 || dup2(null_fd, 2) < 0)
        child_fail(status_fd, step_devnull);
    mark_all_cloexec();
    if (setgroups(groups.size(), groups.data()) != 0)
        child_fail(status_fd, step_setgroups);
    if (setresgid(gid, gid, gid) != 0)
        child_fail(status_fd, step_setgid);
    if (setresuid(uid, uid, uid) != 0)
        child_fail(status_fd, step_setuid);
    // The drop must be for good: neither id may come back.
    uid_t ru, eu, su;
    gid_t rg, eg, sg;
    if (getresuid(&ru, &eu, &su) != 0 || ru != uid || eu != uid || su != uid || getresgid(&rg, &eg, &sg) != 0 ||
        rg != gid || eg != gid || sg != gid) {
        errno = EPERM;
        child_fail(status_fd, step_check);
    }
    if (setuid(0) == 0 || seteuid(0) == 0 || (gid != 0 && (setgid(0) == 0 || setegid(0) == 0))) {
        errno = EPERM;
        child_fail(status_fd, step_check);
    }
    if (chdir(dir) != 0) {
        if (dir_required || chdir("/") != 0)
            child_fail(status_fd, step_chdir);
    }
    execve(program, argv, envp);
    child_fail(status_fd, step_execve);
}

}  // namespace

bool child_process_t::terminate()
{
    if (_reaped)
        return false;
    return ::kill(_pid, SIGTERM) == 0;
}

bool child_process_t::kill()
{
    if (_reaped)
        return false;
    return ::kill(_pid, SIGKILL) == 0;
}

bool child_process_t::reap()
{
    if (_reaped)
        return true;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(_pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == _pid) {
        _status = status;
        _reaped = true;
    } else if (r < 0 && errno == ECHILD) {
        // Collected elsewhere (or children are not kept): it is gone either way.
        _reaped = true;
    }
    return _reaped;
}

std::unique_ptr<process_t> user_launcher_t::launch(const launch_request_t& request, launch_error_t& error)
{
    error = {};
    if (request.uid == 0) {
        error = {"root", EPERM};
        return nullptr;
    }
    if (request.program.empty() || request.program.front() != '/' ||
        request.program.find('\0') != std::string::npos) {
        error = {"program", EINVAL};
        return nullptr;
    }
    user_t user;
    int code = 0;
    if (!find_user(request.uid, user, code)) {
        error = {"getpwuid_r", code};
        return nullptr;
    }
    std::vector<gid_t> groups;
    if (!user_groups(user, groups, code)) {
        error = {"getgrouplist", code};
        return nullptr;
    }

    // The user's identity first; the caller's entries may add to it or replace it.
    std::vector<std::pair<std::string, std::string>> env = {
        {"HOME", user.home}, {"USER", user.name}, {"LOGNAME", user.name},
        {"SHELL", user.shell.empty() ? "/bin/sh" : user.shell}, {"PATH", default_path}};
    for (const auto& [name, value] : request.env) {
        if (!valid_env_name(name) || value.find('\0') != std::string::npos) {
            error = {"environment", EINVAL};
            return nullptr;
        }
        bool replaced = false;
        for (auto& e : env)
            if (e.first == name) {
                e.second = value;
                replaced = true;
            }
        if (!replaced)
            env.emplace_back(name, value);
    }
    std::vector<std::string> env_text;
    env_text.reserve(env.size());
    for (const auto& [name, value] : env)
        env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> args;
    args.push_back(request.program);
    for (const auto& a : request.args) {
        if (a.find('\0') != std::string::npos) {
            error = {"arguments", EINVAL};
            return nullptr;
        }
        args.push_back(a);
    }
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const bool dir_required = !request.working_dir.empty();
    const std::string dir = dir_required ? request.working_dir : (user.home.empty() ? "/" : user.home);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = {"pipe2", errno};
        return nullptr;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        error = {"fork", errno};
        close(fds[0]);
        close(fds[1]);
        return nullptr;
    }
    if (pid == 0) {
        close(fds[0]);
        run_child(fds[1], uid_t(request.uid), user.gid, groups, dir.c_str(), dir_required, request.program.c_str(),
                  argv.data(), envp.data());
    }
    close(fds[1]);
    // The pipe closes on exec: no bytes mean the program runs.
    child_failure_t failure;
    ssize_t got;
    do {
        got = read(fds[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    close(fds[0]);
    if (got == 0)
        return std::make_unique<child_process_t>(pid);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (got == sizeof failure && failure.step >= 0 && failure.step <= step_execve)
        error = {step_names[failure.step], failure.code};
    else
        error = {"fork", EIO};
    return nullptr;
}

}  // namespace zorvane::libplatform::logins::lnx
