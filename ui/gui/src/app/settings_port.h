/*
 * Declares the port, which owns the settings store and answers the root manager from it, and a
 * backend without state of its own that makes the port and the controllers. Simple getters forward
 * straight to the store, so a change made through store() is seen here at once.
 */
#pragma once
// The program's settings store as the root manager sees it, and the program's backend:
// the real settings file and the client link's connection controllers.
#include <settings/local_settings.h>
#include <shell/root_ports.h>

#include <memory>

// Most of the interface is a thin layer over store_; the one piece of state the port adds is the
// first-run flag.
class CLocalSettingsPort : public CRootSettings {
    Q_OBJECT
public:
    CLocalSettingsPort();

    // Gives direct access to the store for settings the interface does not cover; changes made
    // this way still come out through the port's signals.
    CLocalSettings& store() { return store_; }
    // True until a load found and opened the settings file.
    bool isFirstRun() const { return firstRun_; }

    void load() override;
    void save() override;
    QString language() const override { return store_.language(); }
    void setLanguage(const QString& code) override { store_.setLanguage(code); }
    time_t snoozeStart() const override;
    void setSnoozeStart(time_t t) override;
    time_t nextVersionCheck() const override { return time_t(store_.nextUpdateCheck()); }
    void setNextVersionCheck(time_t t) override;
    VersionDetails newVersion() const override;
    void setNewVersion(const VersionDetails& d) override;
    bool isPartnerEdition() const override { return store_.partnerEdition(); }
    // A bit set: bit 1 for the first link and bit 2 for the second, as setFollowFlags() tests
    // them.
    int followFlags() const override { return int(store_.guiSettings().follow_links()); }
    void setFollowFlags(int flags) override;
    QString versionCheckAddress() const override
    {
        return QString::fromStdString(store_.guiSettings().version_check_address());
    }
    QList<ServerRecord> remoteServers() const override;
    bool isServerEnabled(ServerRecord record) const override;
    void storeViews(CConnectionController* connection) override;
    // Points into this object, so the receiver must neither delete it nor use it after the port is
    // gone.
    CLocalSettings* settingsFile() override { return &store_; }

private:
    CLocalSettings store_;
    // Cleared by load() and never set back, so it is meaningful only after load() has run.
    bool firstRun_ = true;
};

class CProgramBackend : public CRootBackend {
public:
    std::unique_ptr<CRootSettings> createSettings() override;
    CConnectionController* createLocalConnection(CRootSettings* settings) override;
    CConnectionController* createRemoteConnection(CRootSettings* settings, ServerRecord record) override;
};
