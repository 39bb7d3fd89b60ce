#pragma once
// What the rest of the service tells the alerts engine: one record per
// report, copied when posted and delivered on the ALERTS thread to the
// handlers whose event mask holds its kind.
#include <main_mng/alerts_mng/data/hostname_flows.h>

#include <libpkt/proto/common/common.pb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zorvane::service::manager::alerts::events {

enum event_kind_e : std::uint32_t {
    app_k = 1,
    proc_k = 2,
    flow_k = 4,
    host_k = 8,
    modifiers_k = 16,
    remote_clients_k = 32,
    alert_k = 64,
    network_node_k = 128,
    state_update_k = 0x10000,
};

struct event_t {
    explicit event_t(std::uint32_t kind_) : kind(kind_) {}
    virtual ~event_t() = default;

    const std::uint32_t kind;
};

using event_ptr_t = std::shared_ptr<event_t>;

struct app_evt_t : event_t {
    app_evt_t() : event_t(app_k) {}
    std::vector<libpkt::data::application_action_t> actions;
};

struct proc_evt_t : event_t {
    proc_evt_t() : event_t(proc_k) {}
    std::vector<libpkt::data::process_action_t> actions;
};

struct flow_evt_t : event_t {
    flow_evt_t() : event_t(flow_k) {}
    std::vector<libpkt::data::flow_action_t> actions;
};

struct host_evt_t : event_t {
    host_evt_t() : event_t(host_k) {}
    data::hostname_flows_map_t hosts;
};

struct modifiers_evt_t : event_t {
    modifiers_evt_t() : event_t(modifiers_k) {}
    libpkt::data::traffic_modifier_t modifier;
};

struct remote_clients_evt_t : event_t {
    remote_clients_evt_t() : event_t(remote_clients_k) {}
    libpkt::data::ctrl_remote_client_action_t action;
};

// The alert just raised, before the database gave it an id.
struct alert_evt_t : event_t {
    alert_evt_t() : event_t(alert_k) {}
    libpkt::data::alert_data_t alert;
};

struct network_node_evt_t : event_t {
    network_node_evt_t() : event_t(network_node_k) {}
    std::vector<libpkt::data::network_node_action_t> actions;
};

using handler_actions_t = std::vector<libpkt::data::alert_handler_action_t>;
// (request value, applied, refused); the request value comes back unchanged.
using state_update_completion_t = std::function<void(std::uint32_t, handler_actions_t&, handler_actions_t&)>;

// Handled by the engine itself, never by a handler.
struct state_upd_evt_t : event_t {
    state_upd_evt_t() : event_t(state_update_k) {}
    std::uint32_t request = 0;
    handler_actions_t actions;
    state_update_completion_t completion;
};

}  // namespace zorvane::service::manager::alerts::events
