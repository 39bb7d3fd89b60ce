#include "connection_controller.h"

#include "cert_probe.h"

#include "data_proxy.h"
#include "settings/local_settings.h"

#include <libinet/server/ssl/fingerprint.h>

#include <QCoreApplication>

#include <thread>

namespace fp = zorvane::libinet::server::ssl::fingerprint;

void registerConnectionMetaTypes()
{
    static const bool once = [] {
        qRegisterMetaType<zorvane::libsess::session::sess_state_e>("zorvane::libsess::session::sess_state_e");
        qRegisterMetaType<zorvane::libpkt::data::error_type_t::error_e>(
            "zorvane::libpkt::data::error_type_t::error_e");
        return true;
    }();
    (void)once;
}

CConnectionController::CConnectionController(const ZV::Gui::Settings::Views& views)
    : m_views(views), m_connection(std::make_unique<CServerConnection>())
{
    registerConnectionMetaTypes();
    QPointer<CConnectionController> self(this);
    m_connection->addStateListener([this](int st, int code) {
        emit connectionStateChanged2(static_cast<sess_state_e>(st), static_cast<error_e>(code));
    });
    QObject::connect(this, &CConnectionController::connectionStateChanged2, this,
                     &CConnectionController::stateChanged, Qt::AutoConnection);
    m_connection->setAuthorizedCallback([this] { emit authorized(this); });
    m_retryTimer.setInterval(2000);
    m_retryTimer.setSingleShot(true);
    QObject::connect(&m_retryTimer, &QTimer::timeout, this, &CConnectionController::connect);
    m_connectTimer.setInterval(30000);
    m_connectTimer.setSingleShot(true);
    QObject::connect(&m_connectTimer, &QTimer::timeout, this, [this] { m_connection->reportConnectTimeout(); });
}

CConnectionController::~CConnectionController()
{
    m_retryTimer.stop();
    m_connectTimer.stop();
    // Closing reports offline; the controller is going, so nobody listens to it.
    QObject::disconnect(this, nullptr, nullptr, nullptr);
    m_connection.reset();
}

CDataProxy* CConnectionController::dataProxy() const { return m_connection->dataProxy(); }
bool CConnectionController::isConnected() const { return m_connection->isEstablished(); }
CConnectionController::sess_state_e CConnectionController::connectionState() const
{
    return static_cast<sess_state_e>(m_connection->state());
}
bool CConnectionController::hasError(int* code) const { return m_connection->lastError(code); }
bool CConnectionController::isOffline() const { return m_connection->isOffline(); }

QString CConnectionController::connectionName() const
{
    return m_name.isEmpty() ? QString::fromStdString(m_connection->host()) : m_name;
}

void CConnectionController::setConnectionName(const QString& name)
{
    m_name = name;
    emit connectionNameUpdated(name);
}

void CConnectionController::disconnectFromServer()
{
    m_retryTimer.stop();
    m_connectTimer.stop();
    m_autoConnect = false;
    m_connection->close();
}

void CConnectionController::cleanupOutdatedData()
{
    dataProxy()->removeOutdatedData();
}

bool CConnectionController::mayConnect() const
{
    return m_connection->isOffline() || m_connection->lastError();
}

void CConnectionController::openConnection(const std::string& host, const std::string& password,
                                           std::uint16_t port, const CServerConnection::Trust& trust)
{
    m_connection->connect(host, password, port, trust);
    m_connectTimer.start();
}

void CConnectionController::stateChanged(sess_state_e s, error_e e)
{
    emit connectionStateChanged();
    switch (s) {
    case zorvane::libsess::session::offline_k:
        if (!m_autoConnect)
            m_failedAttempts = 0;
        m_established = false;
        emit disconnected(this);
        break;
    case zorvane::libsess::session::connecting_k:
    case zorvane::libsess::session::encrypting_k:
    case zorvane::libsess::session::authorizing_k:
        emit connecting();
        break;
    case zorvane::libsess::session::established_k:
        m_connectTimer.stop();
        m_established = true;
        m_failedAttempts = 0;
        emit connected();
        break;
    case zorvane::libsess::session::error_k: {
        m_connectTimer.stop();
        ++m_failedAttempts;
        const bool retryable = e == 10 || e == 12;
        if (retryable && (m_established || m_failedAttempts < 4)) {
            m_retryTimer.start();
            emit error(e);
        } else {
            m_failedAttempts = 0;
            m_autoConnect = false;
            emit error(e);
        }
        if (e == 11)
            onHandshakeFailed();
        break;
    }
    default:
        break;
    }
}

