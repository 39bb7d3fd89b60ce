#pragma once
// Settings kept in memory and connections that only record what they were asked: the root
// manager's backend until the real settings store and controllers are plugged in, and the
// scriptable backend of the tests.
#include "root_ports.h"

#include <link/connection_controller.h>

#include <QStringList>

#include <functional>
#include <list>

struct MemoryServer {
    QString name;
    bool enabled = true;
    QString address;
    int views = 0;  // stands for the stored view state: how often it was written
    // What the manager and its controllers hold of the server: its record.
    ZV::Gui::Settings::RemoteServer record;
};

class CMemoryRootSettings : public CRootSettings {
    Q_OBJECT
public:
    // Scriptable state, read and set by tests.
    QString lang;
    time_t snooze = 0;
    time_t nextCheck = 0;
    VersionDetails version;
    bool partner = false;
    int follow = 0;
    QString updateAddress = QStringLiteral("https://update.zorvane.net");
    std::list<MemoryServer> servers;
    int saves = 0;
    int loads = 0;
    int localViewsStored = 0;

    void load() override;
    void save() override { ++saves; }
    QString language() const override { return lang; }
    void setLanguage(const QString& code) override;
    time_t snoozeStart() const override { return snooze; }
    void setSnoozeStart(time_t t) override { snooze = t; }
    time_t nextVersionCheck() const override { return nextCheck; }
    void setNextVersionCheck(time_t t) override { nextCheck = t; }
    VersionDetails newVersion() const override { return version; }
    void setNewVersion(const VersionDetails& d) override { version = d; }
    bool isPartnerEdition() const override { return partner; }
    int followFlags() const override { return follow; }
    void setFollowFlags(int flags) override { follow = flags; }
    QString versionCheckAddress() const override { return updateAddress; }
    QList<ServerRecord> remoteServers() const override;
    bool isServerEnabled(ServerRecord record) const override;
    void storeViews(CConnectionController* connection) override;

    // The server a record belongs to; null for none.
    const MemoryServer* serverOf(ServerRecord record) const;
    // Record changes as the settings store announces them.
    const MemoryServer* addServer(const MemoryServer& s);
    void updateServer(const MemoryServer* record, const MemoryServer& newState);
    void removeServer(const MemoryServer* record);
};

class CRecordingConnection : public CConnectionController {
    Q_OBJECT
public:
    explicit CRecordingConnection(ServerRecord record)
        : CConnectionController(ZV::Gui::Settings::Views()), record_(record)
    {}
    ServerRecord serverRecord() const override { return record_; }
    void applyServerUpdate(const ZV::Gui::Settings::RemoteServer&) override { ++updates; }
    void connect() override { ++connects; }
    void cleanupOutdatedData() override { ++cleanups; }

    int connects = 0;
    int cleanups = 0;
    int updates = 0;

private:
    ServerRecord record_;
};

class CMemoryRootBackend : public CRootBackend {
public:
    std::unique_ptr<CRootSettings> createSettings() override;
    CConnectionController* createLocalConnection(CRootSettings* settings) override;
    CConnectionController* createRemoteConnection(CRootSettings* settings, ServerRecord record) override;

    // Built so far, for tests (owned by the manager).
    CMemoryRootSettings* settings = nullptr;
    QStringList created;
    // The state the settings start with, as if loaded from a file.
    std::function<void(CMemoryRootSettings&)> prepare;
};
