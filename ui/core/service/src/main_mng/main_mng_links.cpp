/*
 * Wraps the manager singletons in plain functions that start, step, feed and stop them, and keeps
 * no state of its own. The start functions fill a set of handlers that lead back to the owner's
 * on_ methods, then return the manager's own result. They capture the owner by reference, so it
 * must outlive the manager's use of the handlers. Nearly all the others pass their arguments
 * straight on; the exceptions reshape a batch of DNS records, repack a traffic block or connect
 * the firewall's records to the io manager.
 */
#include <main_mng/main_mng_links.h>

#include <main_mng/app_mng/app_mng.h>
#include <main_mng/hostname_mng/hostname_mng.h>
#include <main_mng/io_mng/io_mng.h>
#include <main_mng/network_mng/network_mng.h>
#include <main_mng/sessions_mng/sessions_mng.h>
#include <main_mng/filter_mng/filter_mng.h>

#include <boost/make_shared.hpp>

namespace zorvane::service::links {

namespace {
namespace mng = service::manager;
namespace pd = libpkt::data;
}  // namespace

// ---- client sessions

bool start_network(main_mng_t& owner)
{
    // Filled completely before start is called, since the manager may report as soon as it runs.
    auto handlers = std::make_shared<mng::network_mng_t::complete_handlers_t>();
    handlers->on_service_state = [&owner](const pd::ctrl_service_state_t& s) { owner.on_service_state(s); };
    handlers->on_remote_client_action = [&owner](const pd::ctrl_remote_client_action_t& a) {
        owner.on_remote_client_action(a);
    };
    return mng::network_mng_t::instance().start(handlers);
}

void stop_network() { mng::network_mng_t::instance().cleanup(); }

// The client-session manager's work runs on the session events thread; its
// worker step has nothing to do.
void network_process() {}

void network_timer() { mng::network_mng_t::instance().on_timer(); }

void network_on_service_config(const pd::ctrl_service_config_t& config)
{
    mng::network_mng_t::instance().on_service_config(config);
}
void send_flow_list_update(const std::vector<pd::flow_action_t>& actions)
{
    mng::network_mng_t::instance().send_flow_list_update(actions);
}
// Counts sessions of the console kind alone; a signed-in client of another kind does not make this
// true.
bool consoles_signed_in() { return mng::network_mng_t::instance().any_signed_in(mng::network_mng_t::console_kind); }
void send_app_list_update(const std::vector<pd::application_action_t>& actions)
{
    mng::network_mng_t::instance().send_app_list_update(actions);
}
void send_filter_info_update(const std::vector<pd::filter_action_t>& actions)
{
    mng::network_mng_t::instance().send_filter_info_update(actions);
}
// Alert, blocked-flow, rule and host-name updates take their data by non-const reference, unlike
// the flow, application and filter ones. A caller that needs the batch afterwards should not count
// on finding it unchanged.
void send_alerts_data_update(std::vector<pd::alert_data_action_t>& actions)
{
    mng::network_mng_t::instance().send_alerts_data_update(actions);
}
void send_blocked_flow_list_update(std::vector<pd::blocked_flow_action_t>& actions)
{
    mng::network_mng_t::instance().send_blocked_flow_list_update(actions);
}
void send_filter_rules_list_update(std::vector<pd::filter_rule_action_t>& actions)
{
    mng::network_mng_t::instance().send_filter_rules_list_update(actions);
}
void send_service_state_update(const pd::ctrl_service_state_t& state)
{
    mng::network_mng_t::instance().send_service_state_update(state);
}
void send_traffic_modifiers_update(const pd::traffic_modifier_t& modifier)
{
    mng::network_mng_t::instance().send_traffic_modifiers_update(modifier);
}
void send_network_info_update(const std::vector<pd::network_interface_action_t>& interfaces,
                              const std::vector<pd::network_node_action_t>& nodes)
{
    mng::network_mng_t::instance().send_network_info_update(interfaces, nodes);
}
// The value is dropped, as clients get only the data; the parameter keeps the signature in line
// with on_hostname_data.
void send_hostname_data_update(std::int64_t /*value*/, pd::hostname_data_t& data)
{
    mng::network_mng_t::instance().send_hostname_data_update(data);
}
// The block goes out as a string holding the same bytes, zeros included, because the iterator pair
// sets the length and no terminator is looked for. An empty block gives an empty string. The kind
// is cast to unsigned, so it must not be negative: -1 would become 4294967295.
void send_traffic_data_update(int kind, std::int64_t time, const std::vector<std::uint8_t>& block, std::uint64_t seq)
{
    mng::network_mng_t::instance().send_traffic_data_update(static_cast<std::uint32_t>(kind), time,
                                                            std::string(block.begin(), block.end()), seq);
}

// ---- host names

bool start_hostnames(main_mng_t& owner)
{
    // A boost pointer here, where the other start functions use std ones; it has to match what
    // this manager's startup takes.
    auto handlers = boost::make_shared<mng::hostname_mng_t::complete_handlers_t>();
    handlers->on_hostname_flows = [&owner](data::hostname_flows_map_t& f) { owner.on_hostname_flows(f); };
    return mng::hostname_mng_t::instance().startup(handlers);
}
void stop_hostnames() { mng::hostname_mng_t::instance().cleanup(); }
void hostnames_process() { mng::hostname_mng_t::instance().process(); }
void hostnames_timer() { mng::hostname_mng_t::instance().on_timer(); }
// Non-const as well: the manager may take the records out, so this should be the batch's last use
// by the caller.
void hostnames_post_flow_actions(std::vector<pd::flow_action_t>& actions)
{
    mng::hostname_mng_t::instance().take_flow_actions(actions);
}
// Turns each DNS record into a host entry with a single address, in the same order. Records are
// not merged: two addresses for one name give two entries with that name, and joining them is left
// to the receiver.
void hostnames_post_resolved(std::vector<main_mng_t::dns_record_t>& records)
{
    std::vector<mng::hostname_addrs_t> hosts;
    hosts.reserve(records.size());
    // The reference is non-const so that the name can be moved out instead of copied; the address
    // is copied into its one-element list.
    for (auto& r : records)
        hosts.emplace_back(std::move(r.name), std::vector<boost::asio::ip::address>{r.address});
    // The names have been moved from, so the records are dropped here and the caller gets back an
    // empty vector that it can fill again.
    records.clear();
    mng::hostname_mng_t::instance().post_hostname_addrs(hosts);
}

// ---- terminal sessions

bool start_sessions(main_mng_t& owner)
{
    auto handlers = std::make_shared<mng::sessions_mng_t::complete_handlers_t>();
    // Both callbacks end in the same owner method, so idle and pause changes are told apart only
    // by the modifier's content.
    handlers->idle_modifier = [&owner](const pd::traffic_modifier_t& m) { owner.on_traffic_modifier(m); };
    handlers->pause_modifier = [&owner](const pd::traffic_modifier_t& m) { owner.on_traffic_modifier(m); };
    return mng::sessions_mng_t::instance().startup(handlers);
}
void stop_sessions() { mng::sessions_mng_t::instance().cleanup(); }
void sessions_process() { mng::sessions_mng_t::instance().process(); }
void sessions_timer() { mng::sessions_mng_t::instance().on_timer(); }
void sessions_on_service_config(const pd::ctrl_service_config_t& config)
{
    mng::sessions_mng_t::instance().on_service_config(config);
}
void sessions_on_service_state(const pd::ctrl_service_state_t& state)
{
    mng::sessions_mng_t::instance().on_service_state(state);
}

// ---- firewall rules

bool start_filter(main_mng_t& owner)
{
    auto handlers = std::make_shared<mng::filter_mng_t::complete_handlers_t>();
    // The flag is passed on unchanged: the filter manager, not this layer, decides whether clients
    // are told.
    handlers->on_filter_actions = [&owner](std::vector<pd::filter_action_t>& a, bool notify) {
        owner.on_filter_actions(a, notify);
    };
    handlers->on_blocked_flow_actions = [&owner](std::vector<pd::blocked_flow_action_t>& a) {
        owner.on_blocked_flow_actions(a);
    };
    handlers->on_rule_actions = [&owner](std::vector<pd::filter_rule_action_t>& a) { owner.on_filter_rule_actions(a); };
    return mng::filter_mng_t::instance().startup(handlers);
}
void stop_filter() { mng::filter_mng_t::instance().cleanup(); }
bool filter_thread_started() { return mng::filter_mng_t::instance().on_worker_started(); }
void filter_thread_stopped() { mng::filter_mng_t::instance().on_worker_stopped(); }
void filter_process() { mng::filter_mng_t::instance().process(); }
void filter_timer() { mng::filter_mng_t::instance().on_timer(); }
void filter_post_app_actions(const std::vector<pd::application_action_t>& actions)
{
    mng::filter_mng_t::instance().post_app_actions(actions);
}
void filter_post_blocked_flow_actions(const std::vector<pd::blocked_flow_action_t>& actions)
{
    mng::filter_mng_t::instance().post_blocked_flow_actions(actions);
}

void wire_audit_source()
{
    // Without a source from the filter manager nothing is called and the io manager keeps what it
    // has. A source is moved over, so the io manager receives it and no copy stays here. Belongs
    // before the io manager's startup.
    if (auto source = mng::filter_mng_t::instance().blocked_source())
        mng::io_mng_t::instance().use_source(std::move(source));
}

// First of the stop: a check that ends later would answer through managers already
// stopped.
void stop_application_checks() { mng::app_mng_t::instance().stop_checks(); }

// The application manager's stop: what its records still owe the store.
void stop_applications() { mng::app_mng_t::instance().store_applications(); }

}  // namespace zorvane::service::links
