#pragma once
// Packet types: the table of every type with its message class, who sends it
// and whether the session layer compresses its payload.

#include <google/protobuf/message_lite.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace zorvane::libpkt::types {

// Same values and names as zvtp_pkt_t_pkt_type_e of the envelope.
enum pkt_type_e : std::uint32_t {
    ready_to_start_k = 1,
    auth_request_k = 2,
    auth_reply_k = 3,
    auth_by_cookie_request_k = 4,
    auth_by_cookie_reply_k = 5,
    ping_k = 6,
    pong_k = 7,
    client_denied_k = 8,
    session_auth_invite_k = 10,
    session_auth_invite_reply_k = 11,
    session_auth_complete_k = 12,
    app_list_request_k = 100,
    app_list_reply_k = 101,
    app_list_update_k = 102,
    app_list_modify_request_k = 103,
    app_list_modify_reply_k = 104,
    traffic_data_request_k = 110,
    traffic_data_reply_k = 111,
    traffic_data_update_k = 112,
    hostname_data_request_k = 120,
    hostname_data_reply_k = 121,
    hostname_data_update_k = 122,
    flow_list_request_k = 130,
    flow_list_reply_k = 131,
    flow_list_update_k = 132,
    alerts_data_request_k = 140,
    alerts_data_reply_k = 141,
    alerts_data_update_k = 142,
    alerts_data_modify_request_k = 143,
    alerts_data_modify_reply_k = 144,
    alert_handlers_request_k = 150,
    alert_handlers_reply_k = 151,
    alert_handlers_update_k = 152,
    alert_handlers_modify_request_k = 153,
    alert_handlers_modify_reply_k = 154,
    traffic_modifiers_request_k = 160,
    traffic_modifiers_reply_k = 161,
    traffic_modifiers_update_k = 162,
    traffic_modifiers_update_request_k = 163,
    traffic_modifiers_update_reply_k = 164,
    proto_info_update_k = 170,
    service_state_update_k = 171,
    service_settings_request_k = 180,
    service_settings_reply_k = 181,
    service_settings_update_k = 182,
    service_settings_modify_request_k = 183,
    service_settings_modify_reply_k = 184,
    filter_info_request_k = 190,
    filter_info_reply_k = 191,
    filter_info_update_k = 192,
    filter_info_modify_request_k = 193,
    filter_info_modify_reply_k = 194,
    filter_rules_list_request_k = 200,
    filter_rules_list_reply_k = 201,
    filter_rules_list_update_k = 202,
    filter_rules_list_modify_request_k = 203,
    filter_rules_list_modify_reply_k = 204,
    clear_data_request_k = 210,
    clear_data_reply_k = 211,
    clear_data_update_k = 212,
    blocked_flow_list_update_k = 222,
    network_info_request_k = 230,
    network_info_reply_k = 231,
    network_info_update_k = 232,
    idlmntr_terminal_idle_k = 300,
    idlmntr_settings_upd_k = 301,
};

// Who sends a type, and so which kind of program parses it.
enum class direction_e {
    either_k,              // both ends of every session
    client_to_service_k,   // graphical program or idle monitor; parsed by the service only
    service_to_console_k,  // parsed by the graphical program only
    service_to_idlmntr_k,  // parsed by the idle monitor only
};

// The kind of program that receives a packet.
enum class receiver_e {
    service_k,
    console_k,
    idlmntr_k,
};

struct pkt_type_info_t {
    pkt_type_e type;
    std::string_view name;        // "app_list_reply_k"
    std::string_view class_name;  // "zorvane.libpkt.proto.app_list_reply_t"
    direction_e direction;
    bool compressed;  // the session layer compresses its payload
};

// Every packet type, in ascending value.
std::span<const pkt_type_info_t> all_pkt_types();

// The entry of a number; null for a number that is not a packet type (0, 9, 245...).
const pkt_type_info_t* find_pkt_type(std::uint32_t value);

bool is_valid_pkt_type(std::uint32_t value);

// Whether the session layer compresses payloads of this type (101, 111, 121, 141, 151, 170).
bool is_compressed_type(std::uint32_t value);

// Whether a program of the given kind parses packets of the type.
bool is_accepted_by(receiver_e receiver, std::uint32_t value);

// A new, empty message of the class of the type; null for an invalid type.
std::unique_ptr<google::protobuf::MessageLite> new_message(std::uint32_t value);

// The packet type whose class is the message's class; empty for a class that
// is not a packet payload (records, the envelope itself).
std::optional<pkt_type_e> pkt_type_of(const google::protobuf::MessageLite& msg);

}  // namespace zorvane::libpkt::types
