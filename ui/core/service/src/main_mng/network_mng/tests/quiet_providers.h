/*
 * Builds a complete provider table from stub lambdas and returns it by value, so a test can
 * replace slots in its own table without affecting another. The stubs run on the caller's thread:
 * they call `note` and return at once. The arguments are neither read, changed nor kept, so a
 * callback handed to a slot is never run, and code waiting for an answer gets none until the test
 * supplies its own stub.
 */
#pragma once
// Providers that answer nothing, in every slot: the manager starts only with
// all of them filled. Each call is told to `note` by its slot's name. Tests put
// their recorders over the slots they watch.
#include <main_mng/network_mng/providers.h>

#include <functional>
#include <string>

namespace zorvane::service::manager::test {

// Each lambda keeps its own copy of `note`, so the function object may go away after this call,
// but whatever it captured by reference must outlive the table.
inline providers_t quiet_providers(const std::function<void(const char*)>& note = [](const char*) {})
{
    providers_t p;
    p.get_service_config = [note](auto&) {
        note("get_service_config");
        return false;
    };
    p.get_data_folder = [note] {
        note("get_data_folder");
        return std::string();
    };
    // The parameters are generic, but their number must still match the slot's signature, or the
    // assignment does not compile.
    p.get_service_settings = [note](auto, const auto&) { note("get_service_settings"); };
    p.modify_service_settings = [note](auto, const auto&, const auto&) { note("modify_service_settings"); };
    p.request_app_list = [note](auto, const auto&) { note("request_app_list"); };
    p.post_app_modify = [note](auto, auto&, const auto&) { note("post_app_modify"); };
    p.post_flows_info_request = [note](auto, const auto&) { note("post_flows_info_request"); };
    p.select_traffic = [note](auto, auto, auto, auto, const auto&, auto) { note("select_traffic"); };
    p.delete_traffic = [note](auto) { note("delete_traffic"); };
    p.select_hosts = [note](auto, auto, auto, const auto&) { note("select_hosts"); };
    p.select_alerts = [note](auto, auto, auto, const auto&) { note("select_alerts"); };
    p.apply_alert_actions = [note](auto, auto&, const auto&) { note("apply_alert_actions"); };
    p.select_handlers = [note](auto, auto, const auto&) { note("select_handlers"); };
    p.delete_alerts_before = [note](auto) { note("delete_alerts_before"); };
    p.post_handler_update = [note](auto, auto&, const auto&) { note("post_handler_update"); };
    p.select_modifiers = [note](auto, auto, auto, auto, const auto&) { note("select_modifiers"); };
    p.delete_modifiers = [note](auto) { note("delete_modifiers"); };
    p.post_filter_info_request = [note](auto, const auto&) { note("post_filter_info_request"); };
    p.post_filter_update_request = [note](auto, auto&, const auto&) { note("post_filter_update_request"); };
    p.post_rules_list_request = [note](auto, const auto&) { note("post_rules_list_request"); };
    p.post_rules_update_request = [note](auto, auto&, const auto&) { note("post_rules_update_request"); };
    p.post_network_info_request = [note](auto, const auto&) { note("post_network_info_request"); };
    p.get_protocols = [note](const auto&) { note("get_protocols"); };
    // False here means no cookie signs anyone in; a test that needs a successful sign-in must
    // replace this slot.
    p.auth_by_cookie = [note](auto, auto, auto) {
        note("auth_by_cookie");
        return false;
    };
    p.set_terminal_idle = [note](auto, auto) { note("set_terminal_idle"); };
    p.process_modifier = [note](const auto&, auto&, auto&) { note("process_modifier"); };
    p.remove_client = [note](auto) { note("remove_client"); };
    return p;
}

}  // namespace zorvane::service::manager::test
