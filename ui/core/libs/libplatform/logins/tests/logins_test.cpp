// The session list against a logind stand-in on a private bus, the launcher with
// real processes run as users the test adds, and the fakes.
#include <libplatform/logins/fake/fake_logins.h>
#include <libplatform/logins/linux/logind_sessions.h>
#include <libplatform/logins/linux/user_launcher.h>
#include <libplatform/testing/fake_logind.h>
#include <libplatform/logins/tests/record.h>
#include <libplatform/logins/tests/test_users.h>
#include <libplatform/os/bus.h>

#include <gtest/gtest.h>
#include <libplatform/testing/private_bus.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace libplatform = zorvane::libplatform;
namespace logins = zorvane::libplatform::logins;
using libplatform::testing::fake_logind_t;
using libplatform::testing::fake_session_t;
using logins::testing::recorder_dir_t;
using logins::testing::test_users_t;

namespace {

using namespace std::string_literals;

// A process whose environment says where its display is, as a session leader's does.
class leader_t {
public:
    leader_t(const std::string& display, const std::string& xauthority)
    {
        // Both strings are built before the fork, so the child has only its pointer arrays to fill
        // before it execs.
        const std::string d = "DISPLAY=" + display;
        const std::string x = "XAUTHORITY=" + xauthority;
        pid = fork();
        if (pid == 0) {
            const char* argv[] = {"sleep", "30", nullptr};
            // This is the child's whole environment, nothing is inherited. The runtime folder has
            // a value that no fake logind hands out, so a test can tell that it came from here.
            const char* envp[] = {d.c_str(), x.c_str(), "XDG_RUNTIME_DIR=/run/env-only", nullptr};
            execve("/bin/sleep", const_cast<char* const*>(argv), const_cast<char* const*>(envp));
            // Reached only when execve failed. _exit skips the exit handlers and stream flushing
            // that the child shares with the test program.
            _exit(127);
        }
        // The environment is the new program's once exec has happened.
        for (int i = 0; i < 500; ++i) {
            // Until the exec, /proc shows the test program's own command line for this pid. The
            // loop waits up to about a second (500 times 2 ms) for it to change.
            std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
            std::string cmd;
            // Arguments in cmdline are separated by NUL bytes, so this reads just argv[0], which
            // is "sleep" and not the path "/bin/sleep".
            std::getline(in, cmd, '\0');
            if (cmd == "sleep")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ~leader_t()
    {
        // Guards a failed fork: kill with pid -1 would signal every process the test may reach.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            // Collects the child so that no zombie stays; the launcher test that expects no
            // children at all would otherwise find it.
            waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid = -1;
};

class logind_bus : public zorvane::libplatform::testing::private_bus_test_t {};

// Three sessions cover the three sources of an answer: logind itself for "2", the leader's
// environment for "c7", and neither of them for the runtime folder of "c1".
TEST_F(logind_bus, sessions_with_their_state_display_and_runtime_folder)
{
    fake_logind_t logind(address_);
    ASSERT_TRUE(logind.ready());
    leader_t leader(":5", "/home/bea/.Xauthority");
    ASSERT_GT(leader.pid, 0);
    logind.set_sessions({
        {"2", 1000, "ann", "seat0", "active", "user", ":0", 0},
        {"c7", 1001, "bea", "", "online", "user", "", std::uint32_t(leader.pid)},
        {"c1", 110, "lightdm", "seat0", "closing", "greeter", ":1", 0},
    });
    // Only uid 1000 gets a path, so RuntimePath fails for 1001 and 110 and the list has to cope
    // with that.
    logind.set_runtime_path(1000, "/run/user/1000");
    logins::lnx::logind_sessions_t source;
    std::vector<logins::login_session_t> got;
    libplatform::error_t error;
    ASSERT_TRUE(source.list_sessions(got, error)) << error.text();
    ASSERT_EQ(got.size(), 3u);

    EXPECT_EQ(got[0].id, "2");
    EXPECT_EQ(got[0].uid, 1000u);
    EXPECT_EQ(got[0].user_name, "ann");
    EXPECT_EQ(got[0].seat, "seat0");
    EXPECT_EQ(got[0].session_class, "user");
    EXPECT_EQ(got[0].state, logins::session_state_e::active);
    EXPECT_EQ(got[0].display, ":0");
    EXPECT_EQ(got[0].runtime_dir, "/run/user/1000");
    // The fake has no property for this and the session's leader is 0, so the field stays empty.
    EXPECT_EQ(got[0].xauthority, "");

    // logind knows no display or runtime folder here: the leader's environment does.
    EXPECT_EQ(got[1].id, "c7");
    EXPECT_EQ(got[1].seat, "");
    EXPECT_EQ(got[1].state, logins::session_state_e::online);
    EXPECT_EQ(got[1].display, ":5");
    EXPECT_EQ(got[1].xauthority, "/home/bea/.Xauthority");
    EXPECT_EQ(got[1].runtime_dir, "/run/env-only");

    EXPECT_EQ(got[2].session_class, "greeter");
    // "closing" is neither "active" nor "online", so it falls to `other`.
    EXPECT_EQ(got[2].state, logins::session_state_e::other);
    // With no RuntimePath for uid 110 and no leader to ask, the field is empty, yet the list as a
    // whole still succeeds.
    EXPECT_EQ(got[2].runtime_dir, "");
}

// Covers two failures: first a running bus on which nobody owns logind's name, then a bus address
// with no socket behind it.
TEST_F(logind_bus, no_logind_or_no_bus_is_a_failure_with_an_empty_list)
{
    {
        logins::lnx::logind_sessions_t source;
        // Starts with one element so that the check for an empty list proves that a failure clears
        // what the caller passed in.
        std::vector<logins::login_session_t> got(1);
        libplatform::error_t error;
        EXPECT_FALSE(source.list_sessions(got, error));
        EXPECT_EQ(error.what, "ListSessions");
        // sd-bus reports errors as negative numbers; the error given to callers holds the positive
        // errno.
        EXPECT_GT(error.code, 0);
        EXPECT_TRUE(got.empty());
    }
    ASSERT_EQ(setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir_ + "/nothing").c_str(), 1), 0);
    // A fresh source, as one made earlier could still hold a connection to the bus that does run.
    logins::lnx::logind_sessions_t source;
    std::vector<logins::login_session_t> got;
    libplatform::error_t error;
    EXPECT_FALSE(source.list_sessions(got, error));
    // Here the connection itself cannot be made, so the test asks only that some step is named,
    // not which one.
    EXPECT_FALSE(error.what.empty());
    EXPECT_GT(error.code, 0);
}

// The serial of the next connection the bus gives a unique name (":1.<serial>"): a probe
// takes one and says which.
long next_connection(const std::string& address)
{
    zorvane::libplatform::os::bus_t probe;
    const char* name = nullptr;
    if (probe.open_user(address) < 0 || sd_bus_get_unique_name(probe.get(), &name) < 0 || !name)
        return -1;
    // The number follows the last dot: for ":1.7" this returns 8, the serial that the next client
    // will get. -1 stands for any failure.
    const char* dot = std::strrchr(name, '.');
    return dot ? std::strtol(dot + 1, nullptr, 10) + 1 : -1;
}

// The source keeps its connection from list to list; once the bus has gone and come
// back, the next list makes a new one and answers at once.
TEST_F(logind_bus, the_connection_is_kept_and_made_again_after_the_bus_restarted)
{
    // One source lives through both halves of the test, so after the restart it still holds a
    // connection to the dead bus.
    logins::lnx::logind_sessions_t source;
    std::vector<logins::login_session_t> got;
    libplatform::error_t error;
    {
        fake_logind_t logind(address_);
        ASSERT_TRUE(logind.ready());
        logind.set_sessions({{"2", 1000, "ann", "seat0", "active", "user", ":0", 0}});
        ASSERT_TRUE(source.list_sessions(got, error)) << error.text();
        // If the probe got serial 7, `before` is 8. With the connection kept, the second probe
        // gets 8 and next_connection gives 9, which is before + 1. A list that connected anew
        // would take 8 itself, and the result would be 10.
        const long before = next_connection(address_);
        ASSERT_GT(before, 0);
        ASSERT_TRUE(source.list_sessions(got, error)) << error.text();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].id, "2");
        // Only the probe connected in between.
        EXPECT_EQ(next_connection(address_), before + 1);
    }
    // The inner scope has already ended the fake logind. Waiting for the daemon makes sure the old
    // bus is really gone before a new one starts.
    ASSERT_EQ(::kill(daemon_, SIGTERM), 0);
    ::waitpid(daemon_, nullptr, 0);
    // The pid has been collected and may be given to another process, so the fixture must not keep
    // it.
    daemon_ = -1;
    std::filesystem::remove_all(dir_);
    // Runs the fixture's set-up a second time for a new bus; address_ is read again below for the
    // new fake logind.
    SetUp();
    fake_logind_t logind(address_);
    ASSERT_TRUE(logind.ready());
    // A different id and user from before, so a list left over from the first bus cannot pass.
    logind.set_sessions({{"3", 1001, "bea", "seat0", "active", "user", ":1", 0}});
    // One call with no retry: the source must notice the dead connection and replace it within
    // this list.
    ASSERT_TRUE(source.list_sessions(got, error)) << error.text();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id, "3");
}

