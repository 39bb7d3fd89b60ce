/*
 * Keeps a session with one server going: opens it, turns its state reports into signals, and
 * retries or gives up on failure. Reports arrive through connectionStateChanged2 and are acted on
 * in stateChanged(), which also receives failures found before a connection is opened. The local
 * controller takes port and certificate from what the service publishes and, after giving up,
 * watches for a new state file. The remote one signs in only with a pinned fingerprint; without
 * one it probes the server and waits for acceptCertificate().
 */
#include "connection_controller.h"

#include "cert_probe.h"
#include "off_gui_thread.h"

#include "data_proxy.h"
#include "settings/local_settings.h"

#include <libcore/time/clock.h>
#include <libplatform/state/linux/file_state.h>
#include <libplatform/state/state.h>
#include <libinet/server/ssl/fingerprint.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <charconv>

namespace fp = zorvane::libinet::server::ssl::fingerprint;

void registerConnectionMetaTypes()
{
    // A static local runs the registration once, however many controllers are made. Qt needs these
    // types registered to carry them in queued signals.
    static const bool once = [] {
        qRegisterMetaType<zorvane::libsess::session::sess_state_e>("zorvane::libsess::session::sess_state_e");
        qRegisterMetaType<ConnectionError>("ConnectionError");
        return true;
    }();
    (void)once;
}

CConnectionController::CConnectionController(const ZV::Gui::Settings::Views& views)
    : views_(views), connection_(std::make_unique<CServerConnection>())
{
    registerConnectionMetaTypes();
    QPointer<CConnectionController> self(this);
    // The listener does nothing but emit. If it is called on another thread, the automatic
    // connection below queues the signal, so stateChanged() and the timers it touches stay on the
    // controller's own thread.
    connection_->addStateListener([this](int st, int code) {
        emit connectionStateChanged2(static_cast<sess_state_e>(st), static_cast<error_e>(code));
    });
    QObject::connect(this, &CConnectionController::connectionStateChanged2, this, &CConnectionController::stateChanged,
                     Qt::AutoConnection);
    connection_->setAuthorizedCallback([this] { emit authorized(this); });
    retryTimer_.setInterval(2000);
    retryTimer_.setSingleShot(true);
    QObject::connect(&retryTimer_, &QTimer::timeout, this, &CConnectionController::connect);
    // This timer ticks repeatedly and compares the monotonic clock with the deadline; only a tick
    // at or after the deadline reports the time-out.
    QObject::connect(&connectTimer, &QTimer::timeout, this, [this] {
        if (zorvane::libcore::clock::mono_ms() < connectDeadline_)
            return;
        connectTimer.stop();
        connection_->reportConnectTimeout();
    });
}

CConnectionController::~CConnectionController()
{
    retryTimer_.stop();
    connectTimer.stop();
    // Closing reports offline; the controller is going, so nobody listens to it.
    QObject::disconnect(this, nullptr, nullptr, nullptr);
    connection_.reset();
}

CDataProxy* CConnectionController::dataProxy() const { return connection_->dataProxy(); }
bool CConnectionController::isConnected() const { return connection_->isEstablished(); }
CConnectionController::sess_state_e CConnectionController::connectionState() const
{
    return static_cast<sess_state_e>(connection_->state());
}
bool CConnectionController::hasError(int* code) const { return connection_->lastError(code); }
bool CConnectionController::isOffline() const { return connection_->isOffline(); }

QString CConnectionController::connectionName() const
{
    // Until a name is set, the host stands in for it.
    return name_.isEmpty() ? QString::fromStdString(connection_->host()) : name_;
}

void CConnectionController::setConnectionName(const QString& name)
{
    name_ = name;
    emit connectionNameUpdated(name);
}

void CConnectionController::disconnectFromServer()
{
    retryTimer_.stop();
    connectTimer.stop();
    // Cleared before close(), because the offline report that follows resets the count of failed
    // attempts only when autoConnect_ is off.
    autoConnect_ = false;
    onDisconnected();
    connection_->close();
}

void CConnectionController::cleanupOutdatedData() { dataProxy()->removeOutdatedData(); }

// A failed connection may be opened again without going offline first; one that is under way or
// established may not.
bool CConnectionController::mayConnect() const { return connection_->isOffline() || connection_->lastError(); }

