#pragma once
// Handler 1: the first network activity of each application towards a named
// host. An alert needs the application's record, its first new flow outside
// the system process and the host name of exactly that flow; once raised,
// the application is remembered for good (the handler's cache).
#include <main_mng/alerts_mng/handlers/base_handler.h>

#include <libcore/time/periodic.h>
#include <libpkt/proto/common/common.pb.h>

#include <cstdint>
#include <map>
#include <memory>

namespace zorvane::service::manager::alerts::handlers {

class network_access_mntr_t : public base_handler_t {
public:
    static constexpr int id_k = kind_id<libpkt::alerts::network_access_mntr_t>();
    static constexpr std::uint32_t importance_k = 5;
    static constexpr std::uint64_t save_interval_ms_k = 60000;

    class alert_info_t {
    public:
        virtual ~alert_info_t() = default;
        std::uint32_t app_id = 0;
    };
    class app_info_t {
    public:
        virtual ~app_info_t() = default;
        libpkt::data::application_info_t info;
    };
    class flow_info_t {
    public:
        virtual ~flow_info_t() = default;
        libpkt::data::flow_info_t info;
    };
    class host_info_t {
    public:
        virtual ~host_info_t() = default;
        libpkt::data::hostname_t info;
    };
    class pending_info_t {
    public:
        virtual ~pending_info_t() = default;
        std::shared_ptr<app_info_t> app;
        std::shared_ptr<flow_info_t> flow;
        std::shared_ptr<host_info_t> host;
    };

    explicit network_access_mntr_t(std::shared_ptr<base_core_t> core);
    ~network_access_mntr_t() override;

    bool startup() override;
    void shutdown() override;
    void handle(const events::event_ptr_t& event) override;
    void on_timer(const std::uint64_t& now_ms) override;
    void load_cache(const bytes_t& cache) override;

    bool is_alerted(std::uint32_t app_id) const { return alerted_apps.count(app_id) != 0; }
    bool is_pending(std::uint32_t app_id) const { return pending_apps.count(app_id) != 0; }

private:
    void on_app_evt(const events::app_evt_t& event);
    void on_flow_evt(const events::flow_evt_t& event);
    void on_host_evt(const events::host_evt_t& event);
    void on_app_added(const libpkt::data::application_info_t& info);
    void on_app_changed(const libpkt::data::application_info_t& info);
    void on_flow_added(const libpkt::data::flow_info_t& info);
    void on_host_flows(const libpkt::data::hostname_t& hostname, const data::hostname_flows_t& host);
    // Raises the alert of a complete entry; true when the engine took it.
    bool raise_if_complete(pending_info_t& entry);
    void save_cache();

    std::map<std::uint32_t, alert_info_t> alerted_apps;
    bool modified = false;
    std::map<std::uint32_t, pending_info_t> pending_apps;
    libcore::clock::periodic_t save_timer{save_interval_ms_k};
};

}  // namespace zorvane::service::manager::alerts::handlers
