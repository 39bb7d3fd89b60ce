/*
 * Audit events enter through the subscription callback, are parsed into records and gather in a
 * lockable container until flush_blocked_flows hands them over as one batch. Filter actions take a
 * separate path: they update the known firewall state and mode, which decide whether failure
 * logging is on. Events flow once startup has succeeded, and shutdown ends both the subscription
 * and the logging.
 */
#pragma once
// Turns the firewall's blocked-connection events into records for the WORKER thread,
// and keeps their logging switched on while the firewall runs in a mode that asks
// the user about blocked connections.
#include <main_mng/io_mng/blocked_flow_info.h>

#include <libcore/common/cont/lockable_cont.h>
#include <libplatform/audit/audit.h>
#include <libpkt/proto/common/common.pb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zorvane::service::manager {

struct io_mng_complete_handlers_t {
    virtual ~io_mng_complete_handlers_t() = default;
    // The vector is passed by mutable reference, so the receiver may move the records out instead
    // of copying them.
    std::function<void(std::vector<data::blocked_flow_info_t>&)> blocked_flows;
    // A blocked connection waits for the WORKER's flush.
    std::function<void()> on_posted;
};

namespace impl {

class evt_log_mng_t {
public:
    struct policy_ctx_t {
        virtual ~policy_ctx_t() = default;
        // Policy flags as they stood before auditing started. If success logging alone was on,
        // auditing adds the failure flag and stopping returns to success alone.
        std::uint32_t saved_setting = 0;
    };
    using handlers_t = std::shared_ptr<io_mng_complete_handlers_t>;

    explicit evt_log_mng_t(std::shared_ptr<libplatform::audit::blocked_source_t> source);
    virtual ~evt_log_mng_t();

    bool startup(handlers_t handlers);
    void shutdown();
    void on_filter_actions(const std::vector<libpkt::data::filter_action_t>& actions);
    void apply_policy();
    bool start_auditing(policy_ctx_t& ctx);
    void stop_auditing(policy_ctx_t& ctx);
    std::uint32_t subscription_callback(libplatform::audit::notify_e action, std::uint32_t error,
                                        libplatform::audit::event_handle_t event);
    std::uint32_t on_process_event(libplatform::audit::event_handle_t event);
    void parse_event(const libplatform::audit::blocked_event_t& event);
    static bool is_blocked_connection_event(const libplatform::audit::blocked_event_t& event);
    static bool parse_event_data(const libplatform::audit::blocked_event_t& event, data::blocked_flow_info_t& record);
    void push_blocked_flow(const data::blocked_flow_info_t& record);
    void flush_blocked_flows();

    bool subscribed() const;
    // The context doubles as the on/off state: it is non-null exactly while auditing counts as on.
    bool auditing() const { return static_cast<bool>(policy_ctx); }

private:
    std::shared_ptr<libplatform::audit::blocked_source_t> source;
    // Mutable so that const members can lock it.
    mutable std::mutex subscription_lock;
    bool subscription = false;
    libcore::common::cont::lockable_cont_t<std::vector<data::blocked_flow_info_t>> pending_blocked_flows;
    handlers_t handlers;
    libpkt::data::filter_info_t firewall_info;
    std::shared_ptr<policy_ctx_t> policy_ctx;
};

}  // namespace impl
}  // namespace zorvane::service::manager
