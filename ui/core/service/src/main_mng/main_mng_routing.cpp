// Where every manager's results go. The clients hear of a result first, then the
// alerts engine and the other managers, in that order; nothing is kept here.
#include <main_mng/main_mng.h>

#include <main_mng/alerts_mng/alerts_mng.h>
#include <main_mng/app_mng/app_mng.h>
#include <main_mng/config_mng/config_mng.h>
#include <main_mng/filter_mng/filter_mng.h>
#include <main_mng/hostname_mng/hostname_mng.h>
#include <main_mng/io_mng/io_mng.h>
#include <main_mng/network_mng/network_mng.h>
#include <main_mng/sessions_mng/sessions_mng.h>

#include <algorithm>
#include <iterator>

namespace zorvane::service {

namespace {
namespace mng = service::manager;
namespace pd = libpkt::data;

// Fetched anew on each call, so no reference to the client-session manager is held between
// results.
mng::network_mng_t& clients() { return mng::network_mng_t::instance(); }
}  // namespace

// The batch is used up here. The order matters: the clients need whole records, the host-name
// manager may then take records out of closing flows, and the alerts engine gets what is left by
// move. A caller must not read the vector afterwards.
void main_mng_t::on_flow_actions(std::vector<pd::flow_action_t>& actions)
{
    // One counters-only action is enough to leave this branch. For a batch of five with two such
    // actions, a signed-in console is sent the other three, and with no console signed in nothing
    // is sent to the clients at all. An empty batch passes this test and is sent as it is.
    if (std::none_of(actions.begin(), actions.end(), mng::app_mng_t::counters_only)) {
        clients().send_flow_list_update(actions);
    } else if (clients().any_signed_in(mng::network_mng_t::console_kind)) {
        // Made before a console signed in: it has the whole records from its list
        // request, and the next updates are whole again.
        std::vector<pd::flow_action_t> whole;
        // Copied, not removed from the batch, because the host-name manager and the alerts engine
        // below still need every action, the counters-only ones included.
        std::copy_if(actions.begin(), actions.end(), std::back_inserter(whole),
                     [](const pd::flow_action_t& a) { return !mng::app_mng_t::counters_only(a); });
        // If every action was counters-only, this list is empty and the call is still made.
        clients().send_flow_list_update(whole);
    }
    // Last before the alerts engine, which reads only the id and counters of a close.
    mng::hostname_mng_t::instance().take_flow_actions(actions);
    // The move must stay the last use of the batch.
    mng::alerts_mng_t::instance().post_flow_actions(std::move(actions));
}

void main_mng_t::on_remote_client_action(const pd::ctrl_remote_client_action_t& action)
{
    mng::alerts_mng_t::instance().post_remote_client_action(action);
}

void main_mng_t::on_blocked_flows(std::vector<data::blocked_flow_info_t>& flows)
{
    // An empty report stops here, so the application manager is called only when there is at least
    // one blocked flow.
    if (!flows.empty())
        mng::app_mng_t::instance().on_blocked_flows(flows);
}

void main_mng_t::on_hostname_data(std::int64_t /*value*/, pd::hostname_data_t& data)
{
    clients().send_hostname_data_update(data);
}

void main_mng_t::on_service_config(const pd::ctrl_service_config_t& config)
{
    clients().on_service_config(config);
    mng::sessions_mng_t::instance().on_service_config(config);
}

void main_mng_t::on_process_actions(const std::vector<pd::process_action_t>& actions)
{
    mng::alerts_mng_t::instance().post_proc_actions(actions);
}

void main_mng_t::on_filter_actions(const std::vector<pd::filter_action_t>& actions, bool notify_clients)
{
    // The flag holds back only the push to the clients; the I/O manager gets the actions either
    // way.
    if (notify_clients)
        clients().send_filter_info_update(actions);
    mng::io_mng_t::instance().on_filter_actions(actions);
}

void main_mng_t::on_alert_data_actions(std::vector<pd::alert_data_action_t>& actions)
{
    clients().send_alerts_data_update(actions);
}

void main_mng_t::on_hostname_flows(data::hostname_flows_map_t& flows)
{
    // The host-name manager no longer holds the report: the alerts engine takes it.
    mng::alerts_mng_t::instance().post_hostname_flows(std::move(flows));
}

void main_mng_t::on_blocked_flow_actions(std::vector<pd::blocked_flow_action_t>& actions)
{
    clients().send_blocked_flow_list_update(actions);
}

void main_mng_t::on_application_actions(const std::vector<pd::application_action_t>& actions)
{
    clients().send_app_list_update(actions);
    mng::alerts_mng_t::instance().post_app_actions(actions);
    mng::filter_mng_t::instance().post_app_actions(actions);
}

void main_mng_t::on_blocked_flows_filter(const std::vector<pd::blocked_flow_action_t>& actions)
{
    // The filter manager alone gets these. The list the clients see goes through
    // on_blocked_flow_actions, so a change to one path does not reach the other.
    mng::filter_mng_t::instance().post_blocked_flow_actions(actions);
}

void main_mng_t::on_service_state(const pd::ctrl_service_state_t& state)
{
    clients().send_service_state_update(state);
    mng::sessions_mng_t::instance().on_service_state(state);
    mng::config_mng_t::instance().push_service_state_update(state);
}

void main_mng_t::on_traffic_modifier(const pd::traffic_modifier_t& modifier)
{
    // Modifiers of other types are not pushed to the clients from here, but the alerts engine and
    // the application manager get every type.
    if (modifier.type() == pd::traffic_modifier_t::idle_k)
        clients().send_traffic_modifiers_update(modifier);
    mng::alerts_mng_t::instance().post_traffic_modifier(modifier);
    mng::app_mng_t::instance().on_traffic_modifier(modifier);
}

void main_mng_t::on_network_info(const std::vector<pd::network_interface_action_t>& interfaces,
                                 const std::vector<pd::network_node_action_t>& nodes)
{
    clients().send_network_info_update(interfaces, nodes);
    mng::alerts_mng_t::instance().post_network_info(interfaces, nodes);
}

void main_mng_t::on_filter_rule_actions(std::vector<pd::filter_rule_action_t>& actions)
{
    clients().send_filter_rules_list_update(actions);
}

void main_mng_t::on_traffic_data(const manager::db::db_traffic_storage_t::traffic_data_t& data)
{
    // The type goes out as a plain number, by the same cast as in the select_traffic provider, so
    // a live block and a stored one of the same type carry the same value.
    clients().send_traffic_data_update(static_cast<std::uint32_t>(data._type), data._time, data._data, data._seq);
}

}  // namespace zorvane::service
