#pragma once
// The service's own settings as last reported, its defaults, and the user's
// changes that wait for the next commit.
#include "message_sink.h"

#include <QString>

#include <cstdint>
#include <mutex>
#include <memory>
#include <string>

namespace zorvane::libpkt::data {
class ctrl_service_settings_t;
class ctrl_service_settings_t_addrs_list_t;
}  // namespace zorvane::libpkt::data
namespace zorvane::libpkt::proto {
class service_settings_reply_t;
class service_settings_update_t;
}  // namespace zorvane::libpkt::proto

class CServiceSettingsData {
public:
    CServiceSettingsData();
    ~CServiceSettingsData();

    void onSessionStarted(const MessageSinkPtr& session);
    void onReply(const zorvane::libpkt::proto::service_settings_reply_t& msg);
    void onUpdate(const zorvane::libpkt::proto::service_settings_update_t& msg);
    void onSessionClosed();
    void sendChanges();

    bool isReceived() const;
    zorvane::libpkt::data::ctrl_service_settings_t current() const;
    zorvane::libpkt::data::ctrl_service_settings_t defaults() const;
    bool hasChanges() const;

    void setIdleState(bool on);                         // field 1
    void setDuration(std::uint32_t secs);               // field 2
    void setRemoteAccess(bool on);                      // field 3
    void setPasswordDigest(const std::string& digest);  // field 4
    // A new remote-access password: a SCRAM credential (field 10) for services that
    // keep one, else the earlier digest; empty clears the password.
    void setPassword(const QString& password);
    // Told by the sign-in invite: the service keeps a new password as SCRAM keys.
    void setKeepsScramCredentials(bool yes);
    bool keepsScramCredentials() const;
    void setWhiteListState(bool on);                                                                    // field 5
    void setAllowedAddresses(const zorvane::libpkt::data::ctrl_service_settings_t_addrs_list_t& list);  // field 6
    void setAskAdminPassword(bool on);                                                                  // field 7
    void setMainPort(std::uint16_t port);
    void setMainHighPort(std::uint16_t port);
    void setMainLowPort(std::uint16_t port);

private:
    mutable std::recursive_mutex lock_;
    MessageSinkPtr session_;
    bool received_ = false;
    // The three settings messages, out of this header: it is read by most of the program.
    struct Messages;
    const std::unique_ptr<Messages> m_;
    bool changed_ = false;
    bool scram_ = false;
};

// SHA-1 over the fixed salt (little-endian) and the UTF-8 password: 20 bytes.
std::string hashRemoteAccessPassword(const QString& password);
