/*
 * Creates empty protobuf messages for an alert kind known only by its number, and holds the
 * default settings and the rules for changing them. A number is looked up in the table of kinds,
 * the row gives a class key, and the key finds a maker that allocates the message. Compile-time
 * checks keep the table and the makers in step. Change requests arrive as serialized settings and
 * are merged into the current ones field by field, with a report of what was taken.
 */
#include <libpkt/alerts/handler_kinds.h>
#include <libpkt/parse_peer.h>
#include <libpkt/proto/alerts/alerts.pb.h>
#include <libpkt/proto/alerts/cache/cache.pb.h>

#include <string_view>

namespace zorvane::libpkt::alerts {

namespace {

using new_message_t = std::unique_ptr<google::protobuf::MessageLite> (*)();

// Ties a class key from the table of kinds to a function that allocates that class.
struct maker_t {
    std::string_view key;
    new_message_t make;
};

// The lambda captures nothing, so it converts to a plain function pointer and the makers can be
// constants. The key comes from the same class_key the table uses, so the two match for the same
// class.
template <typename M>
constexpr maker_t maker{class_key<M>(),
                        []() -> std::unique_ptr<google::protobuf::MessageLite> { return std::make_unique<M>(); }};

// Every class the table of kinds names, here where the message headers are.
constexpr maker_t makers[] = {
    maker<network_access_mntr_t>,
    maker<file_modification_mntr_t>,
    maker<device_list_mntr_t>,
    maker<app_info_mntr_t>,
    maker<away_report_t>,
    maker<arp_table_mntr_t>,
    maker<overall_traffic_mntr_t>,
    maker<proxy_mntr_t>,
    maker<dns_addrs_mntr_t>,
    maker<inet_access_mntr_t>,
    maker<remote_clients_mntr_t>,
    maker<suspicious_hosts_mntr_t>,
    maker<device_usage_mntr_t>,
    maker<ipnet_mntr_t>,
    maker<alert_handler_update_mntr_t>,
    maker<alert_handlers_common_state_mntr_t>,
    maker<settings::overall_traffic_settings_t>,
    maker<settings::ipnet_mntr_settings_t>,
    maker<cache::network_access_cache_t>,
    maker<cache::file_modification_cache_t>,
    maker<cache::device_list_cache_t>,
    maker<cache::app_info_cache_t>,
    maker<cache::arp_table_cache_t>,
    maker<cache::overall_traffic_cache_t>,
    maker<cache::proxy_cache_t>,
    maker<cache::dns_addrs_cache_t>,
    maker<cache::suspicious_hosts_cache_t>,
};

constexpr const maker_t* find_maker(std::string_view key)
{
    for (const maker_t& m : makers)
        if (m.key == key)
            return &m;
    return nullptr;
}

// Runs at compile time over the three class columns of the table. Empty keys are passed over,
// since they mean that the row has no such class.
constexpr bool every_class_made()
{
    for (const alert_kind_t& k : alert_kinds_k)
        for (std::string_view key : {k.payload, k.settings, k.cache})
            if (!key.empty() && find_maker(key) == nullptr)
                return false;
    return true;
}
// Without this check a class added to the table but not to `makers` would show only at run time,
// as a null message.
static_assert(every_class_made(), "a class of the table of kinds has no maker");
// The table's header writes these enumerators as the bare numbers 2, 1 and 0, because it only
// declares the enumerations. The generated values are visible here, so a renumbering stops the
// build.
static_assert(kind_rows::on == data::alert_handler_t_state_e_state_on_k &&
              kind_rows::off == data::alert_handler_t_state_e_state_off_k &&
              no_kind_k == data::alert_handler_t_handlers_e_hid_not_set_k);

// Null means that the row has no such class. A key taken from the table does have a maker, as the
// assertion above proves.
std::unique_ptr<google::protobuf::MessageLite> make(std::string_view key)
{
    const maker_t* m = key.empty() ? nullptr : find_maker(key);
    return m != nullptr ? m->make() : nullptr;
}

}  // namespace

// The caller owns the new message. Null comes back only for an unknown kind, as the rows all name
// a payload.
std::unique_ptr<google::protobuf::MessageLite> new_alert_payload(std::uint32_t kind)
{
    const alert_kind_t* k = find_alert_kind(kind);
    return k != nullptr ? make(k->payload) : nullptr;
}

// Null for an unknown kind and also for a known one without settings; only 8 and 15 have them.
std::unique_ptr<google::protobuf::MessageLite> new_handler_settings(std::uint32_t kind)
{
    const alert_kind_t* k = find_alert_kind(kind);
    return k != nullptr ? make(k->settings) : nullptr;
}

// Null does not prove the kind unknown: 6, for one, is in the table but keeps no cache.
std::unique_ptr<google::protobuf::MessageLite> new_handler_cache(std::uint32_t kind)
{
    const alert_kind_t* k = find_alert_kind(kind);
    return k != nullptr ? make(k->cache) : nullptr;
}

data::alert_handler_t_state_e default_handler_state(std::uint32_t kind)
{
    const alert_kind_t* k = find_alert_kind(kind);
    return k != nullptr ? k->first_state : data::alert_handler_t_state_e_state_not_set_k;
}

settings::overall_traffic_settings_t default_overall_traffic_settings()
{
    settings::overall_traffic_settings_t s;
    s.set_mode(settings::overall_traffic_settings_t_modes_e_mode_interval_k);
    s.set_local_traffic(settings::overall_traffic_settings_t_states_e_all_traffic_k);
    s.set_direction(settings::overall_traffic_settings_t_directions_e_direction_total_k);
    // 150 * 2^30 = 161,061,273,600, more than 32 bits hold; the ull suffix keeps the shift in 64
    // bits.
    s.set_limit(150ull << 30);
    s.set_interval(settings::overall_traffic_settings_t_intervals_e_interval_month_k);
    s.set_start_day(1);
    return s;
}

settings::ipnet_mntr_settings_t default_ipnet_mntr_settings()
{
    settings::ipnet_mntr_settings_t s;
    s.set_mode(settings::ipnet_mntr_settings_t_modes_e_new_devices_only_k);
    return s;
}

// Merges the fields present in the request into `current`. A field goes to `accepted` only if its
// value differs, to `refused` if it is out of range, and to neither if it is already set so. A
// refusal does not stop the rest: limit 0 with start day 5, over a current day of 1, refuses the
// limit but still sets the day and start_day_changed.
overall_traffic_change_t apply_overall_traffic_change(settings::overall_traffic_settings_t& current,
                                                      const std::string& change)
{
    overall_traffic_change_t out;
    settings::overall_traffic_settings_t req;
    // Nothing has been touched yet, so a request that cannot be parsed leaves `current` as it was
    // and `parsed` unset.
    if (!parse_peer(req, change))
        return out;
    out.parsed = true;

    auto& acc = out.accepted;
    auto& ref = out.refused;
    if (req.has_mode() && req.mode() != current.mode()) {
        current.set_mode(req.mode());
        acc.set_mode(req.mode());
        out.mode_changed = true;
    }
    if (req.has_local_traffic() && req.local_traffic() != current.local_traffic()) {
        current.set_local_traffic(req.local_traffic());
        acc.set_local_traffic(req.local_traffic());
    }
    if (req.has_direction() && req.direction() != current.direction()) {
        current.set_direction(req.direction());
        acc.set_direction(req.direction());
    }
    // Zero is tested before the comparison, so it is reported as refused whatever the current
    // limit is.
    if (req.has_limit()) {
        if (req.limit() == 0) {
            ref.set_limit(0);
        } else if (req.limit() != current.limit()) {
            current.set_limit(req.limit());
            acc.set_limit(req.limit());
        }
    }
    if (req.has_interval() && req.interval() != current.interval()) {
        current.set_interval(req.interval());
        acc.set_interval(req.interval());
        out.interval_changed = true;
    }
    if (req.has_start_day()) {
        // Days 1 and 31 are both allowed; 0 and 32 are refused and sent back with the value asked
        // for.
        if (req.start_day() < 1 || req.start_day() > 31) {
            ref.set_start_day(req.start_day());
        } else if (req.start_day() != current.start_day()) {
            current.set_start_day(req.start_day());
            acc.set_start_day(req.start_day());
            out.start_day_changed = true;
        }
    }
    return out;
}

// Works like the merge above for the single field `mode`; `accepted` stays empty when the mode
// asked for is already the current one.
ipnet_mntr_change_t apply_ipnet_mntr_change(settings::ipnet_mntr_settings_t& current, const std::string& change)
{
    ipnet_mntr_change_t out;
    settings::ipnet_mntr_settings_t req;
    if (!parse_peer(req, change))
        return out;
    out.parsed = true;
    if (req.has_mode() && req.mode() != current.mode()) {
        current.set_mode(req.mode());
        out.accepted.set_mode(req.mode());
    }
    return out;
}

}  // namespace zorvane::libpkt::alerts
