#pragma once
// A client's alert-handler change request: applied by the engine, answered
// to the requester and announced to the signed-in clients.
#include <main_mng/alerts_mng/alerts_mng.h>
#include <main_mng/alerts_mng/clients/client_sink.h>

#include <libpkt/proto/network/network.pb.h>

#include <cstdint>
#include <memory>

namespace zorvane::service::manager::alerts {

class handler_requests_t {
public:
    handler_requests_t(alerts_mng_t& alerts, std::shared_ptr<client_sink_t> sink);

    // Every request gets its reply, also an empty one or one that changes
    // nothing; it comes after the replies of the requests queued before it.
    void on_modify_request(std::uint64_t session_id, const libpkt::proto::alert_handlers_modify_request_t& request);

private:
    alerts_mng_t& alerts;
    std::shared_ptr<client_sink_t> sink;
};

}  // namespace zorvane::service::manager::alerts
