#pragma once
// The managers and database handlers that own the data the clients ask for, as
// the network manager reaches them: one slot per call. The service core fills
// the slots with its managers' functions; tests fill them with recorders. The
// manager does not start while a slot is empty, so no request goes unanswered
// for want of its provider.
#include <libpkt/proto/common/common.pb.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zorvane::service::manager {

// One stored traffic row of a resolution: the time stamp and the packed block.
struct traffic_row_t {
    std::int64_t time = 0;
    std::vector<std::uint8_t> block;
};

class providers_t {
public:
    virtual ~providers_t() = default;

    template <typename T>
    using list_done_t = std::function<void(std::uint32_t, std::vector<T>&)>;
    template <typename T>
    using change_done_t = std::function<void(std::uint32_t, std::vector<T>&, std::vector<T>&)>;
    // (request value, resolution code 1, 2 or 4, rows of that resolution)
    using traffic_done_t = std::function<void(std::uint32_t, std::uint32_t, std::vector<traffic_row_t>&)>;
    using settings_done_t = std::function<void(std::uint32_t, libpkt::data::ctrl_service_settings_t&,
                                               libpkt::data::ctrl_service_settings_t&)>;
    using network_done_t = std::function<void(std::uint32_t, std::vector<libpkt::data::network_interface_info_t>&,
                                              std::vector<libpkt::data::network_node_info_t>&)>;

    // Configuration manager: record 1 (config_mng_t::get_config), the data
    // folder (config_mng_t::get_data_folder), settings requests.
    std::function<bool(libpkt::data::ctrl_service_config_t&)> get_service_config;
    std::function<std::string()> get_data_folder;
    std::function<void(std::uint32_t, const settings_done_t&)> get_service_settings;
    std::function<void(std::uint32_t, const libpkt::data::ctrl_service_settings_t&, const settings_done_t&)>
        modify_service_settings;

    // db_app_info_t::request_data; app_mng_t::post_modify_request, post_flows_info_request.
    std::function<void(std::uint32_t, const list_done_t<libpkt::data::application_info_t>&)> request_app_list;
    std::function<void(std::uint32_t, std::vector<libpkt::data::application_action_t>&,
                       const change_done_t<libpkt::data::application_action_t>&)>
        post_app_modify;
    std::function<void(std::uint32_t, const list_done_t<libpkt::data::flow_info_t>&)> post_flows_info_request;

    // db_traffic_storage_t::select_data (from, to, resolution bits, value, done, the last
    // live record sent before the requester signed in) and delete_data.
    std::function<void(std::int64_t, std::int64_t, std::uint32_t, std::uint32_t, const traffic_done_t&, std::uint64_t)>
        select_traffic;
    // db_traffic_storage_t::published_seq; unset, a console is sent every live record.
    std::function<std::uint64_t()> live_traffic_seq;
    std::function<void(std::int64_t)> delete_traffic;
    // db_hostnames_t::select_hosts (from, to, value, done).
    std::function<void(std::int64_t, std::int64_t, std::uint32_t, const list_done_t<libpkt::data::hostname_data_t>&)>
        select_hosts;
    // db_alerts_t: select_alerts (from, to, value, done), apply_alert_actions,
    // select_handlers (value, selector, done), delete_alerts_before.
    std::function<void(std::int64_t, std::int64_t, std::uint32_t, const list_done_t<libpkt::data::alert_data_t>&)>
        select_alerts;
    std::function<void(std::uint32_t, std::vector<libpkt::data::alert_data_action_t>&,
                       const change_done_t<libpkt::data::alert_data_action_t>&)>
        apply_alert_actions;
    std::function<void(std::uint32_t, std::int32_t, const list_done_t<libpkt::data::alert_handler_info_t>&)>
        select_handlers;
    std::function<void(std::int64_t)> delete_alerts_before;
    // alerts_mng_t::post_state_update.
    std::function<void(std::uint32_t, std::vector<libpkt::data::alert_handler_action_t>&,
                       const change_done_t<libpkt::data::alert_handler_action_t>&)>
        post_handler_update;
    // db_modifiers_t::select_modifiers (value, from, to, mask, done) and delete_modifiers.
    std::function<void(std::uint32_t, std::int64_t, std::int64_t, std::uint32_t,
                       const list_done_t<libpkt::data::traffic_modifier_t>&)>
        select_modifiers;
    std::function<void(std::int64_t)> delete_modifiers;