CLocalConnectionController::CLocalConnectionController(const CLocalSettings* settings)
    : CConnectionController(settings != nullptr ? settings->guiSettings().views() : ZV::Gui::Settings::Views()),
      m_record(settings)
{
    setConnectionName(QCoreApplication::translate(
        "Strings::Shared", "Local",
        "Local server label, it can be seen in left part when at least one remote server is enabled (or by pressing F10)."));
}

void CLocalConnectionController::connect()
{
    if (!mayConnect())
        return;
    m_autoConnect = true;
    const LocalPortResult port = readLocalListeningPortEx();
    if (port.status == LocalPortResult::Unreadable || port.port == 0) {
        // A published port that cannot be read is an error, not a silent no-op.
        m_autoConnect = false;
        emit connectionStateChanged2(zorvane::libsess::session::error_k,
                                     zorvane::libpkt::data::error_type_t::code_3_k);
        return;
    }
    openConnection("127.0.0.1", m_password, port.port, {publishedServiceCertificatePath(), {}});
}

CRemoteConnectionController::CRemoteConnectionController(const ZV::Gui::Settings::RemoteServer* record,
                                                         CLocalSettings* settings)
    : CConnectionController(record->views()), m_record(record), m_settings(settings)
{
    setConnectionName(QString::fromStdString(record->name()));
}

std::uint16_t CRemoteConnectionController::port() const
{
    return m_record->has_port() ? static_cast<std::uint16_t>(m_record->port()) : 7007;
}

void CRemoteConnectionController::connect()
{
    if (!mayConnect())
        return;
    m_autoConnect = true;
    const std::string pin = m_record->has_cert_sha256() ? m_record->cert_sha256() : m_pin;
    if (pin.empty()) {
        probe(false);
        return;
    }
    openConnection(m_record->host(), m_record->password_hash(), port(), {{}, pin});
}

void CRemoteConnectionController::probe(bool afterFailure)
{
    QPointer<CRemoteConnectionController> self(this);
    const std::string host = m_record->host();
    const std::uint16_t p = port();
    std::thread([self, host, p, afterFailure] {
        const std::string seen = probeCertificateSha256(host, p);
        QMetaObject::invokeMethod(
            qApp,
            [self, seen, afterFailure] {
                if (!self)
                    return;
                if (afterFailure) {
                    const std::string pin = self->m_record->has_cert_sha256() ? self->m_record->cert_sha256()
                                                                              : self->m_pin;
                    if (!seen.empty() && fp::normalize(seen) != fp::normalize(pin))
                        emit self->certificateChanged(QString::fromStdString(formatFingerprint(seen)));
                    return;
                }
                if (seen.empty()) {
                    emit self->connectionStateChanged2(zorvane::libsess::session::error_k,
                                                       zorvane::libpkt::data::error_type_t::connect_failed_k);
                    return;
                }
                self->m_offered = seen;
                emit self->certificateUnknown(QString::fromStdString(formatFingerprint(seen)));
            },
            Qt::QueuedConnection);
    }).detach();
}

void CRemoteConnectionController::acceptCertificate()
{
    if (m_offered.empty())
        return;
    const std::string pin = fp::normalize(m_offered);
    m_offered.clear();
    // Storing the pin updates the record, and an update that disables it removes this
    // controller before the call returns.
    QPointer<CRemoteConnectionController> self(this);
    if (m_settings != nullptr)
        m_settings->setServerCertificate(m_record, pin);
    else
        m_pin = pin;
    if (self)
        connect();
}

void CRemoteConnectionController::onHandshakeFailed()
{
    if (m_record->has_cert_sha256() || !m_pin.empty())
        probe(true);
}

void CRemoteConnectionController::prepareServerUpdate(const ZV::Gui::Settings::RemoteServer& r)
{
    if (r.name() != m_record->name())
        setConnectionName(QString::fromStdString(r.name()));
    const auto explicitPort = [](const ZV::Gui::Settings::RemoteServer& x) {
        return !x.default_port() && x.has_port();
    };
    const bool samePort = explicitPort(r) == explicitPort(*m_record) &&
                          (!explicitPort(r) || r.port() == m_record->port());
    if (r.enabled() && !m_connection->isOffline() && r.host() == m_record->host() &&
        r.password_hash() == m_record->password_hash() && samePort && r.cert_sha256() == m_record->cert_sha256())
        return;
    m_retryTimer.stop();
    m_autoConnect = false;
    m_connection->close();
}

void CRemoteConnectionController::finishServerUpdate(const ZV::Gui::Settings::RemoteServer& r)
{
    if (r.enabled())
        connect();
}
