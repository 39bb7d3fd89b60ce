/*
 * Holds the client's settings in memory as protobuf messages and keeps them in one binary file,
 * with passwords going to the keyring when there is one. load() fills the members and announces
 * each server. Setters change a member and call changed(), which starts a timer that ends in
 * flush(), where the whole file is rebuilt from the members. Server edits pass through
 * updateServer(), so that signals, the keyring and the enabled flag stay in step. The autostart
 * entry is a separate desktop file compared with the stored flag at load. Free functions at the
 * end read what the service publishes in or beside its state file.
 */
#include "local_settings.h"

#include <libplatform/folders/folders.h>
#include <libplatform/keyring/keyring.h>
#include <libplatform/state/linux/file_state.h>
#include <libplatform/state/state.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

#include <algorithm>
#include <charconv>

namespace gs = ZV::Gui::Settings;
namespace folders = zorvane::libplatform::folders;

namespace {
constexpr std::uint64_t maxFileSize = std::uint64_t{64} * 1024 * 1024;

QString userConfigFolder()
{
    return QString::fromStdString(folders::folder_path(static_cast<unsigned>(folders::kind_e::user_app_data)));
}

// The running build counts as 1.1.21, compared part by part: 1.1.22 and 1.2.0 are newer, while
// 1.1.21 itself and 0.9.99 are not.
bool newerThanRunning(const gs::Version& v)
{
    if (v.major() != 1)
        return v.major() > 1;
    if (v.minor() != 1)
        return v.minor() > 1;
    return v.build() > 21;
}

// A host made only of spaces counts as missing.
bool usableHost(const gs::RemoteServer& s)
{
    return s.has_host() && !QString::fromStdString(s.host()).trimmed().isEmpty();
}

// Reads at most 64 KiB; a file that cannot be opened gives empty text, which readPartnerId() then
// treats like one without entries.
std::string readStateText()
{
    QFile f(QString::fromStdString(zorvane::libplatform::state::state_file_path()));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(qint64{64} * 1024).toStdString();
}

// What the parser does not know (fields of another build, enum values outside
// their enums) is kept aside by the runtime and would be written back: drop it.
template <typename M>
void dropOwnUnknown(M& m)
{
    // Clears one level only, so the overloads below walk into the nested messages themselves.
    m.mutable_unknown_fields()->clear();
}

void dropUnknown(gs::GraphView& m) { dropOwnUnknown(m); }
void dropUnknown(gs::MainGeometry& m) { dropOwnUnknown(m); }
void dropUnknown(gs::ScreenshotSharing& m) { dropOwnUnknown(m); }
void dropUnknown(gs::Version& m) { dropOwnUnknown(m); }

// The has_ checks matter here and in the other overloads: calling mutable_ on an absent submessage
// would create it, and the next save would write it out as present.
void dropUnknown(gs::Views& m)
{
    dropOwnUnknown(m);
    if (m.has_graph())
        dropUnknown(*m.mutable_graph());
    if (m.has_firewall())
        dropOwnUnknown(*m.mutable_firewall());
    if (m.has_usage())
        dropOwnUnknown(*m.mutable_usage());
    if (m.has_network())
        dropOwnUnknown(*m.mutable_network());
    if (m.has_alerts())
        dropOwnUnknown(*m.mutable_alerts());
}

void dropUnknown(gs::MiniViewer& m)
{
    dropOwnUnknown(m);
    if (m.has_geometry())
        dropUnknown(*m.mutable_geometry());
}

void dropUnknown(gs::GuiSettings& m)
{
    dropOwnUnknown(m);
    if (m.has_views())
        dropUnknown(*m.mutable_views());
    if (m.has_main_geometry())
        dropUnknown(*m.mutable_main_geometry());
    if (m.has_screenshot_sharing())
        dropUnknown(*m.mutable_screenshot_sharing());
    if (m.has_mini_viewer())
        dropUnknown(*m.mutable_mini_viewer());
}

void dropUnknown(gs::RemoteServer& m)
{
    dropOwnUnknown(m);
    if (m.has_views())
        dropUnknown(*m.mutable_views());
}

void dropUnknown(gs::UpdateSettings& m)
{
    dropOwnUnknown(m);
    if (m.has_new_version()) {
        dropOwnUnknown(*m.mutable_new_version());
        if (m.new_version().has_version())
            dropUnknown(*m.mutable_new_version()->mutable_version());
    }
}

void dropUnknown(gs::Settings& m)
{
    dropOwnUnknown(m);
    if (m.has_gui())
        dropUnknown(*m.mutable_gui());
    for (auto& r : *m.mutable_remote_servers())
        dropUnknown(r);
    if (m.has_update())
        dropUnknown(*m.mutable_update());
}

}  // namespace

