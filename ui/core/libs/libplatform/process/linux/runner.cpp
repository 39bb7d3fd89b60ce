#include <libplatform/process/process.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace zorvane::libplatform::process {
namespace {

// The soft limit on open files that programs expect (select() cannot go past it); the
// service itself may run with a much higher one.
constexpr rlim_t default_nofile = 1024;

enum : int { stage_setup = 1, stage_read = 2 };

struct child_failure_t {
    int stage;
    int error;
};

struct identity_t {
    bool change = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

bool look_up_user(const std::string& name, identity_t& out)
{
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found)
        return false;
    out.change = true;
    out.uid = pw.pw_uid;
    out.gid = pw.pw_gid;
    int n = 32;
    out.groups.resize(static_cast<std::size_t>(n));
    if (::getgrouplist(name.c_str(), pw.pw_gid, out.groups.data(), &n) < 0) {
        out.groups.resize(static_cast<std::size_t>(n));
        if (::getgrouplist(name.c_str(), pw.pw_gid, out.groups.data(), &n) < 0)
            n = 0;
    }
    out.groups.resize(static_cast<std::size_t>(n));
    if (out.groups.empty())
        out.groups.push_back(pw.pw_gid);
    return true;
}

// Everything here runs in the copy of a threaded process: system calls only.
[[noreturn]] void child(const run_options_t& o, char* const* argv, char* const* envp, const identity_t& id,
                        int report)
{
    auto fail = [report](int stage) {
        const child_failure_t f{stage, errno};
        (void)!::write(report, &f, sizeof f);
        ::_exit(127);
    };
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s)
        if (s != SIGKILL && s != SIGSTOP)
            ::sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0)
        fail(stage_setup);
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0)
        fail(stage_setup);
    rlimit nofile{};
    if (::getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur > default_nofile) {
        nofile.rlim_cur = nofile.rlim_max < default_nofile ? nofile.rlim_max : default_nofile;
        ::setrlimit(RLIMIT_NOFILE, &nofile);
    }
    if (id.change) {
        if (::setgroups(id.groups.size(), id.groups.data()) != 0 || ::setgid(id.gid) != 0 || ::setuid(id.uid) != 0)
            fail(stage_setup);
        // A switch that could be undone would be no switch.
        if (id.uid != 0 && ::setuid(0) == 0) {
            errno = EPERM;
            fail(stage_setup);
        }
    }
    if (::chdir("/") != 0)
        fail(stage_setup);
    if (!o.must_read.empty()) {
        const int fd = ::open(o.must_read.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            fail(stage_read);
        ::close(fd);
    }
    // No descriptor of the caller reaches the program (the report pipe closes at exec too).
    if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0) {
        for (int fd = 3; fd < 65536; ++fd)
            if (fd != report)
                ::close(fd);
    }
    ::execve(argv[0], argv, envp);
    fail(stage_setup);
    ::_exit(127);
}

// Waits for the child within the limit; false when the limit passed first.
bool wait_within(pid_t pid, std::uint64_t limit_ms, int& status)
{
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return false;  // without a process descriptor there is no bounded wait
    pollfd p{pidfd, POLLIN, 0};
    const int limit = limit_ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(limit_ms);
    int rc = 0;
    do {
        rc = ::poll(&p, 1, limit);
    } while (rc < 0 && errno == EINTR);
    ::close(pidfd);
    if (rc <= 0)
        return false;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return true;
}

void reap(pid_t pid, int& status)
{
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

class linux_runner_t : public runner_t {
public:
    run_result_t run(const run_options_t& o) override
    {
        run_result_t r;
        if (o.argv.empty() || o.argv[0].empty() || o.argv[0][0] != '/') {
            r.error = EINVAL;
            return r;
        }
        for (const auto* list : {&o.argv, &o.env})
            for (const auto& s : *list)
                if (s.find('\0') != std::string::npos) {
                    r.error = EINVAL;
                    return r;
                }
        identity_t id;
        if (!o.user.empty() && ::geteuid() == 0 && !look_up_user(o.user, id)) {
            r.error = ENOENT;
            return r;
        }
        // Built before the fork: the child only makes system calls.
        std::vector<std::string> args = o.argv, env = o.env;
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) {
            r.error = errno;
            return r;
        }
        const pid_t pid = ::fork();
        if (pid < 0) {
            r.error = errno;
            ::close(report[0]);
            ::close(report[1]);
            return r;
        }
        if (pid == 0)
            child(o, argv.data(), envp.data(), id, report[1]);
        ::close(report[1]);
        child_failure_t f{};
        ssize_t got = 0;
        do {
            got = ::read(report[0], &f, sizeof f);
        } while (got < 0 && errno == EINTR);
        ::close(report[0]);

        int status = 0;
        if (got == static_cast<ssize_t>(sizeof f)) {
            reap(pid, status);
            r.state = f.stage == stage_read ? run_result_t::state_e::unreadable : run_result_t::state_e::not_started;
            r.error = f.error;
            return r;
        }
        if (!wait_within(pid, o.time_limit_ms, status)) {
            // The whole session: a script's own children go too.
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            reap(pid, status);
            r.state = run_result_t::state_e::timed_out;
            return r;
        }
        if (WIFEXITED(status)) {
            r.state = run_result_t::state_e::exited;
            r.exit_code = WEXITSTATUS(status);
        } else {
            r.state = run_result_t::state_e::signalled;
        }
        return r;
    }
};

}  // namespace

std::string first_user(const std::vector<std::string>& names)
{
    for (const auto& n : names) {
        std::vector<char> buf(16384);
        passwd pw{};
        passwd* found = nullptr;
        if (::getpwnam_r(n.c_str(), &pw, buf.data(), buf.size(), &found) == 0 && found)
            return n;
    }
    return {};
}

std::unique_ptr<runner_t> make_runner()
{
    return std::make_unique<linux_runner_t>();
}

}  // namespace zorvane::libplatform::process
