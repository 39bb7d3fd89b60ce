#pragma once
// Handler 4: one alert for every network adapter or driver that joins or leaves the
// machine's device list: hardware only, the interfaces backed by a bus device and their
// drivers (virtual interfaces and modules loaded on demand come and go with every
// container). The first comparison runs 30 s after start, later ones when an adapter comes
// or goes (heard on an event thread of its own) or 30 s after a wake-up. The known list
// survives restarts in the cache.
#include <main_mng/alerts_mng/handlers/base_handler.h>

#include <libcore/time/periodic.h>
#include <libplatform/hardware/hardware.h>

#include <mutex>

#include <set>
#include <string>
#include <vector>

namespace zorvane::service::manager::alerts::handlers {

class device_list_mntr_t : public base_handler_t {
public:
    static constexpr int id_k = kind_id<libpkt::alerts::device_list_mntr_t>();
    static constexpr std::uint32_t importance_k = 5;

    struct guid_t {
        std::uint32_t data1 = 0;
        std::uint16_t data2 = 0;
        std::uint16_t data3 = 0;
        std::uint8_t data4[8] = {};
    };

    class wnd_event_t {
    public:
        virtual ~wnd_event_t() = default;
        std::int32_t type = 0;  // 1 adapter arrived, 2 adapter removed, 3 resumed from sleep
    };

    class device_info_t {
    public:
        virtual ~device_info_t() = default;
        // Each text ends with its NUL unit, as the stored and sent forms carry it.
        std::u16string description;
        std::u16string friendly_name;
        std::u16string instance_id;
        std::uint64_t instance_hash = 0;
        guid_t class_guid;
    };

    struct device_info_cmp_t {
        bool operator()(const device_info_t& a, const device_info_t& b) const
        {
            return a.instance_hash < b.instance_hash;
        }
    };
    using device_set_t = std::set<device_info_t, device_info_cmp_t>;

    class device_info_diff_t {
    public:
        virtual ~device_info_diff_t() = default;
        std::int32_t action = 0;  // 1 added, 2 removed
        device_info_t info;
    };

    // The service's: sysfs, udev and logind.
    explicit device_list_mntr_t(std::shared_ptr<base_core_t> core);
    device_list_mntr_t(std::shared_ptr<base_core_t> core,
                       std::shared_ptr<libplatform::hardware::device_source_t> source,
                       std::unique_ptr<libplatform::hardware::device_events_t> events);
    ~device_list_mntr_t() override;

    bool startup() override;
    void shutdown() override;
    void handle(const events::event_ptr_t& event) override;
    void on_timer(const std::uint64_t& now_ms) override;
    void load_cache(const bytes_t& cache) override;

    static std::vector<device_info_diff_t> compare_devices(const device_set_t& known, const device_set_t& fresh);
    static device_info_t make_info(const libplatform::hardware::hw_device_t& d);

private:
    bool enumerate_class(libplatform::hardware::device_class_e cls, device_set_t& into);
    void initial_scan();
    void rescan();
    void process_wnd_events();
    void store_device_cache();
    void raise_device_alerts(const std::vector<device_info_diff_t>& diffs);
    static void apply_device_diffs(const std::vector<device_info_diff_t>& diffs, device_set_t& set);

    // Shared with the event thread's sink: a thread left running after a stop that timed
    // out still has it when the handler is gone.
    struct wnd_queue_t {
        std::mutex lock;
        std::vector<wnd_event_t> events;
    };
    static void post_wnd_event(wnd_queue_t& queue, std::int32_t type);

    std::shared_ptr<libplatform::hardware::device_source_t> source;
    bool events_running = false;

    std::shared_ptr<wnd_queue_t> wnd_events = std::make_shared<wnd_queue_t>();
    std::mutex devices_lock;
    device_set_t devices;
    bool cache_dirty = false;
    libcore::clock::periodic_t events_timer{2000};
    libcore::clock::periodic_t store_timer{60000};
    std::uint64_t rescan_at = 0;
    std::uint64_t initial_scan_at = 0;
    // Last: stopped before the rest of the handler goes.
    std::unique_ptr<libplatform::hardware::device_events_t> events;
};

}  // namespace zorvane::service::manager::alerts::handlers
