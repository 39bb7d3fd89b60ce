#pragma once
// The control service: its names, and its work through the main manager.
#include <impl/basic_service.h>

#include <string>

namespace zorvane::service {

class service_t : public impl::basic_service_t {
public:
    static service_t& instance();

    service_t();
    ~service_t() override;

    bool on_start(std::uint32_t& exit_code, std::uint32_t& specific_code) override;
    void on_stop() override;

protected:
    void describe_unit(libplatform::services::unit_t& unit) const override;
};

// The service's data folder, ending in '/'; empty when the common folder is unknown.
std::string get_service_data_folder();

}  // namespace zorvane::service
