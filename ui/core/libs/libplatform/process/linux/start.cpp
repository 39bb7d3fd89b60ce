/*
 * Starts programs in a forked child and tracks them until they are collected. start() validates
 * the options and builds the argument, environment, group and filter arrays in the parent;
 * run_child() then prepares the process step by step and calls execve. A failed step travels back
 * as a step number and errno through a close-on-exec pipe, which start() reads before it returns.
 * The resulting child_t holds the pid and a reaped flag, on which signal() and the waiting methods
 * depend.
 */
#include <libplatform/process/start.h>

#include <libplatform/os/fd.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace zorvane::libplatform::process {
namespace {

constexpr rlim_t default_nofile = 1024;

// Steps of the child, named in the error its parent reports.
enum child_step_e : int {
    step_sigprocmask,
    step_setsid,
    step_answer,
    step_devnull,
    step_setgroups,
    step_setgid,
    step_setuid,
    step_check,
    step_chdir,
    step_must_read,
    step_caps,
    step_no_new_privs,
    step_seccomp,
    step_execve,
    step_count,
};
// Indexed by child_step_e, so a new step needs its name at the same position; step_count also
// bounds the index start() takes from the pipe.
constexpr const char* step_names[step_count] = {
    "sigprocmask",     "setsid", "answer descriptor", "open /dev/null", "setgroups",    "setgid",  "setuid",
    "privilege check", "chdir",  "must_read",         "capabilities",   "no_new_privs", "seccomp", "execve"};

// A deny list: allow what is not on it, EPERM for what is, and kill a call made by
// another architecture's convention (x32 numbers included), which the numbers would
// not match.
#if defined(__x86_64__)
constexpr std::uint32_t own_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t own_arch = AUDIT_ARCH_AARCH64;
#else
#error "the system-call filter knows no calling convention of this architecture"
#endif

// Jump operands count the instructions to skip, first for a match, then for a mismatch. With
// own_arch equal, 1 jumps over the kill. For a list entry, 0 falls into the EPERM return and 1
// steps over it to the next comparison, so a number that matches nothing reaches the final allow.
std::vector<sock_filter> build_filter()
{
    std::vector<sock_filter> f;
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, own_arch, 1, 0));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
#if defined(__x86_64__)
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1));  // x32
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
#endif
    for (const int nr : restricted_syscalls()) {
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 1));
        // The low 16 bits of the filter's result carry the errno the program sees; the call itself
        // is not run.
        f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)));
    }
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return f;
}

// No capability left in any set but the bounding one, which the caller emptied.
bool clear_capabilities()
{
    // Version 3 takes two elements of 32 capabilities each, and pid 0 means the calling thread.
    // Zeros clear the effective, permitted and inheritable sets.
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    return ::syscall(SYS_capset, &head, data) == 0;
}

struct child_failure_t {
    int step = 0;
    int code = 0;
};

// Copies the strings, as pw points into the caller's buffer, then asks for the groups with room
// for 32. When that is too small, getgrouplist sets n to the number needed: a user in 40 groups
// fails the first round and fits the second.
bool fill_user(const passwd& pw, user_identity_t& out, error_t& error)
{
    out.name = pw.pw_name ? pw.pw_name : "";
    out.uid = pw.pw_uid;
    out.gid = pw.pw_gid;
    out.home = pw.pw_dir ? pw.pw_dir : "";
    out.shell = pw.pw_shell ? pw.pw_shell : "";
    int count = 32;
    std::vector<gid_t> groups;
    for (int round = 0; round < 8; ++round) {
        groups.assign(static_cast<std::size_t>(count), 0);
        int n = count;
        if (::getgrouplist(out.name.c_str(), pw.pw_gid, groups.data(), &n) >= 0) {
            out.groups.assign(groups.begin(), groups.begin() + n);
            if (out.groups.empty())
                out.groups.push_back(pw.pw_gid);
            return true;
        }
        if (n <= count)
            break;
        count = n;
    }
    error = {"getgrouplist", EINVAL};
    return false;
}

