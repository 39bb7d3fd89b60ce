#pragma once
// The alerts of one server in arrival order, by id and by time, with the
// read and seen marks that wait for the next commit.
#include "alert_info.h"
#include "message_sink.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zorvane::libpkt::proto {
class alerts_data_reply_t;
class alerts_data_update_t;
}  // namespace zorvane::libpkt::proto

// The next id of an alert the program raises itself (counts down from 2^32 - 2).
std::uint32_t nextLocalAlertId();
std::uint32_t currentLocalAlertId();

class CAlertsData {
public:
    // Away: raised while the user was away; Read: the user opened it on the alerts page;
    // Seen: the alerts page was shown with it (the tab's badge counts the others).
    enum Flags : std::uint32_t { Away = 1, Read = 2, Seen = 4 };

    explicit CAlertsData(CDataProxy* proxy);
    ~CAlertsData();

    void onAlertsReply(const zorvane::libpkt::proto::alerts_data_reply_t& msg);
    void onAlertsUpdate(const zorvane::libpkt::proto::alerts_data_update_t& msg);
    void addAlertData(const zorvane::libpkt::data::alert_data_t& data);
    void addAlert(const AlertInfo& alert);

    // Copies: the store may change on another thread while the caller reads them.
    std::optional<AlertInfo> alertAt(std::size_t pos) const;
    std::optional<AlertInfo> alert(std::uint32_t id) const;
    std::size_t count() const;
    std::size_t countBetween(std::int64_t from, std::int64_t to, std::int64_t appId = -1,
                             std::int64_t filter2 = -1) const;
    void alertsBetween(std::int64_t from, std::int64_t to, std::deque<AlertInfo>& out, std::int64_t appId = -1,
                       bool includeAway = false) const;
    std::size_t notSeenCount() const;
    std::size_t notReadCount() const;
    void setAlertRead(std::uint32_t id, bool clear = false);
    void setAlertSeen(std::uint32_t id, bool clear = false);
    void markAllAlertsRead();
    void markAllSeen();
    void sendChanges(const MessageSinkPtr& session);
    void eraseBetween(std::int64_t from, std::int64_t to);
    void clear();

private:
    // Adds one batch of the service's records in their order.
    void addBatch(const std::vector<const zorvane::libpkt::data::alert_data_t*>& records);
    struct Private;
    std::unique_ptr<Private> d;
};
