#pragma once
// The firewall manager's part that talks to the machine's firewall: every block or
// allow decision for an application is a pair of rules (inbound and outbound) of one
// name in the group "Zorvane"; modes are profile defaults plus the rules they need;
// the service's own allow rules stay outside the group.
#include <libcore/common/cont/lockable_var.h>
#include <libpkt/proto/common/common.pb.h>
#include <libplatform/firewall/firewall.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace zorvane::service::manager::filter {

namespace fw = libplatform::firewall;

// An application's rule state.
inline constexpr std::int32_t app_allowed = 1;
inline constexpr std::int32_t app_blocked = 2;

// One application the manager knows, with its rule state (`app_allowed`, `app_blocked`)
// and its two blocked-connection report marks.
struct app_info_t {
    virtual ~app_info_t() = default;
    std::int32_t state = 0;
    std::int32_t asked = 0;
    std::int32_t reported = 0;
    libpkt::data::application_info_t info;
};
using apps_t = std::map<std::uint32_t, app_info_t>;

class filter_core_t {
public:
    struct filter_status_t {
        virtual ~filter_status_t() = default;
        std::int32_t state = 0;
    };
    using state_changed_t = std::function<void(std::int32_t state, const libpkt::data::filter_info_t_product_info_t&)>;

    // `apps` is the manager's list, read and marked by mode switches on the manager's
    // thread; `on_state` is its state-change hook; `service_path` the service's own
    // executable (empty: read from /proc/self/exe).
    filter_core_t(std::shared_ptr<fw::firewall_t> firewall, apps_t* apps, state_changed_t on_state,
                  std::string service_path = {});
    virtual ~filter_core_t() = default;

    bool startup();
    bool block_app(const libpkt::data::application_info_t& app, int mode);
    bool unblock_app(const libpkt::data::application_info_t& app, int mode);
    // Puts back exactly one block pair for the application (after a refused unblock).
    bool reblock_app(const libpkt::data::application_info_t& app);

    bool change_mode(int current_mode, int requested_mode, int& error);
    bool set_firewall_state(int requested_state);
    void update_state();

    std::int32_t stored_state();
    bool event_log_running() const { return event_log_running_; }

    static std::u16string get_app_rule_name(const libpkt::data::application_info_t& app);
    static std::u16string get_proto_rule_name(std::uint32_t protocol);
    // Whether the application names its executable; without one it can have no rule.
    static bool has_path(const libpkt::data::application_info_t& app);
    // Application and protocol rules carry names of these forms; a group deletion takes no other.
    static bool own_rule_name(const std::u16string& name);

    static constexpr const char16_t* group = u"Zorvane";
    static constexpr const char16_t* service_rule_name = u"Zorvane Service";
    // The service's fetch program beside it (the suspicious-hosts list), in every mode.
    static constexpr const char16_t* fetch_rule_name = u"Zorvane Fetch";
    static constexpr const char16_t* service_name = u"Zorvane";
    static constexpr std::uint32_t ask_protocols[12] = {0, 1, 2, 43, 44, 47, 58, 59, 60, 112, 113, 115};

private:
    using setup_t = std::function<fw::result_t(fw::rule_t&)>;
    using rule_fn_t = std::function<void(const fw::stored_rule_t&)>;

    // Whether the rule collection can be read now.
    fw::result_t get_rules();
    fw::result_t add_rule(fw::direction_e direction, const std::u16string& name, const std::u16string& description,
                          const std::u16string& service, const setup_t& setup, bool enabled, fw::action_e action);
    fw::result_t commit_add_rule(const fw::rule_t& rule);
    fw::result_t add_app_rule(const libpkt::data::application_info_t& app, fw::action_e action);
    fw::result_t add_proto_rule(std::uint32_t protocol, fw::action_e action);
    fw::result_t add_pair(const std::u16string& name, const setup_t& setup, fw::action_e action);
    fw::result_t del_rule(const std::u16string& name);
    fw::result_t del_app_rule(const libpkt::data::application_info_t& app);
    void del_group_rules(const std::u16string& group);
    bool enum_rules(const rule_fn_t& callback);
    void add_service_rule();
    fw::result_t on_block_app_mode_ask(const libpkt::data::application_info_t& app);
    fw::result_t on_unblock_app_mode_ask(const libpkt::data::application_info_t& app);
    fw::result_t on_unblock_app_mode_enabled(const libpkt::data::application_info_t& app);

    fw::result_t set_mode(int mode, int& error);
    fw::result_t set_mode_off();
    fw::result_t set_mode_enabled();
    fw::result_t set_mode_block_all();
    fw::result_t set_mode_ask();
    bool get_state(int& state, libpkt::data::filter_info_t_product_info_t& product);
    fw::result_t is_firewall_enabled(bool& enabled);
    fw::result_t get_firewall_product(std::u16string& name, bool& present);
    fw::result_t enable_firewall(bool on);

    libcore::common::cont::lockable_var_t<filter_status_t> status_;
    bool event_log_running_ = false;
    std::shared_ptr<fw::firewall_t> fw_;
    apps_t* _apps;
    state_changed_t on_state_;
    std::string service_path_;
};

}  // namespace zorvane::service::manager::filter
