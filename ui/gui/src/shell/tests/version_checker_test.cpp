// The new-version check against a local HTTPS server with a test authority made here.
#include <shell/memory_backend.h>
#include <shell/root_gui_manager.h>
#include <shell/version_checker.h>

#include <gtest/gtest.h>

#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Answers every request with one scripted status and body.
class HttpsServer : public QTcpServer {
public:
    // Certificate and key are read for each connection, so they must be set before the first
    // client arrives; SetUp fills them before it listens.
    QSslCertificate cert;
    QSslKey key;
    int status = 200;
    QByteArray body;
    // Request lines only, in order of arrival, without headers.
    QList<QByteArray> requests;

protected:
    // Overridden so that each connection becomes a TLS socket instead of the plain one QTcpServer
    // would make. It runs in the test's own event loop, so a client gets an answer only while the
    // test lets that loop spin.
    void incomingConnection(qintptr fd) override
    {
        auto* s = new QSslSocket(this);
        s->setSocketDescriptor(fd);
        s->setLocalCertificate(cert);
        s->setPrivateKey(key);
        QObject::connect(s, &QSslSocket::readyRead, s, [this, s] {
            const QByteArray req = s->readAll();
            if (!req.contains("\r\n\r\n"))
                return;
            // Keeps the text up to the first line end, such as "GET /?v=1.1.21 HTTP/1.1".
            requests << req.left(req.indexOf("\r\n"));
            // The reason phrase is a dummy, as only the number matters to the checker.
            // Content-Length is taken from the body, so an oversized body is announced truthfully.
            const QByteArray head = "HTTP/1.1 " + QByteArray::number(status) +
                                    " X\r\nContent-Length: " + QByteArray::number(body.size()) +
                                    "\r\nConnection: close\r\n\r\n";
            s->write(head + body);
            // Closing waits until the pending bytes are written, so the reply is not cut short.
            s->disconnectFromHost();
        });
        // The server is the socket's parent and would otherwise keep each finished connection
        // until the end of the test.
        QObject::connect(s, &QSslSocket::disconnected, s, &QObject::deleteLater);
        // The handshake starts last, when certificate, key and handlers are in place.
        s->startServerEncryption();
    }
};

// False when the tool can't be started, takes longer than 30 seconds or ends with a non-zero code.
// The working directory lets the arguments use bare file names.
bool run(const QStringList& args, const QString& dir)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start("openssl", args);
    return p.waitForFinished(30000) && p.exitCode() == 0;
}

class VersionCheck : public ::testing::Test {
protected:
    // Keys and certificates are made once and shared by the tests of this suite through the static
    // folder; each test only loads them.
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        const QString d = dir->path();
        // Two authorities: the one the server's certificate comes from, and a stranger.
        for (const char* ca : {"ca", "other"})
            ASSERT_TRUE(run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                             QString("/CN=Zorvane test %1").arg(ca), "-keyout", QString("%1.key").arg(ca), "-out",
                             QString("%1.pem").arg(ca)},
                            d));
        ASSERT_TRUE(run({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", "server.key",
                         "-out", "server.csr"},
                        d));
        QFile ext(d + "/ext.cnf");
        ASSERT_TRUE(ext.open(QIODevice::WriteOnly));
        ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n");
        // Closed before openssl reads it, so the text is really on disk.
        ext.close();
        // Signed by "ca" alone; "other" never signs anything, which is what makes it the wrong
        // authority later.
        ASSERT_TRUE(run({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                         "-days", "2", "-extfile", "ext.cnf", "-out", "server.pem"},
                        d));
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }

    void SetUp() override
    {
        QFile c(dir->filePath("server.pem")), k(dir->filePath("server.key"));
        ASSERT_TRUE(c.open(QIODevice::ReadOnly) && k.open(QIODevice::ReadOnly));
        server.cert = QSslCertificate(c.readAll());
        server.key = QSslKey(k.readAll(), QSsl::Rsa);
        // Port 0 lets the system pick a free port, so parallel runs don't collide; check() asks
        // the server which one it got.
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    }

    // Runs one check; returns the announcements.
    QList<VersionDetails> check(const QString& ca = "ca.pem", const QString& scheme = "https")
    {
        VersionUpdateChecker checker(1, 1, 21, 0);
        VersionUpdateChecker::Transfer t;
        t.baseAddress = QString("%1://127.0.0.1:%2").arg(scheme).arg(server.serverPort());
        t.caFile = dir->filePath(ca);
        t.totalTimeoutMs = 10000;
        // Small enough that the 8000-byte body in FailuresAnnounceNothing goes over it, yet ample
        // for the normal reply.
        t.maxReplyBytes = 4096;
        checker.setTransfer(t);
        QList<VersionDetails> got;
        QObject::connect(&checker, &VersionUpdateChecker::updateAvailable, &checker,
                         [&](VersionDetails d) { got << d; });
        checker.checkUpdate();
        // A refused address ends the check at once, maybe before this line runs.
        if (scheme == "https") {
            EXPECT_TRUE(checker.isChecking());
        }
        checker.checkUpdate();  // running: no second check
        // 200 rounds of 50 ms make 10 seconds, as long as the transfer's own limit. The wait must
        // run the event loop, because the local server answers from it.
        for (int i = 0; i < 200 && checker.isChecking(); ++i)
            QTest::qWait(50);
        EXPECT_FALSE(checker.isChecking());
        QCoreApplication::processEvents();
        return got;
    }

    static QTemporaryDir* dir;
    HttpsServer server;
};
QTemporaryDir* VersionCheck::dir = nullptr;

