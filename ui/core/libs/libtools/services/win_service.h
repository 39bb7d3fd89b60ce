#pragma once
// Is a given system service running? Asked through the platform's service status.
#include <libplatform/services/service_status.h>

#include <string>

namespace zorvane::libtools::services {

class win_service_t {
public:
    // status answers the question; the default is the system's service manager.
    explicit win_service_t(std::u16string name,
                           libplatform::services::service_status_t* status = nullptr);
    virtual ~win_service_t() = default;

    const std::u16string& name() const { return name_; }

    // True when the service's state was read and it runs. error is false when the
    // state was read (whatever it is), true when it could not be read, including
    // for a name no installed service has (a name with unpaired surrogates names none).
    bool is_running(bool& error) const;

private:
    std::u16string name_;
    libplatform::services::service_status_t* status_;
};

bool is_service_running(const std::u16string& name, bool& error,
                        libplatform::services::service_status_t* status = nullptr);

}  // namespace zorvane::libtools::services
