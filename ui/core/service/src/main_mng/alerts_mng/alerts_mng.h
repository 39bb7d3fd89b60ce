#pragma once
// The service's only entry to the alerts engine: owns the core, forwards the
// kernel's start, stop and thread calls and builds the posted events.
#include <main_mng/alerts_mng/alerts_core.h>

#include <memory>
#include <vector>

namespace zorvane::service::manager {

class alerts_mng_t {
public:
    // The engine of the service, on the database's alerts handler.
    static alerts_mng_t& instance();

    explicit alerts_mng_t(std::shared_ptr<alerts::alerts_storage_t> storage,
                          alerts::handlers::handler_factory_t factory = alerts::handlers::default_handler_factory());
    virtual ~alerts_mng_t();
    alerts_mng_t(const alerts_mng_t&) = delete;
    alerts_mng_t& operator=(const alerts_mng_t&) = delete;

    bool start();
    void stop();
    bool do_startup();
    void do_shutdown();
    void on_timer();
    void process_events();

    void post_app_actions(const std::vector<libpkt::data::application_action_t>& actions);
    void post_proc_actions(const std::vector<libpkt::data::process_action_t>& actions);
    void post_flow_actions(const std::vector<libpkt::data::flow_action_t>& actions);
    // Takes a batch nobody else holds any more instead of copying it.
    void post_flow_actions(std::vector<libpkt::data::flow_action_t>&& actions);
    void post_hostname_flows(const data::hostname_flows_map_t& hosts);
    void post_hostname_flows(data::hostname_flows_map_t&& hosts);
    void post_traffic_modifier(const libpkt::data::traffic_modifier_t& modifier);
    void post_remote_client_action(const libpkt::data::ctrl_remote_client_action_t& action);
    // Node actions on an interface of the same report are left out.
    void post_network_info(const std::vector<libpkt::data::network_interface_action_t>& interfaces,
                           const std::vector<libpkt::data::network_node_action_t>& nodes);
    void post_state_update(std::uint32_t request, alerts::events::handler_actions_t& actions,
                           alerts::events::state_update_completion_t completion);

    const std::shared_ptr<alerts::alerts_core_t>& get_core() const { return core; }

private:
    std::shared_ptr<alerts::alerts_core_t> core;
};

}  // namespace zorvane::service::manager
