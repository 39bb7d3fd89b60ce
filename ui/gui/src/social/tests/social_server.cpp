/*
 * Gives the sharing tests a private home, temporary folder and certificate authority, and an HTTPS
 * server on this machine. world() prepares these once per process, and LocalServices passes the
 * certificate to a Python process whose first output line is its port. Later lines are JSON
 * records of requests, which requests() collects and steps() filters. services() turns the port
 * and authority into settings for an uploader.
 */
#include "social_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

namespace social_testing {

namespace {

// False if the program cannot start, takes over a minute, crashes or returns non-zero.
bool run(const QString& program, const QStringList& args, const QString& dir)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

World make()
{
    World w;
    // Static, because its destructor deletes the folder, which must last until the process ends.
    static QTemporaryDir dir;
    w.root = dir.path();
    w.home = w.root + "/home";
    w.temp = w.root + "/tmp";
    QDir().mkpath(w.home + "/.pki/nssdb");
    QDir().mkpath(w.temp);
    const QString d = w.root;
    w.caFile = d + "/ca.pem";
    w.certFile = d + "/server.pem";
    w.keyFile = d + "/server.key";
    QFile ext(d + "/ext.cnf");
    if (!ext.open(QIODevice::WriteOnly))
        return w;
    // The certificate must name the IP address, since base() connects to 127.0.0.1.
    ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    ext.close();
    // A command uses files made by earlier ones, so the chain stops at the first failure.
    w.ready = run("openssl",
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                   "/CN=Zorvane sharing test authority", "-keyout", "ca.key", "-out", "ca.pem"},
                  d) &&
              run("openssl",
                  {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", "server.key", "-out",
                   "server.csr"},
                  d) &&
              run("openssl",
                  {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days",
                   "2", "-extfile", "ext.cnf", "-out", "server.pem"},
                  d) &&
              // QtWebEngine trusts what the NSS database of the user's home trusts.
              run("certutil", {"-d", "sql:" + w.home + "/.pki/nssdb", "-N", "--empty-password"}, d) &&
              run("certutil",
                  {"-d", "sql:" + w.home + "/.pki/nssdb", "-A", "-n", "zorvane-test", "-t", "C,,", "-i", w.caFile}, d);
    return w;
}

}  // namespace

const World& world()
{
    static const World w = make();
    return w;
}

LocalServices::LocalServices(const QString& mode)
{
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start("python3", {ZV_SOCIAL_SERVER, world().certFile, world().keyFile, mode});
    if (!process_.waitForStarted(10000))
        return;
    // Waits up to 200 x 100 ms = 20 s for the port line.
    for (int i = 0; i < 200 && !process_.canReadLine(); ++i)
        process_.waitForReadyRead(100);
    // A missing or non-numeric line gives 0.
    port_ = process_.readLine().trimmed().toInt();
}

LocalServices::~LocalServices()
{
    // Asks the server to stop, and kills it after five seconds.
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QString LocalServices::base() const { return QString("https://127.0.0.1:%1").arg(port_); }

SocialServices LocalServices::services() const
{
    SocialServices s;
    s.twitterApi = base();
    s.twitterConsumerKey = "testconsumerkey";
    s.twitterConsumerSecret = "testconsumersecret";
    s.twitterCallbackUrl = "https://callback.zorvane.test/twitter";
    s.facebookGraph = base();
    s.facebookDialog = base();
    s.facebookWeb = "https://www.facebook.test";
    s.facebookAppId = "123456789012345";
    s.facebookAppSecret = "0123456789abcdef0123456789abcdef";
    s.facebookRedirectUri = base() + "/connect/login_success.html";
    // Lets transfers accept the certificate signed by the test authority.
    s.transfer.caFile = world().caFile;
    s.transfer.totalTimeoutMs = 60000;
    s.transfer.maxReplyBytes = 1024 * 1024;
    return s;
}

QList<QJsonObject> LocalServices::requests()
{
    // Takes complete lines already received and does not wait for more.
    while (process_.canReadLine())
        seen_ << QJsonDocument::fromJson(process_.readLine()).object();
    return seen_;
}

QList<QJsonObject> LocalServices::steps(const QString& step)
{
    QList<QJsonObject> r;
    for (const QJsonObject& o : requests())
        if (o.value("step").toString() == step)
            r << o;
    return r;
}

bool waitFor(const std::function<bool()>& done, int ms)
{
    for (int waited = 0; waited < ms; waited += 20) {
        if (done())
            return true;
        QTest::qWait(20);
    }
    // One last check, as the condition may have become true during the final 20 ms.
    return done();
}

bool noSnapshotFileLeft()
{
    return QDir(world().temp).entryList({"zorvane_snapshot_*"}, QDir::Files | QDir::Hidden).isEmpty();
}

}  // namespace social_testing
