#include <service.h>

#include <main_mng/db_handlers/db_file.h>
#include <main_mng/main_mng.h>
#include <tools/file_names.h>

#include <cstdio>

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
    // The folder holds the key, the settings and the history: the service's alone. The
    // log is not started yet, so a failure goes to standard error, and the start goes on.
    std::string error;
    if (!manager::db::make_private_folder(folder, error))
        std::fprintf(stderr, "ZvWarden: %s\n", error.c_str());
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
