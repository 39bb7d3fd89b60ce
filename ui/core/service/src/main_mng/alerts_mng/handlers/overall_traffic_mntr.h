#pragma once
// Handler 8, the traffic limit: adds up the bytes of every flow over the
// current period and alerts once when a quarter of the limit is left
// (level 2) and once when the limit is reached (level 1). Periods end at
// the local midnight of the machine's time zone.
#include <main_mng/alerts_mng/handlers/base_handler.h>

#include <libcore/time/periodic.h>
#include <libpkt/proto/alerts/settings/settings.pb.h>
#include <libpkt/proto/common/common.pb.h>

#include <mutex>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zorvane::service::manager::alerts::handlers {

class overall_traffic_mntr_t : public base_handler_t {
public:
    using settings_t = libpkt::alerts::settings::overall_traffic_settings_t;

    static constexpr int id_k = kind_id<libpkt::alerts::overall_traffic_mntr_t>();
    static constexpr std::uint32_t importance_k = 5;
    static constexpr std::uint32_t local_flag_k = 0x1000;
    static constexpr std::uint64_t save_interval_ms_k = 60000;
    static constexpr std::uint64_t clear_check_ms_k = 60000;
    static constexpr std::uint64_t level_check_ms_k = 10000;
    // How long the open flows of the last run wait for their records after a start.
    static constexpr std::uint64_t carry_window_ms_k = 300000;

    // The bytes of a flow's key, in place when they fit (an IPv4 flow's do), else in a
    // string of their own: every open flow keeps one, and a string kept them in a block
    // of 48 bytes besides its own 32.
    class key_bytes_t {
    public:
        key_bytes_t() = default;
        explicit key_bytes_t(std::string_view bytes) { assign(bytes); }
        key_bytes_t(const key_bytes_t& other) { assign(other.view()); }
        key_bytes_t& operator=(const key_bytes_t& other);
        ~key_bytes_t() { release(); }

        void assign(std::string_view bytes);
        std::string_view view() const;

    private:
        static constexpr std::size_t inline_max = 39;
        static constexpr std::uint8_t out_of_line = 0xFF;

        std::string* out() const;
        void release();

        // The bytes, or out of line the address of the string this owns.
        char in[inline_max];
        std::uint8_t size = 0;  // out_of_line: the bytes are in a string
    };

    class flow_info_t {
    public:
        std::uint64_t received = 0;
        std::uint64_t sent = 0;
        key_bytes_t key;  // the flow's endpoints, which outlive a restart
    };
    class traffic_counters_t {
    public:
        virtual ~traffic_counters_t() = default;
        std::uint64_t received = 0;
        std::uint64_t sent = 0;
    };

    explicit overall_traffic_mntr_t(std::shared_ptr<base_core_t> core);
    ~overall_traffic_mntr_t() override;

    bool startup() override;
    void shutdown() override;
    void handle(const events::event_ptr_t& event) override;
    void on_timer(const std::uint64_t& now_ms) override;
    void get_default_settings(bytes_t& settings) override;
    void update_settings(const bytes_t& requested, bytes_t& applied, bytes_t& refused) override;
    void load_cache(const bytes_t& cache) override;
    void load_settings(const bytes_t& settings) override;

    static void set_default_settings(settings_t& settings);
    // The last second of the period that holds `now_s` (seconds since 1970),
    // at 23:59:59 local time; false when there is none.
    static bool calc_clear_time(const settings_t& settings, std::int64_t now_s, std::int64_t& clear_time);
    // The endpoints that name a flow across service runs.
    static std::string flow_key(const libpkt::data::flow_t& flow);

    // For tests.
    int get_level();
    std::int64_t get_clear_time();
    traffic_counters_t get_counters(bool local);
    settings_t get_settings();
    std::size_t flow_buckets();

private:
    void clear_period();
    void on_flow_evt(const events::flow_evt_t& event);
    // `moved`: the entry of the same flow closed just before, whose counts go on.
    void add_flow(const libpkt::data::flow_info_t& record, const flow_info_t* moved);
    void update_counters(flow_info_t& entry, const libpkt::data::flow_info_t& record);
    void check_level();
    bool raise_level_alert(int local_traffic, int direction, std::uint64_t limit, int level);
    void save_cache();
    std::uint64_t usage(const traffic_counters_t& counters) const;

    std::mutex mutex;
    // Every open flow's counters come once a second: looked up by hash, not down a tree.
    std::unordered_map<std::uint64_t, flow_info_t> flows;
    bool modified = false;
    traffic_counters_t local_counters;
    traffic_counters_t other_counters;
    std::int64_t clear_time = 0;
    int level = 0;
    // The level of the last alert the engine took in this period: a level
    // reached while the handler was off or not yet registered is raised later.
    int reported_level = 0;
    settings_t settings;
    // Open flows of the last run by endpoint key: (received, sent) already counted.
    std::map<std::string, flow_info_t> carried;
    std::uint64_t carry_until_ms = 0;
    libcore::clock::periodic_t save_timer{save_interval_ms_k};
    libcore::clock::periodic_t level_timer{level_check_ms_k};
    libcore::clock::periodic_t clear_timer{clear_check_ms_k};
};

}  // namespace zorvane::service::manager::alerts::handlers