// A logind that takes its name and never reads a message: the list fails within the
// bus time-out of one second instead of waiting the bus library's default 25 seconds.
TEST_F(logind_bus, a_logind_that_never_answers_fails_the_list_within_a_second)
{
    // Joins the bus by hand: the bus-client flag makes sd-bus register with the daemon, which it
    // must do before it can own a name.
    sd_bus* silent = nullptr;
    ASSERT_GE(sd_bus_new(&silent), 0);
    ASSERT_GE(sd_bus_set_address(silent, address_.c_str()), 0);
    ASSERT_GE(sd_bus_set_bus_client(silent, 1), 0);
    ASSERT_GE(sd_bus_start(silent), 0);
    // This call waits for the daemon's answer; after it nothing processes the connection. Since
    // the name has an owner, the daemon delivers ListSessions instead of refusing it at once, and
    // the caller can only time out.
    ASSERT_GE(sd_bus_request_name(silent, "org.freedesktop.login1", 0), 0);

    logins::lnx::logind_sessions_t source;
    std::vector<logins::login_session_t> got;
    libplatform::error_t error;
    // The steady clock does not jump when the system time is set, so the measured span stays true.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(source.list_sessions(got, error));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(error.what, "ListSessions");
    EXPECT_EQ(error.code, ETIMEDOUT);
    // Leaves half a second above the time-out for a slow machine, still far below the library's
    // default.
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    // Closed only after the measurement: giving the name up earlier would end the wait with
    // another error.
    sd_bus_flush_close_unref(silent);
}