CLocalSettings::CLocalSettings(QObject* parent) : QObject(parent)
{
    // Each changed() restarts the 500 ms, so a burst of changes, such as a slider being dragged,
    // ends in one write after the last of them.
    saveTimer.setSingleShot(true);
    saveTimer.setInterval(500);
    QObject::connect(&saveTimer, &QTimer::timeout, this, &CLocalSettings::flush);
}

CLocalSettings::~CLocalSettings() = default;

// An empty result means that no configuration folder is known; load() and flush() then leave the
// disk alone.
QString CLocalSettings::settingsFilePath()
{
    const QString base = userConfigFolder();
    return base.isEmpty() ? QString() : base + QStringLiteral("/Zorvane/client/client.conf");
}

QString CLocalSettings::autostartFilePath()
{
    const QString base = userConfigFolder();
    return base.isEmpty() ? QString() : base + QStringLiteral("/autostart/Zorvane.desktop");
}

// Needs setKeyring() to have run first if stored passwords are to be filled in. Listeners should
// be connected as well, because servers are announced from inside this call.
void CLocalSettings::load()
{
    const QString path = settingsFilePath();
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        // Any file that could be opened ends the first-run state, even one that then fails to
        // parse.
        firstRun_ = false;
        gs::Settings parsed;
        const bool tooLarge = static_cast<std::uint64_t>(file.size()) > maxFileSize;
        const QByteArray bytes = tooLarge ? QByteArray() : file.readAll();
        if (!tooLarge && parsed.ParseFromArray(bytes.constData(), bytes.size())) {
            dropUnknown(parsed);
            gui_ = parsed.gui();
            // The saved active view is overridden, so a start opens on the graph.
            gui_.mutable_views()->set_active_view(gs::VIEW_GRAPH);
            for (const auto& s : parsed.remote_servers()) {
                servers_.push_back(s);
                // The file never holds the password itself, only the flag that the keyring has it.
                // If the lookup finds nothing, the server is still added, without an entered
                // password.
                if (s.password_in_keyring() && keyring_)
                    if (const auto pw = keyring_->lookup(s.host(), s.port()))
                        servers_.back().set_entered_password(*pw);
                // Listeners get the address of the stored element, which is also what find() later
                // recognises a server by.
                emit serverAdded(&servers_.back());
            }
            if (parsed.update().has_next_check_time())
                update_.set_next_check_time(parsed.update().next_check_time());
            const auto& nv = parsed.update().new_version();
            // An update notice survives only while it is newer than the running build. After
            // updating to the announced version, the old notice is dropped here.
            if (parsed.update().has_new_version() && nv.status() != 0 && newerThanRunning(nv.version()))
                *update_.mutable_new_version() = nv;
        } else {
            // flush() writes nothing while this is set, so the unparsable file stays on disk until
            // a setting changes.
            keepDamagedFile = true;
        }
        emit skinUpdated();
    }
    // The entry on disk wins over the saved flag. An entry with another command line counts as
    // off, and updateAutostart() then deletes it if the flag had been on.
    const bool autostart = isAutostartEnabled();
    if (autostart != gui_.run_on_startup()) {
        gui_.set_run_on_startup(autostart);
        changed();
        updateAutostart();
    }
    readPartnerId();
}

// Each setter ends here. A deliberate change also lifts the protection of a damaged file, which
// the next flush() replaces.
void CLocalSettings::changed()
{
    keepDamagedFile = false;
    saveTimer.start();
}

