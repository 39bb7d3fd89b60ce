// Helper programs started through the runner: what they get (user, environment, signal
// mask and dispositions, open-file limit, descriptors) and how each way of ending reads.
#include <libplatform/process/fake/fake_runner.h>
#include <libplatform/process/process.h>
#include <libplatform/process/start.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace proc = zorvane::libplatform::process;
using state_e = proc::run_result_t::state_e;

// The options of a run as `user` (empty: as the caller).
proc::start_options_t options_of(std::vector<std::string> argv, std::vector<std::string> env, const std::string& user,
                                 std::string must_read = {})
{
    // No user given means run_as is not called, and the program runs as the caller. A failure in
    // run_as is recorded with EXPECT, because the fatal ASSERT form needs a function that returns
    // void; the options are returned either way.
    proc::start_options_t o;
    o.argv = std::move(argv);
    o.env = std::move(env);
    o.must_read = std::move(must_read);
    zorvane::libplatform::error_t error;
    if (!user.empty()) {
        EXPECT_TRUE(proc::run_as(o, user, error)) << user << ": " << error.text();
    }
    return o;
}

// Gives each test a folder of its own with a copy of the probe and a small target file. The probe
// leaves what it saw beside the file it was given, as the target's path plus ".report", and the
// tests compare lines of that report.
class process_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "zv_process_XXXXXX").string();
        // mkdtemp writes the final name over the six X in tmpl itself, so dir may take the path
        // only after the call. The folder is created with mode 0700, which is why it is opened up
        // next.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        // The helper runs as another user: it must reach the folder and write its report.
        ::chmod(dir.c_str(), 0777);
        probe = dir + "/probe";
        // The copy sits in the folder opened above, so running it does not depend on the other
        // user's rights along the path of ZV_PROBE.
        fs::copy_file(ZV_PROBE, probe);
        ::chmod(probe.c_str(), 0755);
        target = dir + "/target";
        std::ofstream(target) << "data";
        ::chmod(target.c_str(), 0644);
    }
    // This also runs after a fatal failure in SetUp, when dir may still be empty. The error_code
    // form reports a failed removal instead of throwing out of the fixture.
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // A report that was never written gives an empty list. line() then answers "(none)", so the
    // comparison fails with that word in its message.
    std::vector<std::string> report() const
    {
        std::ifstream in(target + ".report");
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
    // Takes the first line that starts with the prefix and keeps the rest exactly, white space
    // included. For "SigBlk:" a status line gives a tab and then the digits, so the expected
    // values start with "\t".
    static std::string line(const std::vector<std::string>& lines, const std::string& prefix)
    {
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0)
                return l.substr(prefix.size());
        return "(none)";
    }

    std::string dir, probe, target;
};

