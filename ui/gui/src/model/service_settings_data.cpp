/*
 * Keeps the service's remote access settings together with the user's unsent edits.
 * onSessionStarted requests the settings, and onReply fills the current values and defaults. The
 * setters compare with the current values and record differences in a separate changes message,
 * which sendChanges sends and merges into the current copy. Pending edits outlive a session and
 * wait for the next one. A recursive mutex guards this state, because setPassword calls another
 * locking setter.
 */
#include "service_settings_data.h"

#include <libpkt/proto/network/network.pb.h>
#include <libpkt/types/pkt_type.h>
#include <libtools/ssl/scram.h>

#include <QCryptographicHash>

namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;

namespace {
// Part of the stored digest format: with another value, the same password would give a different
// digest.
constexpr std::uint32_t passwordSalt = 0x5A76C3E1u;

pd::ctrl_service_settings_t_states_e sw(bool on)
{
    return on ? pd::ctrl_service_settings_t::enabled_k : pd::ctrl_service_settings_t::disabled_k;
}

// Compares a field when both sides have it set. Two addresses of one family, one of them lacking
// its bytes, therefore count as equal.
bool sameAddr(const pd::ip_addr_t& a, const pd::ip_addr_t& b)
{
    if (a.family() != b.family())
        return false;
    if (a.has_ipv4() && b.has_ipv4() && a.ipv4() != b.ipv4())
        return false;
    if (a.has_ipv6() && b.has_ipv6() && a.ipv6() != b.ipv6())
        return false;
    return true;
}
}  // namespace

struct CServiceSettingsData::Messages {
    // The last known service state, including edits already sent from here.
    pd::ctrl_service_settings_t current;
    // Holds just the edited fields, so a request leaves the other settings untouched.
    pd::ctrl_service_settings_t changes;
    pd::ctrl_service_settings_t defaults;
};

CServiceSettingsData::CServiceSettingsData() : m_(std::make_unique<Messages>()) {}
CServiceSettingsData::~CServiceSettingsData() = default;

std::string hashRemoteAccessPassword(const QString& password)
{
    QCryptographicHash h(QCryptographicHash::Sha1);
    char salt[4];
    // Writes the salt lowest byte first, so the digest is the same whatever the byte order of the
    // machine.
    for (int i = 0; i < 4; ++i)
        salt[i] = static_cast<char>((passwordSalt >> (8 * i)) & 0xFF);
    h.addData(salt, 4);
    h.addData(password.toUtf8());
    const QByteArray r = h.result();
    // The result is the raw 20-byte SHA-1 digest, not hex text, and it may contain zero bytes,
    // hence the explicit length.
    return std::string(r.constData(), static_cast<std::size_t>(r.size()));
}

void CServiceSettingsData::onSessionStarted(const MessageSinkPtr& session)
{
    std::lock_guard<std::recursive_mutex> lk(lock_);
    // A null session is stored too; it sends no request and blocks sendChanges.
    session_ = session;
    // Edits made before this session stay pending until they are sent.
    if (session_) {
        pp::service_settings_request_t req;
        req.set_request_id(0);
        session_->send(req, zorvane::libpkt::types::service_settings_request_k);
    }
}

void CServiceSettingsData::onReply(const pp::service_settings_reply_t& msg)
{
    std::lock_guard<std::recursive_mutex> lk(lock_);
    // A late message from a closed session is dropped.
    if (!session_)
        return;
    m_->current = msg.settings();
    m_->defaults = msg.defaults();
    received_ = true;
}

void CServiceSettingsData::onUpdate(const pp::service_settings_update_t& msg)
{
    std::lock_guard<std::recursive_mutex> lk(lock_);
    if (!session_)
        return;
    // Scalar fields set in the update overwrite the current ones, and unset fields keep their
    // values.
    m_->current.MergeFrom(msg.settings());
}

void CServiceSettingsData::onSessionClosed()
{
    std::lock_guard<std::recursive_mutex> lk(lock_);
    // The settings, the received flag and pending edits stay, so views can still read them while
    // disconnected.
    session_.reset();
}

void CServiceSettingsData::sendChanges()
{
    std::lock_guard<std::recursive_mutex> lk(lock_);
    // Nothing goes out before the first reply, since until then there are no service values to
    // compare edits with. The edits stay pending when this returns early.
    if (!received_ || !changed_ || !session_)
        return;
    pp::service_settings_modify_request_t req;
    *req.mutable_settings() = m_->changes;
    // MergeFrom appends repeated fields. Without the clear, an old list of A and B merged with a
    // new list of C would become A, B, C instead of C.
    if (m_->changes.has_white_list())
        m_->current.clear_white_list();
    m_->current.MergeFrom(m_->changes);
    session_->send(req, zorvane::libpkt::types::service_settings_modify_request_k);
    // The merge has just copied the credentials into the current settings; they are dropped so the
    // local copy doesn't keep them after sending.
    m_->current.clear_password();
    m_->current.clear_password_scram();
    // The next request starts empty and carries just later edits.
    m_->changes.Clear();
    changed_ = false;
}

bool CServiceSettingsData::isReceived() const
{
    std::lock_guard<std::recursive_mutex> lk(lock_);
    return received_;
}