void CLocalSettings::flush()
{
    // A direct call makes the pending timed one needless.
    saveTimer.stop();
    if (keepDamagedFile)
        return;
    const QString path = settingsFilePath();
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return;
    // The folder is limited to its owner, since the file may hold sign-in keys.
    QFile::setPermissions(info.absolutePath(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    gs::Settings out;
    for (const auto& s : servers_)
        out.add_remote_servers()->CopyFrom(s);
    // Passwords are wiped from the outgoing copy only; servers_ keeps them for the running
    // session.
    for (auto& s : *out.mutable_remote_servers())
        s.clear_entered_password();
    *out.mutable_gui() = gui_;
    *out.mutable_update() = update_;
    std::string bytes;
    if (!out.SerializeToString(&bytes))
        return;
    // QSaveFile writes to a temporary file that replaces the real one at commit(), so a failure on
    // the way leaves the previous settings intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // The temporary file is private before a byte reaches it.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write, for instance on a full disk, must not replace the good file.
    if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
        file.cancelWriting();
        return;
    }
    file.commit();
}

QString CLocalSettings::language() const { return QString::fromStdString(gui_.language()); }
QString CLocalSettings::snapshotFolder() const
{
    return QString::fromStdString(gui_.screenshot_sharing().save_folder());
}
std::uint64_t CLocalSettings::nextUpdateCheck() const { return update_.next_check_time(); }

void CLocalSettings::setSkin(unsigned int skin)
{
    gui_.set_skin(static_cast<std::int32_t>(skin));
    changed();
    emit skinUpdated();
}

void CLocalSettings::setLanguage(const QString& code)
{
    gui_.set_language(code.toStdString());
    changed();
    emit langUpdated();
}

void CLocalSettings::setRunOnStartup(bool on)
{
    // Without a change, neither the settings nor the desktop file is rewritten.
    if (gui_.run_on_startup() == on)
        return;
    gui_.set_run_on_startup(on);
    changed();
    updateAutostart();
}

void CLocalSettings::setTrayNotifications(bool on)
{
    gui_.set_tray_notifications(on);
    changed();
}

void CLocalSettings::setViews(const Views& views)
{
    *gui_.mutable_views() = views;
    changed();
}

void CLocalSettings::setMainGeometry(const QRect& normal, Qt::WindowStates state)
{
    auto* g = gui_.mutable_main_geometry();
    g->set_x(normal.x());
    g->set_y(normal.y());
    g->set_width(normal.width());
    g->set_height(normal.height());
    g->set_maximized(state == Qt::WindowMaximized);
    changed();
}

// A null rectangle leaves the stored position, size and opacity as they were.
void CLocalSettings::setMiniViewerGeometry(const QRect& window, int graphHeight, double opacity)
{
    auto* mv = gui_.mutable_mini_viewer();
    auto* g = mv->mutable_geometry();
    if (!window.isNull()) {
        g->set_x(window.x());
        // The bottom edge is stored, not the top, and the height is that of the graph alone.
        // QRect::bottom() is top + height - 1, so a window at y 100 with height 50 stores 149.
        g->set_y(window.bottom());
        g->set_width(window.width());
        g->set_height(graphHeight);
        mv->set_opacity(opacity);
    }
    changed();
}

void CLocalSettings::setMiniViewerVisible(bool on)
{
    gui_.mutable_mini_viewer()->set_visible(on);
    changed();
}

void CLocalSettings::setMiniViewerOpacity(double opacity)
{
    // The lower bound keeps the window visible: 0.05 is stored as 0.2.
    gui_.mutable_mini_viewer()->set_opacity(std::clamp(opacity, 0.2, 1.0));
    changed();
}

void CLocalSettings::setSnoozeTime(std::uint64_t time)
{
    gui_.set_snooze_time(time);
    changed();
}

void CLocalSettings::clearSnoozeTime() { setSnoozeTime(0); }

// Each link has its own bit, added with OR so that the other stays: 2 becomes 3 here.
void CLocalSettings::markFacebookFollowed()
{
    gui_.set_follow_links(gui_.follow_links() | 1u);
    changed();
}

void CLocalSettings::markTwitterFollowed()
{
    gui_.set_follow_links(gui_.follow_links() | 2u);
    changed();
}

void CLocalSettings::setSnapshotFolder(const QString& folder)
{
    gui_.mutable_screenshot_sharing()->set_save_folder(folder.toStdString());
    changed();
}

void CLocalSettings::setNextUpdateCheck(std::uint64_t time)
{
    update_.set_next_check_time(time);
    changed();
}

// Copying field by field leaves behind any unknown fields the notice carries, in line with what
// load() drops.
void CLocalSettings::setNewVersion(const gs::NewVersion& notice)
{
    auto* nv = update_.mutable_new_version();
    nv->set_status(notice.status());
    nv->set_url(notice.url());
    nv->mutable_version()->set_major(notice.version().major());
    nv->mutable_version()->set_minor(notice.version().minor());
    nv->mutable_version()->set_build(notice.version().build());
    changed();
}

// Servers are identified by address, not content, so a copy of a record is not found. The pointer
// is only compared, and the result is the same record in writable form.
CLocalSettings::RemoteServer* CLocalSettings::find(const RemoteServer* s)
{
    for (auto& r : servers_)
        if (&r == s)
            return &r;
    return nullptr;
}

const CLocalSettings::RemoteServer* CLocalSettings::addServer(const RemoteServer& server)
{
    servers_.push_back(server);
    auto& stored = servers_.back();
    // Runs before the signal, so listeners see the record with its final password fields.
    keepPassword(stored, nullptr);
    if (stored.enabled() && !usableHost(stored))
        stored.set_enabled(false);
    emit serverAdded(&stored);
    changed();
    return &stored;
}

// Listeners hear of the change twice: serverUpdating while the stored record still has its old
// values, serverUpdated once the new ones are settled.
void CLocalSettings::updateServer(const RemoteServer* s, const RemoteServer& newState)
{
    RemoteServer* stored = find(s);
    if (stored == nullptr)
        return;
    emit serverUpdating(stored, newState);
    // keepPassword() needs the old host, port and password, which the assignment below overwrites.
    const RemoteServer before = *stored;
    if (&newState != stored)  // a caller may hand the stored record itself
        *stored = newState;
    keepPassword(*stored, &before);
    // An enabled server needs a host and something to sign in with. The entered password counts,
    // so a record whose keys were just moved to the keyring stays enabled.
    if (stored->enabled() && (!usableHost(*stored) || !hasSignInSecret(*stored)))
        stored->set_enabled(false);
    emit serverUpdated(stored);
    changed();
}

void CLocalSettings::setServerViews(const RemoteServer* s, const Views& views)
{
    if (find(s) == nullptr)
        return;
    // Works on a copy so that updateServer() can still show listeners the old state beside the
    // new; the two setters below do the same.
    RemoteServer copy = *s;
    *copy.mutable_views() = views;
    updateServer(s, copy);
}

void CLocalSettings::setServerCertificate(const RemoteServer* s, const std::string& sha256)
{
    if (find(s) == nullptr)
        return;
    RemoteServer copy = *s;
    copy.set_cert_sha256(sha256);
    updateServer(s, copy);
}

void CLocalSettings::setServerKey(const RemoteServer* s, const std::string& salt, std::uint32_t iterations,
                                  const std::string& salted)
{
    if (find(s) == nullptr)
        return;
    RemoteServer copy = *s;
    // With the password in the keyring the file keeps no key at all.
    if (!copy.password_in_keyring()) {
        copy.set_scram_salt(salt);
        copy.set_scram_iterations(iterations);
        copy.set_scram_salted_password(salted);
    }
    // The earlier digest signs in wherever that password is kept the earlier way: gone.
    copy.clear_password_hash();
    updateServer(s, copy);
}

// Any one of the three is enough: the older digest, the salted key or a password held in memory.
bool hasSignInSecret(const ZV::Gui::Settings::RemoteServer& r)
{
    return !r.password_hash().empty() || !r.scram_salted_password().empty() || !r.entered_password().empty();
}

void CLocalSettings::setKeyring(std::unique_ptr<zorvane::libplatform::keyring::keyring_t> keyring)
{
    keyring_ = std::move(keyring);
}

// Moves an entered password into the keyring and brings the record's other secrets in line.
// `before` is the record's earlier state, or null for a new server.
void CLocalSettings::keepPassword(RemoteServer& stored, const RemoteServer* before)
{
    // Keyring entries are filed under host and port, so a change of either, say port 7000 to 7001,
    // leaves the old entry orphaned unless it is removed here.
    const bool moved = before != nullptr && (before->host() != stored.host() || before->port() != stored.port());
    if (moved && before->password_in_keyring() && keyring_)
        keyring_->remove(before->host(), before->port());
    if (stored.entered_password().empty() || !keyring_)
        return;
    // The same password at the same address is already stored, so edits such as a change of views
    // do not touch the keyring.
    const bool kept = before != nullptr && !moved && before->password_in_keyring() &&
                      before->entered_password() == stored.entered_password();
    if (kept)
        return;
    const bool in = keyring_->store(stored.host(), stored.port(), stored.entered_password());
    // If storing fails, the flag turns false and the keys in the record stay, so they can still be
    // saved to the file.
    stored.set_password_in_keyring(in);
    if (in) {
        stored.clear_scram_salt();
        stored.clear_scram_iterations();
        stored.clear_scram_salted_password();
        stored.clear_password_hash();
    }
}

void CLocalSettings::removeServer(const RemoteServer* s)
{
    // Done first, while the record still exists to give its host and port.
    if (s != nullptr && s->password_in_keyring() && keyring_ && find(s) != nullptr)
        keyring_->remove(s->host(), s->port());
    // Sent before the erase, so listeners can still read the record; afterwards the pointer is
    // dead.
    emit serverRemoving(s);
    for (auto it = servers_.begin(); it != servers_.end(); ++it)
        if (&*it == s) {
            servers_.erase(it);
            break;
        }
    changed();
}

// The quotes keep a program path with spaces in one piece. The same string is written and searched
// for, so changing it makes existing entries count as off.
QString CLocalSettings::autostartCommand()
{
    return QStringLiteral("\"%1\" %2").arg(QCoreApplication::applicationFilePath(), QStringLiteral("-hide"));
}

bool CLocalSettings::isAutostartEnabled() const
{
    QFile f(autostartFilePath());
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(&f);
    const QString want = QStringLiteral("Exec=") + autostartCommand();
    // The whole Exec line must match, apart from case and surrounding blanks.
    while (!in.atEnd())
        if (in.readLine().trimmed().compare(want, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void CLocalSettings::updateAutostart()
{
    const QString path = autostartFilePath();
    if (path.isEmpty())
        return;
    if (!gui_.run_on_startup()) {
        QFile::remove(path);
        return;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Text))
        return;
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=Zorvane\nExec=%1\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(autostartCommand());
    f.write(text.toUtf8());
    f.commit();
}

// A missing file, section or key leaves the flag false; the value is compared without regard to
// case.
void CLocalSettings::readPartnerId()
{
    const auto content = zorvane::libplatform::state::file_state_t::parse(readStateText());
    auto sec = content.find("System");
    partnerEdition_ = false;
    if (sec != content.end()) {
        auto v = sec->second.find("PartnerID");
        partnerEdition_ = v != sec->second.end() &&
                          QString::fromStdString(v->second).compare(QStringLiteral("tolvik"), Qt::CaseInsensitive) == 0;
    }
}

// Tells three cases apart: nothing published keeps the default result, a valid number gives
// Published, and a file or value that cannot be read gives Unreadable with port 0.
LocalPortResult readLocalListeningPortEx()
{
    LocalPortResult r;
    const std::string path = zorvane::libplatform::state::state_file_path();
    QFile f(QString::fromStdString(path));
    if (path.empty() || !f.exists())
        return r;  // nothing published: the default port
    if (!f.open(QIODevice::ReadOnly)) {
        r.status = LocalPortResult::Unreadable;
        r.port = 0;
        return r;
    }
    const auto content = zorvane::libplatform::state::file_state_t::parse(f.read(qint64{64} * 1024).toStdString());
    auto sec = content.find("State");
    if (sec == content.end())
        return r;
    auto v = sec->second.find("LocalListeningPort");
    if (v == sec->second.end())
        return r;
    unsigned long value = 0;
    const auto& text = v->second;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number from 1 to 65535: "8080x" stops before the end, and "0" and
    // "70000" are out of range.
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
        r.status = LocalPortResult::Unreadable;
        r.port = 0;
        return r;
    }
    r.status = LocalPortResult::Published;
    r.port = static_cast<std::uint16_t>(value);
    return r;
}

// Drops the status, so callers see an unreadable state only as port 0.
std::uint16_t readLocalListeningPort() { return readLocalListeningPortEx().port; }

std::string publishedServiceCertificatePath()
{
    const std::string state = zorvane::libplatform::state::state_file_path();
    if (state.empty())
        return {};
    // Swaps the file name after the last slash: /a/b/state gives /a/b/service.crt. Without a
    // slash, rfind() returns npos, adding 1 wraps to 0, and the bare file name is left.
    return state.substr(0, state.rfind('/') + 1) + "service.crt";
}
