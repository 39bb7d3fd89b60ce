#include <libtools/services/win_service.h>

#include <libcore/text.h>

#include <memory>

namespace zorvane::libtools::services {

win_service_t::win_service_t(std::u16string name, libplatform::services::service_status_t* status)
    : name_(std::move(name)), status_(status)
{
}

bool win_service_t::is_running(bool& error) const
{
    error = true;
    const std::string name = libcore::wstr_to_str(name_);
    if (status_ != nullptr)
        return status_->is_running(name, error);
    const auto system = libplatform::services::make_system_service_status();
    return system->is_running(name, error);
}

bool is_service_running(const std::u16string& name, bool& error,
                        libplatform::services::service_status_t* status)
{
    return win_service_t(name, status).is_running(error);
}

}  // namespace zorvane::libtools::services
