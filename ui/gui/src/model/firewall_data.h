#pragma once
// One service's firewall: state, mode, application rules and the applications
// that had a connection blocked; the user's changes wait for the next commit.
#include "ip_address.h"
#include "message_sink.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

struct BlockedFlowInfo {
    IpAdress address;
    std::string country;
};
using BlockedFlowsMap = std::map<std::uint32_t, BlockedFlowInfo>;

class CFirewallData {
public:
    CFirewallData();
    ~CFirewallData();

    void requestData(const MessageSinkPtr& session);
    void onMessage(const MessageSinkPtr& session, const google::protobuf::MessageLite& msg, std::uint32_t type);
    void onSessionStopped(const MessageSinkPtr& session);
    void clear();
    void sendChanges(const MessageSinkPtr& session);

    bool isEnabled() const;
    std::int32_t mode() const;
    std::int32_t serviceMode() const;
    bool isClickToBlockMode() const;
    bool isBlockAllMode() const;
    bool isAskMode() const;
    bool isOffMode() const;
    bool isInfoReceived() const;
    bool isSystemFirewallOff() const;
    bool isDisabledByProduct(QString* product = nullptr) const;
    bool hasEventLogError() const;
    void acknowledgeError();
    // The mode of the last change the service refused, with its error, once.
    bool takeRefusedMode(std::int32_t* mode, std::int32_t* error);
    bool isAppBlocked(std::uint32_t appId) const;
    bool hasBlockedFlows() const;
    bool takeBlockedFlows(BlockedFlowsMap& out);

    void setEnabled(bool on, std::int32_t mode);
    void setMode(std::int32_t mode, bool toggle);
    void setAppBlocked(std::uint32_t appId, bool blocked);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
