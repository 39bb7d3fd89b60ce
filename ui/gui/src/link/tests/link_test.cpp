// Connection controllers against loopback ports with no service, a silent
// listener and an unreadable published port; the retry rule by its table.
#include "connection_controller.h"

#include "data_proxy.h"
#include "fake_service.h"
#include "settings/local_settings.h"

#include <libcore/time/clock.h>

#include <libinet/server/ssl/service_cert.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace ss = zorvane::libsess::session;
using error_e = ConnectionError;

namespace {

// Gives each test a root folder of its own through ZORVANE_ROOT, with a fresh certificate in it.
// The state file is left to the test, since the port in it decides what a local controller meets.
class Link : public ::testing::Test {
protected:
    QTemporaryDir root;
    CLocalSettings settings;

    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // Set before the certificate is made, because publishedServiceCertificatePath() takes no
        // argument and has to find this root by itself.
        setenv("ZORVANE_ROOT", root.path().toUtf8().constData(), 1);
        // The local service's published certificate, as the service writes it.
        QDir().mkpath(root.path() + "/var/lib/Zorvane");
        ASSERT_TRUE(zorvane::libinet::server::ssl::create_service_cert((root.path() + "/service.key").toStdString(),
                                                                       publishedServiceCertificatePath()));
    }
    void TearDown() override { unsetenv("ZORVANE_ROOT"); }

    // Takes raw bytes and not a number, so that a test can publish a value that is no port.
    // Opening with WriteOnly alone empties the file first, so a second call replaces the earlier
    // port.
    void publishPort(const QByteArray& value)
    {
        QDir().mkpath(root.path() + "/var/lib/Zorvane");
        QFile f(root.path() + "/var/lib/Zorvane/state");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[State]\nLocalListeningPort=" + value + "\n");
    }
    static quint16 freePort()
    {
        QTcpServer s;
        s.listen(QHostAddress::LocalHost);
        return s.serverPort();
    }
};

// Keeps what a controller reports, in order. The lambdas are connected without a receiver object,
// so they run at once on the emitting thread; they hold `this`, so a recorder must not be copied
// or moved.
struct Recorder {
    std::vector<std::pair<int, int>> states;
    std::vector<int> errors;
    explicit Recorder(CConnectionController& c)
    {
        QObject::connect(&c, &CConnectionController::connectionStateChanged2, [this](ss::sess_state_e s, error_e e) {
            states.emplace_back(static_cast<int>(s), static_cast<int>(e));
        });
        QObject::connect(&c, &CConnectionController::error,
                         [this](error_e e) { errors.push_back(static_cast<int>(e)); });
    }
};

TEST_F(Link, AStoppedServiceIsTriedAtMostFourTimes)
{
    publishPort(QByteArray::number(freePort()));
    CLocalConnectionController c(&settings);
    EXPECT_EQ(c.connectionName(), QStringLiteral("Local"));
    c.setRetryInterval(50);
    Recorder rec(c);
    c.connect();
    c.connect();  // while connecting: nothing
    // Waits up to 200 turns of 25 ms, about 5 seconds. Both conditions are needed: four errors
    // must have come, and the controller must have given up retrying.
    for (int i = 0; i < 200 && (c.isAutoConnect() || rec.errors.size() < 4); ++i)
        QTest::qWait(25);
    QTest::qWait(300);  // a fifth attempt would show by now
    EXPECT_EQ(rec.errors, (std::vector<int>{10, 10, 10, 10}));
    EXPECT_FALSE(c.isAutoConnect());
    // Giving up also sets the count back, so a later connect() starts with a full set of tries.
    EXPECT_EQ(c.failedAttempts(), 0);
    // Each retry closes the failed session first (offline, code 1), then fails again.
    std::vector<std::pair<int, int>> errorsAndOffline;
    // The opening states in between are left out, so the comparison rests only on failures and
    // closings.
    for (auto s : rec.states)
        if (s.first == 0 || s.first == 100)
            errorsAndOffline.push_back(s);
    // Four failures with three closings between them. No closing follows the fourth failure,
    // because only a retry closes the failed session.
    const std::vector<std::pair<int, int>> want{{100, 10}, {0, 1}, {100, 10}, {0, 1}, {100, 10}, {0, 1}, {100, 10}};
    EXPECT_EQ(errorsAndOffline, want);
}

