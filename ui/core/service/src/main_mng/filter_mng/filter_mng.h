#pragma once
// The service's firewall rules manager: the applications the firewall knows with
// their allowed or blocked state, the stored blocking rules and the firewall
// settings (mode and state). Any thread posts work; the WORKER thread carries it out
// in posting order, changes the model and the firewall together and reports the
// results through the main manager's callbacks and the requests' reply callbacks.
#include <main_mng/filter_mng/filter/filter_core.h>
#include <main_mng/filter_mng/filter_stores.h>

#include <libcore/common/cont/lockable_cont.h>
#include <libcore/common/cont/lockable_var.h>
#include <libcore/time/periodic.h>
#include <libpkt/proto/common/common.pb.h>
#include <libplatform/audit/audit.h>
#include <libplatform/firewall/firewall.h>

#include <mutex>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zorvane::libplatform::firewall::lnx {
class linux_firewall_t;
}

namespace zorvane::service::manager {

class filter_mng_t {
public:
    using filter_core_t = filter::filter_core_t;
    using app_info_t = filter::app_info_t;
    using apps_t = filter::apps_t;

    struct rule_info_t {
        virtual ~rule_info_t() = default;
        libpkt::data::filter_rule_t rule;
    };
    using rules_t = std::map<std::uint32_t, rule_info_t>;

    // Load bits: 1 applications loaded, 2 rules loaded, 4 ready.
    struct mng_state_t {
        virtual ~mng_state_t() = default;
        std::mutex lock;
        std::int32_t value = 0;
    };

    class complete_handlers_t {
    public:
        virtual ~complete_handlers_t() = default;
        // To the blocked-connection auditing; with notify_clients the first action
        // also goes to every signed-in client (192).
        std::function<void(std::vector<libpkt::data::filter_action_t>&, bool notify_clients)> on_filter_actions;
        // To the clients as a blocked flow list update (222).
        std::function<void(std::vector<libpkt::data::blocked_flow_action_t>&)> on_blocked_flow_actions;
        // To the clients as one rules list update (202).
        std::function<void(std::vector<libpkt::data::filter_rule_action_t>&)> on_rule_actions;
    };

    // Reply callbacks of the network manager: 191, 194, 201 and 204.
    using info_reply_t = std::function<void(std::uint32_t, libpkt::data::filter_info_t&)>;
    using update_reply_t = std::function<void(std::uint32_t, std::vector<libpkt::data::filter_action_t>&,
                                              std::vector<libpkt::data::filter_action_t>&)>;
    using rules_list_reply_t = std::function<void(std::uint32_t, std::vector<libpkt::data::filter_rule_t>&)>;
    using rules_update_reply_t = std::function<void(std::uint32_t, std::vector<libpkt::data::filter_rule_action_t>&,
                                                    std::vector<libpkt::data::filter_rule_action_t>&)>;

    class data_action_t {
    public:
        virtual ~data_action_t() = default;
        int kind = 0;

    protected:
        explicit data_action_t(int kind_) : kind(kind_) {}
    };
    class data_app_actions_t : public data_action_t {
    public:
        data_app_actions_t() : data_action_t(1) {}
        std::vector<libpkt::data::application_action_t> actions;
    };
    class data_blocked_flow_actions_t : public data_action_t {
    public:
        data_blocked_flow_actions_t() : data_action_t(2) {}
        std::vector<libpkt::data::blocked_flow_action_t> actions;
    };
    class data_request_filter_info_t : public data_action_t {
    public:
        data_request_filter_info_t() : data_action_t(4) {}
        std::uint32_t request_id = 0;
        info_reply_t callback;
    };
    class data_request_filter_update_t : public data_action_t {
    public:
        data_request_filter_update_t() : data_action_t(5) {}
        std::uint32_t request_id = 0;
        std::vector<libpkt::data::filter_action_t> actions;
        update_reply_t callback;
    };
    class data_request_rules_list_t : public data_action_t {
    public:
        data_request_rules_list_t() : data_action_t(6) {}
        std::uint32_t request_id = 0;
        rules_list_reply_t callback;
    };
    class data_request_rules_update_t : public data_action_t {
    public:
        data_request_rules_update_t() : data_action_t(7) {}
        std::uint32_t request_id = 0;
        std::vector<libpkt::data::filter_rule_action_t> actions;
        rules_update_reply_t callback;
    };

    // The status check runs at most this often.
    static constexpr std::uint64_t status_check_interval_ms = 2000;

    // The service's manager: the nftables backend and the database and configuration stores.
    static filter_mng_t& instance();

    // Tests and tools give their own firewall and stores; `service_path` is the
    // executable the service's own allow rules name (empty: this process).
    filter_mng_t(std::shared_ptr<libplatform::firewall::firewall_t> firewall, std::shared_ptr<filter_stores_t> stores,
                 std::string service_path = {});
    virtual ~filter_mng_t();
    filter_mng_t(const filter_mng_t&) = delete;
    filter_mng_t& operator=(const filter_mng_t&) = delete;

    // The blocked-connection records of the nftables backend, for the auditing
    // (io_mng_t::use_source) before it starts; null on another backend.
    std::shared_ptr<libplatform::audit::blocked_source_t> blocked_source();