TEST_F(process_test, the_program_starts_clean_as_the_given_user)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to switch users";
    const std::string user = proc::first_user({"clamav", "nobody"});
    ASSERT_FALSE(user.empty());
    const passwd* pw = ::getpwnam(user.c_str());
    ASSERT_NE(pw, nullptr);

    // What the service's own state may hold: a blocked and an ignored signal, a secret in
    // its environment, a high open-file limit and a descriptor without close-on-exec.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigaddset(&block, SIGTERM);
    // A signal mask and an ignored disposition both survive fork and exec, whereas a handler would
    // be reset by exec. Unless the start clears them, the report shows them.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old), 0);
    struct sigaction ign {
    }, old_pipe{};
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ign, &old_pipe);
    ::setenv("ZV_SECRET", "password", 1);
    rlimit nofile{}, saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    nofile = saved;
    // The soft limit becomes the hard limit or 65536, whichever is lower: a hard limit of 4096
    // gives 4096, one of 1048576 gives 65536. The program is expected to report 1024 whatever was
    // set here.
    nofile.rlim_cur = std::min<rlim_t>(saved.rlim_max, 65536);
    ::setrlimit(RLIMIT_NOFILE, &nofile);
    const int leak = ::open("/dev/null", O_RDONLY);

    const std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    const auto r = proc::make_runner()->run(options_of({probe, "--", target}, env, user, target), 10000);

    ::close(leak);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ::unsetenv("ZV_SECRET");
    ::sigaction(SIGPIPE, &old_pipe, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);

    // The caller's own state is put back before the first assertion on the result. A fatal
    // assertion returns from the test at once and would leave the mask, limit and environment
    // changed for the tests after it.
    ASSERT_EQ(r.state, state_e::exited) << "error " << r.error;
    EXPECT_EQ(r.exit_code, 0);
    const auto lines = report();
    ASSERT_FALSE(lines.empty());
    const std::string uid = std::to_string(pw->pw_uid), gid = std::to_string(pw->pw_gid);
    // One report line holds both the real and the effective id. For uid 65534 the text after
    // "uid=" must be "65534 euid=65534", so switching just one of them fails.
    EXPECT_EQ(line(lines, "uid="), uid + " euid=" + uid);
    EXPECT_EQ(line(lines, "gid="), gid + " egid=" + gid);
    EXPECT_EQ(line(lines, "groups=").find("0,"), std::string::npos);
    EXPECT_NE(line(lines, "groups="), "0");
    // The env= lines are collected in order and compared as a whole, so an extra variable such as
    // ZV_SECRET fails the test just as a missing PATH does.
    std::vector<std::string> got_env;
    for (const auto& l : lines)
        if (l.rfind("env=", 0) == 0)
            got_env.push_back(l.substr(4));
    EXPECT_EQ(got_env, env);
    // The masks are hexadecimal with one bit a signal, signal n being bit n-1. With the usual
    // numbers 10 and 15 for SIGUSR1 and SIGTERM, an inherited mask would end in 4200; an ignored
    // SIGPIPE, 13, would end in 1000.
    EXPECT_EQ(line(lines, "SigBlk:"), "\t0000000000000000");
    EXPECT_EQ(line(lines, "SigIgn:"), "\t0000000000000000");
    EXPECT_EQ(line(lines, "nofile="), "1024");
    // Standard streams and the probe's own report file, nothing of ours.
    EXPECT_EQ(line(lines, "fds="), "0,1,2,3");
    EXPECT_EQ(line(lines, "cwd="), "/");
}

TEST_F(process_test, an_answer_pipe_is_the_one_descriptor_the_program_gets)
{
    int fds[2];
    // Both ends are close-on-exec here, so the program gets the write end only because answer_fd
    // names it, and the read end stays with the test.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // A descriptor of ours without close-on-exec, which must not reach the program either.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    proc::start_options_t o = options_of({probe, "--answer", target}, {}, "");
    o.answer_fd = fds[1];
    proc::start_error_t error;
    auto child = proc::start(o, error);
    ::close(fds[1]);
    ::close(stray);
    ASSERT_TRUE(child) << error.text();
    std::string answer;
    char buf[64];
    // read returns 0 only once no write end is open, so our own end had to be closed before this
    // loop or it would never finish. Reading comes before the wait so that a program blocked on a
    // full pipe can still go on to exit.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        answer.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    ASSERT_TRUE(child->wait_for(10000));
    EXPECT_TRUE(WIFEXITED(child->status()) && WEXITSTATUS(child->status()) == 0);
    EXPECT_EQ(answer, "answer");
    // Standard streams, the answer pipe and the probe's own report file.
    EXPECT_EQ(line(report(), "fds="), "0,1,2,3,4");
}

