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
    : QObject(parent), m_path(socketPath)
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
    QLockFile lock(m_path + QStringLiteral(".lock"));
    if (!lock.tryLock(5000))
        qCWarning(lcInstance) << "start lock" << m_path + QStringLiteral(".lock") << "not taken; going on without it";

    {
        QLocalSocket probe;
        probe.connectToServer(m_path);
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
    if (QFile::exists(m_path)) {
        qCInfo(lcInstance) << "removing the stale instance socket" << m_path;
        QLocalServer::removeServer(m_path);
    }
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_path)) {
        qCWarning(lcInstance) << "cannot listen on" << m_path << ":" << server->errorString()
                              << "- ending as a second start";
        delete server;
        return;
    }
    m_server = server;
    QObject::connect(server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = m_server->nextPendingConnection()) {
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
    if (m_wakePending)
        return;
    m_wakePending = true;
    QTimer::singleShot(0, this, [this] {
        m_wakePending = false;
        emit needActivate();
    });
}

bool CSingleAppInstanceController::isFirstInstance() const
{
    return m_server != nullptr;
}

void CSingleAppInstanceController::release()
{
    if (!m_server)
        return;
    m_server->close(); // removes the socket file
    delete m_server;
    m_server = nullptr;
}
