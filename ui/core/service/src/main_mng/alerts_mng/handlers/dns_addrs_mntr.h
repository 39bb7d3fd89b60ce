#pragma once
// Handler 10: the DNS servers of each adapter that is up, and an alert when
// they change. An adapter that went down keeps its last servers in the
// baseline, so one that comes back with other servers (a rogue DHCP answer)
// is alerted too.
#include <main_mng/alerts_mng/handlers/base_handler.h>
#include <main_mng/alerts_mng/handlers/read_failures.h>

#include <libcore/time/periodic.h>
#include <libplatform/dns_servers/dns_servers.h>

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace zorvane::service::manager::alerts::handlers {

class dns_addrs_mntr_t : public base_handler_t {
public:
    using reader_ptr_t = std::shared_ptr<libplatform::dns_servers::dns_servers_reader_t>;
    using addrs_t = std::set<boost::asio::ip::address>;

    static constexpr int id_k = kind_id<libpkt::alerts::dns_addrs_mntr_t>();
    static constexpr std::uint32_t importance_k = 5;
    static constexpr std::uint64_t check_interval_ms_k = 2000;
    static constexpr std::uint64_t save_interval_ms_k = 60000;
    // Adapters kept while they are down; beyond that the rest are forgotten.
    static constexpr std::size_t max_departed_k = 64;

    struct adapter_info_t {
        adapter_info_t() = default;
        adapter_info_t(const adapter_info_t&) = default;
        adapter_info_t(adapter_info_t&&) = default;
        adapter_info_t& operator=(const adapter_info_t&) = default;
        adapter_info_t& operator=(adapter_info_t&&) = default;
        virtual ~adapter_info_t() = default;
        void set_name(const std::string& text);

        std::u16string friendly_name;
        std::u16string description;
        addrs_t dns_addrs;
        std::string name;
        bool present = true;  // up at the last check
    };
    using adapters_t = std::map<std::string, adapter_info_t>;

    explicit dns_addrs_mntr_t(std::shared_ptr<base_core_t> core, reader_ptr_t reader = nullptr);
    ~dns_addrs_mntr_t() override;

    bool startup() override;
    void shutdown() override;
    void handle(const events::event_ptr_t& event) override;
    void on_timer(const std::uint64_t& now_ms) override;
    void load_cache(const bytes_t& cache) override;

    // For tests.
    const adapters_t& baseline() const { return adapters; }

private:
    bool get_adapters(adapters_t& out);
    void check_adapters();
    void raise_addrs_changed(const adapter_info_t& now, const addrs_t& added, const addrs_t& removed);
    void save_cache();

    reader_ptr_t reader;
    adapters_t adapters;
    bool modified = false;
    libcore::clock::periodic_t check_timer{check_interval_ms_k};
    libcore::clock::periodic_t save_timer{save_interval_ms_k};
    read_failures_t failures{"zorvane::service::manager::alerts::handlers::dns_addrs_mntr_t: reading the adapters"};
};

}  // namespace zorvane::service::manager::alerts::handlers
