/*
 * Keeps a local copy of the handler settings between the service and the settings pages. Replies
 * and updates come in through applyHandler(), the setters edit the same entries and mark them
 * changed, and sendChanges() packs the marked entries into one request and clears the marks. One
 * mutex guards all of it, and getters return copies, so callers hold no reference into the map.
 */
#include "alert_settings_data.h"

#include <libpkt/alerts/handler_kinds.h>
#include <libpkt/parse_peer.h>
#include <libpkt/proto/network/network.pb.h>
#include <libpkt/types/pkt_type.h>

namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;
namespace pa = zorvane::libpkt::alerts;
namespace ps = zorvane::libpkt::alerts::settings;

namespace {
// A new entry starts as on, with tray on, until a report or a setter says otherwise.
struct HandlerSettings {
    // Set by a local edit that has not been put into a request yet.
    bool changed = false;
    bool enabled = true;
    bool trayEnabled = true;
    std::unique_ptr<google::protobuf::MessageLite> settings;
};
}  // namespace

struct CAlertSettingsData::Private {
    // Not recursive: a method that holds it must not call another that takes it.
    std::mutex lock;
    bool received = false;
    std::map<std::int32_t, HandlerSettings> handlers;

    // The caller must hold the lock.
    void applyHandler(const pd::alert_handler_t& h)
    {
        auto& e = handlers[h.id()];
        // The kinds with settings of their own.
        std::unique_ptr<google::protobuf::MessageLite> s = pa::new_handler_settings(h.id());
        // True for kinds that have a settings message. Such a handler takes the report whole,
        // flags and settings, and its changed mark is cleared; the others keep a pending edit.
        const bool detailed = s != nullptr;
        // A pending change of the user's flags outlives the service's report.
        if (e.changed && !detailed)
            return;
        // Any state other than on, including an unset one, reads as off.
        e.enabled = h.state() == pd::alert_handler_t::state_on_k;
        e.trayEnabled = h.tray_state() == pd::alert_handler_t::state_on_k;
        if (detailed) {
            // Settings that do not parse read as the empty ones.
            zorvane::libpkt::parse_peer(*s, h.settings());
            e.settings = std::move(s);
            e.changed = false;
        }
    }

    // Returns a copy, so the caller can use it without the lock. Asking before any report creates
    // the entry with empty settings, and isEnabled() then finds it as on.
    template <typename M>
    M settingsOf()
    {
        std::lock_guard<std::mutex> lk(lock);
        auto& e = handlers[pa::kind_of_settings<M>()];
        if (!e.settings)
            e.settings = std::make_unique<M>();
        return *static_cast<const M*>(e.settings.get());
    }

    template <typename M>
    void setSettings(const M& s)
    {
        std::lock_guard<std::mutex> lk(lock);
        auto& e = handlers[pa::kind_of_settings<M>()];
        // Compared by serialized bytes, since the stored object is known only as MessageLite.
        // Equal settings set no mark, so saving an untouched page sends nothing.
        if (e.settings && e.settings->SerializeAsString() == s.SerializeAsString())
            return;
        e.settings = std::make_unique<M>(s);
        e.changed = true;
    }
};

CAlertSettingsData::CAlertSettingsData() : d(std::make_unique<Private>()) {}
// Defined here because deleting Private needs its full definition.
CAlertSettingsData::~CAlertSettingsData() = default;

void CAlertSettingsData::onReply(const pp::alert_handlers_reply_t& msg)
{
    std::lock_guard<std::mutex> lk(d->lock);
    for (const auto& h : msg.handlers())
        d->applyHandler(h);
    // Set even when the reply lists no handlers; onUpdate() does not set it, as an update is no
    // full list.
    d->received = true;
}

void CAlertSettingsData::onUpdate(const pp::alert_handlers_update_t& msg)
{
    std::lock_guard<std::mutex> lk(d->lock);
    for (const auto& a : msg.actions())
        d->applyHandler(a.handler());
}

