/*
 * Adapts the settings store to the interface the root manager uses, and creates the connection
 * controllers that work on that same store. Calls from the manager go down to the store with small
 * conversions of time, version and flag values; the store's change signals come back up and are
 * emitted again by the port. Skin and language changes are also handed to the shared skin and
 * language objects on the way. load() additionally reads the settings file itself, to log why it
 * could not be used and to learn whether this is a first run.
 */
#include "settings_port.h"

#include <connection_controller.h>

#include <shell/language_info.h>
#include <shell/skin_info.h>

#include <libplatform/keyring/keyring.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSettings, "zorvane.settings")

namespace gs = ZV::Gui::Settings;

// The keyring is handed over and the signals are connected here, before load() can run, so changes
// reported during loading reach the port's listeners too.
CLocalSettingsPort::CLocalSettingsPort()
{
    // The desktop's Secret Service keeps the remote servers' passwords where one runs.
    store_.setKeyring(zorvane::libplatform::keyring::make_keyring());
    QObject::connect(&store_, &CLocalSettings::serverAdded, this,
                     [this](const gs::RemoteServer* s) { emit serverAdded(s); });
    // The store passes the new state by reference and the port passes on its address. A receiver
    // should copy what it needs during the signal and not keep the pointer.
    QObject::connect(
        &store_, &CLocalSettings::serverUpdating, this,
        [this](const gs::RemoteServer* s, const gs::RemoteServer& newState) { emit serverUpdating(s, &newState); });
    QObject::connect(&store_, &CLocalSettings::serverUpdated, this,
                     [this](const gs::RemoteServer* s) { emit serverUpdated(s); });
    QObject::connect(&store_, &CLocalSettings::serverRemoving, this,
                     [this](const gs::RemoteServer* s) { emit serverRemoving(s); });
    // The skin list and the language list follow the stored choices.
    QObject::connect(&store_, &CLocalSettings::skinUpdated, this, [this] {
        // The skin is set before the signal goes out, so a receiver that reads CSkinInfo finds the
        // new one.
        CSkinInfo::instance().setSkin(store_.guiSettings().skin());
        emit skinUpdated();
    });
    QObject::connect(&store_, &CLocalSettings::langUpdated, this, [this] {
        // The order is the reverse of the skin's: receivers of langUpdated run before this handler
        // passes the language to CLanguageInfo.
        emit langUpdated();
        CLanguageInfo::instance().changeLanguage(store_.language());
    });
}

// A folder that cannot be created is logged but does not stop the load; the program then goes on
// with what the store holds.
void CLocalSettingsPort::load()
{
    const QString path = CLocalSettings::settingsFilePath();
    const QString dir = QFileInfo(path).absolutePath();
    if (path.isEmpty() || !QDir().mkpath(dir))
        qCWarning(lcSettings) << "cannot create the configuration folder" << dir << "- settings will not be saved";
    store_.load();
    // The store keeps quiet about a file it could not use; the log says so.
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        QFile f(path);
        // The probe is parsed to find out whether the file is readable and is then thrown away;
        // the settings in use are those the store loaded above. At most 4 * 1024 * 1024 = 4194304
        // bytes are read.
        gs::Settings probe;
        const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.read(qint64{4} * 1024 * 1024) : QByteArray();
        // Opening the file is enough to end the first run: a damaged file still shows that the
        // program ran before. A missing or unreadable file leaves the flag true.
        if (f.isOpen())
            firstRun_ = false;
        if (!f.isOpen())
            qCWarning(lcSettings) << "cannot read the settings file" << path << "- starting with the defaults";
        else if (!probe.ParseFromArray(bytes.constData(), bytes.size()))
            qCWarning(lcSettings) << "the settings file" << path
                                  << "is damaged - starting with the defaults; it is replaced at the first change";
    }
}