// The version is a list of objects with one number each, and the numbers are strings, as
// parseVersionReply expects.
const QByteArray newer =
    R"({"status":"2","url":"https://zorvane.example/download","version":[{"major":"1"},{"minor":"2"},{"build":"30"}]})";

TEST_F(VersionCheck, NewerVersionAnnounced)
{
    server.body = newer;
    const QList<VersionDetails> got = check();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].status, 2u);
    EXPECT_EQ(got[0].major, 1u);
    EXPECT_EQ(got[0].minor, 2u);
    EXPECT_EQ(got[0].build, 30u);
    EXPECT_EQ(got[0].url, QUrl("https://zorvane.example/download"));
    // check() calls checkUpdate twice, so a single request shows that the second call was ignored.
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.requests[0], "GET /?v=1.1.21 HTTP/1.1");
}

TEST_F(VersionCheck, RootManagerStoresTheNewerVersion)
{
    server.body = newer;
    auto backend = std::make_unique<CMemoryRootBackend>();
    // Ownership moves to the root manager below; the plain pointer stays usable only as long as
    // that manager lives.
    CMemoryRootBackend* b = backend.get();
    // Set before the manager is built, so that the settings it starts with already name the local
    // server.
    b->prepare = [this](CMemoryRootSettings& s) {
        s.updateAddress = QString("https://127.0.0.1:%1").arg(server.serverPort());
    };
    CRootGUIManager root(std::move(backend));
    QSignalSpy added(&root, &CRootGUIManager::localConnectionAdded);
    ASSERT_TRUE(added.wait(2000));
    // The address came from the settings; the test's authority stands in for the system's.
    VersionUpdateChecker::Transfer t = root.versionChecker()->transfer();
    EXPECT_EQ(root.versionChecker()->requestAddress(),
              QString("https://127.0.0.1:%1/?v=1.1.21").arg(server.serverPort()));
    // transfer() returned a copy, so the change takes effect only through setTransfer.
    t.caFile = dir->filePath("ca.pem");
    root.versionChecker()->setTransfer(t);
    QSignalSpy announced(&root, &CRootGUIManager::newVersionAvailable);
    root.checkForUpdateNow();
    ASSERT_TRUE(announced.wait(15000));
    EXPECT_EQ(b->settings->version.status, 2u);
    EXPECT_EQ(b->settings->version.build, 30u);
    EXPECT_EQ(root.newVersionDetails().minor, 2u);
    // 24 * 60 * 60 * 1000 ms, one day between checks.
    EXPECT_EQ(root.versionCheckTimer()->interval(), 86400000);
}

TEST_F(VersionCheck, FailuresAnnounceNothing)
{
    // Where the row is about the transfer (404, wrong authority), the body is the valid newer
    // reply, so only the status or the certificate can be the cause. The remaining rows have a
    // fault in the body itself: cut off, too long, or of a shape the parser refuses.
    const struct {
        const char* what;
        int status;
        QByteArray body;
        const char* ca;
    } cases[] = {
        {"404", 404, newer, "ca.pem"},
        {"bad json", 200, "{\"status\": \"2\", ", "ca.pem"},
        {"over the cap", 200, "{\"status\":\"2\",\"url\":\"" + QByteArray(8000, 'a') + "\"}", "ca.pem"},
        {"wrong authority", 200, newer, "other.pem"},
        {"null status", 200, R"({"status":null})", "ca.pem"},
        {"empty object", 200, "{}", "ca.pem"},
        {"array", 200, "[1,2]", "ca.pem"},
    };
    for (const auto& c : cases) {
        server.status = c.status;
        server.body = c.body;
        EXPECT_TRUE(check(c.ca).isEmpty()) << c.what;
    }
}

TEST_F(VersionCheck, PlainHttpIsRefused)
{
    server.body = newer;
    // runCheck returns before it creates a curl handle, and the check must still end, so that
    // isChecking() goes back to false.
    EXPECT_TRUE(check("ca.pem", "http").isEmpty());
    EXPECT_TRUE(server.requests.isEmpty());
}

// Needs neither server nor fixture, as it only builds addresses. The slash at the end of the base
// must not be doubled, and the fourth version number does not appear.
TEST(VersionRequest, PartnerPath)
{
    VersionUpdateChecker c(1, 1, 21, 0);
    VersionUpdateChecker::Transfer t;
    t.baseAddress = "https://update.example/";
    c.setTransfer(t);
    EXPECT_EQ(c.requestAddress(), "https://update.example/?v=1.1.21");
    // The edition is looked up at each call, so the same checker gives the other path after
    // setTransfer.
    t.partnerEdition = true;
    c.setTransfer(t);
    EXPECT_EQ(c.requestAddress(), "https://update.example/tolvik/?v=1.1.21");
}

}  // namespace