    // filter_mng_t.
    std::function<void(std::uint32_t, const std::function<void(std::uint32_t, libpkt::data::filter_info_t&)>&)>
        post_filter_info_request;
    std::function<void(std::uint32_t, std::vector<libpkt::data::filter_action_t>&,
                       const change_done_t<libpkt::data::filter_action_t>&)>
        post_filter_update_request;
    std::function<void(std::uint32_t, const list_done_t<libpkt::data::filter_rule_t>&)> post_rules_list_request;
    std::function<void(std::uint32_t, std::vector<libpkt::data::filter_rule_action_t>&,
                       const change_done_t<libpkt::data::filter_rule_action_t>&)>
        post_rules_update_request;

    // ipnet_mng_t::post_network_info_request.
    std::function<void(std::uint32_t, const network_done_t&)> post_network_info_request;
    // data_typer_t::get_protocols.
    std::function<void(const std::function<void(std::vector<libpkt::data::protocol_t>&)>&)> get_protocols;

    // sessions_mng_t: the idle monitor's cookie (true when it belongs to an idle
    // monitor the service started for the user `uid`, the owner of the peer's
    // socket, and was not used before), idle reports, idle modifiers, a client gone.
    std::function<bool(std::uint64_t cookie, std::uint32_t sid, std::uint32_t uid)> auth_by_cookie;
    std::function<void(std::uint32_t sid, bool idle)> set_terminal_idle;
    std::function<void(const libpkt::data::traffic_modifier_t&, libpkt::data::traffic_modifier_t&,
                       libpkt::data::traffic_modifier_t&)>
        process_modifier;
    std::function<void(std::uint32_t sid)> remove_client;

    // The name of the first empty slot; null when every slot is filled.
    const char* empty_slot() const
    {
        const std::pair<const char*, bool> slots[] = {
            {"get_service_config", bool(get_service_config)},
            {"get_data_folder", bool(get_data_folder)},
            {"get_service_settings", bool(get_service_settings)},
            {"modify_service_settings", bool(modify_service_settings)},
            {"request_app_list", bool(request_app_list)},
            {"post_app_modify", bool(post_app_modify)},
            {"post_flows_info_request", bool(post_flows_info_request)},
            {"select_traffic", bool(select_traffic)},
            {"delete_traffic", bool(delete_traffic)},
            {"select_hosts", bool(select_hosts)},
            {"select_alerts", bool(select_alerts)},
            {"apply_alert_actions", bool(apply_alert_actions)},
            {"select_handlers", bool(select_handlers)},
            {"delete_alerts_before", bool(delete_alerts_before)},
            {"post_handler_update", bool(post_handler_update)},
            {"select_modifiers", bool(select_modifiers)},
            {"delete_modifiers", bool(delete_modifiers)},
            {"post_filter_info_request", bool(post_filter_info_request)},
            {"post_filter_update_request", bool(post_filter_update_request)},
            {"post_rules_list_request", bool(post_rules_list_request)},
            {"post_rules_update_request", bool(post_rules_update_request)},
            {"post_network_info_request", bool(post_network_info_request)},
            {"get_protocols", bool(get_protocols)},
            {"auth_by_cookie", bool(auth_by_cookie)},
            {"set_terminal_idle", bool(set_terminal_idle)},
            {"process_modifier", bool(process_modifier)},
            {"remove_client", bool(remove_client)},
        };
        for (const auto& [name, filled] : slots)
            if (!filled)
                return name;
        return nullptr;
    }
};

}  // namespace zorvane::service::manager
