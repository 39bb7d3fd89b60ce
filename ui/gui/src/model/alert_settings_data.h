/*
 * Declares a thread-safe store of handler settings that takes the service's reports, answers
 * queries and collects edits until sendChanges() is called.
 */
#pragma once
// One service's alert-handler settings: on/off and tray per handler, and the
// detailed settings of handlers 8 and 15.
#include "message_sink.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace zorvane::libpkt::data {
class alert_handler_t;
}
namespace zorvane::libpkt::proto {
class alert_handlers_reply_t;
class alert_handlers_update_t;
}  // namespace zorvane::libpkt::proto
namespace zorvane::libpkt::alerts::settings {
class overall_traffic_settings_t;
class ipnet_mntr_settings_t;
}  // namespace zorvane::libpkt::alerts::settings

// Cannot be copied, as it owns its state through a unique_ptr.
class CAlertSettingsData {
public:
    CAlertSettingsData();
    ~CAlertSettingsData();

    void onReply(const zorvane::libpkt::proto::alert_handlers_reply_t& msg);
    void onUpdate(const zorvane::libpkt::proto::alert_handlers_update_t& msg);
    // Setters only record edits; nothing reaches the service until this is called.
    void sendChanges(const MessageSinkPtr& session);

    bool isEnabled(std::int32_t id) const;
    bool isTrayEnabled(std::int32_t id) const;
    // Tells whether a full reply has arrived; before that, the queries rest on missing or default
    // entries.
    bool isReceived() const;
    bool allHandlersDisabled() const;
    // These two are not const because the first call may create the entry.
    zorvane::libpkt::alerts::settings::overall_traffic_settings_t overallTrafficSettings();
    zorvane::libpkt::alerts::settings::ipnet_mntr_settings_t ipnetSettings();

    void setEnabled(std::int32_t id, bool on);
    void setTrayEnabled(std::int32_t id, bool on);
    void setOverallTrafficSettings(const zorvane::libpkt::alerts::settings::overall_traffic_settings_t& s);
    void setIpnetSettings(const zorvane::libpkt::alerts::settings::ipnet_mntr_settings_t& s);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