// Repeats the query with a doubled buffer on ERANGE until the buffer has reached 1 MiB; from 16384
// bytes that is six doublings, after which ERANGE is reported.
template <typename Lookup>
bool look_up(const char* step, Lookup lookup, user_identity_t& out, error_t& error)
{
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    for (;;) {
        passwd pw{};
        passwd* found = nullptr;
        const int r = lookup(&pw, buffer, &found);
        if (r == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // An unknown user may come back as 0 with a null result, which becomes ENOENT; errors are
        // in the return value, not in errno.
        if (r != 0 || !found) {
            error = {step, r != 0 ? r : ENOENT};
            return false;
        }
        return fill_user(pw, out, error);
    }
}

// Marks instead of closing, so the report pipe stays usable until execve. If close_range fails,
// descriptors are marked one by one, up to the soft limit but below 65536.
void mark_all_cloexec()
{
    // No allocation here: the list of open descriptors is not read.
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    const long max = ::sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (max > 0 && max < 65536 ? max : 65536); ++fd)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Saves errno before write can change it. _exit skips the exit handlers and stdio buffers copied
// from the parent, which must not run or be flushed a second time.
[[noreturn]] void child_fail(int fd, int step)
{
    const child_failure_t failure{step, errno};
    ssize_t w;
    do {
        w = ::write(fd, &failure, sizeof failure);
    } while (w < 0 && errno == EINTR);
    ::_exit(127);
}

// Async-signal-safe calls only: the parent may have other threads.
[[noreturn]] void run_child(int report, const start_options_t& o, const std::vector<gid_t>& groups, char* const* argv,
                            char* const* envp, const sock_fprog* filter)
{
    if (!reset_signals())
        child_fail(report, step_sigprocmask);
    // This also makes the child leader of a process group whose id is its pid, which
    // child_t::signal needs to reach the group.
    if (::setsid() < 0)
        child_fail(report, step_setsid);
    // Done before the standard streams are replaced, so an answer_fd of 0, 1 or 2 is copied while
    // it still refers to the caller's descriptor.
    if (o.answer_fd >= 0) {
        // Descriptor 3 is the answer's: the report pipe moves out of its way first.
        if (report == 3) {
            const int moved = ::fcntl(report, F_DUPFD_CLOEXEC, 4);
            if (moved < 0)
                child_fail(report, step_answer);
            report = moved;
        }
        if (o.answer_fd != 3 && ::dup2(o.answer_fd, 3) < 0)
            child_fail(report, step_answer);
    }
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(null_fd, 1) < 0 || ::dup2(null_fd, 2) < 0)
        child_fail(report, step_devnull);
    // No descriptor of the caller reaches the program (the report pipe closes at exec
    // too), but the answer pipe.
    mark_all_cloexec();
    // mark_all_cloexec has just marked 3 as well; clearing the flag afterwards lets it through
    // execve.
    if (o.answer_fd >= 0 && ::fcntl(3, F_SETFD, 0) != 0)
        child_fail(report, step_answer);
    // Only a higher soft limit is lowered: 65536 becomes 1024, 512 stays. It follows
    // mark_all_cloexec, whose fallback loop is bounded by the limit in force.
    if (o.default_open_files) {
        rlimit nofile{};
        if (::getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur > default_nofile) {
            nofile.rlim_cur = nofile.rlim_max < default_nofile ? nofile.rlim_max : default_nofile;
            ::setrlimit(RLIMIT_NOFILE, &nofile);
        }
    }
    if (o.confined) {
        // While the caller's capabilities are still there to drop them with.
        for (int cap = 0; cap <= 63; ++cap)
            // EINVAL past the kernel's last capability; EPERM for a caller without
            // CAP_SETPCAP (the service under its unit): its own bounding set stays the
            // program's, of which the user switch, capset and no_new_privs leave nothing.
            if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EINVAL && errno != EPERM)
                child_fail(report, step_caps);
        if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
            child_fail(report, step_caps);
    }
    // Groups, then gid, then uid: once root is given up, the process may no longer change the
    // others. Setting real, effective and saved ids together leaves no saved id to return to.
    if (o.switch_user) {
        const uid_t uid = o.user.uid;
        const gid_t gid = o.user.gid;
        if (::setgroups(groups.size(), groups.data()) != 0)
            child_fail(report, step_setgroups);
        if (::setresgid(gid, gid, gid) != 0)
            child_fail(report, step_setgid);
        if (::setresuid(uid, uid, uid) != 0)
            child_fail(report, step_setuid);
        // The drop must be for good: neither id may come back.
        uid_t ru, eu, su;
        gid_t rg, eg, sg;
        if (::getresuid(&ru, &eu, &su) != 0 || ru != uid || eu != uid || su != uid || ::getresgid(&rg, &eg, &sg) != 0 ||
            rg != gid || eg != gid || sg != gid) {
            errno = EPERM;
            child_fail(report, step_check);
        }
        // Tries to regain root and treats success as a failure. A target uid of 0 is left out,
        // since root may take these ids anyway.
        if ((uid != 0 && (::setuid(0) == 0 || ::seteuid(0) == 0)) ||
            (gid != 0 && uid != 0 && (::setgid(0) == 0 || ::setegid(0) == 0))) {
            errno = EPERM;
            child_fail(report, step_check);
        }
    }
    if (::chdir(o.working_dir.c_str()) != 0) {
        if (o.working_dir_required || ::chdir("/") != 0)
            child_fail(report, step_chdir);
    }
    if (!o.must_read.empty()) {
        // Opened after the user switch, so that user's rights decide. O_NONBLOCK keeps a FIFO
        // without a writer from blocking, and O_NOCTTY keeps a terminal from becoming this session
        // leader's controlling one.
        const int fd = ::open(o.must_read.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            child_fail(report, step_must_read);
        ::close(fd);
    }
    // The filter goes last because it refuses capset and the user-changing calls made above.
    // no_new_privs must precede it: without CAP_SYS_ADMIN, which is gone by now, the kernel
    // accepts a filter only with that flag set.
    if (o.confined) {
        if (!clear_capabilities())
            child_fail(report, step_caps);
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
            child_fail(report, step_no_new_privs);
        if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, filter, 0, 0) != 0)
            child_fail(report, step_seccomp);
    }
    ::execve(argv[0], argv, envp);
    child_fail(report, step_execve);
}

