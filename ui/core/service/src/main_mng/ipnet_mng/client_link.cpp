/*
 * Adapts the manager's callbacks to protocol messages. Poll results are copied into an update for
 * the sink, and a queued request becomes a reply addressed to the session that asked. Both lambdas
 * share ownership of the sink, so it lives at least as long as the callbacks that use it.
 */
#include <main_mng/ipnet_mng/client_link.h>

#include <boost/make_shared.hpp>

namespace zorvane::service::manager {

boost::shared_ptr<ipnet_mng_t::complete_handlers_t>
make_network_info_handlers(std::shared_ptr<network_info_sink_t> sink)
{
    auto handlers = boost::make_shared<ipnet_mng_t::complete_handlers_t>();
    handlers->on_network_info =
        [sink = std::move(sink)](const std::vector<ipnet_mng_t::interface_action_t>& interface_actions,
                                 const std::vector<ipnet_mng_t::node_action_t>& node_actions) {
            // The actions arrive as const references, so they are copied into the message.
            libpkt::proto::network_info_update_t update;
            for (const auto& a : interface_actions)
                *update.add_interface_actions() = a;
            for (const auto& a : node_actions)
                *update.add_node_actions() = a;
            sink->send_network_info_update(update);
        };
    return handlers;
}

void post_network_info_request(ipnet_mng_t& mng, std::shared_ptr<network_info_sink_t> sink, std::uint64_t session_id,
                               const libpkt::proto::network_info_request_t& request)
{
    // The session id is captured here because the manager hands back only the request id.
    mng.post_network_info_request(
        request.request_id(),
        [sink = std::move(sink), session_id](unsigned int request_id, std::vector<ipnet_mng_t::interface_t>& interfaces,
                                             std::vector<ipnet_mng_t::node_t>& nodes) {
            libpkt::proto::network_info_reply_t reply;
            reply.set_request_id(request_id);
            // Swapping avoids a deep copy and leaves emptied elements behind, which is fine
            // because process() builds separate vectors for each request.
            for (auto& i : interfaces)
                reply.add_interfaces()->Swap(&i);
            for (auto& n : nodes)
                reply.add_nodes()->Swap(&n);
            sink->send_network_info_reply(session_id, reply);
        });
}

}  // namespace zorvane::service::manager
