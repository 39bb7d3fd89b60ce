#pragma once
// Service status from systemd: the unit's LoadState and ActiveState read over the
// system bus. Reading a unit's properties makes systemd load it, so a stopped
// service that systemd has unloaded is still found.
#include <libplatform/services/service_status.h>

#include <string>

namespace zorvane::libplatform::services {

class systemd_status_t : public service_status_t {
public:
    bool is_running(const std::string& name, bool& error) override;

    // "EventLog" -> "EventLog.service"; names that carry a unit type stay as they are.
    static std::string unit_name(const std::string& name);
};

}  // namespace zorvane::libplatform::services