// execve and the path calls stop at the first NUL, so "a\0b" would silently arrive as "a".
bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

}  // namespace

// Built on first use; start() reaches it through build_filter before the fork, so the child does
// not allocate it.
const std::vector<int>& restricted_syscalls()
{
    static const std::vector<int> list = {
        SYS_ptrace,
        SYS_process_vm_readv,
        SYS_process_vm_writev,
        SYS_kcmp,
        SYS_pidfd_getfd,
        SYS_mount,
        SYS_umount2,
        SYS_pivot_root,
        SYS_chroot,
        SYS_unshare,
        SYS_setns,
        SYS_move_mount,
        SYS_open_tree,
        SYS_fsopen,
        SYS_fsconfig,
        SYS_fsmount,
        SYS_fspick,
        SYS_mount_setattr,
        SYS_open_by_handle_at,
        SYS_name_to_handle_at,
        SYS_fanotify_init,
        SYS_quotactl,
        SYS_mknod,
        SYS_mknodat,
        SYS_kexec_load,
        SYS_kexec_file_load,
        SYS_init_module,
        SYS_finit_module,
        SYS_delete_module,
        SYS_reboot,
        SYS_swapon,
        SYS_swapoff,
        SYS_acct,
        SYS_syslog,
        SYS_vhangup,
        SYS_iopl,
        SYS_ioperm,
        SYS_settimeofday,
        SYS_clock_settime,
        SYS_clock_adjtime,
        SYS_adjtimex,
        SYS_sethostname,
        SYS_setdomainname,
        SYS_bpf,
        SYS_perf_event_open,
        SYS_userfaultfd,
        SYS_lookup_dcookie,
        SYS_personality,
        SYS_keyctl,
        SYS_add_key,
        SYS_request_key,
        SYS_setuid,
        SYS_setgid,
        SYS_setreuid,
        SYS_setregid,
        SYS_setresuid,
        SYS_setresgid,
        SYS_setgroups,
        SYS_setfsuid,
        SYS_setfsgid,
        SYS_capset,
        SYS_io_uring_setup,
        SYS_io_uring_enter,
        SYS_io_uring_register,
    };
    return list;
}

bool find_user(const std::string& name, user_identity_t& out, error_t& error)
{
    return look_up(
        "getpwnam_r",
        [&](passwd* pw, std::vector<char>& buf, passwd** found) {
            return ::getpwnam_r(name.c_str(), pw, buf.data(), buf.size(), found);
        },
        out, error);
}