// The lock is held during send(), so a session must not call back into this object from there on
// the same thread.
void CAlertSettingsData::sendChanges(const MessageSinkPtr& session)
{
    std::lock_guard<std::mutex> lk(d->lock);
    pp::alert_handlers_modify_request_t req;
    for (auto& [id, e] : d->handlers) {
        if (!e.changed)
            continue;
        auto* act = req.add_actions();
        act->set_action(pd::alert_handler_action_t::action_update_handler_k);
        auto* h = act->mutable_handler();
        h->set_id(static_cast<pd::alert_handler_t_handlers_e>(id));
        // Both flags are sent whichever of them was edited.
        h->set_state(e.enabled ? pd::alert_handler_t::state_on_k : pd::alert_handler_t::state_off_k);
        h->set_tray_state(e.trayEnabled ? pd::alert_handler_t::state_on_k : pd::alert_handler_t::state_off_k);
        std::string bytes;
        if (e.settings && e.settings->SerializeToString(&bytes))
            h->set_settings(bytes);
        e.changed = false;
    }
    if (req.actions_size() > 0 && session)
        session->send(req, zorvane::libpkt::types::alert_handlers_modify_request_k);
}

// An id with no entry reads as off. find() is used because operator[] would insert an entry that
// is on.
bool CAlertSettingsData::isEnabled(std::int32_t id) const
{
    std::lock_guard<std::mutex> lk(d->lock);
    auto it = d->handlers.find(id);
    return it != d->handlers.end() && it->second.enabled;
}

bool CAlertSettingsData::isTrayEnabled(std::int32_t id) const
{
    std::lock_guard<std::mutex> lk(d->lock);
    auto it = d->handlers.find(id);
    return it != d->handlers.end() && it->second.trayEnabled;
}

bool CAlertSettingsData::isReceived() const
{
    std::lock_guard<std::mutex> lk(d->lock);
    return d->received;
}

// Also true while no entries exist; isReceived() tells that case apart. isEnabled() locks for each
// kind, so do not call this with the lock held.
bool CAlertSettingsData::allHandlersDisabled() const
{
    // Every kind the service has a handler for; the engine's own kinds are no handlers.
    for (const pa::alert_kind_t& k : pa::alert_kinds_k)
        if (!k.handler.empty() && isEnabled(k.id))
            return false;
    return true;
}

ps::overall_traffic_settings_t CAlertSettingsData::overallTrafficSettings()
{
    return d->settingsOf<ps::overall_traffic_settings_t>();
}

ps::ipnet_mntr_settings_t CAlertSettingsData::ipnetSettings() { return d->settingsOf<ps::ipnet_mntr_settings_t>(); }

void CAlertSettingsData::setEnabled(std::int32_t id, bool on)
{
    // Ids outside the service's enumeration are ignored, because sendChanges() casts the key to
    // that type.
    if (!pd::alert_handler_t_handlers_e_IsValid(id))
        return;
    std::lock_guard<std::mutex> lk(d->lock);
    auto& e = d->handlers[id];
    // Compared with the default for a new entry: switching an unknown handler on marks nothing,
    // switching it off marks a change. Off and on again before sending leaves the mark set.
    if (e.enabled != on) {
        e.enabled = on;
        e.changed = true;
    }
}

void CAlertSettingsData::setTrayEnabled(std::int32_t id, bool on)
{
    if (!pd::alert_handler_t_handlers_e_IsValid(id))
        return;
    std::lock_guard<std::mutex> lk(d->lock);
    auto& e = d->handlers[id];
    if (e.trayEnabled != on) {
        e.trayEnabled = on;
        e.changed = true;
    }
}

void CAlertSettingsData::setOverallTrafficSettings(const ps::overall_traffic_settings_t& s) { d->setSettings(s); }

void CAlertSettingsData::setIpnetSettings(const ps::ipnet_mntr_settings_t& s) { d->setSettings(s); }
