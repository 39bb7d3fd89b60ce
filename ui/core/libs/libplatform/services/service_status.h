#pragma once
// Whether a system service runs. The service manager here is systemd; a name
// without a unit type ("EventLog") means its ".service" unit.
#include <memory>
#include <string>

namespace zorvane::libplatform::services {

class service_status_t {
public:
    virtual ~service_status_t() = default;

    // True when the service's state was read and it runs (active, or reloading
    // while it runs). error is false when the state was read, whatever it is, and
    // true when the manager could not be asked or knows no such service.
    virtual bool is_running(const std::string& name, bool& error) = 0;
};

// The backend of this system: systemd over the system bus.
std::unique_ptr<service_status_t> make_system_service_status();

}  // namespace zorvane::libplatform::services