// A state reported on another thread reaches the GUI thread queued, its error by value.
TEST_F(Link, AnErrorFromAnotherThreadArrivesQueued)
{
    CLocalConnectionController c(&settings);
    // A minute is far longer than the test runs, so no retry can add errors of its own.
    c.setRetryInterval(60000);
    QSignalSpy errors(&c, &CConnectionController::error);
    ASSERT_TRUE(errors.isValid());
    // The thread is joined before the count is read, so the emission is over by then and a count
    // of 0 means queued, not merely late.
    std::thread([&c] { emit c.connectionStateChanged2(ss::error_k, ConnectionError::InvalidPassword); }).join();
    EXPECT_EQ(errors.count(), 0);  // not before the GUI thread runs its queue
    ASSERT_TRUE(errors.wait(5000));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(qvariant_cast<ConnectionError>(errors[0][0]), ConnectionError::InvalidPassword);
    EXPECT_FALSE(c.isAutoConnect());
}

// Emitting the controller's own state signal drives its reaction without any network. The recorder
// sees the error in every case; the code only decides whether a retry is planned and counted.
TEST_F(Link, TheRetryRuleByCode)
{
    struct Case {
        int code;
        bool retried;
    } cases[] = {{10, true}, {12, true}, {11, true}, {101, false}, {150, false}, {151, false}, {2, false}};
    for (const auto& k : cases) {
        CLocalConnectionController c(&settings);
        c.setRetryInterval(60000);
        Recorder rec(c);
        emit c.connectionStateChanged2(ss::error_k, static_cast<error_e>(k.code));
        EXPECT_EQ(rec.errors, (std::vector<int>{k.code})) << k.code;
        EXPECT_EQ(c.isAutoConnect(), k.retried) << k.code;
        EXPECT_EQ(c.failedAttempts(), k.retried ? 1 : 0) << k.code;
    }
    // A remote server's failed handshake is a certificate question, not a busy service.
    {
        // Code 11 is retried by the local controller in the table above, so the same code here
        // shows that the rule depends on the kind of controller.
        ZV::Gui::Settings::RemoteServer record;
        record.set_host("127.0.0.1");
        CRemoteConnectionController remote(&record);
        remote.setRetryInterval(60000);
        emit remote.connectionStateChanged2(ss::error_k, static_cast<error_e>(11));
        EXPECT_FALSE(remote.isAutoConnect());
        EXPECT_EQ(remote.failedAttempts(), 0);
    }
    // After an established session a failure is always retried; the count goes on from there.
    CLocalConnectionController c(&settings);
    c.setRetryInterval(60000);
    emit c.connectionStateChanged2(ss::established_k, static_cast<error_e>(0));
    // Five failures are more than the four tries a stopped service gets, yet retrying stays on
    // because the session had been established.
    for (int i = 0; i < 5; ++i)
        emit c.connectionStateChanged2(ss::error_k, static_cast<error_e>(12));
    EXPECT_TRUE(c.isAutoConnect());
    // The offline report ends that exception but not the count: five failures are already behind
    // it, so the next one is past the limit of four and ends the retries.
    emit c.connectionStateChanged2(ss::offline_k, static_cast<error_e>(1));
    emit c.connectionStateChanged2(ss::error_k, static_cast<error_e>(12));
    EXPECT_FALSE(c.isAutoConnect());
    c.disconnectFromServer();
    EXPECT_FALSE(c.isAutoConnect());
}

TEST_F(Link, AnUnreadablePortIsAnErrorState)
{
    publishPort("not-a-port");
    CLocalConnectionController c(&settings);
    Recorder rec(c);
    c.connect();
    // Read straight after connect() with no wait: the bad port has to be reported before connect()
    // returns, and no retry is planned for it.
    EXPECT_EQ(rec.errors, (std::vector<int>{3}));
    EXPECT_FALSE(c.isAutoConnect());
}

TEST_F(Link, AnOpeningThatHangsTimesOut)
{
    // The system completes the TCP connection for a listening socket, so the opening gets past the
    // port and hangs in the TLS handshake, where only the time-out can end it.
    QTcpServer silent;  // accepts and never speaks TLS
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    publishPort(QByteArray::number(silent.serverPort()));

    CLocalConnectionController c(&settings);
    c.setConnectTimeout(300);
    c.setRetryInterval(60000);
    Recorder rec(c);
    c.connect();
    for (int i = 0; i < 200 && rec.errors.empty(); ++i)
        QTest::qWait(25);
    ASSERT_FALSE(rec.errors.empty());
    // The time-out gives the same code 10 as a refused port, and so falls under the same retry
    // rule.
    EXPECT_EQ(rec.errors[0], 10);
    EXPECT_TRUE(c.hasError());
    c.disconnectFromServer();
    EXPECT_FALSE(c.isAutoConnect());
}

