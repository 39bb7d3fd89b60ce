#pragma once
// Handler 14: an alert when a process starts or stops using a camera or a microphone,
// naming the device and the process's application. Two watchers find the uses from the
// processes' open device nodes about once a second (one walk for both), or from the
// sound server's capture streams where it holds the device; a use by a process the
// applications manager has not reported yet waits for it, and is alerted under
// application 0 when no report comes within a grace period (a program that makes no
// network traffic). While the monitor is off nothing is looked at; switched on, it takes
// the uses of that moment as its starting point.
#include <main_mng/alerts_mng/handlers/base_handler.h>

#include <libcore/time/periodic.h>
#include <libplatform/hardware/capture.h>
#include <libplatform/hardware/hardware.h>

#include <mutex>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zorvane::service::manager::alerts::handlers {

class device_usage_mntr_t : public base_handler_t {
public:
    static constexpr int id_k = kind_id<libpkt::alerts::device_usage_mntr_t>();
    static constexpr std::uint32_t importance_k = 5;
    static constexpr std::uint64_t grace_ms = 10000;
    static constexpr std::size_t max_processes = 65536;
    static constexpr std::size_t max_pending = 4096;

    class device_action_t {
    public:
        virtual ~device_action_t() = default;
        std::int32_t device = 0;  // 1 camera, 2 microphone
        std::int32_t action = 0;  // 1 captured, 2 released
        std::u16string device_name;
        std::uint64_t process_id = 0;
    };

    // One process using one device, by the device's key.
    struct usage_node_t {
        std::uint64_t process_id = 0;
        std::uint64_t device_hash = 0;
        bool operator<(const usage_node_t& o) const
        {
            return process_id != o.process_id ? process_id < o.process_id : device_hash < o.device_hash;
        }
        bool operator==(const usage_node_t& o) const
        {
            return process_id == o.process_id && device_hash == o.device_hash;
        }
    };

    struct capture_info_t {
        std::string node;
        std::u16string display_name;
    };

    class camera_usage_watcher_t {
    public:
        explicit camera_usage_watcher_t(std::shared_ptr<libplatform::hardware::capture_source_t> source);
        virtual ~camera_usage_watcher_t() = default;
        void update_cameras();
        void check_usage(std::vector<device_action_t>& actions, std::uint64_t now, bool baseline);

    private:
        std::shared_ptr<libplatform::hardware::capture_source_t> source;
        std::mutex lock;
        std::map<std::uint64_t, capture_info_t> cameras;
        std::set<usage_node_t> users;
        std::vector<device_action_t> pending_actions;
    };

    class microphone_usage_watcher_t {
    public:
        explicit microphone_usage_watcher_t(std::shared_ptr<libplatform::hardware::capture_source_t> source);
        virtual ~microphone_usage_watcher_t() = default;
        void update_microphones();
        void check_usage(std::vector<device_action_t>& actions, std::uint64_t now, bool baseline);

    private:
        device_action_t make_action(const usage_node_t& use, std::int32_t action) const;
        std::shared_ptr<libplatform::hardware::capture_source_t> source;
        std::mutex lock;
        std::map<std::uint64_t, capture_info_t> microphones;
        std::set<usage_node_t> users;
        std::vector<std::pair<std::uint64_t, usage_node_t>> waiting_users;
        std::vector<device_action_t> pending_actions;
    };

    // The service's: the machine's device nodes (or the stand-ins of the monitor
    // settings), udev and logind for device changes and wake-ups.
    explicit device_usage_mntr_t(std::shared_ptr<base_core_t> core);
    device_usage_mntr_t(std::shared_ptr<base_core_t> core,
                        std::shared_ptr<libplatform::hardware::capture_source_t> source,
                        std::unique_ptr<libplatform::hardware::device_events_t> events);
    ~device_usage_mntr_t() override;

    bool startup() override;
    void shutdown() override;
    void handle(const events::event_ptr_t& event) override;
    void on_timer(const std::uint64_t& now_ms) override;

    // A 64-bit FNV-1a of the text's UTF-16LE units.
    static std::uint64_t hash_wstring(const std::u16string& text);

private:
    class round_scan_t;
    struct pending_use_t {
        device_action_t action;
        std::uint64_t since = 0;
    };
    void on_proc_evt(const events::proc_evt_t& event);
    void resolve_process(const libpkt::data::process_info_t& info);
    void report_action(const device_action_t& action);
    void raise_use(const device_action_t& action, std::uint32_t app_id);
    void update_watchers();
    void check_watchers(std::uint64_t now, bool baseline);
    void report_overdue(std::uint64_t now);

    std::shared_ptr<round_scan_t> source;
    std::unique_ptr<libplatform::hardware::device_events_t> events;
    bool active = false;  // on at the last timer call
    std::uint64_t source_generation = 0;
    bool events_running = false;
    std::shared_ptr<camera_usage_watcher_t> camera_watcher;
    std::shared_ptr<microphone_usage_watcher_t> microphone_watcher;
    std::map<std::uint64_t, std::vector<pending_use_t>> pending_uses;
    std::map<std::uint64_t, std::uint32_t> process_apps;
    std::atomic<bool> devices_changed{false};
    libcore::clock::periodic_t check_timer{500};
    std::uint64_t first_check_at = 0;
};

}  // namespace zorvane::service::manager::alerts::handlers
