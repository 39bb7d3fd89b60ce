// The real program under the test's Xvfb: hidden start, second start, restart after a
// language change, and starts over damaged or missing settings and a stale socket.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <thread>

// After Qt: Xlib's macros would break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Viewable top-level windows titled "Zorvane" on the test's display.
int visibleZorvaneWindows()
{
    // A null name means the display in DISPLAY, the same one the launched programs inherit through
    // the system environment. If it cannot be opened, the result is -1, which matches neither the
    // 0 nor the 1 the tests expect, so a lost display cannot pass for "no window".
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return -1;
    int count = 0;
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned n = 0;
    // Only direct children of the root are looked at. A window manager that reparents windows
    // would put them one level deeper, and they would not be counted.
    if (XQueryTree(d, root, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes a;
            char* name = nullptr;
            // The tests run left to right, so for an unmapped window the name is never fetched and
            // stays null; hence the check before XFree. The string from XFetchName belongs to the
            // caller.
            if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable &&
                XFetchName(d, children[i], &name) && name) {
                count += QByteArray(name) == "Zorvane";
            }
            if (name)
                XFree(name);
        }
        XFree(children);
    }
    XCloseDisplay(d);
    return count;
}

// Polls every 50 ms and returns as soon as the condition holds. The default 10000 gives 200 checks
// with a wait after each, then a last one at the deadline. Time spent inside the condition is not
// counted, so a slow one stretches the total.
bool waitFor(const std::function<bool()>& ok, int ms = 10000)
{
    for (int waited = 0; waited < ms; waited += 50) {
        if (ok())
            return true;
        // Unlike a plain sleep, this keeps Qt's event loop running between checks.
        QTest::qWait(50);
    }
    return ok();
}

