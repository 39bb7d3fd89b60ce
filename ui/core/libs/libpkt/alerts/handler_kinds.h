#pragma once
// What belongs to each alert handler kind: its payload, settings and cache
// classes, the state of a newly created record, the built-in settings of the
// kinds that have settings, and how a settings change is taken apart.

#include <libpkt/alerts/alert_kinds.h>
#include <libpkt/proto/alerts/settings/settings.pb.h>
#include <libpkt/proto/common/common.pb.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zorvane::libpkt::alerts {

// A new empty message of the kind's class (alert_kinds.h); null for a kind
// without one.
std::unique_ptr<google::protobuf::MessageLite> new_alert_payload(std::uint32_t kind);
std::unique_ptr<google::protobuf::MessageLite> new_handler_settings(std::uint32_t kind);
std::unique_ptr<google::protobuf::MessageLite> new_handler_cache(std::uint32_t kind);

// State of a record the service creates for a kind (alert_kinds.h);
// state_not_set_k for 0 and numbers that are no kind. The tray state of a new
// record is always on.
data::alert_handler_t_state_e default_handler_state(std::uint32_t kind);

// Settings a handler starts with and stores when none are stored yet.
settings::overall_traffic_settings_t default_overall_traffic_settings();
settings::ipnet_mntr_settings_t default_ipnet_mntr_settings();

struct overall_traffic_change_t {
    bool parsed = false;  // false: nothing accepted, nothing refused
    settings::overall_traffic_settings_t accepted;
    settings::overall_traffic_settings_t refused;
    bool mode_changed = false;       // the period starts again
    bool interval_changed = false;   // in interval mode the period end moves
    bool start_day_changed = false;  // in start-day mode the period end moves
};

// Takes apart a settings change of the traffic-limit kind against `current`,
// which receives the accepted values: a present value that differs is
// accepted, except a limit of 0 and a start day outside 1 to 31, which are
// refused.
overall_traffic_change_t apply_overall_traffic_change(settings::overall_traffic_settings_t& current,
                                                      const std::string& change);

struct ipnet_mntr_change_t {
    bool parsed = false;
    settings::ipnet_mntr_settings_t accepted;  // nothing is ever refused
};

// A present mode that differs from `current` is accepted.
ipnet_mntr_change_t apply_ipnet_mntr_change(settings::ipnet_mntr_settings_t& current, const std::string& change);

}  // namespace zorvane::libpkt::alerts
