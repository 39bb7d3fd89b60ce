// The root manager on a scriptable backend, with the wall clock stepped by the test.
#include <shell/memory_backend.h>
#include <shell/root_gui_manager.h>

#include <libcore/time/clock.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

namespace clk = zorvane::libcore::clock;

namespace {

// Runs the root manager against an in-memory backend and a clock that moves only when a test steps
// it, so snooze and version check times can be compared to the second. A test calls start(), which
// builds the manager and waits for its first pass, then acts through the manager or the settings
// and reads back signals, timers and stored values. Qt's timers and event loop still run in real
// time. This constant is the starting wall time in seconds, while the clock itself takes
// milliseconds.
constexpr std::int64_t t0 = 1'700'000'000;

// The clock is set up before a manager exists, because the manager already reads the time while
// starting. start() may be called several times in one test; each call replaces the manager and
// its backend, so references taken from settings() before it must not be used afterwards.
class RootManager : public ::testing::Test {
protected:
    void SetUp() override { clock = std::make_unique<clk::manual_clock_t>(t0 * 1000); }

    // Builds a manager whose settings start as `prepare` leaves them, and runs its first pass.
    void start(std::function<void(CMemoryRootSettings&)> prepare = {})
    {
        auto b = std::make_unique<CMemoryRootBackend>();
        b->prepare = std::move(prepare);
        // Kept before the move below, which hands ownership to the manager.
        backend = b.get();
        manager = std::make_unique<CRootGUIManager>(std::move(b));
        // The spy can be attached after construction because the first pass runs from the event
        // loop, which wait() drives.
        QSignalSpy local(manager.get(), &CRootGUIManager::localConnectionAdded);
        // A failed ASSERT here leaves start() alone, not the calling test, which carries on.
        ASSERT_TRUE(local.wait(2000));
    }
    CMemoryRootSettings& settings() { return *backend->settings; }
    time_t now() const { return time_t(clk::wall_seconds()); }
    static int remoteCount(CRootGUIManager& m) { return m.remoteConnections().size(); }

