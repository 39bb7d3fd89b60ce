/*
 * Keeps a local table of flows that is filled from service messages and read by the views.
 * requestData empties the table and asks for a full list, onReply stores that list, and onUpdate
 * then applies single changes to it. The readers copy or sum records while holding the same mutex,
 * so they can run on another thread than the one delivering messages.
 */
#include "flows_data.h"

#include <libpkt/proto/network/network.pb.h>
#include <libpkt/types/pkt_type.h>

namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;

struct CFlowsData::Private {
    mutable std::mutex lock;
    std::unordered_map<std::uint64_t, pd::flow_info_t> flows;
};

CFlowsData::CFlowsData() : d(std::make_unique<Private>()) {}
CFlowsData::~CFlowsData() = default;

bool CFlowsData::requestData(const MessageSinkPtr& session)
{
    {
        // The inner block releases the lock before send runs, so readers don't wait on the
        // session. The table is emptied even when there is no session.
        std::lock_guard<std::mutex> lk(d->lock);
        d->flows.clear();
    }
    if (!session)
        return false;
    pp::flow_list_request_t req;
    req.set_request_id(0);
    return session->send(req, zorvane::libpkt::types::flow_list_request_k);
}

void CFlowsData::onReply(const pp::flow_list_reply_t& msg)
{
    std::lock_guard<std::mutex> lk(d->lock);
    // Merges by id without clearing first: a repeated id replaces its record, and leftovers are
    // removed by requestData beforehand.
    for (const auto& f : msg.flows())
        d->flows[f.flow().id()] = f;
}

void CFlowsData::onUpdate(const pp::flow_list_update_t& msg)
{
    std::lock_guard<std::mutex> lk(d->lock);
    for (const auto& a : msg.actions()) {
        const auto& f = a.info();
        switch (a.action()) {
        case pd::flow_action_t::added_k:
        case pd::flow_action_t::updated_k:
            d->flows[f.flow().id()] = f;
            break;
        case pd::flow_action_t::closed_k:
            d->flows.erase(f.flow().id());
            break;
        default:
            break;
        }
    }
}

// Flows stay readable after a session stops, until the next requestData clears them.
void CFlowsData::onSessionStopped(const MessageSinkPtr&) {}

void CFlowsData::hostTotalsByApp(FlowHostTotals* out) const
{
    if (out == nullptr)
        return;
    std::lock_guard<std::mutex> lk(d->lock);
    for (const auto& [id, f] : d->flows) {
        // Missing entries start at zero through operator[], and existing ones are added to. Two
        // flows of one app to one host with bytes_a 100 and 50 give total4 150, so pass an empty
        // map for fresh totals.
        auto& t = (*out)[f.app_id()][IpAdress(f.flow().remote().host().addr())];
        t.total4 += f.bytes_a();
        t.total5 += f.bytes_b();
    }
}

std::size_t CFlowsData::count() const
{
    std::lock_guard<std::mutex> lk(d->lock);
    return d->flows.size();
}

std::vector<pd::flow_info_t> CFlowsData::flows() const
{
    std::lock_guard<std::mutex> lk(d->lock);
    std::vector<pd::flow_info_t> out;
    out.reserve(d->flows.size());
    for (const auto& [id, f] : d->flows)
        out.push_back(f);
    return out;
}