// Each test gets its own user and its own recorder folder, and is skipped where such users cannot
// be added.
class launcher_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        users = std::make_unique<test_users_t>("zvl", 1);
        if (!users->available)
            GTEST_SKIP() << users->reason;
        dir = std::make_unique<recorder_dir_t>(ZV_RECORDER_PATH);
        ASSERT_TRUE(dir->ok);
    }

    // Gives a request that works as it stands, so a test that changes one field knows that this
    // field caused the result.
    zorvane::libplatform::process::start_options_t request(std::vector<std::string> env = {})
    {
        zorvane::libplatform::process::start_options_t r;
        r.argv = {dir->program, "--port", "4711"};
        r.user.uid = users->users[0].uid;
        r.working_dir = dir->dir;
        r.env = std::move(env);
        return r;
    }

    // Real time: the child runs on its own.
    static bool reaped_within(logins::process_t& p, int ms)
    {
        // Polls every 5 ms, so 5000 ms means up to 1000 tries. Only the sleeps are counted; the
        // real wait can be a little longer.
        for (int waited = 0; waited < ms; waited += 5) {
            if (p.reap())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Members are destroyed in reverse order: the folder, which holds files the user wrote, goes
    // before the user does.
    std::unique_ptr<test_users_t> users;
    std::unique_ptr<recorder_dir_t> dir;
};

TEST_F(launcher_test, runs_as_the_user_with_its_groups_arguments_and_a_clean_environment)
{
    // Set in the test's own environment; finding it in the record would mean that the launcher
    // passes its environment on.
    ASSERT_EQ(setenv("ZV_LAUNCHER_LEAK", "1", 1), 0);
    // An inheritable descriptor of the service must not reach the program.
    const int stray = open("/dev/null", O_RDONLY);
    // Opened without O_CLOEXEC, so a plain fork and exec would hand it to the program.
    ASSERT_GE(stray, 0);
    logins::lnx::user_launcher_t launcher;
    logins::launch_error_t error;
    auto process = launcher.launch(request({"ZORVANE_IDLEMON_COOKIE=-42", "DISPLAY=:3"}), error);
    close(stray);
    // Undone before the first assertion on the result, so a failure there does not leave the
    // variable to later tests.
    unsetenv("ZV_LAUNCHER_LEAK");
    ASSERT_TRUE(process) << error.what << " " << error.code;
    // A handle means that the program runs, not that it has written its record yet, hence the
    // wait.
    const auto record = logins::testing::wait_for_record(dir->dir, process->pid());
    ASSERT_TRUE(record.found);
    const auto& user = users->users[0];
    for (const char* id : {"uid", "euid"})
        EXPECT_EQ(record.values.at(id), std::to_string(user.uid)) << id;
    for (const char* id : {"gid", "egid"})
        EXPECT_EQ(record.values.at(id), std::to_string(user.gid)) << id;
    // The set must match exactly: a missing group shows that the user's groups were not loaded, an
    // additional one that the launching process's groups were kept.
    EXPECT_EQ(record.list("groups"),
              (std::set<std::string>{std::to_string(user.gid), std::to_string(users->extra_gid)}));
    EXPECT_EQ(record.args, (std::vector<std::string>{dir->program, "--port", "4711"}));
    EXPECT_EQ(record.env.at("ZORVANE_IDLEMON_COOKIE"), "-42");
    EXPECT_EQ(record.env.at("DISPLAY"), ":3");
    EXPECT_EQ(record.env.at("USER"), user.name);
    EXPECT_EQ(record.env.at("LOGNAME"), user.name);
    // The home folder comes from the user database, while the working folder checked below comes
    // from the request; the two are independent.
    EXPECT_EQ(record.env.at("HOME"), "/nonexistent");
    EXPECT_EQ(record.env.count("ZV_LAUNCHER_LEAK"), 0u);
    EXPECT_EQ(record.env.count("DBUS_SYSTEM_BUS_ADDRESS"), 0u);
    EXPECT_EQ(record.values.at("cwd"), dir->dir);
    // Just the three standard descriptors: neither the stray one nor any the launcher used itself
    // may stay open.
    EXPECT_EQ(record.list("fds"), (std::set<std::string>{"0", "1", "2"}));

    // Without RECORDER_EXIT the recorder stays alive, so a reap that does not wait must report
    // that it is still there.
    EXPECT_FALSE(process->reap()) << "the program waits to be ended";
    EXPECT_TRUE(process->terminate());
    ASSERT_TRUE(reaped_within(*process, 5000));
    EXPECT_TRUE(process->reaped());
    EXPECT_FALSE(process->terminate()) << "a reaped pid may belong to someone else now";
    EXPECT_FALSE(process->kill());
    // Signal 0 sends nothing and only asks whether the pid exists; after the reap it must not.
    EXPECT_EQ(::kill(process->pid(), 0), -1);
}

// Every case starts from a working request and breaks one thing. The expected step name shows how
// far the start got before it failed.
TEST_F(launcher_test, a_failed_step_is_reported_and_nothing_runs)
{
    const std::string locked = dir->dir + "/root-only";
    std::filesystem::copy_file(dir->program, locked);
    // The copy belongs to the user running the test and is open to its owner alone, so the
    // launched user gets EACCES from execve.
    chmod(locked.c_str(), 0700);
    struct case_t {
        const char* name;
        std::function<void(zorvane::libplatform::process::start_options_t&)> change;
        const char* call;
        int code;
    };
    const case_t cases[] = {
        {"root is never a target", [](auto& r) { r.user.uid = 0; }, "root", EPERM},
        {"unknown user", [](auto& r) { r.user.uid = 3999999999u; }, "getpwuid_r", ENOENT},
        {"relative program", [](auto& r) { r.argv[0] = "recorder"; }, "program", EINVAL},
        {"missing program", [&](auto& r) { r.argv[0] = dir->dir + "/absent"; }, "execve", ENOENT},
        {"program the user may not run", [&](auto& r) { r.argv[0] = locked; }, "execve", EACCES},
        {"missing working folder", [&](auto& r) { r.working_dir = dir->dir + "/absent"; }, "chdir", ENOENT},
        {"bad environment name", [](auto& r) { r.env = {"=c"}; }, "environment", EINVAL},
        {"environment entry without a value", [](auto& r) { r.env = {"DISPLAY"}; }, "environment", EINVAL},
    };
    logins::lnx::user_launcher_t launcher;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With RECORDER_EXIT set, a program started by mistake would end by itself instead of
        // lingering. The two environment cases replace this entry.
        auto r = request({"RECORDER_EXIT=1"});
        c.change(r);
        logins::launch_error_t error;
        EXPECT_EQ(launcher.launch(r, error), nullptr);
        EXPECT_EQ(error.what, c.call);
        EXPECT_EQ(error.code, c.code);
    }
    // No child is left behind: every failed start was collected.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    // ECHILD means there are no children at all. A child still running would make waitpid return
    // 0, and an uncollected one its pid.
    EXPECT_EQ(errno, ECHILD);
    int records = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir->dir))
        records += e.path().filename().string().rfind("record-", 0) == 0;
    EXPECT_EQ(records, 0);
}