void CConnectionController::openConnection(const std::string& host, const CServerConnection::SignInSecret& secret,
                                           std::uint16_t port, const CServerConnection::Trust& trust)
{
    connection_->connect(host, secret, port, trust);
    // A negative time-out is raised to 0 first, since as an unsigned number it would put the
    // deadline far in the future. The tick is kept between 1 and 100 ms: a limit of 5000 is
    // checked every 100 ms, one of 40 every 40 ms.
    connectDeadline_ = zorvane::libcore::clock::mono_ms() + static_cast<std::uint64_t>(std::max(connectTimeoutMs_, 0));
    connectTimer.start(std::clamp(connectTimeoutMs_, 1, 100));
}

// Runs for each reported state. established_ stays set through an error and is cleared only by
// going offline, so the error branch can tell a lost session from one that never came up.
void CConnectionController::stateChanged(sess_state_e s, error_e e)
{
    emit connectionStateChanged();
    switch (s) {
    case zorvane::libsess::session::offline_k:
        if (!autoConnect_)
            failedAttempts_ = 0;
        established_ = false;
        emit disconnected(this);
        break;
    case zorvane::libsess::session::connecting_k:
    case zorvane::libsess::session::encrypting_k:
    case zorvane::libsess::session::authorizing_k:
        emit connecting();
        break;
    case zorvane::libsess::session::established_k:
        connectTimer.stop();
        established_ = true;
        failedAttempts_ = 0;
        emit connected();
        break;
    case zorvane::libsess::session::error_k: {
        connectTimer.stop();
        ++failedAttempts_;
        // A local service that is busy closes a new connection before its handshake (11).
        const bool retryable = e == ConnectionError::ConnectFailed || e == ConnectionError::ConnectionDropped ||
                               (e == ConnectionError::HandshakeFailed && retryHandshakeFailure_);
        // A server not reached before gets three retries, 2 seconds apart: failures 1 to 3 start
        // the timer and the fourth gives up. While established_ is set the count does not matter,
        // and a lost session is retried without limit.
        if (retryable && (established_ || failedAttempts_ < 4)) {
            retryTimer_.start();
            emit error(e);
        } else {
            failedAttempts_ = 0;
            autoConnect_ = false;
            emit error(e);
            // The hook runs when the server could not be reached or its port could not be read,
            // where waiting for a change makes sense. Other errors end without it.
            if (retryable || e == ConnectionError::Code3)
                onGaveUp();
        }
        // Comes after the error signal and whether or not a retry was started.
        if (e == ConnectionError::HandshakeFailed)
            onHandshakeFailed();
        break;
    }
    default:
        break;
    }
}

CLocalConnectionController::CLocalConnectionController(const CLocalSettings* settings)
    : CConnectionController(settings != nullptr ? settings->guiSettings().views() : ZV::Gui::Settings::Views()),
      record_(settings)
{
    // The local service's certificate is the published one: a failed handshake is a
    // connection it shut before its start, not a changed identity.
    retryHandshakeFailure_ = true;
    watchTimer_.setInterval(250);
    QObject::connect(&watchTimer_, &QTimer::timeout, this, &CLocalConnectionController::lookAtPublishedState);
    setConnectionName(QCoreApplication::translate("Strings::Shared", "Local",
                                                  "Local server label, it can be seen in left part when at least one "
                                                  "remote server is enabled (or by pressing F10)."));
}

void CLocalConnectionController::connect()
{
    // Does nothing while a connection is open or in progress, so a timer or a caller may call it
    // at any time.
    if (!mayConnect())
        return;
    autoConnect_ = true;
    const LocalPortResult port = readLocalListeningPortEx();
    if (port.status == LocalPortResult::Unreadable || port.port == 0) {
        // A published port that cannot be read is an error, not a silent no-op.
        autoConnect_ = false;
        // Sent through the same signal as a connection's own reports, so stateChanged() handles
        // it. Code3 is not retried there; it leads straight to onGaveUp(), and the watch then
        // waits for the service to publish a port.
        emit connectionStateChanged2(zorvane::libsess::session::error_k, ConnectionError::Code3);
        return;
    }
    drainStateWatch();
    CServerConnection::SignInSecret secret;
    secret.password = password_;
    // Trust comes from the certificate file here and the pin stays empty; the remote controller
    // fills in the opposite one.
    openConnection("127.0.0.1", secret, port.port, {publishedServiceCertificatePath(), {}});
}