TEST_F(Link, AfterATimeOutTheNextRetryReachesAServiceAndCancelStopsTheRetries)
{
    namespace clk = zorvane::libcore::clock;
    clk::manual_clock_t clock;
    // Time goes on as the loop runs (the session events come in rounds timed by it),
    // 10 ms a turn: far less than the 30 s of a time-out, which only a step brings.
    const auto waitFor = [&](auto done) {
        // Even a wait that runs out adds only 1000 turns of 10 ms, or 10 seconds, to the clock, so
        // one wait cannot bring on the time-out by itself.
        for (int i = 0; i < 1000 && !done(); ++i) {
            QTest::qWait(10);
            clock.step(10);
        }
        return done();
    };
    QTcpServer silent;  // accepts and never speaks TLS
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    int accepted = 0;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        while (silent.hasPendingConnections()) {
            // The socket is taken but neither read nor closed; it belongs to the server object and
            // stays open, so the client goes on waiting.
            silent.nextPendingConnection();
            ++accepted;
        }
    });
    publishPort(QByteArray::number(silent.serverPort()));
    const auto encrypting = [](const Recorder& r) {
        return !r.states.empty() && r.states.back().first == ss::encrypting_k;
    };

    CLocalConnectionController c(&settings);
    c.setRetryInterval(50);
    Recorder rec(c);
    QSignalSpy connected(&c, &CConnectionController::connected);
    c.connect();
    // Both conditions matter: the listener has the first attempt, and the client has reached the
    // handshake, so the step below times out this very opening.
    ASSERT_TRUE(waitFor([&] { return accepted == 1 && encrypting(rec); }));

    // The service comes up on another port before the retry.
    zvtest::FakeService service;
    // QFile::copy does not overwrite, so the old certificate has to go first.
    QFile::remove(QString::fromStdString(publishedServiceCertificatePath()));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(service.certificate()),
                            QString::fromStdString(publishedServiceCertificatePath())));
    publishPort(QByteArray::number(service.port()));
    std::string password;
    bool signedIn = false;
    // accept() and signIn() block, while this thread must go on running the event loop and
    // stepping the clock, so the service's side needs a thread of its own.
    std::thread side([&] { signedIn = service.accept(20000) && service.signIn(&password); });

    // Stepped only after the new port and certificate are in place. The retry has to read both
    // again, or it would go back to the silent listener.
    clock.step(30000);
    const bool reached = waitFor([&] { return connected.count() == 1; });
    // Joined before the first assertion that can leave the test, because destroying a thread that
    // is still joinable ends the whole program.
    side.join();
    ASSERT_TRUE(reached);
    EXPECT_TRUE(signedIn);
    EXPECT_EQ(rec.errors, (std::vector<int>{10}));
    EXPECT_TRUE(c.isConnected());
    c.disconnectFromServer();

    // Timed out against the silent listener, retried there, then cancelled.
    publishPort(QByteArray::number(silent.serverPort()));
    CLocalConnectionController d(&settings);
    d.setRetryInterval(50);
    Recorder drec(d);
    d.connect();
    ASSERT_TRUE(waitFor([&] { return accepted == 2 && encrypting(drec); }));
    clock.step(30000);
    // The third accepted socket is the retry after the time-out, again stuck in the handshake, so
    // the cancel below meets an opening under way and not a waiting retry.
    ASSERT_TRUE(waitFor([&] { return drec.errors.size() == 1 && accepted == 3 && encrypting(drec); }));
    d.disconnectFromServer();
    EXPECT_EQ(d.connectionState(), ss::offline_k);
    EXPECT_FALSE(d.isAutoConnect());
    EXPECT_EQ(drec.states.back(), (std::pair<int, int>{0, 1}));
    // Nothing of the cancelled opening is left; a new connect opens again.
    clock.step(30000);
    d.connect();
    ASSERT_TRUE(waitFor([&] { return accepted == 4 && encrypting(drec); }));
    // Still the single error from before the cancel, although the clock has gone on another 30
    // seconds: the cancelled opening's time-out did not fire.
    EXPECT_EQ(drec.errors, (std::vector<int>{10}));
    d.disconnectFromServer();
}

