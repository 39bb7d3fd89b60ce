#pragma once
// What the root manager needs of the settings store, and where its connection controllers
// come from. The program's backend (app) gives the real settings file and the client link's
// controllers; tests give scriptable ones.
#include "version_checker.h"

#include <gui/settings.pb.h>

#include <QList>
#include <QObject>
#include <QString>

#include <ctime>
#include <memory>

class CConnectionController;
class CLocalSettings;

// One remote server record, as the settings store keeps it (the store owns it; the pointer
// stays valid until serverRemoving for it has been handled).
using ServerRecord = const ZV::Gui::Settings::RemoteServer*;

class CRootSettings : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void load() = 0;
    virtual void save() = 0;
    virtual QString language() const = 0;
    virtual void setLanguage(const QString& code) = 0;
    virtual time_t snoozeStart() const = 0;
    virtual void setSnoozeStart(time_t t) = 0;
    virtual time_t nextVersionCheck() const = 0;
    virtual void setNextVersionCheck(time_t t) = 0;
    virtual VersionDetails newVersion() const = 0;
    virtual void setNewVersion(const VersionDetails& d) = 0;
    virtual bool isPartnerEdition() const = 0;
    virtual int followFlags() const = 0;
    virtual void setFollowFlags(int flags) = 0;
    // The new-version endpoint's base address (https).
    virtual QString versionCheckAddress() const = 0;
    virtual QList<ServerRecord> remoteServers() const = 0;
    virtual bool isServerEnabled(ServerRecord record) const = 0;
    // Writes a connection's view state (the local views, or its server record's).
    virtual void storeViews(CConnectionController* connection) = 0;
    // The settings file behind this store; null for one kept in memory.
    virtual CLocalSettings* settingsFile() { return nullptr; }

signals:
    void serverAdded(ServerRecord record);
    void serverUpdating(ServerRecord record, ServerRecord newState);
    void serverUpdated(ServerRecord record);
    void serverRemoving(ServerRecord record);
    void skinUpdated();
    void langUpdated();
};

class CRootBackend {
public:
    virtual ~CRootBackend() = default;
    virtual std::unique_ptr<CRootSettings> createSettings() = 0;
    // The manager owns what these return (null: none).
    virtual CConnectionController* createLocalConnection(CRootSettings* settings) = 0;
    virtual CConnectionController* createRemoteConnection(CRootSettings* settings, ServerRecord record) = 0;
};
