/*
 * Gathers what the service reports about its firewall and the edits that views make, and answers
 * queries about both. The session side feeds the handlers after requestData has asked for the info
 * and the rules; views call the setters, which send nothing, and sendChanges passes the edits on.
 * Refused modes and blocked flows are handed over by the take methods, which empty what they
 * return.
 */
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

namespace zorvane::libpkt::proto {
class blocked_flow_list_update_t;
class filter_info_modify_reply_t;
class filter_info_reply_t;
class filter_info_update_t;
class filter_rules_list_modify_reply_t;
class filter_rules_list_reply_t;
class filter_rules_list_update_t;
}  // namespace zorvane::libpkt::proto

class CFirewallData {
public:
    CFirewallData();
    // Defined in the source file, where Private is complete; unique_ptr cannot delete the
    // incomplete type seen here.
    ~CFirewallData();

    void requestData(const MessageSinkPtr& session);
    void onInfoReply(const zorvane::libpkt::proto::filter_info_reply_t& msg);
    void onInfoUpdate(const zorvane::libpkt::proto::filter_info_update_t& msg);
    void onInfoModifyReply(const zorvane::libpkt::proto::filter_info_modify_reply_t& msg);
    void onRulesReply(const zorvane::libpkt::proto::filter_rules_list_reply_t& msg);
    void onRulesUpdate(const zorvane::libpkt::proto::filter_rules_list_update_t& msg);
    void onRulesModifyReply(const zorvane::libpkt::proto::filter_rules_list_modify_reply_t& msg);
    void onBlockedFlows(const zorvane::libpkt::proto::blocked_flow_list_update_t& msg);
    void onSessionStopped(const MessageSinkPtr& session);
    void clear();
    // Commits the pending edits; a later refusal of the state or mode restores the last reported
    // value.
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
    // The name is written only when the answer is true; null is accepted.
    bool isDisabledByProduct(QString* product = nullptr) const;
    bool hasEventLogError() const;
    void acknowledgeError();
    // The mode of the last change the service refused, with its error, once.
    bool takeRefusedMode(std::int32_t* mode, std::int32_t* error);
    bool isAppBlocked(std::uint32_t appId) const;
    bool hasBlockedFlows() const;
    bool takeBlockedFlows(BlockedFlowsMap& out);

    // mode_not_set_k as the mode keeps the current one when switching on.
    void setEnabled(bool on, std::int32_t mode);
    void setMode(std::int32_t mode, bool toggle);
    void setAppBlocked(std::uint32_t appId, bool blocked);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