    // Declared first, so it is destroyed last and outlives the manager that reads the time.
    std::unique_ptr<clk::manual_clock_t> clock;
    // Not owned: valid as long as the current manager lives.
    CMemoryRootBackend* backend = nullptr;
    std::unique_ptr<CRootGUIManager> manager;
};

TEST_F(RootManager, FirstPassMakesTheLocalConnectionActive)
{
    start();
    ASSERT_NE(manager->localConnection(), nullptr);
    EXPECT_EQ(manager->activeConnection(), manager->localConnection());
    auto* local = static_cast<CRecordingConnection*>(manager->localConnection());
    EXPECT_EQ(local->connects, 1);
    EXPECT_EQ(settings().loads, 1);
    EXPECT_FALSE(manager->appIcon().isNull());
    EXPECT_EQ(manager->appIcon().availableSizes().size(), 5);
    EXPECT_EQ(manager->animationTimer.interval(), 30);
    EXPECT_EQ(manager->secondTimer.interval(), 1000);
    EXPECT_EQ(manager->hourTimer.interval(), 3600000);
    EXPECT_TRUE(manager->hourTimer.isActive());
    EXPECT_EQ(manager->hourTimer.timerType(), Qt::CoarseTimer);
}

TEST_F(RootManager, SnoozeResumedAt23HoursNotAt25)
{
    // A stored snooze is resumed when its age is from 0 to 86400 seconds, both included. A start
    // in the future (age -60) is refused.
    const struct {
        std::int64_t age;
        bool resumed;
    } cases[] = {{23 * 3600, true}, {25 * 3600, false}, {86400, true}, {0, true}, {-60, false}};
    for (const auto& c : cases) {
        start([&](CMemoryRootSettings& s) { s.snooze = t0 - c.age; });
        EXPECT_EQ(manager->isSnoozed(), c.resumed) << c.age;
        if (c.resumed) {
            // The original start is kept; resuming does not begin a fresh day.
            EXPECT_EQ(manager->snoozeStartTime(), t0 - c.age);
        }
    }
    // A stored 0 is no snooze.
    start([](CMemoryRootSettings& s) { s.snooze = 0; });
    EXPECT_FALSE(manager->isSnoozed());
}

TEST_F(RootManager, ResumedSnoozeEndsAnHourAfterARestart23HoursIn)
{
    start([](CMemoryRootSettings& s) { s.snooze = t0 - 23 * 3600; });
    ASSERT_TRUE(manager->isSnoozed());
    QSignalSpy ended(manager.get(), &CRootGUIManager::snoozeEnded);
    // The snooze is 23 hours old, so 3599 seconds more make it 86399, one short of the end. The
    // next step reaches 86400 and ends it.
    clock->step((3600 - 1) * 1000ULL);
    manager->checkSnoozeExpiry();
    EXPECT_TRUE(manager->isSnoozed());
    clock->step(1000);
    manager->checkSnoozeExpiry();
    EXPECT_FALSE(manager->isSnoozed());
    ASSERT_EQ(ended.count(), 1);
    // The signal carries the start of the snooze that ended, although the stored value is already
    // cleared.
    EXPECT_EQ(ended.at(0).at(0).value<time_t>(), t0 - 23 * 3600);
    EXPECT_EQ(settings().snooze, 0);
}

TEST_F(RootManager, SnoozeStoredExactlyADayAgoEndsOnTheNextTick)
{
    start([](CMemoryRootSettings& s) { s.snooze = t0 - 86400; });
    ASSERT_TRUE(manager->isSnoozed());
    QSignalSpy changed(manager.get(), &CRootGUIManager::snoozeChanged);
    // The manual clock stands still here: the age is already 86400, which is accepted on resuming
    // but is also the point where the check ends the snooze.
    ASSERT_TRUE(changed.wait(3000));  // the second timer's tick
    EXPECT_FALSE(manager->isSnoozed());
}

TEST_F(RootManager, SnoozeOnOffSignalsAndStore)
{
    start();
    QSignalSpy started(manager.get(), &CRootGUIManager::snoozeStarted);
    QSignalSpy changed(manager.get(), &CRootGUIManager::snoozeChanged);
    manager->snoozeOn();
    EXPECT_EQ(settings().snooze, t0);
    clock->step(60'000);
    manager->snoozeOn();  // keeps the first start, emits nothing
    EXPECT_EQ(manager->snoozeStartTime(), t0);
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(changed.count(), 1);
    manager->snoozeOff();
    EXPECT_FALSE(manager->isSnoozed());
    // "Off" has two forms: the sentinel in the manager and 0 in the settings.
    EXPECT_EQ(manager->snoozeStartTime(), CRootGUIManager::snoozeOffSentinel);
    EXPECT_EQ(settings().snooze, 0);
    manager->snoozeOff();
    // One change for switching on and one for switching off; the repeated calls add none.
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(RootManager, VersionCheckWithinThirtyMinutesWhenNoneStored)
{
    // The chosen delay may differ from run to run, so the range is tried on 20 managers.
    for (int run = 0; run < 20; ++run) {
        start();
        const time_t next = settings().nextCheck;
        EXPECT_GE(next, t0);
        EXPECT_LE(next, t0 + 1799);
        EXPECT_TRUE(manager->versionCheckTimer()->isActive());
        // The clock has not moved since the start, so the interval matches the stored time to the
        // millisecond.
        EXPECT_EQ(manager->versionCheckTimer()->interval(), int((next - t0) * 1000));
    }
}

TEST_F(RootManager, VersionCheckAtTheStoredTime)
{
    start([](CMemoryRootSettings& s) { s.nextCheck = t0 + 600; });
    EXPECT_EQ(manager->versionCheckTimer()->interval(), 600000);
    EXPECT_EQ(settings().nextCheck, t0 + 600);
    // A stored time far ahead (a damaged file) waits a day at most.
    start([](CMemoryRootSettings& s) { s.nextCheck = t0 + 400LL * 86400; });
    // 400 days would be 34,560,000,000 ms, far more than the int a QTimer interval holds, so the
    // wait is capped at one day.
    EXPECT_EQ(manager->versionCheckTimer()->interval(), 86400000);
}

TEST_F(RootManager, VersionReplyStoredAndAnnounced)
{
    start();
    QSignalSpy announced(manager.get(), &CRootGUIManager::newVersionAvailable);
    VersionDetails d;
    d.status = 2;
    d.major = 1;
    d.minor = 2;
    d.build = 30;
    d.url = QUrl("https://example.invalid/download");
    // Invoked by name through the meta-object. Within one thread the call is direct, so the
    // results can be checked at once.
    QMetaObject::invokeMethod(manager.get(), "versionUpdateAvailable", Q_ARG(VersionDetails, d));
    EXPECT_EQ(announced.count(), 1);
    EXPECT_EQ(settings().version.build, 30u);
    EXPECT_EQ(manager->newVersionDetails().url, d.url);
    // A reply puts the next check a full day after the current time, in both the settings and the
    // timer.
    EXPECT_EQ(settings().nextCheck, t0 + 86400);
    EXPECT_EQ(manager->versionCheckTimer()->interval(), 86400000);
}

TEST_F(RootManager, RemoteServersAddedAndRemoved)
{
    start([](CMemoryRootSettings& s) {
        s.servers.push_back({"alpha", true, "10.0.0.1", 0, {}});
        s.servers.push_back({"off", false, "10.0.0.2", 0, {}});
        s.servers.push_back({"beta", true, "10.0.0.3", 0, {}});
    });
    // Stored servers wait until the local connection has signed in.
    EXPECT_EQ(remoteCount(*manager), 0);
    QSignalSpy added(manager.get(), &CRootGUIManager::remoteConnectionAdded);
    manager->initRemoteServers();
    EXPECT_EQ(remoteCount(*manager), 2);
    EXPECT_EQ(added.count(), 2);
    // The backend has recorded the disabled "off" as well, though remoteConnections() leaves it
    // out.
    EXPECT_EQ(backend->created, QStringList({"local", "alpha", "off", "beta"}));

    // Enabling the disabled record creates its connection.
    const MemoryServer* off = &*std::next(settings().servers.begin());
    MemoryServer on = *off;
    on.enabled = true;
    settings().updateServer(off, on);
    EXPECT_EQ(remoteCount(*manager), 3);
    EXPECT_EQ(added.count(), 3);

    // Removing the active server clears the active connection before the controller goes.
    CConnectionController* alpha = manager->remoteConnections().at(0);
    manager->setActiveConnection(alpha);
    QSignalSpy active(manager.get(), &CRootGUIManager::activeConnectionChanged);
    QSignalSpy removing(manager.get(), &CRootGUIManager::connectionRemoving);
    bool aliveWhenCleared = false;
    // A QPointer turns null when its object is destroyed, which lets the lambda below tell whether
    // the controller still lived while the signal was being sent.
    QPointer<CConnectionController> guard(alpha);
    QObject::connect(manager.get(), &CRootGUIManager::activeConnectionChanged,
                     [&](CConnectionController*, CConnectionController*) { aliveWhenCleared = !guard.isNull(); });
    settings().removeServer(&settings().servers.front());
    EXPECT_EQ(removing.count(), 1);
    ASSERT_EQ(active.count(), 1);
    // Raw pointers: the old one is gone by now, so no cast may look at it.
    EXPECT_EQ(*static_cast<CConnectionController* const*>(active.at(0).at(0).constData()), alpha);
    EXPECT_EQ(*static_cast<CConnectionController* const*>(active.at(0).at(1).constData()), nullptr);
    EXPECT_TRUE(aliveWhenCleared);
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(manager->activeConnection(), nullptr);
    EXPECT_EQ(remoteCount(*manager), 2);

    // Disabling a record removes its connection; a new record gets one at once.
    const MemoryServer* beta = &settings().servers.back();
    MemoryServer disabled = *beta;
    disabled.enabled = false;
    settings().updateServer(beta, disabled);
    EXPECT_EQ(remoteCount(*manager), 1);
    settings().addServer({"gamma", true, "10.0.0.4", 0, {}});
    EXPECT_EQ(remoteCount(*manager), 2);
}

TEST_F(RootManager, HourTimerCleansEveryConnectionQueued)
{
    start([](CMemoryRootSettings& s) { s.servers.push_back({"alpha", true, "10.0.0.1", 0, {}}); });
    manager->initRemoteServers();
    // Fires the timer's signal by hand instead of waiting an hour.
    QMetaObject::invokeMethod(&manager->hourTimer, "timeout");
    auto* local = static_cast<CRecordingConnection*>(manager->localConnection());
    auto* remote = static_cast<CRecordingConnection*>(manager->remoteConnections().at(0));
    EXPECT_EQ(local->cleanups, 0);  // queued
    // Delivers the queued cleanups; without this both counters would still be 0.
    QCoreApplication::processEvents();
    EXPECT_EQ(local->cleanups, 1);
    EXPECT_EQ(remote->cleanups, 1);
}

TEST_F(RootManager, QuitStoresViewsAndSaves)
{
    start([](CMemoryRootSettings& s) { s.servers.push_back({"alpha", true, "10.0.0.1", 0, {}}); });
    manager->initRemoteServers();
    auto* remote = static_cast<CRecordingConnection*>(manager->remoteConnections().at(0));
    // Emits the application's quit signal without quitting, so the test can look at what was
    // stored.
    QMetaObject::invokeMethod(qApp, "aboutToQuit");
    EXPECT_EQ(settings().localViewsStored, 1);
    EXPECT_EQ(settings().servers.front().views, 1);
    EXPECT_EQ(remote->updates, 1);   // the record update reaches the controller
    EXPECT_EQ(remote->connects, 2);  // and it reconnects as an enabled record does
    EXPECT_EQ(settings().saves, 1);
}

TEST_F(RootManager, ConnectionModeAndFollowFlags)
{
    start();
    QSignalSpy mode(manager.get(), &CRootGUIManager::connectionModeChanged);
    // Single mode is already on by default, so setting it again must not signal. The change to
    // false goes through the Qt property and does.
    manager->setSingleConnectionMode(true);
    EXPECT_EQ(mode.count(), 0);
    manager->setProperty("singleConnectionMode", false);
    EXPECT_EQ(mode.count(), 1);
    EXPECT_FALSE(manager->singleConnectionMode());
    EXPECT_FALSE(manager->isFacebookFollowed());
    manager->setTwitterFollowed();
    EXPECT_TRUE(manager->isTwitterFollowed());
    EXPECT_FALSE(manager->isFacebookFollowed());
    manager->setFacebookFollowed();
    // Both follow marks share one stored number, and setting the second keeps the first: together
    // they make 3.
    EXPECT_EQ(settings().follow, 3);
    QSignalSpy reset(manager.get(), &CRootGUIManager::resetNeeded);
    manager->emitResetNeeded();
    EXPECT_EQ(reset.count(), 1);
    EXPECT_FALSE(manager->isTestMode());
    manager->setTestMode(true);
    EXPECT_TRUE(manager->isTestMode());
}

}  // namespace
