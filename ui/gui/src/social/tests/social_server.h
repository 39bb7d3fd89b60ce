#pragma once
// The test's own world for sharing: a home, a temporary folder and a test authority made
// before the application starts, and the services played by a local HTTPS server.
#include <social/social_services.h>

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>

namespace social_testing {

// Made once per process, before QApplication (static initialisation of the test).
struct World {
    QString root;  // everything the test writes lives below
    QString home;  // HOME, with the authority in its NSS database
    QString temp;  // TMPDIR
    QString caFile;
    QString certFile, keyFile;
    bool ready = false;
};
const World& world();

class LocalServices {
public:
    explicit LocalServices(const QString& mode = "normal");
    ~LocalServices();

    bool started() const { return port_ > 0; }
    int port() const { return port_; }
    QString base() const;
    SocialServices services() const;
    // The requests the server saw so far, one object each.
    QList<QJsonObject> requests();
    QList<QJsonObject> steps(const QString& step);

private:
    QProcess process_;
    int port_ = 0;
    QList<QJsonObject> seen_;
};

// Waits (real time, bounded) for `done` to become true, running the event loop.
bool waitFor(const std::function<bool()>& done, int ms = 30000);

// True when no snapshot file is left in the temporary folder.
bool noSnapshotFileLeft();

}  // namespace social_testing
