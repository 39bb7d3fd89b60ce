#pragma once
// The flows one service currently reports, keyed by flow id.
#include "ip_address.h"
#include "message_sink.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace zorvane::libpkt::data {
class flow_info_t;
}
namespace zorvane::libpkt::proto {
class flow_list_reply_t;
class flow_list_update_t;
}  // namespace zorvane::libpkt::proto

struct FlowTotals {
    std::uint64_t total4 = 0;
    std::uint64_t total5 = 0;
};

using FlowHostTotals = std::map<std::uint32_t, std::map<IpAdress, FlowTotals>>;

class CFlowsData {
public:
    CFlowsData();
    ~CFlowsData();

    bool requestData(const MessageSinkPtr& session);
    void onReply(const zorvane::libpkt::proto::flow_list_reply_t& msg);
    void onUpdate(const zorvane::libpkt::proto::flow_list_update_t& msg);
    void onSessionStopped(const MessageSinkPtr& session);
    void hostTotalsByApp(FlowHostTotals* out) const;
    std::size_t count() const;
    // A copy of every stored record, for the command-line client and tests.
    std::vector<zorvane::libpkt::data::flow_info_t> flows() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