// A confined program holds no capability, gets no new privileges and has the calls of
// the restricted list refused; the same program unconfined has none of that.
TEST_F(process_test, a_confined_program_has_no_powers_and_a_filter)
{
    // Without root the program keeps the caller's user, so both cases still run; the checks that
    // need root's own powers are left out.
    const bool root = ::geteuid() == 0;
    struct case_t {
        const char* name;
        bool confined;
        std::map<std::string, std::string> expected;
    };
    const std::string none = "\t0000000000000000";
    // The keys are prefixes of report lines. Seccomp 2 is the kernel's filter mode, and "unshare="
    // is expected to carry EPERM when confined and 0 when not. The unconfined case names no
    // capability sets, so those are not compared for it.
    const case_t cases[] = {
        {"confined",
         true,
         {{"CapInh:", none},
          {"CapPrm:", none},
          {"CapEff:", none},
          {"CapAmb:", none},
          {"NoNewPrivs:", "\t1"},
          {"Seccomp:", "\t2"},
          {"unshare=", std::to_string(EPERM)}}},
        {"not confined", false, {{"NoNewPrivs:", "\t0"}, {"Seccomp:", "\t0"}, {"unshare=", "0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        proc::start_options_t o = options_of({probe, "--", target}, {}, root ? "nobody" : "", target);
        o.confined = c.confined;
        proc::start_error_t error;
        auto child = proc::start(o, error);
        ASSERT_TRUE(child) << error.text();
        // Both rounds use the same report path, so the report is read only after this round's
        // program has ended.
        ASSERT_TRUE(child->wait_for(10000));
        EXPECT_TRUE(WIFEXITED(child->status()) && WEXITSTATUS(child->status()) == 0);
        const auto lines = report();
        for (const auto& [key, value] : c.expected)
            EXPECT_EQ(line(lines, key), value) << key;
        // Dropping capabilities from the bounding set needs CAP_SETPCAP, which an ordinary caller
        // lacks, so an empty set is expected only when the test runs as root.
        if (c.confined && root) {
            EXPECT_EQ(line(lines, "CapBnd:"), none);
        }
    }
    EXPECT_FALSE(proc::restricted_syscalls().empty());

    // Root without CAP_SETPCAP, as the service under its unit: it cannot empty the
    // program's bounding set, and the program still runs with nothing of it.
    if (!root)
        return;
    // A process cannot take back a capability it gave up, so a forked child plays the caller and
    // the test process keeps its own. The child ends with _exit and a code for the step that
    // failed: a gtest failure recorded there would stay in its copy of memory.
    const pid_t caller = ::fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
        // This call itself needs CAP_SETPCAP, so it must come before capset takes that capability
        // away.
        if (::prctl(PR_CAPBSET_DROP, CAP_SETPCAP, 0, 0, 0) != 0)
            ::_exit(10);
        __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 of the interface spreads 64 capability bits over two structures, so the array
        // needs two elements. Pid 0 in the header means the calling process.
        __user_cap_data_struct data[2] = {};
        if (::syscall(SYS_capget, &head, data) != 0)
            ::_exit(11);
        for (auto& d : data)
            d.effective = d.permitted = d.permitted & ~(1u << CAP_SETPCAP);
        if (::syscall(SYS_capset, &head, data) != 0)
            ::_exit(12);
        proc::start_options_t o = options_of({probe, "--", target}, {}, "nobody", target);
        o.confined = true;
        proc::start_error_t error;
        auto child = proc::start(o, error);
        if (!child)
            ::_exit(13);
        ::_exit(child->wait_for(10000) && WIFEXITED(child->status()) && WEXITSTATUS(child->status()) == 0 ? 0 : 14);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(caller, &status, 0), caller);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "10-12: the caller's set-up, 13: not started, 14: it failed";
    // The program is a grandchild of the test, and the report file is how its state gets back
    // here. CapBnd is not compared, since this caller had no right to empty it.
    const auto lines = report();
    EXPECT_EQ(line(lines, "CapEff:"), none);
    EXPECT_EQ(line(lines, "CapPrm:"), none);
    EXPECT_EQ(line(lines, "NoNewPrivs:"), "\t1");
    EXPECT_EQ(line(lines, "Seccomp:"), "\t2");
}

TEST_F(process_test, each_ending_reads_as_what_it_was)
{
    const bool root = ::geteuid() == 0;
    // An empty name leaves the program with the caller's user, so the table below also works
    // without root.
    const std::string user = root ? proc::first_user({"clamav", "nobody"}) : std::string();
    const std::string secret = dir + "/secret";
    std::ofstream(secret) << "root only";
    ::chmod(secret.c_str(), 0600);
    // In this table exit_code is -1 unless the program exited by itself, and error is an errno
    // value when it was never run and 0 otherwise.
    struct case_t {
        const char* what;
        proc::start_options_t options;
        std::uint64_t limit_ms;
        state_e state;
        int exit_code;
        int error;
    };
    // The shell line "/bin/sleep 30; :" has a command after the sleep, so the shell starts sleep
    // as a child rather than turning into it. The NUL argument is built with a length of 4, since
    // without one the string would stop at "-c". A program given without a path is expected to be
    // refused with EINVAL, not searched for.
    const case_t cases[] = {
        {"exit code", options_of({"/bin/sh", "-c", "exit 3"}, {}, user), 10000, state_e::exited, 3, 0},
        {"killed by a signal", options_of({"/bin/sh", "-c", "kill -9 $$"}, {}, user), 10000, state_e::signalled, -1, 0},
        {"past the time limit", options_of({"/bin/sleep", "30"}, {}, user), 200, state_e::timed_out, -1, 0},
        {"a script's children go with it", options_of({"/bin/sh", "-c", "/bin/sleep 30; :"}, {}, user), 200,
         state_e::timed_out, -1, 0},
        {"no such program", options_of({dir + "/missing"}, {}, user), 10000, state_e::not_started, -1, ENOENT},
        {"relative program", options_of({"sh", "-c", "exit 0"}, {}, user), 10000, state_e::not_started, -1, EINVAL},
        {"a NUL in an argument", options_of({"/bin/sh", std::string("-c\0x", 4)}, {}, user), 10000,
         state_e::not_started, -1, EINVAL},
        {"readable file", options_of({"/bin/sh", "-c", "exit 0"}, {}, user, target), 10000, state_e::exited, 0, 0},
        {"missing file", options_of({"/bin/sh", "-c", "exit 0"}, {}, user, dir + "/gone"), 10000, state_e::unreadable,
         -1, ENOENT},
    };
    // Each case gets a new runner, so no state carries over, and a failure is printed with the
    // case's text while the remaining cases still run.
    for (const auto& c : cases) {
        const auto r = proc::make_runner()->run(c.options, c.limit_ms);
        EXPECT_EQ(r.state, c.state) << c.what;
        EXPECT_EQ(r.exit_code, c.exit_code) << c.what;
        EXPECT_EQ(r.error, c.error) << c.what;
    }
    // An ordinary caller owns the secret file and could read it, so the refusal below can be shown
    // only when root switches to another user.
    if (!root)
        return;
    const auto unreadable = proc::make_runner()->run(options_of({probe, "--", secret}, {}, user, secret), 10000);
    EXPECT_EQ(unreadable.state, state_e::unreadable) << "a file only root may read";
    EXPECT_EQ(unreadable.error, EACCES);
    // The folder is writable for everyone, so a probe that had run could have left its report
    // here; its absence tells a refusal before the start from a failure afterwards.
    EXPECT_FALSE(fs::exists(secret + ".report")) << "the program must not have run";
    proc::start_options_t unknown;
    zorvane::libplatform::error_t error;
    EXPECT_FALSE(proc::run_as(unknown, "zv-no-such-user", error)) << "root asks for a user the system lacks";
    EXPECT_EQ(error.code, ENOENT);
}

TEST(fake_runner, records_runs_and_answers_the_script)
{
    // Two answers are scripted for three runs: /a gets the exit with code 1, /b the timeout, and
    // /c the timeout again, as the last answer repeats.
    proc::fake_runner_t fake;
    fake.script({state_e::exited, 1, 0});
    fake.script({state_e::timed_out, -1, 0});
    // The user is filled in by hand rather than through run_as, so no account of that name has to
    // exist on the machine.
    proc::start_options_t o;
    o.switch_user = true;
    o.user.name = "clamav";
    for (const char* file : {"/a", "/b", "/c"}) {
        o.argv = {"/usr/bin/clamscan", "--", file};
        o.must_read = file;
        const auto r = fake.run(o, 5);
        EXPECT_EQ(r.state, file == std::string("/a") ? state_e::exited : state_e::timed_out) << file;
        if (file == std::string("/a")) {
            EXPECT_EQ(r.exit_code, 1);
        }
    }
    // The same options object was changed between runs. Finding "/b" in the second record shows
    // that each record keeps the options as they were at its run.
    const auto runs = fake.runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].options.argv.back(), "/b");
    EXPECT_EQ(runs[2].options.user.name, "clamav");
    EXPECT_EQ(runs[2].time_limit_ms, 5u);
}

}  // namespace