// What the state file must be before the watch takes it as the service's start.
TEST_F(Link, APublishedStateCountsOnlyWhenWhole)
{
    const QString dir = root.path() + "/var/lib/Zorvane";
    // The final line break is part of being whole. "268" cut from "26887" would pass as a port
    // number, and only the missing line end gives it away. 70000 is above 65535, the highest port.
    struct {
        const char* what;
        QByteArray content;  // written to "state"; "->" makes it a link to a whole copy
        bool whole;
    } cases[] = {
        {"whole", "[State]\nLocalListeningPort=26887\n", true},
        {"cut inside the last line", "[State]\nLocalListeningPort=268", false},
        {"cut before the port", "[State]\nLocal", false},
        {"empty", "", false},
        {"no port", "[State]\nOther=1\n", false},
        {"port zero", "[State]\nLocalListeningPort=0\n", false},
        {"port too large", "[State]\nLocalListeningPort=70000\n", false},
        {"not a number", "[State]\nLocalListeningPort=26887x\n", false},
        {"a link to a whole file", "->", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const QString path = dir + "/state";
        // Removed in each round, since opening a link left at this path would write through it
        // into its target.
        QFile::remove(path);
        if (k.content == "->") {
            QFile copy(dir + "/elsewhere");
            ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
            copy.write("[State]\nLocalListeningPort=26887\n");
            // Closed before the link is made, so the target is whole and the link alone is the
            // reason for refusing it.
            copy.close();
            ASSERT_TRUE(QFile::link(dir + "/elsewhere", path));
        } else {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(k.content);
        }
        EXPECT_EQ(publishedStateIsWhole(path.toStdString()), k.whole);
    }
    EXPECT_FALSE(publishedStateIsWhole((dir + "/missing").toStdString()));
    EXPECT_FALSE(publishedStateIsWhole(dir.toStdString()));  // a folder
}

// After the four tries the local controller waits for the service to publish its state
// again: a file written half-way or a link is passed over, the whole file connects.
TEST_F(Link, AServiceThatStartsAgainIsSignedInToWithoutAClick)
{
    publishPort(QByteArray::number(freePort()));
    CLocalConnectionController c(&settings);
    c.setRetryInterval(10);
    c.setStateWatchInterval(3600 * 1000);  // the test takes each look itself
    Recorder rec(c);
    QSignalSpy connected(&c, &CConnectionController::connected);
    c.connect();
    for (int i = 0; i < 400 && rec.errors.size() < 4; ++i)
        QTest::qWait(10);
    ASSERT_EQ(rec.errors, (std::vector<int>{10, 10, 10, 10}));
    ASSERT_FALSE(c.isAutoConnect());
    EXPECT_TRUE(c.isWatchingForService());
    // A new attempt would report states of its own, so an unchanged count after a look shows that
    // none was started.
    const std::size_t statesAtGiveUp = rec.states.size();

    zvtest::FakeService service;
    QFile::remove(QString::fromStdString(publishedServiceCertificatePath()));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(service.certificate()),
                            QString::fromStdString(publishedServiceCertificatePath())));
    const QString dir = root.path() + "/var/lib/Zorvane";
    {
        QFile f(dir + "/state");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The first two digits alone still make a number, for example 43 out of 43210, but the
        // line has no end.
        f.write("[State]\nLocalListeningPort=" + QByteArray::number(service.port()).left(2));
    }
    c.lookAtPublishedState();
    EXPECT_EQ(rec.states.size(), statesAtGiveUp) << "a file cut in its line is not the service's";
    EXPECT_TRUE(c.isWatchingForService());

    {
        QFile f(dir + "/whole");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[State]\nLocalListeningPort=" + QByteArray::number(service.port()) + "\n");
    }
    QFile::remove(dir + "/state");
    ASSERT_TRUE(QFile::link(dir + "/whole", dir + "/state"));
    c.lookAtPublishedState();
    EXPECT_EQ(rec.states.size(), statesAtGiveUp) << "a link is not the service's file";

    // The service renames its whole file into place.
    QFile::remove(dir + "/state");
    // QFile::rename does not replace an existing file, so the link is removed first. The content
    // was written in full under another name, so no look can find it half done.
    ASSERT_TRUE(QFile::rename(dir + "/whole", dir + "/state"));
    std::string password;
    bool signedIn = false;
    std::thread side([&] { signedIn = service.accept(20000) && service.signIn(&password); });
    c.lookAtPublishedState();
    // The watch has to end with the look that starts the connection, not with its success, so this
    // is checked without waiting.
    EXPECT_FALSE(c.isWatchingForService());
    for (int i = 0; i < 2000 && connected.count() == 0; ++i)
        QTest::qWait(10);
    side.join();
    ASSERT_EQ(connected.count(), 1);
    EXPECT_TRUE(signedIn);
    EXPECT_TRUE(c.isConnected());
    c.disconnectFromServer();
    EXPECT_FALSE(c.isWatchingForService());
}

