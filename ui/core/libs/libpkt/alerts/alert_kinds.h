#pragma once
// The alert kinds, one row each: the handler id, the class of the payload its
// alerts carry, the service's handler that raises them, that handler's
// settings and cache classes and the state of a record newly made for it.
// The service and the program both read this table; adding a kind is one row
// here (with its messages in the .proto units) and one in the program.

#include <libpkt/proto/alerts/alerts.pb.h>
#include <libpkt/proto/alerts/cache/cache.pb.h>
#include <libpkt/proto/alerts/settings/settings.pb.h>
#include <libpkt/proto/common/common.pb.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <string_view>

namespace zorvane::libpkt::alerts {

using handler_kind_e = data::alert_handler_t_handlers_e;
using new_message_t = std::unique_ptr<google::protobuf::MessageLite> (*)();

// A new empty message of the class.
template <typename M>
std::unique_ptr<google::protobuf::MessageLite> new_message()
{
    return std::make_unique<M>();
}

// The class's name as the compiler spells it. The table finds a class by it at
// compile time: addresses of functions do not compare in a constant expression in
// every build (the sanitizers' among them).
template <typename M>
constexpr std::string_view class_key()
{
    return __PRETTY_FUNCTION__;
}

// A message class of a row: how to make one, and the key that names it.
struct message_class_t {
    new_message_t make = nullptr;  // null: the row has no such class
    std::string_view key;
};

struct alert_kind_t {
    handler_kind_e id;
    std::string_view handler;  // the service's handler class; empty for the engine's own alerts
    message_class_t payload;
    message_class_t settings;  // none: the handler has no settings
    message_class_t cache;     // none: it keeps no cache
    data::alert_handler_t_state_e first_state;
};

namespace kind_rows {
namespace d = data;
constexpr auto on = d::alert_handler_t_state_e_state_on_k;
constexpr auto off = d::alert_handler_t_state_e_state_off_k;
template <typename M>
constexpr message_class_t m{&new_message<M>, class_key<M>()};
constexpr message_class_t none{};

// In id order.
inline constexpr alert_kind_t table[] = {
    {d::alert_handler_t_handlers_e_hid_network_access_mntr_k, "network_access_mntr_t", m<network_access_mntr_t>,
     none, m<cache::network_access_cache_t>, on},
    {d::alert_handler_t_handlers_e_hid_file_modification_mntr_k, "file_modification_mntr_t",
     m<file_modification_mntr_t>, none, m<cache::file_modification_cache_t>, on},
    {d::alert_handler_t_handlers_e_hid_device_list_mntr_k, "device_list_mntr_t", m<device_list_mntr_t>, none,
     m<cache::device_list_cache_t>, on},
    {d::alert_handler_t_handlers_e_hid_app_info_mntr_k, "app_info_mntr_t", m<app_info_mntr_t>, none,
     m<cache::app_info_cache_t>, on},
    {d::alert_handler_t_handlers_e_hid_away_report_k, "away_report_t", m<away_report_t>, none, none, off},
    {d::alert_handler_t_handlers_e_hid_arp_table_mntr_k, "arp_table_mntr_t", m<arp_table_mntr_t>, none,
     m<cache::arp_table_cache_t>, on},
    {d::alert_handler_t_handlers_e_hid_overall_traffic_mntr_k, "overall_traffic_mntr_t", m<overall_traffic_mntr_t>,
     m<settings::overall_traffic_settings_t>, m<cache::overall_traffic_cache_t>, off},
    {d::alert_handler_t_handlers_e_hid_proxy_mntr_k, "proxy_mntr_t", m<proxy_mntr_t>, none, m<cache::proxy_cache_t>,
     on},
    {d::alert_handler_t_handlers_e_hid_dns_addrs_mntr_k, "dns_addrs_mntr_t", m<dns_addrs_mntr_t>, none,
     m<cache::dns_addrs_cache_t>, on},
    {d::alert_handler_t_handlers_e_hid_inet_access_mntr_k, "inet_access_mntr_t", m<inet_access_mntr_t>, none, none,
     off},
    {d::alert_handler_t_handlers_e_hid_remote_clients_mntr_k, "remote_clients_mntr_t", m<remote_clients_mntr_t>,
     none, none, on},
    {d::alert_handler_t_handlers_e_hid_suspicious_hosts_mntr_k, "suspicious_hosts_mntr_t",
     m<suspicious_hosts_mntr_t>, none, m<cache::suspicious_hosts_cache_t>, on},
    {d::alert_handler_t_handlers_e_hid_device_usage_mntr_k, "device_usage_mntr_t", m<device_usage_mntr_t>, none,
     none, off},
    {d::alert_handler_t_handlers_e_hid_ipnet_mntr_k, "ipnet_mntr_t", m<ipnet_mntr_t>,
     m<settings::ipnet_mntr_settings_t>, none, off},
    {d::alert_handler_t_handlers_e_hid_handler_update_mntr_k, "", m<alert_handler_update_mntr_t>, none, none, on},
    {d::alert_handler_t_handlers_e_hid_handlers_common_state_mntr_k, "", m<alert_handlers_common_state_mntr_t>, none,
     none, on},
};
}  // namespace kind_rows

inline constexpr auto& alert_kinds_k = kind_rows::table;

// The row of a handler id; null for 0 and for numbers that are no kind.
constexpr const alert_kind_t* find_alert_kind(std::uint32_t id)
{
    for (const alert_kind_t& k : alert_kinds_k)
        if (static_cast<std::uint32_t>(k.id) == id)
            return &k;
    return nullptr;
}

// The kind whose column (payload or settings) holds the class M;
// hid_not_set_k for a class of no kind.
template <typename M>
constexpr handler_kind_e kind_with(message_class_t alert_kind_t::*column)
{
    for (const alert_kind_t& k : alert_kinds_k)
        if ((k.*column).key == class_key<M>())
            return k.id;
    return data::alert_handler_t_handlers_e_hid_not_set_k;
}

// The kind whose alerts carry the payload class, or whose handler keeps the settings class.
template <typename Payload>
constexpr handler_kind_e kind_of_payload()
{
    return kind_with<Payload>(&alert_kind_t::payload);
}

template <typename Settings>
constexpr handler_kind_e kind_of_settings()
{
    return kind_with<Settings>(&alert_kind_t::settings);
}

}  // namespace zorvane::libpkt::alerts