pd::ctrl_service_settings_t CServiceSettingsData::current() const
{
    std::lock_guard<std::recursive_mutex> lk(lock_);
    // Returns a copy made under the lock, which the caller can read without locking. It does not
    // include unsent edits.
    return m_->current;
}

pd::ctrl_service_settings_t CServiceSettingsData::defaults() const
{
    std::lock_guard<std::recursive_mutex> lk(lock_);
    return m_->defaults;
}

bool CServiceSettingsData::hasChanges() const
{
    std::lock_guard<std::recursive_mutex> lk(lock_);
    return changed_;
}

// Generates the on/off setters. A value equal to the current one records nothing; otherwise it
// goes into the changes, and the current copy follows in sendChanges.
#define ZV_SWITCH_SETTER(fn, field)                                                                                    \
    void CServiceSettingsData::fn(bool on)                                                                             \
    {                                                                                                                  \
        std::lock_guard<std::recursive_mutex> lk(lock_);                                                               \
        if (m_->current.field() == sw(on))                                                                             \
            return;                                                                                                    \
        m_->changes.set_##field(sw(on));                                                                               \
        changed_ = true;                                                                                               \
    }
ZV_SWITCH_SETTER(setIdleState, idle_state)
ZV_SWITCH_SETTER(setRemoteAccess, remote_access)
ZV_SWITCH_SETTER(setWhiteListState, white_list_state)
ZV_SWITCH_SETTER(setAskAdminPassword, ask_admin_password)
#undef ZV_SWITCH_SETTER

void CServiceSettingsData::setDuration(std::uint32_t secs)
{
    std::lock_guard<std::recursive_mutex> lk(lock_);
    // The same rule as for the switches: an unchanged timeout causes no request.
    if (m_->current.idle_timeout() == secs)
        return;
    m_->changes.set_idle_timeout(secs);
    changed_ = true;
}

void CServiceSettingsData::setPasswordDigest(const std::string& digest)
{
    std::lock_guard<std::recursive_mutex> lk(lock_);
    // A request carries one form of the password, so choosing the digest drops a pending SCRAM
    // credential.
    m_->changes.clear_password_scram();
    if (m_->current.password() == digest)
        return;
    m_->changes.set_password(digest);
    changed_ = true;
}

void CServiceSettingsData::setPassword(const QString& password)
{
    std::lock_guard<std::recursive_mutex> lk(lock_);
    // An empty password is recorded as an explicitly set empty field instead of being hashed, and
    // without comparing it to the current one.
    if (password.isEmpty()) {
        m_->changes.clear_password_scram();
        m_->changes.set_password(std::string());
        changed_ = true;
        return;
    }
    // scram_ decides which form is used: the SHA-1 digest when it is off, a derived SCRAM
    // credential when it is on. Set it through setKeepsScramCredentials before setting a password.
    if (!scram_) {
        setPasswordDigest(hashRemoteAccessPassword(password));
        return;
    }
    // Salted and stretched here: the password itself never leaves the program.
    zorvane::libtools::ssl::scram::credential_t c;
    // On failure the pending changes are left as they were.
    if (!zorvane::libtools::ssl::scram::make_credential(password.toStdString(), c))
        return;
    auto* out = m_->changes.mutable_password_scram();
    out->set_salt(c.salt);
    out->set_iterations(c.iterations);
    out->set_stored_key(c.stored_key);
    out->set_server_key(c.server_key);
    // The digest form is dropped, so the two forms don't travel together.
    m_->changes.clear_password();
    changed_ = true;
}

void CServiceSettingsData::setKeepsScramCredentials(bool yes)
{
    std::lock_guard<std::recursive_mutex> lk(lock_);
    scram_ = yes;
}

bool CServiceSettingsData::keepsScramCredentials() const
{
    std::lock_guard<std::recursive_mutex> lk(lock_);
    return scram_;
}

void CServiceSettingsData::setAllowedAddresses(const pd::ctrl_service_settings_t_addrs_list_t& list)
{
    std::lock_guard<std::recursive_mutex> lk(lock_);
    // The comparison goes position by position, so the same addresses in another order count as a
    // change. Different lengths skip the loop and count as a change at once.
    const auto& cur = m_->current.white_list();
    bool same = cur.addrs_size() == list.addrs_size();
    for (int i = 0; same && i < list.addrs_size(); ++i)
        same = sameAddr(cur.addrs(i), list.addrs(i));
    if (same)
        return;
    *m_->changes.mutable_white_list() = list;
    changed_ = true;
}

// Generates the port setters. Port 0 is ignored, as is the current value. Just the edited port is
// set inside main_listener, so merging it keeps the other two: changing high_port leaves port and
// low_port as they are.
#define ZV_PORT_SETTER(fn, field)                                                                                      \
    void CServiceSettingsData::fn(std::uint16_t port)                                                                  \
    {                                                                                                                  \
        std::lock_guard<std::recursive_mutex> lk(lock_);                                                               \
        if (port == 0 || m_->current.main_listener().field() == port)                                                  \
            return;                                                                                                    \
        m_->changes.mutable_main_listener()->set_##field(port);                                                        \
        changed_ = true;                                                                                               \
    }
ZV_PORT_SETTER(setMainPort, port)
ZV_PORT_SETTER(setMainHighPort, high_port)
ZV_PORT_SETTER(setMainLowPort, low_port)
#undef ZV_PORT_SETTER
