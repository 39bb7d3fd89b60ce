#include "single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTimer>

Q_LOGGING_CATEGORY(lcInstance, "zorvane.instance")

QString CSingleAppInstanceController::defaultSocketPath()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return QDir(dir).filePath(QStringLiteral("Zorvane.instance"));
}

CSingleAppInstanceController::CSingleAppInstanceController(QObject* parent)
    : CSingleAppInstanceController(defaultSocketPath(), parent)
{
}

CSingleAppInstanceController::CSingleAppInstanceController(const QString& socketPath, QObject* parent)
    : QObject(parent), path_(socketPath)
{
    setUp();
}

CSingleAppInstanceController::~CSingleAppInstanceController()
{
    release();
}

void CSingleAppInstanceController::setUp()
{
    // Two programs starting at once must not both find no server and remove each other's socket.
    QLockFile lock(path_ + QStringLiteral(".lock"));
    if (!lock.tryLock(5000))
        qCWarning(lcInstance) << "start lock" << path_ + QStringLiteral(".lock") << "not taken; going on without it";

    {
        QLocalSocket probe;
        probe.connectToServer(path_);
        if (probe.waitForConnected(1000)) {
            probe.write("activate\n");
            probe.waitForBytesWritten(1000);
            probe.disconnectFromServer();
            if (probe.state() != QLocalSocket::UnconnectedState)
                probe.waitForDisconnected(1000);
            return; // a running program owns the socket: it comes to the front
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
    server_ = server;
    QObject::connect(server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = server_->nextPendingConnection()) {
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            QObject::connect(s, &QLocalSocket::readyRead, this, [this, s] {
                s->readAll();
                wake();
            });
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
    QTimer::singleShot(0, this, [this] {
        wakePending = false;
        emit needActivate();
    });
}

bool CSingleAppInstanceController::isFirstInstance() const
{
    return server_ != nullptr;
}

void CSingleAppInstanceController::release()
{
    if (!server_)
        return;
    server_->close(); // removes the socket file
    delete server_;
    server_ = nullptr;
}
