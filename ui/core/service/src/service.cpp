#include <service.h>

#include <main_mng/main_mng.h>
#include <tools/file_names.h>

namespace zorvane::service {

service_t& service_t::instance()
{
    static service_t service;
    return service;
}

service_t::service_t()
    : impl::basic_service_t("Zorvane", "Zorvane Control Service",
                            "Helps protect your computer and privacy via network visualization")
{
}

service_t::~service_t() = default;

bool service_t::on_start(std::uint32_t& /*exit_code*/, std::uint32_t& /*specific_code*/)
{
    const std::string folder = get_service_data_folder();
    if (folder.empty())
        return false;
    if (main_mng_t::instance().start(folder))
        return true;
    // The stages have been taken down; the configuration and its database go too,
    // so nothing of the failed start outlives it.
    main_mng_t::instance().shutdown();
    return false;
}

void service_t::on_stop()
{
    if (main_mng_t::instance().is_running())
        main_mng_t::instance().shutdown();
}

std::string get_service_data_folder()
{
    return get_data_folder();
}

}  // namespace zorvane::service