    // Keeps the handlers, loads the settings, asks for the applications and rules.
    bool startup(std::shared_ptr<complete_handlers_t> handlers);
    // Stores the settings.
    void stop();
    // Stops, then takes the service's table out of the firewall: the machine's
    // traffic is as it was before the service ran.
    void cleanup();

    // WORKER thread: start hook (starts the backend and the core; false keeps the
    // thread from starting), stop hook, work step and once-a-second tick.
    bool on_worker_started();
    void on_worker_stopped();
    void process();
    void on_timer();

    // Called when work for process is posted, from the posting thread; set before
    // the posting threads start.
    std::function<void()> on_posted;

    // Any thread; none waits for the work.
    void post_app_actions(std::vector<libpkt::data::application_action_t> actions);
    void post_blocked_flow_actions(std::vector<libpkt::data::blocked_flow_action_t> actions);
    void post_filter_info_request(std::uint32_t request_id, info_reply_t callback);
    void post_filter_update_request(std::uint32_t request_id, std::vector<libpkt::data::filter_action_t> actions,
                                    update_reply_t callback);
    void post_rules_list_request(std::uint32_t request_id, rules_list_reply_t callback);
    void post_rules_update_request(std::uint32_t request_id, std::vector<libpkt::data::filter_rule_action_t> actions,
                                   rules_update_reply_t callback);

    // Called by the core's status check on the WORKER thread.
    void on_filter_status(std::int32_t state, const libpkt::data::filter_info_t_product_info_t& product);

    // What the model holds now (copies; the maps on the WORKER thread).
    libpkt::data::filter_info_t settings();
    std::int32_t load_state();
    std::vector<libpkt::data::filter_rule_t> rules();
    apps_t apps();

private:
    filter_mng_t();

    void load_settings();
    void on_apps_loaded(std::vector<libpkt::data::application_info_t>& apps);
    void on_rules_loaded(std::vector<libpkt::data::filter_rule_t>& rules);
    void apply_stored_rules();
    void enforce_stored_mode();
    void post_action(std::shared_ptr<data_action_t> action);
    std::vector<std::shared_ptr<data_action_t>> take_actions();
    void process_actions();

    void on_app_actions(data_app_actions_t& action);
    void on_blocked_flow_actions(data_blocked_flow_actions_t& action);
    bool report_ask_flow(const libpkt::data::blocked_flow_action_t& action);
    bool report_block_all_flow(const libpkt::data::blocked_flow_action_t& action);

    void on_request_filter_info(data_request_filter_info_t& request);
    void on_request_filter_update(data_request_filter_update_t& request);
    void apply_filter_action(const libpkt::data::filter_action_t& requested,
                             std::vector<libpkt::data::filter_action_t>& applied,
                             std::vector<libpkt::data::filter_action_t>& refused);
    bool change_mode(libpkt::data::filter_info_t& settings, const libpkt::data::filter_action_t& requested,
                     libpkt::data::filter_action_t& applied, libpkt::data::filter_action_t& refused);
    bool change_state(libpkt::data::filter_info_t& settings, const libpkt::data::filter_action_t& requested,
                      libpkt::data::filter_action_t& applied, libpkt::data::filter_action_t& refused);

    void on_request_rules_list(data_request_rules_list_t& request);
    void on_request_rules_update(data_request_rules_update_t& request);
    void on_filter_rule_add(libpkt::data::filter_rule_action_t& action,
                            std::vector<libpkt::data::filter_rule_action_t>& applied,
                            std::vector<libpkt::data::filter_rule_action_t>& refused);
    void on_filter_rule_del(libpkt::data::filter_rule_action_t& action,
                            std::vector<libpkt::data::filter_rule_action_t>& applied,
                            std::vector<libpkt::data::filter_rule_action_t>& refused);
    // The stored rule of an application with the lowest id; rules.end() when none.
    rules_t::iterator find_app_rule(std::uint32_t app_id);
    // Every change of rules_map goes through these, so the application index stays its mirror.
    void put_rule(const libpkt::data::filter_rule_t& rule);
    void erase_rule(rules_t::iterator it);

    std::shared_ptr<libplatform::firewall::firewall_t> firewall_;
    std::shared_ptr<libplatform::firewall::lnx::linux_firewall_t> linux_;  // set for the nftables backend
    std::shared_ptr<libplatform::audit::blocked_source_t> blocked_source_;
    std::shared_ptr<filter_stores_t> stores_;

    std::shared_ptr<filter_core_t> core;
    libcore::common::cont::lockable_cont_t<std::vector<std::shared_ptr<data_action_t>>> actions;
    rules_t rules_map;
    // (application id, rule id) of the application rules in rules_map: a look-up by application
    // costs a search, not a walk over every rule.
    std::set<std::pair<std::uint32_t, std::uint32_t>> app_rule_ids_;
    // The rules a request stored and deleted, and the states it changed (first the oldest), to
    // undo when the firewall refuses it: an undo costs what the request changed, not all rules.
    std::vector<libpkt::data::filter_rule_t> batch_inserted_, batch_deleted_;
    std::vector<std::pair<std::uint32_t, std::int32_t>> batch_states_;
    apps_t apps_map;
    mng_state_t state;
    libcore::common::cont::lockable_var_t<libpkt::data::filter_info_t> settings_var;
    std::shared_ptr<complete_handlers_t> handlers;
    libcore::clock::periodic_t status_timer{status_check_interval_ms};
};

}  // namespace zorvane::service::manager
