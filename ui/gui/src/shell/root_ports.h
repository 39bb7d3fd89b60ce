#pragma once
// What the root manager needs of the settings store and of a connection controller, so it
// can own them without knowing their classes. The program's backend (app) adapts the real
// settings and controllers; tests give scriptable ones.
#include "version_checker.h"

#include <QList>
#include <QObject>
#include <QString>

#include <ctime>
#include <memory>

// One remote server record, as the settings store keeps it (the store owns it; the handle
// stays valid until serverRemoving for it has been handled).
using ServerRecord = const void*;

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

signals:
    void serverAdded(ServerRecord record);
    void serverUpdating(ServerRecord record, ServerRecord newState);
    void serverUpdated(ServerRecord record);
    void serverRemoving(ServerRecord record);
    void skinUpdated();
    void langUpdated();
};

class CRootConnection : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Null for the local connection.
    virtual ServerRecord serverRecord() const = 0;
    // Writes the connection's view state into the settings (local views, or its record).
    virtual void storeViews(CRootSettings* settings) = 0;
    virtual void applyServerUpdate(ServerRecord newState) = 0;

public slots:
    virtual void connect() = 0;
    virtual void cleanupOutdatedData() = 0;

signals:
    void connectionStateChanged();
};

class CRootBackend {
public:
    virtual ~CRootBackend() = default;
    virtual std::unique_ptr<CRootSettings> createSettings() = 0;
    virtual CRootConnection* createLocalConnection(CRootSettings* settings) = 0;
    virtual CRootConnection* createRemoteConnection(CRootSettings* settings, ServerRecord record) = 0;
};
