/*
 * Hands each call on to one shared core, which holds all the state; the wrapper itself keeps no
 * queue, lock or flag. The posting methods only pass reports along, in a copying and a moving form
 * for flow actions and host names. post_network_info alone has logic of its own: it thins the node
 * actions before they reach the core.
 */
#include <main_mng/alerts_mng/alerts_mng.h>

#include <set>

namespace zorvane::service::manager {

alerts_mng_t::alerts_mng_t(std::shared_ptr<alerts::alerts_storage_t> storage,
                           alerts::handlers::handler_factory_t factory)
    : core(std::make_shared<alerts::alerts_core_t>(std::move(storage), std::move(factory)))
{}

// The core holds the handlers and each handler holds the core through a shared pointer, so without
// this call neither count would reach zero and both would leak. The handlers' shutdown() is not
// run from here; that belongs to do_shutdown(), earlier.
alerts_mng_t::~alerts_mng_t() { core->release_handlers(); }

bool alerts_mng_t::start() { return core->start(); }

void alerts_mng_t::stop() { core->stop(); }

bool alerts_mng_t::do_startup() { return core->do_startup(); }

void alerts_mng_t::do_shutdown() { core->do_shutdown(); }

void alerts_mng_t::on_timer() { core->on_timer(); }

void alerts_mng_t::process_events() { core->process_events(); }

void alerts_mng_t::post_app_actions(const std::vector<libpkt::data::application_action_t>& actions)
{
    core->post_app_actions(actions);
}

void alerts_mng_t::post_proc_actions(const std::vector<libpkt::data::process_action_t>& actions)
{
    core->post_proc_actions(actions);
}

void alerts_mng_t::post_flow_actions(const std::vector<libpkt::data::flow_action_t>& actions)
{
    core->post_flow_actions(actions);
}

void alerts_mng_t::post_flow_actions(std::vector<libpkt::data::flow_action_t>&& actions)
{
    // A named rvalue reference is an lvalue, so without std::move this would pick the copying
    // overload.
    core->post_flow_actions(std::move(actions));
}

void alerts_mng_t::post_hostname_flows(const data::hostname_flows_map_t& hosts) { core->post_hostname_flows(hosts); }

void alerts_mng_t::post_hostname_flows(data::hostname_flows_map_t&& hosts)
{
    core->post_hostname_flows(std::move(hosts));
}

void alerts_mng_t::post_traffic_modifier(const libpkt::data::traffic_modifier_t& modifier)
{
    core->post_traffic_modifier(modifier);
}

void alerts_mng_t::post_remote_client_action(const libpkt::data::ctrl_remote_client_action_t& action)
{
    core->post_remote_client_action(action);
}

void alerts_mng_t::post_network_info(const std::vector<libpkt::data::network_interface_action_t>& interfaces,
                                     const std::vector<libpkt::data::network_node_action_t>& nodes)
{
    // The ids of all interfaces in the report, whatever their action says; a set, so repeated ids
    // do no harm.
    std::set<std::uint64_t> changed;
    for (const auto& action : interfaces)
        changed.insert(action.interface().interface_id());
    std::vector<libpkt::data::network_node_action_t> kept;
    // Joining or leaving a network brings its nodes along; those arrivals and
    // departures are left out, but a device never seen before still counts.
    for (const auto& action : nodes) {
        // With interface 7 in the report, a node on 7 passes only if its action is new_k, while a
        // node on 9 passes with any action.
        if (!changed.count(action.node().interface_id()) ||
            action.action() == libpkt::data::network_node_action_t_action_e_new_k)
            kept.push_back(action);
    }
    // Called even when nothing was kept, so the core has to cope with an empty list.
    core->post_network_nodes(kept);
}

void alerts_mng_t::post_state_update(std::uint32_t request, alerts::events::handler_actions_t& actions,
                                     alerts::events::state_update_completion_t completion)
{
    core->post_state_update(request, actions, std::move(completion));
}

}  // namespace zorvane::service::manager
