/*
 * Settles at construction whether this start is the running program or a later one. setUp() probes
 * the socket path under a lock file: an answer from the same user is sent a wake-up message and
 * leaves server_ null, while silence makes this object listen itself. isFirstInstance() reads that
 * outcome from server_ and standalone_. From then on, connections pass through the event loop and
 * wake() to needActivate(), until release() gives the socket up.
 */
#include "single_instance.h"

#include <libplatform/local_socket/local_socket.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(lcInstance, "zorvane.instance")

QString CSingleAppInstanceController::defaultSocketPath()
{
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A relative folder would depend on the working directory, so two starts could look in
    // different places and miss each other.
    if (dir.isEmpty() || !QDir::isAbsolutePath(dir)) {
        // Never a shared folder: there another user's socket would take our "activate"
        // and this start would end for nothing.
        dir = QString::fromStdString(zorvane::libplatform::local_socket::private_socket_dir("zorvane"));
        if (dir.isEmpty())
            return {};
    }
    return QDir(dir).filePath(QStringLiteral("Zorvane.instance"));
}

CSingleAppInstanceController::CSingleAppInstanceController(QObject* parent)
    : CSingleAppInstanceController(defaultSocketPath(), parent)
{}

CSingleAppInstanceController::CSingleAppInstanceController(const QString& socketPath, QObject* parent)
    : QObject(parent), path_(socketPath)
{
    setUp();
}

CSingleAppInstanceController::~CSingleAppInstanceController() { release(); }

void CSingleAppInstanceController::setUp()
{
    if (path_.isEmpty()) {
        qCWarning(lcInstance) << "no private folder for the instance socket; running without one";
        standalone_ = true;
        return;
    }
    // Two programs starting at once must not both find no server and remove each other's socket.
    QLockFile lock(path_ + QStringLiteral(".lock"));
    // Waits up to five seconds for another start to leave setUp(); the lock is a local object, so
    // each return below frees it.
    if (!lock.tryLock(5000))
        qCWarning(lcInstance) << "start lock" << path_ + QStringLiteral(".lock") << "not taken; going on without it";

    {
        QLocalSocket probe;
        probe.connectToServer(path_);
        if (probe.waitForConnected(1000)) {
            if (!zorvane::libplatform::local_socket::peer_is_own_user(static_cast<int>(probe.socketDescriptor()))) {
                qCWarning(lcInstance) << "the instance socket" << path_ << "is not this user's; running without one";
                probe.abort();
                standalone_ = true;
                return;
            }
            probe.write("activate\n");
            // No event loop runs here, so the wait itself pushes the bytes out. The receiver wakes
            // on whatever arrives and does not read the words.
            probe.waitForBytesWritten(1000);
            probe.disconnectFromServer();
            if (probe.state() != QLocalSocket::UnconnectedState)
                probe.waitForDisconnected(1000);
            return;  // a running program owns the socket: it comes to the front
        }
    }

    // Nobody answers: a socket file left there is stale (a crash).
    if (QFile::exists(path_)) {
        qCInfo(lcInstance) << "removing the stale instance socket" << path_;
        QLocalServer::removeServer(path_);
    }
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path_)) {
        qCWarning(lcInstance) << "cannot listen on" << path_ << ":" << server->errorString()
                              << "- ending as a second start";
        delete server;
        return;
    }
    // Set only once listening works: after a failed listen() server_ is null and standalone_
    // false, so isFirstInstance() says no.
    server_ = server;
    QObject::connect(server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = server_->nextPendingConnection()) {
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            if (!zorvane::libplatform::local_socket::peer_is_own_user(static_cast<int>(s->socketDescriptor()))) {
                qCWarning(lcInstance) << "an instance knock from another user, refused";
                s->abort();
                s->deleteLater();
                continue;
            }
            QObject::connect(s, &QLocalSocket::readyRead, this, [this, s] {
                s->readAll();
                wake();
            });
            // Bytes that came before readyRead was connected raise no signal for it, so they are
            // taken here.
            if (s->bytesAvailable() > 0) {
                s->readAll();
                wake();
            }
        }
    });
}

void CSingleAppInstanceController::wake()
{
    // Starts that arrive together bring the window up once.
    if (wakePending)
        return;
    wakePending = true;
    // The zero timer fires on a later turn of the event loop, so knocks handled in one turn share
    // a single needActivate().
    QTimer::singleShot(0, this, [this] {
        wakePending = false;
        emit needActivate();
    });
}

bool CSingleAppInstanceController::isFirstInstance() const { return server_ != nullptr || standalone_; }

// Clears standalone_ too, so isFirstInstance() is false afterwards in either mode; a repeated call
// finds server_ null and stops there.
void CSingleAppInstanceController::release()
{
    standalone_ = false;
    if (!server_)
        return;
    server_->close();  // removes the socket file
    delete server_;
    server_ = nullptr;
}
