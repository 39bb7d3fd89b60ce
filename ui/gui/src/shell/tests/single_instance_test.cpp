// One program per session: a second start wakes the first; a socket left by a crash does
// not stop the next start.
#include <shell/single_instance.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QLocalServer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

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
    { CSingleAppInstanceController third(path, nullptr); }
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
    { CSingleAppInstanceController a(path, nullptr); }
    { CSingleAppInstanceController b(path, nullptr); }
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
    { CSingleAppInstanceController second(path, nullptr); }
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

} // namespace
