#pragma once
// The main manager's calls into the client sessions (listeners and update messages),
// host names, terminal sessions and the firewall-rules manager.
#include <main_mng/main_mng.h>

#include <cstdint>
#include <vector>

namespace zorvane::service::links {

// Connects the managers to each other's services before they start: the client-session
// manager's data providers and look-ups, the host-name manager's reverse look-ups, the
// terminal-session manager's modifier store and idle-monitor pushes.
void wire_managers();
// Gives the blocked-connection auditing the firewall backend's records.
void wire_audit_source();
// Points the monitors of the machine's state at what "zorvane.conf" names, before the
// alerts engine creates them.
void apply_monitor_settings();

bool start_network(main_mng_t& owner);
void stop_network();
void network_process();
void network_timer();
void network_on_service_config(const libpkt::data::ctrl_service_config_t& config);
void send_flow_list_update(const std::vector<libpkt::data::flow_action_t>& actions);
// Whether a console is signed in to read the pushed updates.
bool consoles_signed_in();
void send_app_list_update(const std::vector<libpkt::data::application_action_t>& actions);
void send_filter_info_update(const std::vector<libpkt::data::filter_action_t>& actions);
void send_alerts_data_update(std::vector<libpkt::data::alert_data_action_t>& actions);
void send_blocked_flow_list_update(std::vector<libpkt::data::blocked_flow_action_t>& actions);
void send_filter_rules_list_update(std::vector<libpkt::data::filter_rule_action_t>& actions);
void send_service_state_update(const libpkt::data::ctrl_service_state_t& state);
void send_traffic_modifiers_update(const libpkt::data::traffic_modifier_t& modifier);
void send_network_info_update(const std::vector<libpkt::data::network_interface_action_t>& interfaces,
                              const std::vector<libpkt::data::network_node_action_t>& nodes);
void send_hostname_data_update(std::int64_t value, libpkt::data::hostname_data_t& data);
void send_traffic_data_update(int kind, std::int64_t time, const std::vector<std::uint8_t>& block, std::uint64_t seq);

bool start_hostnames(main_mng_t& owner);
void stop_hostnames();
void hostnames_process();
void hostnames_timer();
// The host-name manager may take the records of flows that close in the batch: their
// close actions keep the flow id, counters, pid and application only.
void hostnames_post_flow_actions(std::vector<libpkt::data::flow_action_t>& actions);
// Takes the records over.
void hostnames_post_resolved(std::vector<main_mng_t::dns_record_t>& records);

bool start_sessions(main_mng_t& owner);
void stop_sessions();
void sessions_process();
void sessions_timer();
void sessions_on_service_config(const libpkt::data::ctrl_service_config_t& config);
void sessions_on_service_state(const libpkt::data::ctrl_service_state_t& state);

bool start_filter(main_mng_t& owner);
void stop_filter();
bool filter_thread_started();
void filter_thread_stopped();
void filter_process();
void filter_timer();
void filter_post_app_actions(const std::vector<libpkt::data::application_action_t>& actions);
void filter_post_blocked_flow_actions(const std::vector<libpkt::data::blocked_flow_action_t>& actions);

void stop_application_checks();
void stop_applications();

}  // namespace zorvane::service::links
