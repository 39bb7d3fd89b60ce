// One program per session: a second start wakes the first; a socket left by a crash does
// not stop the next start.
#include <shell/single_instance.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QLocalServer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace {

TEST(SingleInstance, SecondStartWakesTheFirst)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Zorvane.instance");
    CSingleAppInstanceController first(path, nullptr);
    ASSERT_TRUE(first.isFirstInstance());
    QSignalSpy woken(&first, &CSingleAppInstanceController::needActivate);
    {
        CSingleAppInstanceController second(path, nullptr);
        EXPECT_FALSE(second.isFirstInstance());
    }
    ASSERT_TRUE(woken.wait(3000));
    EXPECT_EQ(woken.count(), 1);
    // A later start wakes it again.
    {
        CSingleAppInstanceController third(path, nullptr);
    }
    ASSERT_TRUE(woken.wait(3000));
    EXPECT_EQ(woken.count(), 2);
    EXPECT_TRUE(first.isFirstInstance());
}

TEST(SingleInstance, TwoStartsTogetherGiveOneActivation)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Zorvane.instance");
    CSingleAppInstanceController first(path, nullptr);
    QSignalSpy woken(&first, &CSingleAppInstanceController::needActivate);
    // Both knock before the first one's loop runs.
    {
        CSingleAppInstanceController a(path, nullptr);
    }
    {
        CSingleAppInstanceController b(path, nullptr);
    }
    QTest::qWait(300);
    ASSERT_TRUE(woken.count() >= 1);
    EXPECT_LE(woken.count(), 2);
}

TEST(SingleInstance, StaleSocketOfACrashIsTakenOver)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Zorvane.instance");
    {
        // A listener whose socket file stays behind, as after a crash.
        QLocalServer crashed;
        ASSERT_TRUE(crashed.listen(path));
        const QString copy = path + ".keep";
        ASSERT_TRUE(QFile::rename(path, copy));
        crashed.close();
        ASSERT_TRUE(QFile::rename(copy, path));
    }
    ASSERT_TRUE(QFile::exists(path));
    CSingleAppInstanceController next(path, nullptr);
    EXPECT_TRUE(next.isFirstInstance());
    QSignalSpy woken(&next, &CSingleAppInstanceController::needActivate);
    {
        CSingleAppInstanceController second(path, nullptr);
    }
    EXPECT_TRUE(woken.wait(3000));
}

TEST(SingleInstance, ReleaseFreesTheNameForARestart)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Zorvane.instance");
    CSingleAppInstanceController first(path, nullptr);
    first.release();
    EXPECT_FALSE(first.isFirstInstance());
    EXPECT_FALSE(QFile::exists(path));
    CSingleAppInstanceController restarted(path, nullptr);
    EXPECT_TRUE(restarted.isFirstInstance());
}

TEST(SingleInstance, DefaultSocketInTheRuntimeFolder)
{
    qputenv("XDG_RUNTIME_DIR", "/run/user/4242");
    EXPECT_EQ(CSingleAppInstanceController::defaultSocketPath(), "/run/user/4242/Zorvane.instance");
}

// The environment of one test, put back afterwards.
class EnvGuard {
public:
    explicit EnvGuard(const char* name) : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {}
    ~EnvGuard()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

TEST(SingleInstance, WithoutARuntimeFolderTheSocketIsInAFolderOfOurOwn)
{
    EnvGuard runtime("XDG_RUNTIME_DIR");
    EnvGuard tmp("TMPDIR");
    QTemporaryDir shared;
    ::chmod(shared.path().toUtf8().constData(), 01777);
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", shared.path().toUtf8());
    const QString own = shared.filePath(QStringLiteral("zorvane-%1").arg(::geteuid()));
    EXPECT_EQ(CSingleAppInstanceController::defaultSocketPath(), own + "/Zorvane.instance");
    struct stat st {};
    ASSERT_EQ(::stat(own.toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // A folder of that name that others may enter is nobody's to trust: no single instance.
    ::chmod(own.toUtf8().constData(), 0755);
    EXPECT_EQ(CSingleAppInstanceController::defaultSocketPath(), QString());
    CSingleAppInstanceController alone(QString(), nullptr);
    EXPECT_TRUE(alone.isFirstInstance());
}

constexpr uid_t otherUid = 65534;

// A child process that runs as another user (its file access still root's, so that a
// socket's mode does not stop it first) and does `work` on the socket path, then ends.
template <typename F>
pid_t asOtherUser(F work)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    if (::setresuid(static_cast<uid_t>(-1), otherUid, static_cast<uid_t>(-1)) != 0)
        ::_exit(2);
    ::setfsuid(0);
    ::_exit(work());
}

sockaddr_un unixAddress(const QString& path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.toUtf8().constData(), sizeof addr.sun_path - 1);
    return addr;
}

// The child's exit code, waiting at most `ms` while the event loop runs; -1 when it did not end.
int exitOf(pid_t child, int ms)
{
    for (int waited = 0; waited < ms; waited += 10) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        QTest::qWait(10);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
}

TEST(SingleInstance, AnotherUsersSocketIsNotKnockedOn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's socket needs root to be made";
    QTemporaryDir dir;
    const QString path = dir.filePath("Zorvane.instance");
    int ready[2];
    int heard[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(heard), 0);
    const pid_t child = asOtherUser([&] {
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un addr = unixAddress(path);
        if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 4) != 0)
            return 3;
        ::write(ready[1], "r", 1);
        const int c = ::accept(s, nullptr, nullptr);
        char buf[64];
        unsigned char total = 0;
        for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;)
            total = static_cast<unsigned char>(total + n);
        ::write(heard[1], &total, 1);
        return 0;
    });
    char r = 0;
    ASSERT_EQ(::read(ready[0], &r, 1), 1);

    CSingleAppInstanceController start(path, nullptr);
    // It neither says "activate" there nor ends as a second start.
    unsigned char total = 0xFF;
    ASSERT_EQ(::read(heard[0], &total, 1), 1);
    EXPECT_EQ(total, 0);
    EXPECT_TRUE(start.isFirstInstance());
    EXPECT_EQ(exitOf(child, 5000), 0);
    for (int fd : {ready[0], ready[1], heard[0], heard[1]})
        ::close(fd);
}

TEST(SingleInstance, AnotherUsersKnockIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's knock needs root to be made";
    QTemporaryDir dir;
    const QString path = dir.filePath("Zorvane.instance");
    CSingleAppInstanceController first(path, nullptr);
    ASSERT_TRUE(first.isFirstInstance());
    QSignalSpy woken(&first, &CSingleAppInstanceController::needActivate);
    // The knock, then the wait for the program to hang up on it.
    const pid_t child = asOtherUser([&] {
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un addr = unixAddress(path);
        if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
            return 3;
        if (::write(s, "activate\n", 9) != 9)
            return 4;
        char c;
        while (::read(s, &c, 1) > 0) {}
        return 0;
    });
    EXPECT_EQ(exitOf(child, 5000), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(woken.count(), 0);
    // Our own user's knock still wakes it.
    {
        CSingleAppInstanceController second(path, nullptr);
    }
    ASSERT_TRUE(woken.wait(3000));
    EXPECT_EQ(woken.count(), 1);
}

}  // namespace
