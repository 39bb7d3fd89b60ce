#pragma once
// The alerts engine: owns the handlers, loads their stored rows, delivers
// the posted events on the ALERTS thread, runs the handlers' timers, applies
// the clients' handler changes and raises the alerts.
#include <main_mng/alerts_mng/events/events.h>
#include <main_mng/alerts_mng/handlers/base_core.h>
#include <main_mng/alerts_mng/handlers/base_handler.h>
#include <main_mng/alerts_mng/handlers/handler_factory.h>
#include <main_mng/alerts_mng/storage/alerts_storage.h>

#include <libcore/common/cont/lockable_cont.h>
#include <libcore/common/cont/lockable_var.h>
#include <libpkt/proto/common/common.pb.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace zorvane::service::manager::alerts {

class alerts_core_t : public handlers::base_core_t {
public:
    using handler_id_e = libpkt::data::alert_handler_t_handlers_e;
    using handler_map_t = std::map<handler_id_e, std::shared_ptr<handlers::base_handler_t>>;

    enum engine_state_e : int {
        constructed_k = 0,
        loading_k = 1,
        loaded_k = 2,
        running_k = 3,
    };

    // Modifier flags: bit 0 idle mode open, bit 1 incognito mode open.
    static constexpr int idle_flag_k = 1;
    static constexpr int incognito_flag_k = 2;
    static constexpr std::uint64_t timer_interval_ms_k = 1000;
    static constexpr std::uint32_t engine_importance_k = 5;

    explicit alerts_core_t(std::shared_ptr<alerts_storage_t> storage,
                           handlers::handler_factory_t factory = handlers::default_handler_factory());
    ~alerts_core_t() override;

    bool start();
    void stop();
    bool do_startup();
    void do_shutdown();
    void process_events();
    void on_timer();
    // Lets the handlers go without shutting them down: they hold the core,
    // so its owner breaks the cycle when it goes.
    void release_handlers();

    void post_event(events::event_ptr_t event);
    void post_app_actions(const std::vector<libpkt::data::application_action_t>& actions);
    void post_proc_actions(const std::vector<libpkt::data::process_action_t>& actions);
    void post_flow_actions(const std::vector<libpkt::data::flow_action_t>& actions);
    // Takes a batch nobody else holds any more instead of copying it.
    void post_flow_actions(std::vector<libpkt::data::flow_action_t>&& actions);
    void post_hostname_flows(const data::hostname_flows_map_t& hosts);
    // Takes a report nobody else holds any more instead of copying it.
    void post_hostname_flows(data::hostname_flows_map_t&& hosts);
    void post_traffic_modifier(const libpkt::data::traffic_modifier_t& modifier);
    void post_remote_client_action(const libpkt::data::ctrl_remote_client_action_t& action);
    void post_network_nodes(const std::vector<libpkt::data::network_node_action_t>& actions);
    void post_state_update(std::uint32_t request, events::handler_actions_t& actions,
                           events::state_update_completion_t completion);

    bool raise_alert(int handler_id, std::uint32_t importance, std::uint32_t flags,
                     const handlers::payload_ptr_t& payload) override;
    void store_settings(int handler_id, std::vector<std::uint8_t>& settings) override;
    // The database is reached through the engine's storage.
    bool store_cache(int handler_id, std::vector<std::uint8_t>& cache) override;
    bool load_handler_data(int handler_id, int& state, int& tray_state, std::vector<std::uint8_t>& settings,
                           std::vector<std::uint8_t>& cache) override;

    int get_engine_state();
    int get_modifier_flags();
    // ms the engine's thread may sleep after a cycle: up to the next timer pass once
    // running, the start-up pace before. Posted events wake it through on_posted.
    std::uint64_t next_wait_ms(std::uint64_t now);
    // Called (outside the queue's lock) when an event lands in an empty queue. Set
    // before the threads start.
    std::function<void()> on_posted;
    // Given each batch of flow actions once every handler has read it and none kept its
    // event (on the engine's thread, outside the queue's lock), so that its messages can
    // be filled again instead of made anew. Set before the threads start.
    std::function<void(std::vector<libpkt::data::flow_action_t>&&)> on_flow_actions_read;

private:
    void on_handlers_loaded(std::uint32_t, alerts_storage_t::handler_rows_t& rows);
    void create_handlers();
    void create_handler(const handlers::make_handler_t& make);
    void dispatch_event(const events::event_ptr_t& event);
    void update_modifier_flags(const libpkt::data::traffic_modifier_t& modifier);
    void process_state_update(events::state_upd_evt_t& event);
    void update_handler(const libpkt::data::alert_handler_t& request, libpkt::data::alert_handler_t& applied,
                        bool& has_applied, libpkt::data::alert_handler_t& refused, bool& has_refused);
    void update_common_state(int state, libpkt::data::alert_handler_t& applied, bool& has_applied,
                             libpkt::data::alert_handler_t& refused, bool& has_refused);
    void set_engine_state(int state);

    std::shared_ptr<alerts_storage_t> storage;
    handlers::handler_factory_t factory;
    libcore::common::cont::lockable_cont_t<std::vector<events::event_ptr_t>> events;
    libcore::common::cont::lockable_cont_t<handler_map_t> handlers;
    libcore::common::cont::lockable_var_t<int> modifier_flags{0};
    libcore::common::cont::lockable_var_t<int> engine_state{constructed_k};
    std::map<int, libpkt::data::alert_handler_info_t> handler_infos;
    // Monotonic, so that a clock set back does not stall the timer passes.
    std::uint64_t next_timer_ms = 0;
};

}  // namespace zorvane::service::manager::alerts
