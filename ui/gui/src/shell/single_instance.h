#pragma once
// One running program per user session: the first start listens on a local socket in the
// user's runtime folder; a later start connects, asks it to come to the front, and ends.
#include <QObject>
#include <QString>

class QLocalServer;
class QLockFile;

class CSingleAppInstanceController : public QObject {
    Q_OBJECT
public:
    // The socket's default place: "Zorvane.instance" in $XDG_RUNTIME_DIR, or without one
    // in a folder of this user's alone; empty when there is none (no single instance).
    static QString defaultSocketPath();

    explicit CSingleAppInstanceController(QObject* parent = nullptr);
    // For tests: a socket of their own.
    CSingleAppInstanceController(const QString& socketPath, QObject* parent);
    ~CSingleAppInstanceController() override;

    // True as well when the program runs without a socket: none could be had safely.
    bool isFirstInstance() const;
    // Gives up the socket, so a restarted program can take it.
    void release();

signals:
    void needActivate();

private:
    void setUp();
    void wake();

    QString path_;
    QLocalServer* server_ = nullptr;
    bool wakePending = false;
    bool standalone_ = false;
};