bool find_user(std::uint32_t uid, user_identity_t& out, error_t& error)
{
    return look_up(
        "getpwuid_r",
        [&](passwd* pw, std::vector<char>& buf, passwd** found) {
            return ::getpwuid_r(static_cast<uid_t>(uid), pw, buf.data(), buf.size(), found);
        },
        out, error);
}

// Dispositions come before the mask: a signal that was held back then meets the default action,
// not a handler copied from the parent.
bool reset_signals()
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    return ::sigprocmask(SIG_SETMASK, &none, nullptr) == 0;
}

// Refuses once reaped, because the kernel may have given the pid to another process. With `group`
// the process is signalled a second time on its own, and the result reports only that call.
bool child_t::signal(int sig, bool group)
{
    if (reaped_)
        return false;
    if (group)
        ::kill(-pid_, sig);
    return ::kill(pid_, sig) == 0;
}

// waitpid returns 0 while the child still runs; the flag then stays clear and the call can be
// repeated.
bool child_t::reap()
{
    if (reaped_)
        return true;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        status_ = status;
        reaped_ = true;
    } else if (r < 0 && errno == ECHILD) {
        // Collected elsewhere (or children are not kept): it is gone either way.
        reaped_ = true;
    }
    return reaped_;
}

void child_t::wait()
{
    if (reaped_)
        return;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r == pid_)
        status_ = status;
    reaped_ = true;
}

// A process descriptor polls readable once the process has ended, even if that was before this
// call, as an uncollected child keeps its pid. wait() then collects it at once. Limits above
// 0x7fffffff ms, about 24.8 days, are cut to fit poll's int.
bool child_t::wait_for(std::uint64_t limit_ms)
{
    if (reaped_)
        return true;
    os::fd_t pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    if (!pidfd)
        return false;  // without a process descriptor there is no bounded wait
    pollfd p{pidfd.get(), POLLIN, 0};
    const int limit = limit_ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(limit_ms);
    int rc = 0;
    do {
        rc = ::poll(&p, 1, limit);
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0)
        return false;
    wait();
    return true;
}

std::unique_ptr<child_t> start(const start_options_t& o, start_error_t& error)
{
    error = {};
    if (o.argv.empty() || o.argv[0].empty() || o.argv[0][0] != '/') {
        error = {"program", EINVAL};
        return nullptr;
    }
    for (const auto* list : {&o.argv, &o.env})
        for (const auto& s : *list)
            if (has_nul(s)) {
                error = {"arguments", EINVAL};
                return nullptr;
            }
    if (has_nul(o.working_dir) || has_nul(o.must_read)) {
        error = {"arguments", EINVAL};
        return nullptr;
    }
    // Built before the fork: the child only makes system calls.
    std::vector<std::string> args = o.argv, env = o.env;
    // These point into args and env, which must stay alive and unchanged until the fork.
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::vector<gid_t> groups(o.user.groups.begin(), o.user.groups.end());
    std::vector<sock_filter> filter;
    sock_fprog program{};
    if (o.confined) {
        filter = build_filter();
        program.len = static_cast<unsigned short>(filter.size());
        program.filter = filter.data();
    }

    int fds[2];
    // O_CLOEXEC is set atomically, so a program started meanwhile by another thread cannot inherit
    // the write end and hold up the read below.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = {"pipe2", errno};
        return nullptr;
    }
    os::fd_t report_read(fds[0]), report_write(fds[1]);
    const pid_t pid = ::fork();
    if (pid < 0) {
        error = {"fork", errno};
        return nullptr;
    }
    if (pid == 0)
        run_child(report_write.get(), o, groups, argv.data(), envp.data(), &program);
    // The parent's own write end has to go, or the read never sees end of file.
    report_write.reset();
    // The pipe closes on exec: no bytes mean the program runs.
    child_failure_t failure;
    ssize_t got;
    do {
        got = ::read(report_read.get(), &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    // Created before the outcome is judged, so that a failed child can be collected through it.
    auto child = std::make_unique<child_t>(pid);
    if (got == 0)
        return child;
    child->wait();
    // A missing program makes execve fail: the child sends step 13 with ENOENT, reported as
    // "execve" and ENOENT. A short message or a step outside the table becomes "fork" with EIO.
    if (got == static_cast<ssize_t>(sizeof failure) && failure.step >= 0 && failure.step < step_count)
        error = {step_names[failure.step], failure.code};
    else
        error = {"fork", EIO};
    return nullptr;
}

}  // namespace zorvane::libplatform::process