// The folder is made again here because it may have been removed since load(). If that fails,
// nothing is flushed and the log is the only sign, as the method returns no result.
void CLocalSettingsPort::save()
{
    const QString path = CLocalSettings::settingsFilePath();
    const QString dir = QFileInfo(path).absolutePath();
    if (path.isEmpty() || !QDir().mkpath(dir)) {
        qCWarning(lcSettings) << "cannot create the configuration folder" << dir << "- settings not saved";
        return;
    }
    store_.flush();
}

time_t CLocalSettingsPort::snoozeStart() const { return time_t(store_.guiSettings().snooze_time()); }

// Zero removes the stored time instead of saving a zero. Other values are saved as unsigned 64-bit
// numbers.
void CLocalSettingsPort::setSnoozeStart(time_t t)
{
    if (t == 0)
        store_.clearSnoozeTime();
    else
        store_.setSnoozeTime(std::uint64_t(t));
}

void CLocalSettingsPort::setNextVersionCheck(time_t t) { store_.setNextUpdateCheck(std::uint64_t(t)); }

// Protobuf getters return default values for fields that are not set, so this needs no test for a
// version that was never stored.
VersionDetails CLocalSettingsPort::newVersion() const
{
    const gs::NewVersion& nv = store_.updateSettings().new_version();
    VersionDetails d;
    d.status = nv.status();
    d.major = nv.version().major();
    d.minor = nv.version().minor();
    d.build = nv.version().build();
    d.url = QUrl(QString::fromStdString(nv.url()));
    return d;
}

// The message is built afresh, so nothing of an earlier notice is carried into it. A field added
// here has to be read in newVersion() as well, or it is lost on the way back.
void CLocalSettingsPort::setNewVersion(const VersionDetails& d)
{
    gs::NewVersion nv;
    nv.set_status(d.status);
    nv.set_url(d.url.toString().toStdString());
    nv.mutable_version()->set_major(d.major);
    nv.mutable_version()->set_minor(d.minor);
    nv.mutable_version()->set_build(d.build);
    store_.setNewVersion(nv);
}

// Flags can be added but not taken away: a bit is stored when it is in the new value and not in
// the old. Going from 1 to 3 marks just the second link, and going from 3 to 0 changes nothing.
void CLocalSettingsPort::setFollowFlags(int flags)
{
    const int old = followFlags();
    if ((flags & 1) && !(old & 1))
        store_.markFacebookFollowed();
    if ((flags & 2) && !(old & 2))
        store_.markTwitterFollowed();
}

// The list holds the addresses of the store's own records, not copies, so callers must not delete
// them or use them after the record is removed. serverRemoving gives the notice to let go.
QList<ServerRecord> CLocalSettingsPort::remoteServers() const
{
    QList<ServerRecord> l;
    for (const gs::RemoteServer& s : store_.servers())
        l << &s;
    return l;
}

// A null record counts as disabled.
bool CLocalSettingsPort::isServerEnabled(ServerRecord record) const { return record && record->enabled(); }

// The controller's server record decides the place: with a record the views go to that remote
// server's entry, without one to the general settings. Neither the controller nor its
// serverSettings() may be null here, as both are used without a test.
void CLocalSettingsPort::storeViews(CConnectionController* connection)
{
    if (const gs::RemoteServer* record = connection->serverRecord())
        store_.setServerViews(record, *connection->serverSettings());
    else
        store_.setViews(*connection->serverSettings());
}

std::unique_ptr<CRootSettings> CProgramBackend::createSettings() { return std::make_unique<CLocalSettingsPort>(); }

// Nothing here keeps or deletes the new controller; the caller receives the raw pointer. The same
// holds for the remote one below.
CConnectionController* CProgramBackend::createLocalConnection(CRootSettings* settings)
{
    return new CLocalConnectionController(settings->settingsFile());
}

// The record is passed on as the store's pointer, and the controller gets the same settings store
// that the local one uses.
CConnectionController* CProgramBackend::createRemoteConnection(CRootSettings* settings, ServerRecord record)
{
    return new CRemoteConnectionController(record, settings->settingsFile());
}