// Changes before an attempt are what that attempt already saw; those after it, up to
// the give-up, mean the service started meanwhile.
void CLocalConnectionController::drainStateWatch()
{
    watchTimer_.stop();
    const std::string state = zorvane::libplatform::state::state_file_path();
    if (state.empty())
        return;
    zorvane::libplatform::error_t err;
    if (!watch_ || !watch_->watching()) {
        watch_ = zorvane::libplatform::watch::make_folder_watch();
        // The folder is watched and not the file, because a file renamed into place is a new one
        // that a watch on the old file would not report. The part before the last slash is the
        // folder.
        if (!watch_->start(state.substr(0, state.rfind('/')), err)) {
            watch_.reset();
            return;
        }
    }
    std::vector<zorvane::libplatform::watch::change_t> changes;
    // A watch that fails to read is dropped, and the next use makes a new one.
    if (!watch_->read_changes(changes, err))
        watch_.reset();
}

// From here lookAtPublishedState() runs every 250 ms until it connects or the user disconnects.
void CLocalConnectionController::onGaveUp() { watchTimer_.start(); }

void CLocalConnectionController::onDisconnected() { watchTimer_.stop(); }

void CLocalConnectionController::lookAtPublishedState()
{
    namespace w = zorvane::libplatform::watch;
    const std::string state = zorvane::libplatform::state::state_file_path();
    if (state.empty())
        return;
    const std::string name = state.substr(state.rfind('/') + 1);
    bool look = false;
    zorvane::libplatform::error_t err;
    if (!watch_ || !watch_->watching()) {
        // The folder was missing or replaced: once it can be watched, what it holds
        // may be new.
        watch_ = w::make_folder_watch();
        if (!watch_->start(state.substr(0, state.rfind('/')), err)) {
            watch_.reset();
            return;
        }
        look = true;
    }
    std::vector<w::change_t> changes;
    if (!watch_->read_changes(changes, err)) {
        watch_.reset();
        return;
    }
    for (const w::change_t& c : changes) {
        // After an overflow, changes were lost and their names are unknown, so the file is looked
        // at anyway. The rename into place shows up as moved_in.
        if (c.what == w::change_e::overflow ||
            (c.name == name &&
             (c.what == w::change_e::written || c.what == w::change_e::created || c.what == w::change_e::moved_in)))
            look = true;
    }
    // An incomplete file is not an error: the timer keeps running and the next change brings
    // another look.
    if (!look || !publishedStateIsWhole(state))
        return;
    // Stopped before connect(), because a failure in there can reach onGaveUp(), which starts the
    // timer again.
    watchTimer_.stop();
    connect();
}

bool publishedStateIsWhole(const std::string& path)
{
    const QFileInfo info(QString::fromStdString(path));
    // Only a regular file of 1 to 65536 bytes is read, and a symbolic link is refused.
    if (info.isSymLink() || !info.isFile() || info.size() <= 0 || info.size() > qint64{64} * 1024)
        return false;
    QFile f(info.filePath());
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // The read has its own limit, since the file may have grown after its size was checked.
    const std::string text = f.read(qint64{64} * 1024).toStdString();
    const bool ok = !text.empty();
    // The service writes each line whole and renames the file into place; a file that
    // stops inside a line is being written by something else.
    if (!ok || text.back() != '\n')
        return false;
    const auto content = zorvane::libplatform::state::file_state_t::parse(text);
    const auto sec = content.find("State");
    if (sec == content.end())
        return false;
    const auto v = sec->second.find("LocalListeningPort");
    if (v == sec->second.end())
        return false;
    unsigned long port = 0;
    const std::string& t = v->second;
    // The number has to fill the whole value and fit a port: "7007" passes, while "7007x", "0",
    // "65536" and an empty value do not.
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), port);
    return ec == std::errc() && end == t.data() + t.size() && port > 0 && port <= 65535;
}

CRemoteConnectionController::CRemoteConnectionController(const ZV::Gui::Settings::RemoteServer* record,
                                                         CLocalSettings* settings)
    : CConnectionController(record->views()), record_(record), settings_(settings)
{
    setConnectionName(QString::fromStdString(record->name()));
    // Learnt on the session thread, kept on this one.
    QPointer<CRemoteConnectionController> self(this);
    connection_->setKeyLearntCallback(
        [self](const std::string& salt, std::uint32_t iterations, const std::string& salted) {
            // The call is queued on the application object, which does not depend on this
            // controller's life. The pointer is checked on arrival, so a controller deleted
            // meanwhile just means the key is not stored.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, salt, iterations, salted] {
                    if (self && self->settings_ != nullptr)
                        self->settings_->setServerKey(self->record_, salt, iterations, salted);
                },
                Qt::QueuedConnection);
        });
}

