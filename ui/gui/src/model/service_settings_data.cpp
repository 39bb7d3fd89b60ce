#include "service_settings_data.h"

#include <libpkt/proto/network/network.pb.h>
#include <libpkt/types/pkt_type.h>

#include <QCryptographicHash>

namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;

namespace {
constexpr std::uint32_t passwordSalt = 0x5A76C3E1u;

pd::ctrl_service_settings_t_states_e sw(bool on)
{
    return on ? pd::ctrl_service_settings_t::enabled_k : pd::ctrl_service_settings_t::disabled_k;
}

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

std::string hashRemoteAccessPassword(const QString& password)
{
    QCryptographicHash h(QCryptographicHash::Sha1);
    char salt[4];
    for (int i = 0; i < 4; ++i)
        salt[i] = static_cast<char>((passwordSalt >> (8 * i)) & 0xFF);
    h.addData(salt, 4);
    h.addData(password.toUtf8());
    const QByteArray r = h.result();
    return std::string(r.constData(), static_cast<std::size_t>(r.size()));
}

void CServiceSettingsData::onSessionStarted(const MessageSinkPtr& session)
{
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    m_session = session;
    // Edits made before this session stay pending until they are sent.
    if (m_session) {
        pp::service_settings_request_t req;
        req.set_request_id(0);
        m_session->send(req, zorvane::libpkt::types::service_settings_request_k);
    }
}

void CServiceSettingsData::onMessage(const MessageSinkPtr&, const google::protobuf::MessageLite& msg,
                                     std::uint32_t type)
{
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    if (!m_session)
        return;
    if (type == 181) {
        if (const auto* m = dynamic_cast<const pp::service_settings_reply_t*>(&msg)) {
            m_current = m->settings();
            m_defaults = m->defaults();
            m_received = true;
        }
    } else if (type == 182) {
        if (const auto* m = dynamic_cast<const pp::service_settings_update_t*>(&msg))
            m_current.MergeFrom(m->settings());
    }
}

void CServiceSettingsData::onSessionClosed()
{
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    m_session.reset();
}

void CServiceSettingsData::sendChanges()
{
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    if (!m_received || !m_changed || !m_session)
        return;
    pp::service_settings_modify_request_t req;
    *req.mutable_settings() = m_changes;
    if (m_changes.has_white_list())
        m_current.clear_white_list();
    m_current.MergeFrom(m_changes);
    m_session->send(req, zorvane::libpkt::types::service_settings_modify_request_k);
    m_current.clear_password();
    m_changes.Clear();
    m_changed = false;
}

bool CServiceSettingsData::isReceived() const
{
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    return m_received;
}

pd::ctrl_service_settings_t CServiceSettingsData::current() const
{
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    return m_current;
}

pd::ctrl_service_settings_t CServiceSettingsData::defaults() const
{
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    return m_defaults;
}

bool CServiceSettingsData::hasChanges() const
{
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    return m_changed;
}

#define ZV_SWITCH_SETTER(fn, field)                                \
    void CServiceSettingsData::fn(bool on)                         \
    {                                                              \
        std::lock_guard<std::recursive_mutex> lk(m_lock);          \
        if (m_current.field() == sw(on))                           \
            return;                                                \
        m_changes.set_##field(sw(on));                             \
        m_changed = true;                                          \
    }
ZV_SWITCH_SETTER(setIdleState, idle_state)
ZV_SWITCH_SETTER(setRemoteAccess, remote_access)
ZV_SWITCH_SETTER(setWhiteListState, white_list_state)
ZV_SWITCH_SETTER(setAskAdminPassword, ask_admin_password)
#undef ZV_SWITCH_SETTER

void CServiceSettingsData::setDuration(std::uint32_t secs)
{
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    if (m_current.idle_timeout() == secs)
        return;
    m_changes.set_idle_timeout(secs);
    m_changed = true;
}

void CServiceSettingsData::setPasswordDigest(const std::string& digest)
{
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    if (m_current.password() == digest)
        return;
    m_changes.set_password(digest);
    m_changed = true;
}

void CServiceSettingsData::setAllowedAddresses(const pd::ctrl_service_settings_t_addrs_list_t& list)
{
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    const auto& cur = m_current.white_list();
    bool same = cur.addrs_size() == list.addrs_size();
    for (int i = 0; same && i < list.addrs_size(); ++i)
        same = sameAddr(cur.addrs(i), list.addrs(i));
    if (same)
        return;
    *m_changes.mutable_white_list() = list;
    m_changed = true;
}

#define ZV_PORT_SETTER(fn, field)                                          \
    void CServiceSettingsData::fn(std::uint16_t port)                      \
    {                                                                      \
        std::lock_guard<std::recursive_mutex> lk(m_lock);                  \
        if (port == 0 || m_current.main_listener().field() == port)        \
            return;                                                        \
        m_changes.mutable_main_listener()->set_##field(port);              \
        m_changed = true;                                                  \
    }
ZV_PORT_SETTER(setMainPort, port)
ZV_PORT_SETTER(setMainHighPort, high_port)
ZV_PORT_SETTER(setMainLowPort, low_port)
#undef ZV_PORT_SETTER
