/*
 * Builds the list of functions that each create one alert handler from the shared core. Filling
 * the list creates no handler; that happens when the caller runs an entry.
 */
#include <main_mng/alerts_mng/handlers/handler_factory.h>
#include <main_mng/alerts_mng/handlers/app_info_mntr.h>
#include <main_mng/alerts_mng/handlers/arp_table_mntr.h>
#include <main_mng/alerts_mng/handlers/away_report.h>
#include <main_mng/alerts_mng/handlers/device_list_mntr.h>
#include <main_mng/alerts_mng/handlers/device_usage_mntr.h>
#include <main_mng/alerts_mng/handlers/dns_addrs_mntr.h>
#include <main_mng/alerts_mng/handlers/file_modification_mntr.h>
#include <main_mng/alerts_mng/handlers/inet_access_mntr.h>
#include <main_mng/alerts_mng/handlers/ipnet_mntr.h>
#include <main_mng/alerts_mng/handlers/network_access_mntr.h>
#include <main_mng/alerts_mng/handlers/overall_traffic_mntr.h>
#include <main_mng/alerts_mng/handlers/proxy_mntr.h>
#include <main_mng/alerts_mng/handlers/remote_clients_mntr.h>
#include <main_mng/alerts_mng/handlers/suspicious_hosts_mntr.h>

namespace zorvane::service::manager::alerts::handlers {

namespace {

// H must be constructible from the core alone. Handlers with further dependencies meet this with a
// default argument, as dns_addrs_mntr_t does for its reader, or with a separate constructor, as
// file_modification_mntr_t does.
template <typename H>
make_handler_t make()
{
    return [](const std::shared_ptr<base_core_t>& core) -> std::unique_ptr<base_handler_t> {
        return std::make_unique<H>(core);
    };
}

}  // namespace

// Creation order: 1, 2, 4, 7, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15.
handler_factory_t default_handler_factory()
{
    // The position in this list sets the creation order, while a handler's id comes from its own
    // class. Moving an entry therefore changes when it is created, not its id.
    return {
        make<network_access_mntr_t>(),  make<file_modification_mntr_t>(),
        make<device_list_mntr_t>(),     make<arp_table_mntr_t>(),
        make<app_info_mntr_t>(),        make<away_report_t>(),
        make<overall_traffic_mntr_t>(), make<proxy_mntr_t>(),
        make<dns_addrs_mntr_t>(),       make<inet_access_mntr_t>(),
        make<remote_clients_mntr_t>(),  make<suspicious_hosts_mntr_t>(),
        make<device_usage_mntr_t>(),    make<ipnet_mntr_t>(),
    };
}

}  // namespace zorvane::service::manager::alerts::handlers