std::uint16_t CRemoteConnectionController::port() const
{
    return record_->has_port() ? static_cast<std::uint16_t>(record_->port()) : 7007;
}

void CRemoteConnectionController::connect()
{
    if (!mayConnect())
        return;
    autoConnect_ = true;
    // The stored pin comes first; pin_ is the one kept in memory when there are no settings. With
    // neither, no password is sent and the certificate is asked for first.
    const std::string pin = record_->has_cert_sha256() ? record_->cert_sha256() : pin_;
    if (pin.empty()) {
        probe(false);
        return;
    }
    CServerConnection::SignInSecret secret;
    secret.password = record_->entered_password();
    secret.legacyDigest = record_->password_hash();
    secret.salt = record_->scram_salt();
    secret.iterations = record_->scram_iterations();
    secret.salted = record_->scram_salted_password();
    openConnection(record_->host(), secret, port(), {{}, pin});
}

void CRemoteConnectionController::probe(bool afterFailure)
{
    // Host and port are copied here, so the work on the other thread does not touch the record.
    const std::string host = record_->host();
    const std::uint16_t p = port();
    runOffGuiThread(
        this, [host, p] { return probeCertificateSha256(host, p); },
        [this, afterFailure](const std::string& seen) {
            // After a failed handshake the probe only looks for a reason. An unreachable server or
            // the same fingerprint adds nothing, as the error itself was already reported; both
            // sides are normalized so that notation alone does not count as a change.
            if (afterFailure) {
                const std::string pin = record_->has_cert_sha256() ? record_->cert_sha256() : pin_;
                if (!seen.empty() && fp::normalize(seen) != fp::normalize(pin))
                    emit certificateChanged(QString::fromStdString(formatFingerprint(seen)));
                return;
            }
            if (seen.empty()) {
                // Goes through stateChanged() like a failed connect, so it is counted and retried,
                // and each retry probes again.
                emit connectionStateChanged2(zorvane::libsess::session::error_k, ConnectionError::ConnectFailed);
                return;
            }
            // Kept until acceptCertificate() is called; no sign-in starts before that.
            offered_ = seen;
            emit certificateUnknown(QString::fromStdString(formatFingerprint(seen)));
        });
}

void CRemoteConnectionController::acceptCertificate()
{
    if (offered_.empty())
        return;
    const std::string pin = fp::normalize(offered_);
    // Cleared before anything else happens, so accepting a second time does nothing.
    offered_.clear();
    // Storing the pin updates the record, and an update that disables it removes this
    // controller before the call returns.
    QPointer<CRemoteConnectionController> self(this);
    if (settings_ != nullptr)
        settings_->setServerCertificate(record_, pin);
    else
        pin_ = pin;
    if (self)
        connect();
}

void CRemoteConnectionController::onHandshakeFailed()
{
    // Without a pin there is nothing to compare a new fingerprint with.
    if (record_->has_cert_sha256() || !pin_.empty())
        probe(true);
}

// Has to run while record_ still holds the old values, since the new record is compared with it to
// decide whether the running connection can stay.
void CRemoteConnectionController::prepareServerUpdate(const ZV::Gui::Settings::RemoteServer& r)
{
    if (r.name() != record_->name())
        setConnectionName(QString::fromStdString(r.name()));
    // A port counts as explicit only when it is set and the default is not chosen. Two records
    // without one are equal, whatever number they hold, but going from the default to an explicit
    // 7007 is a change.
    const auto explicitPort = [](const ZV::Gui::Settings::RemoteServer& x) {
        return !x.default_port() && x.has_port();
    };
    const bool samePort =
        explicitPort(r) == explicitPort(*record_) && (!explicitPort(r) || r.port() == record_->port());
    // The connection stays only if the server is still enabled and nothing used for signing in
    // differs. An empty password hash in the new record does not count as a difference. Otherwise
    // the pending retry is stopped too, or it would reconnect on its own.
    if (r.enabled() && !connection_->isOffline() && r.host() == record_->host() &&
        r.entered_password() == record_->entered_password() &&
        (r.password_hash().empty() || r.password_hash() == record_->password_hash()) && samePort &&
        r.cert_sha256() == record_->cert_sha256())
        return;
    retryTimer_.stop();
    autoConnect_ = false;
    connection_->close();
}

void CRemoteConnectionController::finishServerUpdate(const ZV::Gui::Settings::RemoteServer& r)
{
    // If the connection was kept open, connect() returns at once, so only a closed or failed one
    // is opened with the new values.
    if (r.enabled())
        connect();
}
