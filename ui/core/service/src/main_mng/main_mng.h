#pragma once
// The service's main manager: brings the service up in stages (configuration, driver
// libraries, storages, managers), runs its six threads, routes every manager's results
// to the managers that consume them and takes everything down again.
#include <main_mng/alerts_mng/data/hostname_flows_fwd.h>
#include <main_mng/db_handlers/traffic_stats/db_traffic_storage.h>
#include <main_mng/io_mng/blocked_flow_info.h>

#include <libcore/threads/thread_mng.h>
#include <libio/flow_info.h>
#include <libcore/time/periodic.h>
#include <libpkt/proto/common/common.pb.h>
#include <libplatform/os/heap.h>

#include <boost/asio/ip/address.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace zorvane::service {

class main_mng_t : public libcore::threads::thread_mng_t {
public:
    // The PULLER's pacing; touched by the PULLER alone.
    class pull_data_params_t {
    public:
        virtual ~pull_data_params_t() = default;
        std::uint64_t next_pull_ms = 0;  // grid point of the next pull
        std::uint64_t last_pull_ms = 0;  // grid point of the last pull or the restart; 0 not started
        std::int64_t sample_time = 0;    // Unix seconds the next pulled flows carry
    };

    // The WORKER's timed steps: the managers' timer steps every second, the DNS pull
    // every five seconds; touched by the WORKER alone.
    struct worker_pace_t {
        libcore::clock::periodic_t timer{1000};
        libcore::clock::periodic_t dns{5000};
    };

    // One name-to-address record of a captured DNS reply.
    struct dns_record_t {
        std::string name;
        boost::asio::ip::address address;
    };

    enum thread_id_e : std::int32_t {
        worker_k = 1,
        puller_k = 2,
        helper_k = 3,
        alerts_k = 4,
        stats_k = 5,
        database_k = 7,
    };

    static main_mng_t& instance();

    main_mng_t() = default;
    ~main_mng_t() override;

    // `data_folder` ends in '/'. True when the service runs.
    bool start(const std::string& data_folder);
    // Stops the threads, then the managers, storages and driver, then the configuration.
    void shutdown();
    bool is_running() const { return running; }
    // The stage whose failure ended the last start; empty after a successful one.
    const std::string& failed_stage() const { return failed_stage_text; }

    bool on_thread_started(libcore::threads::thread_info_t& info) override;
    void on_thread_stopped(libcore::threads::thread_info_t& info) override;
    bool thread_proc(libcore::threads::thread_info_t& info) override;
    void on_startup() override;
    void on_cleanup() override;

    bool init_libraries();
    bool init_storages();
    bool init_managers();
    void stop_managers();

    void worker_proc();
    void on_worker_timer();
    void pull_dns();
    std::uint64_t pull_flows();
    void database_proc();

    // One PULLER step on the clock reading `now` (libcore::now_ms) and Unix time `t`:
    // the wait before the next step; `pull` tells whether this step pulls.
    static std::uint64_t pace_pull(pull_data_params_t& params, std::uint64_t now, std::int64_t t, bool& pull);
    // Which of the WORKER's timed steps are due now, on the monotonic clock.
    static void pace_worker(worker_pace_t& pace, bool& timer, bool& dns);
    // ms from `now` until the next of the WORKER's timed steps is due.
    static std::uint64_t worker_due_ms(const worker_pace_t& pace, std::uint64_t now);
    // ms from `now` until a database handler's timer is due.
    static std::uint64_t database_due_ms(std::uint64_t now);
    // The handlers the DATABASE thread drives.
    static std::array<manager::db::db_handler_t*, 7> database_handlers();
    // Moves the grid on after a pull, whatever its result.
    static void pulled(pull_data_params_t& params);
    // The A answers of the responses among `packets`, in order.
    static std::vector<dns_record_t> dns_records(const std::vector<std::vector<std::uint8_t>>& packets);

    // Result routing: each manager reports through these.
    // The batch is the hand-over's own: the alerts engine, its last reader, takes it.
    void on_flow_actions(std::vector<libpkt::data::flow_action_t>& actions);
    void on_remote_client_action(const libpkt::data::ctrl_remote_client_action_t& action);
    void on_blocked_flows(std::vector<data::blocked_flow_info_t>& flows);
    void on_hostname_data(std::int64_t value, libpkt::data::hostname_data_t& data);
    void on_service_config(const libpkt::data::ctrl_service_config_t& config);
    void on_process_actions(const std::vector<libpkt::data::process_action_t>& actions);
    void on_filter_actions(const std::vector<libpkt::data::filter_action_t>& actions, bool notify_clients);
    void on_alert_data_actions(std::vector<libpkt::data::alert_data_action_t>& actions);
    void on_hostname_flows(data::hostname_flows_map_t& flows);
    void on_blocked_flow_actions(std::vector<libpkt::data::blocked_flow_action_t>& actions);
    void on_application_actions(const std::vector<libpkt::data::application_action_t>& actions);
    void on_blocked_flows_filter(const std::vector<libpkt::data::blocked_flow_action_t>& actions);
    void on_service_state(const libpkt::data::ctrl_service_state_t& state);
    void on_traffic_modifier(const libpkt::data::traffic_modifier_t& modifier);
    void on_network_info(const std::vector<libpkt::data::network_interface_action_t>& interfaces,
                         const std::vector<libpkt::data::network_node_action_t>& nodes);
    void on_filter_rule_actions(std::vector<libpkt::data::filter_rule_action_t>& actions);
    void on_traffic_data(const manager::db::db_traffic_storage_t::traffic_data_t& data);

private:
    // Managers, storages, callout set-up and device, in this order; each accepts
    // a part that never started.
    void teardown();
    // The device with the settings of "zorvane.conf" (and a sandbox's own runtime folder).
    void use_device();
    // Points the managers' "work posted" calls at the thread that does the work; before
    // the first manager starts. (The configuration's and the database handlers' are set
    // before they start.)
    void wire_wakes();
    // Before the managers start (main_mng_wiring.cpp): the client-session manager's
    // provider slots and look-ups, the host-name manager's reverse look-ups, the
    // terminal-session manager's modifier store and idle-monitor pushes.
    static void wire_managers();
    // Gives the blocked-connection auditing the firewall backend's records.
    static void wire_audit_source();
    // Points the monitors of the machine's state at what "zorvane.conf" names, before the
    // alerts engine creates them.
    static void apply_monitor_settings();

    pull_data_params_t pull_params;
    // The PULLER's records, kept from pull to pull with their paths' storage.
    std::vector<libio::flow_info_t> pulled_flows;
    worker_pace_t worker_pace;
    // What a burst of flows took goes back to the system once it has been freed; on the
    // WORKER's timer step.
    libplatform::os::heap_trimmer_t heap_trimmer;
    std::atomic<bool> running{false};
    bool config_started = false;
    std::string failed_stage_text;
};

}  // namespace zorvane::service