TEST_F(launcher_test, a_program_that_exits_is_reaped_and_a_stubborn_one_killed)
{
    logins::lnx::user_launcher_t launcher;
    logins::launch_error_t error;
    auto quick = launcher.launch(request({"RECORDER_EXIT=1"}), error);
    ASSERT_TRUE(quick) << error.what;
    ASSERT_TRUE(reaped_within(*quick, 5000));
    // The status is waitpid's raw value: 0 is a normal exit with code 0, while exit code 1 would
    // show as 256.
    EXPECT_EQ(static_cast<logins::lnx::child_process_t&>(*quick).status(), 0);

    auto waiting = launcher.launch(request(), error);
    ASSERT_TRUE(waiting) << error.what;
    // Waits until the recorder has done its work, so the kill hits a program that is idle and
    // would not end by itself.
    ASSERT_TRUE(logins::testing::wait_for_record(dir->dir, waiting->pid()).found);
    EXPECT_TRUE(waiting->kill());
    ASSERT_TRUE(reaped_within(*waiting, 5000));
    // status() belongs to child_process_t and not to process_t, so the cast is needed; it holds
    // because user_launcher_t makes that type.
    const int status = static_cast<logins::lnx::child_process_t&>(*waiting).status();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// Holds the fakes to the rules of the process_t and session_source_t interfaces, since tests built
// on them depend on the same behaviour.
TEST(fake_logins, scripted_sessions_failures_and_process_ends)
{
    logins::fake::fake_session_source_t source;
    logins::login_session_t s;
    s.id = "3";
    s.state = logins::session_state_e::active;
    source.set_sessions({s});
    std::vector<logins::login_session_t> got;
    libplatform::error_t error;
    ASSERT_TRUE(source.list_sessions(got, error));
    ASSERT_EQ(got.size(), 1u);
    // From here on the failure wins over the scripted session, and `got`, which still holds one
    // entry, has to be emptied.
    source.set_failure(libplatform::error_t{"ListSessions", EIO});
    EXPECT_FALSE(source.list_sessions(got, error));
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(error.what, "ListSessions");
    EXPECT_EQ(error.code, EIO);
    // The failed list counts as well: one success and one failure make 2.
    EXPECT_EQ(source.list_count(), 2);

    logins::fake::fake_launcher_t launcher;
    zorvane::libplatform::process::start_options_t r;
    r.argv = {"/x"};
    auto a = launcher.launch(r, error);
    // Applies to programs launched afterwards: `a`, started before it, still ends on terminate,
    // while `b` needs kill.
    launcher.set_ends_on_terminate(false);
    auto b = launcher.launch(r, error);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->pid(), b->pid());
    EXPECT_FALSE(a->reap());
    EXPECT_TRUE(a->terminate());
    EXPECT_TRUE(a->reap());
    EXPECT_FALSE(a->terminate());
    // True means that the signal could be sent, not that the process obeyed; the reap that follows
    // shows that it did not.
    EXPECT_TRUE(b->terminate());
    EXPECT_FALSE(b->reap()) << "ignores SIGTERM";
    EXPECT_TRUE(b->kill());
    EXPECT_TRUE(b->reap());
    auto c = launcher.launch(r, error);
    // Ends the process from outside, as a program exiting by itself would, without terminate or
    // kill.
    launcher.end(c->pid());
    EXPECT_TRUE(c->reap());
    launcher.set_failure(logins::launch_error_t{"setuid", EPERM});
    EXPECT_EQ(launcher.launch(r, error), nullptr);
    EXPECT_EQ(error.what, "setuid");
    // The requests of a, b, c and the refused launch make 4; the refused one yields no process, so
    // there are 3 of those.
    EXPECT_EQ(launcher.requests().size(), 4u);
    EXPECT_EQ(launcher.processes().size(), 3u);
}

}  // namespace
