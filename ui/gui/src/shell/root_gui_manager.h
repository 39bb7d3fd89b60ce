#pragma once
// The root of the user interface: owns the settings, the translator, the application icon,
// the new-version checker and the connection controllers; says which connection is active, runs snooze
// and the version schedule, and offers the shared timers every live view connects to.
#include "root_ports.h"
#include "version_checker.h"

#include <link/connection_controller.h>

#include <QIcon>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QTimer>
#include <QTranslator>

#include <ctime>
#include <memory>

class CRootGUIManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        bool singleConnectionMode READ singleConnectionMode WRITE setSingleConnectionMode NOTIFY connectionModeChanged)
public:
    // No snooze: the largest 64-bit value minus a year.
    static constexpr time_t snoozeOffSentinel = 0x7FFFFFFFFE1ECC7FLL;
    static constexpr time_t snoozeLength = 86400;

    // The backend of the process-wide manager; set once, before the first instance() call.
    // Without one the manager keeps its settings in memory and has no service to talk to.
    static void setBackend(std::unique_ptr<CRootBackend> backend);
    static CRootGUIManager& instance();

    // A manager of its own on a backend (the process-wide one is built by instance()).
    explicit CRootGUIManager(std::unique_ptr<CRootBackend> backend);
    ~CRootGUIManager() override;

    CConnectionController* activeConnection() const;
    CConnectionController* localConnection() const;
    QList<CConnectionController*> remoteConnections() const;
    void setActiveConnection(CConnectionController* c);
    bool singleConnectionMode() const;
    void setSingleConnectionMode(bool single);
    CRootSettings* localSettings() const;
    const QIcon& appIcon() const;
    bool isSnoozed() const;
    time_t snoozeStartTime() const;
    bool isTestMode() const { return testMode; }
    void setTestMode(bool on) { testMode = on; }
    bool isPartnerEdition() const;
    VersionDetails newVersionDetails() const;
    void checkForUpdateNow();
    void setFacebookFollowed();
    void setTwitterFollowed();
    bool isFacebookFollowed() const;
    bool isTwitterFollowed() const;
    VersionUpdateChecker* versionChecker() const;
    // The single-shot timer of the next version check.
    QTimer* versionCheckTimer() const;
    void setSnoozeStartTime(time_t t);

    QTimer animationTimer;
    QTimer secondTimer;
    QTimer hourTimer;

signals:
    void connectionModeChanged(bool newMode);
    void activeConnectionChanged(CConnectionController* oldConnection, CConnectionController* newConnection);
    void localConnectionAdded(CConnectionController* local);
    void remoteConnectionAdded(CConnectionController* remote);
    void connectionRemoving(CConnectionController* remote);
    void snoozeChanged(bool enabled);
    void snoozeStarted(time_t startTime);
    void snoozeEnded(time_t startTime);
    void resetNeeded();
    void newVersionAvailable();

public slots:
    void emitResetNeeded();
    void snoozeOn();
    void snoozeOff();
    void initRemoteServers();
    void checkSnoozeExpiry();

private slots:
    void delayedInit();
    void serverAdded(ServerRecord s);
    void serverUpdating(ServerRecord s, ServerRecord newState);
    void serverUpdated(ServerRecord s);
    void serverRemoving(ServerRecord s);
    void connectionStateChanged();
    void versionUpdateAvailable(const VersionDetails& details);
    void saveConnectionSettings();

private:
    struct Private;
    void loadTranslator();
    void loadFonts();
    void scheduleVersionCheck();
    void armVersionCheck(time_t delaySeconds);
    QSharedPointer<CConnectionController> findRemote(ServerRecord s) const;

    bool testMode = false;
    std::unique_ptr<Private> d;
};