// Each test gets its own temporary home, so settings, socket and report never carry over from one
// test to the next.
class Program : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        QDir(home.path()).mkpath("runtime");
        // XDG_RUNTIME_DIR is meant to be accessible to its owner alone. The config folder is
        // deliberately not created here: tests put a damaged file, or a plain file, in its place.
        QFile::setPermissions(home.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("ZV_PROBE_REPORT", home.filePath("report.txt"));
    }
    void TearDown() override
    {
        // Runs after a failed ASSERT too, so no launched process outlives its test. Each gets 5
        // seconds to end on terminate before it is killed, and all are gone before the temporary
        // folder is removed with the fixture.
        for (QProcess* p : started) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000))
                    p->kill();
                p->waitForFinished(5000);
            }
            delete p;
        }
    }
    // The fixture keeps ownership of the returned process, so tests must not delete it. EXPECT is
    // used because ASSERT needs a function returning void.
    QProcess* launch(const QString& program, const QStringList& args)
    {
        auto* p = new QProcess;
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::SeparateChannels);
        p->start(program, args);
        started << p;
        EXPECT_TRUE(p->waitForStarted(5000));
        return p;
    }
    QString socketPath() const { return home.filePath("runtime/Zorvane.instance"); }
    // Tells only that the socket file exists, not that anyone answers on it. With a leftover file
    // it is true before the program has started.
    bool listening() const { return QFile::exists(socketPath()); }
    QString report() const
    {
        QFile f(home.filePath("report.txt"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QTemporaryDir home;
    QProcessEnvironment env;
    QList<QProcess*> started;
};

TEST_F(Program, HiddenStartThenSecondStartShowsTheFirst)
{
    QProcess* first = launch(ZV_ZORVANE, {"-hide"});
    ASSERT_TRUE(waitFor([&] { return listening(); })) << first->readAllStandardError().toStdString();
    EXPECT_EQ(visibleZorvaneWindows(), 0);

    QProcess* second = launch(ZV_ZORVANE, {});
    ASSERT_TRUE(second->waitForFinished(10000));
    // An exit code means something only after a normal exit, so that is checked first.
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    // The second process may end before the first has mapped its window, so this polls.
    EXPECT_TRUE(waitFor([] { return visibleZorvaneWindows() == 1; }));
    EXPECT_EQ(first->state(), QProcess::Running);

    // A third start while it is shown changes nothing: still one window.
    QProcess* third = launch(ZV_ZORVANE, {"-hide"});
    ASSERT_TRUE(third->waitForFinished(10000));
    EXPECT_EQ(third->exitCode(), 0);
    EXPECT_EQ(visibleZorvaneWindows(), 1);
}

TEST_F(Program, PlainStartShowsItsWindow)
{
    launch(ZV_ZORVANE, {});
    EXPECT_TRUE(waitFor([] { return visibleZorvaneWindows() == 1; }));
}

TEST_F(Program, UnknownOptionEndsWithQtsError)
{
    QProcess* p = launch(ZV_ZORVANE, {"-bogus"});
    ASSERT_TRUE(p->waitForFinished(10000));
    EXPECT_EQ(p->exitCode(), 1);
    EXPECT_TRUE(p->readAllStandardError().contains("bogus"));
}

TEST_F(Program, LanguageChangeRestartsInThatLanguageWithoutHide)
{
    QProcess* first = launch(ZV_RESTART_PROBE, {"-hide", "-zvtest"});
    ASSERT_TRUE(first->waitForFinished(15000)) << first->readAllStandardError().toStdString();
    EXPECT_EQ(first->exitCode(), 0);
    // The restarted program is detached; it reports and ends by itself.
    ASSERT_TRUE(waitFor([&] { return report().count('\n') >= 2; }, 15000)) << report().toStdString();
    // The text ends in a newline, which would otherwise add an empty third entry. Waiting for two
    // newlines above ensures that both lines are complete.
    const QStringList runs = report().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(runs.size(), 2) << report().toStdString();
    EXPECT_TRUE(runs[0].startsWith("args=-hide,-zvtest hidden=1 visible=0 stored=- initial=en_US"))
        << runs[0].toStdString();
    // The space right after "args=" shows that neither -hide nor -zvtest was passed on.
    EXPECT_TRUE(runs[1].startsWith("args= hidden=0 visible=1 stored=de_DE initial=de_DE")) << runs[1].toStdString();
    // The settings file keeps the choice.
    QFile conf(home.filePath("config/Zorvane/client/client.conf"));
    ASSERT_TRUE(conf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(conf.readAll().contains("de_DE"));
    // The restarted process is not in the started list, so TearDown cannot wait for it; its socket
    // disappearing is the sign used instead.
    EXPECT_TRUE(waitFor([&] { return !listening(); }));
}

TEST_F(Program, StaleSocketOfACrashedRun)
{
    {
        QLocalServer crashed;
        ASSERT_TRUE(crashed.listen(socketPath()));
        // Closing a QLocalServer removes the file at its path. Moving the file aside first and
        // back afterwards leaves a socket file with no listener, as a crash would.
        ASSERT_TRUE(QFile::rename(socketPath(), socketPath() + ".keep"));
        crashed.close();
        ASSERT_TRUE(QFile::rename(socketPath() + ".keep", socketPath()));
    }
    QProcess* first = launch(ZV_ZORVANE, {"-hide"});
    // It says it takes the name over, then a second start reaches it and it shows itself.
    QByteArray log;
    ASSERT_TRUE(waitFor([&] {
        // Reading empties the buffer, so the output is gathered across polls; the message may
        // arrive in pieces. listening() would be no use here, as the stale file already exists.
        log += first->readAllStandardError();
        return log.contains("removing the stale instance socket");
    }));
    QProcess* second = launch(ZV_ZORVANE, {});
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(waitFor([] { return visibleZorvaneWindows() == 1; }));
    EXPECT_EQ(first->state(), QProcess::Running);
}

TEST_F(Program, DamagedSettingsFileStartsWithDefaults)
{
    QDir().mkpath(home.filePath("config/Zorvane/client"));
    QFile conf(home.filePath("config/Zorvane/client/client.conf"));
    const QByteArray garbage("\xff\xff\xff\x01garbage, not a settings message\n", 36);
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write(garbage);
    conf.close();
    QProcess* first = launch(ZV_ZORVANE, {});
    ASSERT_TRUE(waitFor([] { return visibleZorvaneWindows() == 1; }));
    // The first change (the next version check) replaces it with a sound file.
    ASSERT_TRUE(waitFor([&] {
        // Opened anew by name on each poll, so a file swapped in by renaming is seen as well.
        QFile f(conf.fileName());
        return f.open(QIODevice::ReadOnly) && f.readAll() != garbage;
    }));
    first->terminate();
    ASSERT_TRUE(first->waitForFinished(5000));
    EXPECT_TRUE(first->readAllStandardError().contains("is damaged"));
    // The replacement must be unreadable to group and others: mode 0600 gives 0 here, while 0644
    // would leave both bits set and fail.
    EXPECT_EQ(QFile(conf.fileName()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
}

TEST_F(Program, UnwritableConfigurationFolder)
{
    // A file where the folder should be: no one, root included, can create it.
    QFile block(home.filePath("config"));
    // Opening for writing creates the empty file, so config/Zorvane/client cannot be made beneath
    // it.
    ASSERT_TRUE(block.open(QIODevice::WriteOnly));
    block.close();
    QProcess* first = launch(ZV_ZORVANE, {});
    ASSERT_TRUE(waitFor([] { return visibleZorvaneWindows() == 1; }));
    first->terminate();
    // Waiting for the end first means the error output read next is complete.
    ASSERT_TRUE(first->waitForFinished(5000));
    EXPECT_TRUE(first->readAllStandardError().contains("cannot create the configuration folder"));
}

}  // namespace
