/*
 * Declares the store that turns the service's application messages into records, which callers
 * look up by id as copies and walk in id order with appsAfter. Requests leave through the session
 * given to onSessionStarted.
 */
#pragma once
// The applications one server knows, with the marks the program keeps.
#include "app_descriptor.h"
#include "message_sink.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace zorvane::libpkt::proto {
class app_list_modify_reply_t;
class app_list_reply_t;
class app_list_update_t;
}  // namespace zorvane::libpkt::proto

class CAppsData {
public:
    CAppsData();

    void onSessionStarted(const MessageSinkPtr& session);
    void onReply(const zorvane::libpkt::proto::app_list_reply_t& msg);
    void onUpdate(const zorvane::libpkt::proto::app_list_update_t& msg);
    void onModifyReply(const zorvane::libpkt::proto::app_list_modify_reply_t& msg);

    bool findApp(std::int32_t id, AppDescriptor& out) const;
    void appsAfter(std::int32_t id, std::deque<std::int32_t>& out) const;
    void takeScanResults(std::deque<std::pair<std::int32_t, bool>>& out);
    bool hasHiddenApps() const;
    bool isHidden(std::int32_t id) const;
    void setHidden(std::int32_t id, bool hidden);
    void clearAppMarks();
    void requestVirusScan(std::int32_t id);
    void clear();

private:
    void updateEntry(const zorvane::libpkt::data::application_t& app);

    // Guards session_, apps_, hidden_ and scanResults.
    mutable std::mutex lock_;
    MessageSinkPtr session_;
    AppDescriptor system_;
    std::atomic<bool> systemHidden{false};
    // Keyed by the unsigned form of the id, which callers pass signed.
    std::map<std::uint32_t, AppDescriptor> apps_;
    std::set<std::int32_t> hidden_;
    // App id with true unless the scan failed, oldest first, until takeScanResults empties it.
    std::deque<std::pair<std::int32_t, bool>> scanResults;
};
