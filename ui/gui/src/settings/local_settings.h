#pragma once
// The desktop program's own settings: the GuiSettings record, the remote
// servers and the new-version state, kept in one file that is written 500 ms
// after the last change. Also the autostart entry and the local service's
// published port.
#include <gui/settings.pb.h>

#include <QObject>
#include <QRect>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace zorvane::libplatform::keyring {
class keyring_t;
}

class CLocalSettings : public QObject {
    Q_OBJECT
public:
    using RemoteServer = ZV::Gui::Settings::RemoteServer;
    using Views = ZV::Gui::Settings::Views;

    explicit CLocalSettings(QObject* parent = nullptr);
    ~CLocalSettings() override;

    // Where the passwords of remote servers are kept; without one (or while it
    // refuses) only the key a sign-in gives for that server is kept, in the file.
    void setKeyring(std::unique_ptr<zorvane::libplatform::keyring::keyring_t> keyring);

    // $XDG_CONFIG_HOME/Zorvane/client/client.conf (ZORVANE_ROOT honoured).
    static QString settingsFilePath();
    // $XDG_CONFIG_HOME/autostart/Zorvane.desktop.
    static QString autostartFilePath();

    void load();

    const ZV::Gui::Settings::GuiSettings& guiSettings() const { return gui_; }
    const std::list<RemoteServer>& servers() const { return servers_; }
    const ZV::Gui::Settings::UpdateSettings& updateSettings() const { return update_; }
    QString language() const;
    QString snapshotFolder() const;
    std::uint64_t nextUpdateCheck() const;
    bool firstRun() const { return firstRun_; }
    bool partnerEdition() const { return partnerEdition_; }

    void setLanguage(const QString& code);
    void setRunOnStartup(bool on);
    void setTrayNotifications(bool on);
    void setViews(const Views& views);
    void setMainGeometry(const QRect& normal, Qt::WindowStates state);
    // The mini viewer's window geometry, its graph height and its opacity.
    void setMiniViewerGeometry(const QRect& window, int graphHeight, double opacity);
    void setMiniViewerVisible(bool on);
    void setMiniViewerOpacity(double opacity);
    void setSnoozeTime(std::uint64_t time);
    void clearSnoozeTime();
    void markFacebookFollowed();
    void markTwitterFollowed();
    void setSnapshotFolder(const QString& folder);
    void setNextUpdateCheck(std::uint64_t time);
    void setNewVersion(const ZV::Gui::Settings::NewVersion& notice);

    const RemoteServer* addServer(const RemoteServer& server);
    void updateServer(const RemoteServer* stored, const RemoteServer& newState);
    void setServerViews(const RemoteServer* stored, const Views& views);
    // Pins the certificate the user accepted at the first sign-in.
    void setServerCertificate(const RemoteServer* stored, const std::string& sha256);
    // Keeps the SCRAM key learnt at a sign-in and drops the earlier digest.
    void setServerKey(const RemoteServer* stored, const std::string& salt, std::uint32_t iterations,
                      const std::string& salted);
    void removeServer(const RemoteServer* stored);

    static QString autostartCommand();
    bool isAutostartEnabled() const;
    void updateAutostart();
    void readPartnerId();

signals:
    void serverAdded(const ZV::Gui::Settings::RemoteServer* s);
    void serverUpdating(const ZV::Gui::Settings::RemoteServer* oldState,
                        const ZV::Gui::Settings::RemoteServer& newState);
    void serverUpdated(const ZV::Gui::Settings::RemoteServer* state);
    void serverRemoving(const ZV::Gui::Settings::RemoteServer* s);
    void skinUpdated();
    void langUpdated();

public slots:
    void setSkin(unsigned int skin);
    // Writes the file now (temporary file, 0600, renamed over the old one).
    void flush();

private:
    void changed();
    RemoteServer* find(const RemoteServer* s);
    // A typed password goes to the keyring when one takes it.
    void keepPassword(RemoteServer& stored, const RemoteServer* before);

    std::unique_ptr<zorvane::libplatform::keyring::keyring_t> keyring_;
    ZV::Gui::Settings::GuiSettings gui_;
    std::list<RemoteServer> servers_;
    ZV::Gui::Settings::UpdateSettings update_;
    QTimer saveTimer;
    bool firstRun_ = true;
    bool partnerEdition_ = false;
    // A file that did not parse is kept until something changes.
    bool keepDamagedFile = false;
};

// The record holds something to sign in with: a typed password, the SCRAM key
// kept for the server, or the earlier digest of files of before SCRAM.
bool hasSignInSecret(const ZV::Gui::Settings::RemoteServer& r);

// The port of the local service's listener as the service publishes it.
struct LocalPortResult {
    enum Status { Published, Default, Unreadable };
    Status status = Default;
    std::uint16_t port = 26887;
};
LocalPortResult readLocalListeningPortEx();
// 26887 when nothing is published, 0 when the published value is not a port.
std::uint16_t readLocalListeningPort();
// The certificate the local service publishes beside its state file.
std::string publishedServiceCertificatePath();