// The watch's own timer takes the look; a user's Cancel ends the waiting.
TEST_F(Link, TheWatchRunsByItselfAndCancelEndsIt)
{
    publishPort(QByteArray::number(freePort()));
    CLocalConnectionController c(&settings);
    c.setRetryInterval(10);
    c.setStateWatchInterval(20);
    Recorder rec(c);
    QSignalSpy connected(&c, &CConnectionController::connected);
    c.connect();
    for (int i = 0; i < 400 && rec.errors.size() < 4; ++i)
        QTest::qWait(10);
    ASSERT_EQ(rec.errors.size(), 4u);
    ASSERT_TRUE(c.isWatchingForService());

    zvtest::FakeService service;
    QFile::remove(QString::fromStdString(publishedServiceCertificatePath()));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(service.certificate()),
                            QString::fromStdString(publishedServiceCertificatePath())));
    std::string password;
    bool signedIn = false;
    std::thread side([&] { signedIn = service.accept(20000) && service.signIn(&password); });
    // The port goes last: it is the state file that sets off the next attempt, so the certificate
    // and the listening side must be ready by then.
    publishPort(QByteArray::number(service.port()));
    for (int i = 0; i < 2000 && connected.count() == 0; ++i)
        QTest::qWait(10);
    side.join();
    ASSERT_EQ(connected.count(), 1);
    EXPECT_TRUE(signedIn);

    CLocalConnectionController d(&settings);
    d.setRetryInterval(10);
    publishPort(QByteArray::number(freePort()));
    Recorder drec(d);
    d.connect();
    for (int i = 0; i < 400 && drec.errors.size() < 4; ++i)
        QTest::qWait(10);
    ASSERT_TRUE(d.isWatchingForService());
    // Cancelled while waiting for the service, when no attempt is running: disconnecting must also
    // end the watch, not only a session or a retry.
    d.disconnectFromServer();
    EXPECT_FALSE(d.isWatchingForService());
    c.disconnectFromServer();
}

// A refusal is not a stopped service: nothing is watched for.
TEST_F(Link, ARefusedLocalConnectionWaitsForNoService)
{
    CLocalConnectionController c(&settings);
    emit c.connectionStateChanged2(ss::error_k, error_e::RemoteNotAccepted);
    EXPECT_FALSE(c.isAutoConnect());
    EXPECT_FALSE(c.isWatchingForService());
}

TEST_F(Link, AControllerGoneBeforeItsSessionReportsIsSafe)
{
    publishPort(QByteArray::number(freePort()));
    // Each controller is destroyed right after connect(), while its session may still be opening.
    // The test passes if nothing touches the destroyed object during the wait that follows.
    for (int i = 0; i < 5; ++i) {
        auto c = std::make_unique<CLocalConnectionController>(&settings);
        c->connect();
    }
    QTest::qWait(300);  // the sessions' late events find no connection
    SUCCEED();
}

TEST_F(Link, ARemoteServerWithNoPinIsProbedFirst)
{
    ZV::Gui::Settings::RemoteServer r;
    r.set_host("127.0.0.1");
    r.set_name("");
    r.set_port(freePort());
    // The controller is given the record as the settings keep it, not the local copy, so the
    // settings must outlive it.
    const auto* stored = settings.addServer(r);
    CRemoteConnectionController c(stored, &settings);
    Recorder rec(c);
    c.connect();  // no pin: the certificate is probed first; nothing listens there
    for (int i = 0; i < 200 && rec.errors.empty(); ++i)
        QTest::qWait(25);
    ASSERT_FALSE(rec.errors.empty());
    // A probe that finds no listener reports the same code 10 as a failed opening.
    EXPECT_EQ(rec.errors[0], 10);
    EXPECT_EQ(c.connectionName(), QString());  // no connection was opened yet
}

}  // namespace

int main(int argc, char** argv)
{
    // The application object has to exist before any test runs, because timers, queued signals and
    // QTest::qWait depend on its event loop.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
