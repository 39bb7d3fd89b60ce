#pragma once
// The program's settings until the settings store of the client link is plugged into the
// root manager: the few values the shell keeps, in a small file beside where that store
// writes its own ("$XDG_CONFIG_HOME/Zorvane/client/shell.conf"). No remote servers.
#include <shell/root_ports.h>

#include <QSettings>

#include <memory>

class CInterimSettings : public CRootSettings {
    Q_OBJECT
public:
    static QString defaultPath();
    explicit CInterimSettings(const QString& path = defaultPath());

    void load() override;
    void save() override;
    QString language() const override { return m_language; }
    void setLanguage(const QString& code) override;
    time_t snoozeStart() const override { return m_snooze; }
    void setSnoozeStart(time_t t) override;
    time_t nextVersionCheck() const override { return m_nextCheck; }
    void setNextVersionCheck(time_t t) override;
    VersionDetails newVersion() const override { return m_version; }
    void setNewVersion(const VersionDetails& d) override;
    bool isPartnerEdition() const override { return false; }
    int followFlags() const override { return m_follow; }
    void setFollowFlags(int flags) override;
    QString versionCheckAddress() const override { return m_updateAddress; }
    QList<ServerRecord> remoteServers() const override { return {}; }
    bool isServerEnabled(ServerRecord) const override { return false; }
    int skin() const { return m_skin; }
    void setSkin(int index);

private:
    void changed();

    QString m_path;
    QString m_language;
    time_t m_snooze = 0;
    time_t m_nextCheck = 0;
    VersionDetails m_version;
    int m_follow = 0;
    int m_skin = 0;
    QString m_updateAddress = QStringLiteral("https://update.zorvane.net");
    bool m_dirty = false;
};

class CInterimBackend : public CRootBackend {
public:
    std::unique_ptr<CRootSettings> createSettings() override;
    CRootConnection* createLocalConnection(CRootSettings* settings) override;
    CRootConnection* createRemoteConnection(CRootSettings* settings, ServerRecord record) override;
};
