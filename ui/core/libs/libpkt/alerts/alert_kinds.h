#pragma once
// The alert kinds, one row each: the handler id, the class of the payload its
// alerts carry, the service's handler that raises them, that handler's
// settings and cache classes and the state of a record newly made for it.
// The service and the program both read this table; adding a kind is one row
// here (with its messages in the .proto units), its classes in the makers of
// handler_kinds.cpp, and one row in the program.
//
// The table names its classes and ids only: its readers (every handler, every
// alert of the program) need no generated message header for it. The ids are
// common.proto's numbers; the enumerations are declared here by their generated
// names, and the tests check each row against them.

#include <cstdint>
#include <iterator>
#include <string_view>

namespace zorvane::libpkt {

namespace data {
enum alert_handler_t_handlers_e : int;
enum alert_handler_t_state_e : int;
}  // namespace data

namespace alerts {

class network_access_mntr_t;
class file_modification_mntr_t;
class device_list_mntr_t;
class app_info_mntr_t;
class away_report_t;
class arp_table_mntr_t;
class overall_traffic_mntr_t;
class proxy_mntr_t;
class dns_addrs_mntr_t;
class inet_access_mntr_t;
class remote_clients_mntr_t;
class suspicious_hosts_mntr_t;
class device_usage_mntr_t;
class ipnet_mntr_t;
class alert_handler_update_mntr_t;
class alert_handlers_common_state_mntr_t;

namespace settings {
class overall_traffic_settings_t;
class ipnet_mntr_settings_t;
}  // namespace settings

namespace cache {
class network_access_cache_t;
class file_modification_cache_t;
class device_list_cache_t;
class app_info_cache_t;
class arp_table_cache_t;
class overall_traffic_cache_t;
class proxy_cache_t;
class dns_addrs_cache_t;
class suspicious_hosts_cache_t;
}  // namespace cache

using handler_kind_e = data::alert_handler_t_handlers_e;

// The class's name as the compiler spells it. The table finds a class by it at
// compile time: addresses of functions do not compare in a constant expression in
// every build (the sanitizers' among them). A declared class is enough.
template <typename M>
constexpr std::string_view class_key()
{
    return __PRETTY_FUNCTION__;
}

struct alert_kind_t {
    handler_kind_e id;
    std::string_view handler;   // the service's handler class; empty for the engine's own alerts
    std::string_view payload;   // class_key of each class; empty: the row has no such class
    std::string_view settings;  // none: the handler has no settings
    std::string_view cache;     // none: it keeps no cache
    data::alert_handler_t_state_e first_state;
};

namespace kind_rows {
constexpr handler_kind_e id(int n) { return static_cast<handler_kind_e>(n); }
constexpr auto on = static_cast<data::alert_handler_t_state_e>(2);   // state_on_k
constexpr auto off = static_cast<data::alert_handler_t_state_e>(1);  // state_off_k
template <typename M>
constexpr std::string_view m = class_key<M>();
constexpr std::string_view none{};

// In id order: hid_network_access_mntr_k = 1 and so on, as the handler names them.
inline constexpr alert_kind_t table[] = {
    {id(1), "network_access_mntr_t", m<network_access_mntr_t>, none, m<cache::network_access_cache_t>, on},
    {id(2), "file_modification_mntr_t", m<file_modification_mntr_t>, none, m<cache::file_modification_cache_t>, on},
    {id(4), "device_list_mntr_t", m<device_list_mntr_t>, none, m<cache::device_list_cache_t>, on},
    {id(5), "app_info_mntr_t", m<app_info_mntr_t>, none, m<cache::app_info_cache_t>, on},
    {id(6), "away_report_t", m<away_report_t>, none, none, off},
    {id(7), "arp_table_mntr_t", m<arp_table_mntr_t>, none, m<cache::arp_table_cache_t>, on},
    {id(8), "overall_traffic_mntr_t", m<overall_traffic_mntr_t>, m<settings::overall_traffic_settings_t>,
     m<cache::overall_traffic_cache_t>, off},
    {id(9), "proxy_mntr_t", m<proxy_mntr_t>, none, m<cache::proxy_cache_t>, on},
    {id(10), "dns_addrs_mntr_t", m<dns_addrs_mntr_t>, none, m<cache::dns_addrs_cache_t>, on},
    {id(11), "inet_access_mntr_t", m<inet_access_mntr_t>, none, none, off},
    {id(12), "remote_clients_mntr_t", m<remote_clients_mntr_t>, none, none, on},
    {id(13), "suspicious_hosts_mntr_t", m<suspicious_hosts_mntr_t>, none, m<cache::suspicious_hosts_cache_t>, on},
    {id(14), "device_usage_mntr_t", m<device_usage_mntr_t>, none, none, off},
    {id(15), "ipnet_mntr_t", m<ipnet_mntr_t>, m<settings::ipnet_mntr_settings_t>, none, off},
    // hid_handler_update_mntr_k and hid_handlers_common_state_mntr_k: the engine's own.
    {id(100), "", m<alert_handler_update_mntr_t>, none, none, on},
    {id(101), "", m<alert_handlers_common_state_mntr_t>, none, none, on},
};
}  // namespace kind_rows

inline constexpr auto& alert_kinds_k = kind_rows::table;

// hid_not_set_k: the id of no kind.
inline constexpr handler_kind_e no_kind_k = kind_rows::id(0);

// The row of a handler id; null for 0 and for numbers that are no kind.
constexpr const alert_kind_t* find_alert_kind(std::uint32_t id)
{
    for (const alert_kind_t& k : alert_kinds_k)
        if (static_cast<std::uint32_t>(k.id) == id)
            return &k;
    return nullptr;
}

// The kind whose column (payload or settings) holds the class M;
// no_kind_k for a class of no kind.
template <typename M>
constexpr handler_kind_e kind_with(std::string_view alert_kind_t::*column)
{
    for (const alert_kind_t& k : alert_kinds_k)
        if (k.*column == class_key<M>())
            return k.id;
    return no_kind_k;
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

}  // namespace alerts
}  // namespace zorvane::libpkt
