/*
 * Keeps one constant table that ties packet numbers to their names, protobuf classes, directions
 * and compression flags, and answers questions about packets from it. Lookups by number go through
 * find_pkt_type, a binary search, and the validity, compression, acceptance and message-creation
 * functions build on its result, so a number outside the table gets a false or null answer from
 * each of them. The way back, from a message to its number, is a scan over the class names.
 * Nothing here writes to shared state, so there is no order of calls to keep.
 */
#include <libpkt/types/pkt_type.h>
#include <libpkt/registry.h>

#include <algorithm>
#include <iterator>

namespace zorvane::libpkt::types {

namespace {

// Rows must stay in ascending order of type, since find_pkt_type searches by halves: a new type
// 223 belongs between 222 and 230, and put elsewhere it or its neighbours could be missed. The
// numbers have gaps (8 is followed by 10, 12 by 100), so a row's index says nothing about its
// type. The class name must be the full protobuf name with its package, because new_message hands
// it to the registry and pkt_type_of compares it with the name a message reports.
constexpr pkt_type_info_t pkt_types_k[] = {
    {ready_to_start_k, "ready_to_start_k", "zorvane.libpkt.proto.ready_to_start_t", direction_e::either_k, false},
    {auth_request_k, "auth_request_k", "zorvane.libpkt.proto.auth_request_t", direction_e::either_k, false},
    {auth_reply_k, "auth_reply_k", "zorvane.libpkt.proto.auth_reply_t", direction_e::either_k, false},
    {auth_by_cookie_request_k, "auth_by_cookie_request_k", "zorvane.libpkt.proto.auth_by_cookie_request_t",
     direction_e::client_to_service_k, false},
    {auth_by_cookie_reply_k, "auth_by_cookie_reply_k", "zorvane.libpkt.proto.auth_by_cookie_reply_t",
     direction_e::service_to_idlmntr_k, false},
    {ping_k, "ping_k", "zorvane.libpkt.proto.ping_t", direction_e::either_k, false},
    {pong_k, "pong_k", "zorvane.libpkt.proto.pong_t", direction_e::either_k, false},
    {client_denied_k, "client_denied_k", "zorvane.libpkt.proto.client_denied_t", direction_e::either_k, false},
    {session_auth_invite_k, "session_auth_invite_k", "zorvane.libpkt.proto.session_auth_invite_t",
     direction_e::service_to_console_k, false},
    {session_auth_invite_reply_k, "session_auth_invite_reply_k", "zorvane.libpkt.proto.session_auth_invite_reply_t",
     direction_e::client_to_service_k, false},
    {session_auth_complete_k, "session_auth_complete_k", "zorvane.libpkt.proto.session_auth_complete_t",
     direction_e::service_to_console_k, false},
    {app_list_request_k, "app_list_request_k", "zorvane.libpkt.proto.app_list_request_t",
     direction_e::client_to_service_k, false},
    {app_list_reply_k, "app_list_reply_k", "zorvane.libpkt.proto.app_list_reply_t", direction_e::service_to_console_k,
     true},
    {app_list_update_k, "app_list_update_k", "zorvane.libpkt.proto.app_list_update_t",
     direction_e::service_to_console_k, false},
    {app_list_modify_request_k, "app_list_modify_request_k", "zorvane.libpkt.proto.app_list_modify_request_t",
     direction_e::client_to_service_k, false},
    {app_list_modify_reply_k, "app_list_modify_reply_k", "zorvane.libpkt.proto.app_list_modify_reply_t",
     direction_e::service_to_console_k, false},
    {traffic_data_request_k, "traffic_data_request_k", "zorvane.libpkt.proto.traffic_data_request_t",
     direction_e::client_to_service_k, false},
    {traffic_data_reply_k, "traffic_data_reply_k", "zorvane.libpkt.proto.traffic_data_reply_t",
     direction_e::service_to_console_k, true},
    {traffic_data_update_k, "traffic_data_update_k", "zorvane.libpkt.proto.traffic_data_update_t",
     direction_e::service_to_console_k, false},
    {hostname_data_request_k, "hostname_data_request_k", "zorvane.libpkt.proto.hostname_data_request_t",
     direction_e::client_to_service_k, false},
    {hostname_data_reply_k, "hostname_data_reply_k", "zorvane.libpkt.proto.hostname_data_reply_t",
     direction_e::service_to_console_k, true},
    {hostname_data_update_k, "hostname_data_update_k", "zorvane.libpkt.proto.hostname_data_update_t",
     direction_e::service_to_console_k, false},
    {flow_list_request_k, "flow_list_request_k", "zorvane.libpkt.proto.flow_list_request_t",
     direction_e::client_to_service_k, false},
    {flow_list_reply_k, "flow_list_reply_k", "zorvane.libpkt.proto.flow_list_reply_t",
     direction_e::service_to_console_k, false},
    {flow_list_update_k, "flow_list_update_k", "zorvane.libpkt.proto.flow_list_update_t",
     direction_e::service_to_console_k, false},
    {alerts_data_request_k, "alerts_data_request_k", "zorvane.libpkt.proto.alerts_data_request_t",
     direction_e::client_to_service_k, false},
    {alerts_data_reply_k, "alerts_data_reply_k", "zorvane.libpkt.proto.alerts_data_reply_t",
     direction_e::service_to_console_k, true},
    {alerts_data_update_k, "alerts_data_update_k", "zorvane.libpkt.proto.alerts_data_update_t",
     direction_e::service_to_console_k, false},
    {alerts_data_modify_request_k, "alerts_data_modify_request_k", "zorvane.libpkt.proto.alerts_data_modify_request_t",
     direction_e::client_to_service_k, false},
    {alerts_data_modify_reply_k, "alerts_data_modify_reply_k", "zorvane.libpkt.proto.alerts_data_modify_reply_t",
     direction_e::service_to_console_k, false},
    {alert_handlers_request_k, "alert_handlers_request_k", "zorvane.libpkt.proto.alert_handlers_request_t",
     direction_e::client_to_service_k, false},
    {alert_handlers_reply_k, "alert_handlers_reply_k", "zorvane.libpkt.proto.alert_handlers_reply_t",
     direction_e::service_to_console_k, true},
    {alert_handlers_update_k, "alert_handlers_update_k", "zorvane.libpkt.proto.alert_handlers_update_t",
     direction_e::service_to_console_k, false},
    {alert_handlers_modify_request_k, "alert_handlers_modify_request_k",
     "zorvane.libpkt.proto.alert_handlers_modify_request_t", direction_e::client_to_service_k, false},
    {alert_handlers_modify_reply_k, "alert_handlers_modify_reply_k",
     "zorvane.libpkt.proto.alert_handlers_modify_reply_t", direction_e::service_to_console_k, false},
    {traffic_modifiers_request_k, "traffic_modifiers_request_k", "zorvane.libpkt.proto.traffic_modifiers_request_t",
     direction_e::client_to_service_k, false},
    {traffic_modifiers_reply_k, "traffic_modifiers_reply_k", "zorvane.libpkt.proto.traffic_modifiers_reply_t",
     direction_e::service_to_console_k, false},
    {traffic_modifiers_update_k, "traffic_modifiers_update_k", "zorvane.libpkt.proto.traffic_modifiers_update_t",
     direction_e::service_to_console_k, false},
    {traffic_modifiers_update_request_k, "traffic_modifiers_update_request_k",
     "zorvane.libpkt.proto.traffic_modifiers_update_request_t", direction_e::client_to_service_k, false},
    {traffic_modifiers_update_reply_k, "traffic_modifiers_update_reply_k",
     "zorvane.libpkt.proto.traffic_modifiers_update_reply_t", direction_e::service_to_console_k, false},
    {proto_info_update_k, "proto_info_update_k", "zorvane.libpkt.proto.proto_info_update_t",
     direction_e::service_to_console_k, true},
    {service_state_update_k, "service_state_update_k", "zorvane.libpkt.proto.service_state_update_t",
     direction_e::service_to_console_k, false},
    {service_settings_request_k, "service_settings_request_k", "zorvane.libpkt.proto.service_settings_request_t",
     direction_e::client_to_service_k, false},
    {service_settings_reply_k, "service_settings_reply_k", "zorvane.libpkt.proto.service_settings_reply_t",
     direction_e::service_to_console_k, false},
    {service_settings_update_k, "service_settings_update_k", "zorvane.libpkt.proto.service_settings_update_t",
     direction_e::service_to_console_k, false},
    {service_settings_modify_request_k, "service_settings_modify_request_k",
     "zorvane.libpkt.proto.service_settings_modify_request_t", direction_e::client_to_service_k, false},
    {service_settings_modify_reply_k, "service_settings_modify_reply_k",
     "zorvane.libpkt.proto.service_settings_modify_reply_t", direction_e::service_to_console_k, false},
    {filter_info_request_k, "filter_info_request_k", "zorvane.libpkt.proto.filter_info_request_t",
     direction_e::client_to_service_k, false},
    {filter_info_reply_k, "filter_info_reply_k", "zorvane.libpkt.proto.filter_info_reply_t",
     direction_e::service_to_console_k, false},
    {filter_info_update_k, "filter_info_update_k", "zorvane.libpkt.proto.filter_info_update_t",
     direction_e::service_to_console_k, false},
    {filter_info_modify_request_k, "filter_info_modify_request_k", "zorvane.libpkt.proto.filter_info_modify_request_t",
     direction_e::client_to_service_k, false},
    {filter_info_modify_reply_k, "filter_info_modify_reply_k", "zorvane.libpkt.proto.filter_info_modify_reply_t",
     direction_e::service_to_console_k, false},
    {filter_rules_list_request_k, "filter_rules_list_request_k", "zorvane.libpkt.proto.filter_rules_list_request_t",
     direction_e::client_to_service_k, false},
    {filter_rules_list_reply_k, "filter_rules_list_reply_k", "zorvane.libpkt.proto.filter_rules_list_reply_t",
     direction_e::service_to_console_k, false},
    {filter_rules_list_update_k, "filter_rules_list_update_k", "zorvane.libpkt.proto.filter_rules_list_update_t",
     direction_e::service_to_console_k, false},
    {filter_rules_list_modify_request_k, "filter_rules_list_modify_request_k",
     "zorvane.libpkt.proto.filter_rules_list_modify_request_t", direction_e::client_to_service_k, false},
    {filter_rules_list_modify_reply_k, "filter_rules_list_modify_reply_k",
     "zorvane.libpkt.proto.filter_rules_list_modify_reply_t", direction_e::service_to_console_k, false},
    {clear_data_request_k, "clear_data_request_k", "zorvane.libpkt.proto.clear_data_request_t",
     direction_e::client_to_service_k, false},
    {clear_data_reply_k, "clear_data_reply_k", "zorvane.libpkt.proto.clear_data_reply_t",
     direction_e::service_to_console_k, false},
    {clear_data_update_k, "clear_data_update_k", "zorvane.libpkt.proto.clear_data_update_t",
     direction_e::service_to_console_k, false},
    {blocked_flow_list_update_k, "blocked_flow_list_update_k", "zorvane.libpkt.proto.blocked_flow_list_update_t",
     direction_e::service_to_console_k, false},
    {network_info_request_k, "network_info_request_k", "zorvane.libpkt.proto.network_info_request_t",
     direction_e::client_to_service_k, false},
    {network_info_reply_k, "network_info_reply_k", "zorvane.libpkt.proto.network_info_reply_t",
     direction_e::service_to_console_k, false},
    {network_info_update_k, "network_info_update_k", "zorvane.libpkt.proto.network_info_update_t",
     direction_e::service_to_console_k, false},
    {idlmntr_terminal_idle_k, "idlmntr_terminal_idle_k", "zorvane.libpkt.proto.idlmntr_terminal_idle_t",
     direction_e::client_to_service_k, false},
    {idlmntr_settings_upd_k, "idlmntr_settings_upd_k", "zorvane.libpkt.proto.idlmntr_settings_upd_t",
     direction_e::service_to_idlmntr_k, false},
};

}  // namespace

// The span refers to the table itself, which has static storage, so it stays valid for the whole
// run and copying it copies no rows. The table is constexpr, hence ready before any dynamic
// initialisation, and static objects elsewhere can walk it in their constructors.
std::span<const pkt_type_info_t> all_pkt_types() { return pkt_types_k; }

// The pointer leads into the static table, so callers must not free it and may keep it as long as
// they like. Every 32-bit number is a legal argument; one read from a packet needs no cast to
// pkt_type_e first.
const pkt_type_info_t* find_pkt_type(std::uint32_t value)
{
    // lower_bound stops at the first row whose type is not less than value, which is only a
    // candidate: 101 lands on app_list_reply_k itself, 9 lands on the row for 10, and 302 runs to
    // the end of the table.
    auto it = std::lower_bound(std::begin(pkt_types_k), std::end(pkt_types_k), value,
                               [](const pkt_type_info_t& e, std::uint32_t v) { return e.type < v; });
    // The end test comes first, since for a value above 301 there is no row to dereference. The
    // equality test then rejects numbers that fall in a gap, such as 9, or below the first row,
    // such as 0.
    if (it == std::end(pkt_types_k) || it->type != value)
        return nullptr;
    return &*it;
}

// Valid means listed in the table, not merely named in pkt_type_e: an enumerator without a row
// would be refused.
bool is_valid_pkt_type(std::uint32_t value) { return find_pkt_type(value) != nullptr; }

// False means either that the row's flag is off, as for 102, or that the number is unknown, as for
// 9. A caller that must tell the two apart has to ask is_valid_pkt_type as well.
bool is_compressed_type(std::uint32_t value)
{
    const pkt_type_info_t* e = find_pkt_type(value);
    return e && e->compressed;
}

// Judges packets coming in, not those going out: the service gets false for 101, which it sends
// itself. For 101 only console_k gets true, for 5 only idlmntr_k, for 100 only service_k, while 6
// suits all three.
bool is_accepted_by(receiver_e receiver, std::uint32_t value)
{
    const pkt_type_info_t* e = find_pkt_type(value);
    // An unknown number is refused before any direction is looked at, so either_k never extends to
    // numbers outside the table.
    if (!e)
        return false;
    // There is no default case, so a compiler with enum warnings on points here when direction_e
    // gains a value.
    switch (e->direction) {
    case direction_e::either_k:
        return true;
    case direction_e::client_to_service_k:
        return receiver == receiver_e::service_k;
    case direction_e::service_to_console_k:
        return receiver == receiver_e::console_k;
    case direction_e::service_to_idlmntr_k:
        return receiver == receiver_e::idlmntr_k;
    }
    // Reached only if the direction holds none of the four values above; such a type is refused
    // for every receiver.
    return false;
}

// Goes from number to row to class name and leaves the making of the object to the registry. The
// caller owns the result. For 101 the registry is asked for zorvane.libpkt.proto.app_list_reply_t,
// while 9 never gets that far.
std::unique_ptr<google::protobuf::MessageLite> new_message(std::uint32_t value)
{
    const pkt_type_info_t* e = find_pkt_type(value);
    if (!e)
        return nullptr;
    // Whatever the registry returns is passed on unchanged, so the result depends on the registry
    // as well as on the number being valid.
    return new_message_by_type_name(e->class_name);
}

// Works from the type name the message reports at run time, so a reference to the MessageLite base
// is enough and the contents play no part: an empty app_list_reply_t gives 101 just as a full one
// does.
std::optional<pkt_type_e> pkt_type_of(const google::protobuf::MessageLite& msg)
{
    const std::string name = msg.GetTypeName();
    // The table is ordered by number and not by class name, so a binary search is no use here. The
    // full name with its package must match. No class name appears in two rows; if one did, the
    // lower number would win.
    for (const pkt_type_info_t& e : pkt_types_k)
        if (e.class_name == name)
            return e.type;
    return std::nullopt;
}

}  // namespace zorvane::libpkt::types
