/*
 * Turns a client's modify request into a state update posted to the engine, and the engine's
 * answer into messages. The completion first replies to the session that asked, then, if anything
 * was applied, sends the applied actions to the consoles.
 */
#include <main_mng/alerts_mng/clients/handler_requests.h>

#include <libpkt/types/pkt_type.h>

namespace zorvane::service::manager::alerts {

handler_requests_t::handler_requests_t(alerts_mng_t& alerts_, std::shared_ptr<client_sink_t> sink_)
    : alerts(alerts_), sink(std::move(sink_))
{}

void handler_requests_t::on_modify_request(std::uint64_t session_id,
                                           const libpkt::proto::alert_handlers_modify_request_t& request)
{
    // A copy, because the request is const and post_state_update takes a vector it may change.
    events::handler_actions_t actions(request.actions().begin(), request.actions().end());
    // The completion may run after this call has returned, so it captures its own share of the
    // sink and not this object.
    auto target = sink;
    alerts.post_state_update(request.request_id(), actions,
                             [target, session_id](std::uint32_t value, events::handler_actions_t& applied,
                                                  events::handler_actions_t& refused) {
                                 libpkt::proto::alert_handlers_modify_reply_t reply;
                                 reply.set_request_id(value);
                                 for (auto& a : applied)
                                     *reply.add_applied() = a;
                                 for (auto& r : refused)
                                     *reply.add_rejected() = r;
                                 // The result is ignored on purpose of order: a requester that has
                                 // gone does not keep the consoles from learning of the change
                                 // below.
                                 target->send_to_session(session_id, libpkt::types::alert_handlers_modify_reply_k,
                                                         reply);
                                 // A request that was refused whole, or was empty, changes nothing
                                 // for the other clients.
                                 if (applied.empty())
                                     return;
                                 libpkt::proto::alert_handlers_update_t update;
                                 for (auto& a : applied)
                                     *update.add_actions() = a;
                                 target->send_to_consoles(libpkt::types::alert_handlers_update_k, update);
                             });
}

}  // namespace zorvane::service::manager::alerts
