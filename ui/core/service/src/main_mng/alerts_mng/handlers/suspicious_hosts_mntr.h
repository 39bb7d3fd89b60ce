#pragma once
// Handler 13: alerts when an application talks to a host of the suspicious-hosts list,
// at most once per listed name and application every 30 seconds. The list is fetched
// at most once a day on a thread of its own, so the engine never waits for the network;
// only the exchange of the old list for the new one happens under the list's lock.
#include <main_mng/alerts_mng/handlers/base_handler.h>
#include <main_mng/alerts_mng/handlers/list_fetcher.h>

#include <libcore/common/cont/lockable_var.h>
#include <libcore/time/periodic.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace zorvane::service::manager::alerts::handlers {

class suspicious_hosts_mntr_t : public base_handler_t {
public:
    static constexpr int id_k = kind_id<libpkt::alerts::suspicious_hosts_mntr_t>();
    static constexpr std::uint32_t importance_k = 5;
    // Retry after a failed fetch: 5 minutes, doubling, never later than the daily check.
    static constexpr std::uint32_t first_retry_s = 300;
    static constexpr std::uint32_t day_s = 86400;
    // Listed names held at most: each costs a hundred bytes and more beside its text, so
    // the byte cap of the download alone lets a list of short names take gigabytes.
    static constexpr std::size_t max_names = 100'000;

    class notification_t {
    public:
        virtual ~notification_t() = default;
        bool is_suppressed(std::uint32_t app_id, std::uint64_t now);
        std::map<std::uint32_t, std::uint64_t> until;
    };

    class name_info_t {
    public:
        virtual ~name_info_t() = default;
        void set_name(const std::string& name);
        std::int32_t level = 0;
        std::uint64_t key = 0;
        notification_t notification;
    };

    class cache_data_t {
    public:
        virtual ~cache_data_t() = default;
        void swap(cache_data_t& other);
        std::uint64_t revision = 0;
        std::uint32_t next_update = 0;
        std::map<std::uint64_t, std::shared_ptr<name_info_t>> names;
        std::string text;
        bool modified = false;
    };

    // The service's: the endpoint and trusted certificates of the monitor settings.
    explicit suspicious_hosts_mntr_t(std::shared_ptr<base_core_t> core);
    suspicious_hosts_mntr_t(std::shared_ptr<base_core_t> core, std::shared_ptr<list_fetcher_t> fetcher,
                            std::string base_url);
    ~suspicious_hosts_mntr_t() override;

    void shutdown() override;
    void handle(const events::event_ptr_t& event) override;
    void on_timer(const std::uint64_t& now_ms) override;
    void load_cache(const bytes_t& cache) override;

    // A whole list document: false for bad JSON, a root that is not an object, a
    // revision that is not a string of decimal digits within 64 bits, a level that is
    // not an object, or more than `max_names` names; `data` is then not changed.
    static bool parse_list(cache_data_t& data);

    // For tests: whether a fetch thread is running now, and the held revision.
    bool fetching() const { return fetch_thread.joinable() && !fetch_done.load(); }
    std::uint64_t held_revision();

private:
    void check_update();
    void collect_fetch();
    void stop_fetch();
    void save_cache();
    void purge_notifications(std::uint64_t now);
    void on_host_evt(const events::host_evt_t& event);
    void raise_host_alert(std::int32_t level, const libpkt::data::hostname_t& host,
                          const libpkt::data::flow_info_t& flow);

    libcore::common::cont::lockable_var_t<cache_data_t> cache;
    // The check's period is hourly; a retry due sooner shortens one wait.
    libcore::clock::periodic_t check_timer{3600000};
    libcore::clock::periodic_t save_timer{1000};
    libcore::clock::periodic_t purge_timer{600000};

    std::shared_ptr<list_fetcher_t> fetcher;
    std::string base_url;
    std::uint32_t retry_s = first_retry_s;
    // The fetch thread's result, handed over once `fetch_done` is set.
    std::thread fetch_thread;
    std::atomic<bool> fetch_done{false};
    std::atomic<bool> fetch_abort{false};
    bool fetch_ok = false;
    cache_data_t fetched;
};

}  // namespace zorvane::service::manager::alerts::handlers
