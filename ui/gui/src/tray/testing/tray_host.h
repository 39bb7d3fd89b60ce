#pragma once
// A notification area for widget tests: trayer (an XEmbed tray) on the test's own X
// server, started by the test and stopped with this object. start() returns once Qt sees
// the tray (QSystemTrayIcon::isSystemTrayAvailable), or false when it did not come.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QThread>

namespace zvgui_test {

class TrayHost {
public:
    TrayHost() = default;
    ~TrayHost() { stop(); }
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    static QString program() { return QStandardPaths::findExecutable(QStringLiteral("trayer")); }
    static bool installed() { return !program().isEmpty(); }

    bool start(int timeoutMs = 10000)
    {
        if (!installed())
            return false;
        // A bar along the top edge of the (small) test screen, on the DISPLAY the test uses.
        process_.start(program(),
                       {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                        QStringLiteral("left"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                        QStringLiteral("--width"), QStringLiteral("120"), QStringLiteral("--heighttype"),
                        QStringLiteral("pixel"), QStringLiteral("--height"), QStringLiteral("24"),
                        QStringLiteral("--SetDockType"), QStringLiteral("false"), QStringLiteral("--transparent"),
                        QStringLiteral("false"), QStringLiteral("--tint"), QStringLiteral("0x3c4b5a")});
        if (!process_.waitForStarted(5000))
            return false;
        QElapsedTimer t;
        t.start();
        while (!QSystemTrayIcon::isSystemTrayAvailable()) {
            if (t.elapsed() > timeoutMs || process_.state() != QProcess::Running)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(10);
        }
        return true;
    }

    void stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }

    bool isRunning() const { return process_.state() == QProcess::Running; }

private:
    QProcess process_;
};

}  // namespace zvgui_test
