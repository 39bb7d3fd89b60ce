#pragma once
// The program's handle on one control service (the local one or a remote
// server): owns the session client, turns its states into signals on the GUI
// thread and retries failed connections.
#include "connection_error.h"
#include "server_connection.h"

#include <libplatform/watch/watch.h>
#include <libsess/session/sess_state.h>

#include <gui/settings.pb.h>

#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>
#include <string>

class CDataProxy;
class CLocalSettings;

Q_DECLARE_METATYPE(zorvane::libsess::session::sess_state_e)

// Registers the two enum types under their full names (once).
void registerConnectionMetaTypes();

class CConnectionController : public QObject {
    Q_OBJECT
public:
    using sess_state_e = zorvane::libsess::session::sess_state_e;
    using error_e = ConnectionError;

    ~CConnectionController() override;

    CDataProxy* dataProxy() const;
    bool isConnected() const;
    sess_state_e connectionState() const;
    bool hasError(int* code = nullptr) const;
    bool isOffline() const;
    QString connectionName() const;
    void setConnectionName(const QString& name);
    ZV::Gui::Settings::Views* serverSettings() { return &views_; }
    const ZV::Gui::Settings::Views* serverSettings() const { return &views_; }
    bool isAutoConnect() const { return autoConnect_; }
    int failedAttempts() const { return failedAttempts_; }
    void disconnectFromServer();
    // An opening that reaches no established session in this time fails with code 10.
    // Timed by the clock seam's monotonic clock, looked at on a short tick.
    void setConnectTimeout(int ms) { connectTimeoutMs_ = ms; }
    int retryInterval() const { return retryTimer_.interval(); }
    void setRetryInterval(int ms) { retryTimer_.setInterval(ms); }
    // The settings record of a remote server; null for the local connection.
    virtual const ZV::Gui::Settings::RemoteServer* serverRecord() const { return nullptr; }
    // The settings are about to replace the record with newState.
    virtual void applyServerUpdate(const ZV::Gui::Settings::RemoteServer& newState) { (void)newState; }

signals:
    void connectionNameUpdated(const QString& name);
    void connectionStateChanged();
    void connectionStateChanged2(zorvane::libsess::session::sess_state_e s, ConnectionError e);
    void connected();
    void disconnected(CConnectionController* controller);
    void connecting();
    void error(ConnectionError e);
    void disconnected();
    void authorized(CConnectionController* controller);
    // A remote server without a pinned certificate showed this one (formatted
    // SHA-256); nothing is sent until acceptCertificate().
    void certificateUnknown(const QString& fingerprint);
    // The server's certificate is not the pinned one: refused, nothing sent.
    void certificateChanged(const QString& fingerprint);

public slots:
    virtual void connect() = 0;
    virtual void cleanupOutdatedData();

private slots:
    void stateChanged(zorvane::libsess::session::sess_state_e s, ConnectionError e);

protected:
    explicit CConnectionController(const ZV::Gui::Settings::Views& views);
    bool mayConnect() const;
    void openConnection(const std::string& host, const CServerConnection::SignInSecret& secret, std::uint16_t port,
                        const CServerConnection::Trust& trust);
    // Hook for a remote controller: a handshake failure with a pinned certificate.
    virtual void onHandshakeFailed() {}
    // The retry rule gave up on a connection that failed, not one that was refused.
    virtual void onGaveUp() {}
    // The user closed the connection: nothing is to bring it back by itself.
    virtual void onDisconnected() {}

    ZV::Gui::Settings::Views views_;
    std::unique_ptr<CServerConnection> connection_;
    QString name_;
    QTimer retryTimer_;
    QTimer connectTimer;
    int connectTimeoutMs_ = 30000;
    std::uint64_t connectDeadline_ = 0;
    bool autoConnect_ = true;
    bool established_ = false;
    int failedAttempts_ = 0;
    // Whether a failed handshake (11) is tried again like a failed connection.
    bool retryHandshakeFailure_ = false;
};

class CLocalConnectionController : public CConnectionController {
    Q_OBJECT
public:
    explicit CLocalConnectionController(const CLocalSettings* settings);
    // The password of a local user the service does not trust (empty: none).
    void setPassword(const std::string& password) { password_ = password; }

    // How often the published state is looked at once the retries gave up.
    void setStateWatchInterval(int ms) { watchTimer_.setInterval(ms); }
    // Whether the controller waits for the service to publish its state again.
    bool isWatchingForService() const { return watchTimer_.isActive(); }

public slots:
    void connect() override;
    // One look at the changes of the state file's folder (what the watch timer runs):
    // connects when the service published a whole state since the last attempt.
    void lookAtPublishedState();

protected:
    void onGaveUp() override;
    void onDisconnected() override;

private:
    // A service that starts writes its state file: after the retries gave up, its
    // appearance (whole, a regular file) connects again without the user.
    void drainStateWatch();

    const CLocalSettings* record_;
    std::string password_;
    std::unique_ptr<zorvane::libplatform::watch::folder_watch_t> watch_;
    QTimer watchTimer_;
};

// The service's state file holds a whole state (every line ended, a port), and is a
// regular file rather than a link.
bool publishedStateIsWhole(const std::string& path);

class CRemoteConnectionController : public CConnectionController {
    Q_OBJECT
public:
    // `settings` (may be null) is where an accepted certificate is pinned.
    CRemoteConnectionController(const ZV::Gui::Settings::RemoteServer* record, CLocalSettings* settings = nullptr);

    void prepareServerUpdate(const ZV::Gui::Settings::RemoteServer& newRecord);
    void finishServerUpdate(const ZV::Gui::Settings::RemoteServer& record);
    const ZV::Gui::Settings::RemoteServer* record() const { return record_; }
    const ZV::Gui::Settings::RemoteServer* serverRecord() const override { return record_; }
    void applyServerUpdate(const ZV::Gui::Settings::RemoteServer& newState) override { prepareServerUpdate(newState); }

public slots:
    void connect() override;
    // Pins the certificate last offered by certificateUnknown and connects.
    void acceptCertificate();

protected:
    void onHandshakeFailed() override;

private:
    void probe(bool afterFailure);
    std::uint16_t port() const;

    const ZV::Gui::Settings::RemoteServer* record_;
    CLocalSettings* settings_;
    std::string pin_;      // the pinned fingerprint when no settings store keeps it
    std::string offered_;  // the fingerprint shown, waiting for the user
};
