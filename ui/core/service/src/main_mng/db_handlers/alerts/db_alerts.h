/*
 * Built around two ordered maps, one of alerts under a 32-bit number and one of handler rows under
 * an int, each paired with a map of pending changes that uses the same key type. Changes travel as
 * shared event objects with a common base, and the private methods that apply a single event take
 * the derived type that fits it. The event queue and the maps have separate locks, so queueing an
 * event need not wait for work on the maps. Selected rows and the outcome of actions come back
 * through callbacks, not return values.
 */
#pragma once
// Alerts and the rows of the alert handlers: a write-behind cache of both
// tables that hands out alert identifiers and announces new alerts.
#include <libcore/log/repeated.h>
#include <main_mng/db_handlers/db_handler.h>
#include <main_mng/db_handlers/common/limits.h>
#include <main_mng/db_handlers/db_storage.h>
#include <libpkt/proto/common/common.pb.h>

#include <libcore/common/cont/lockable_cont.h>
#include <libcore/time/periodic.h>

#include <mutex>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace zorvane::service::manager::db {

class db_alerts_t : public db_handler_t {
public:
    using actions_t = std::vector<libpkt::data::alert_data_action_t>;
    using actions_callback_t = std::function<void(std::uint32_t, actions_t&, actions_t&)>;
    using alerts_callback_t = std::function<void(std::uint32_t, std::vector<libpkt::data::alert_data_t>&)>;
    using handlers_callback_t = std::function<void(std::uint32_t, std::vector<libpkt::data::alert_handler_info_t>&)>;

    // Passed to start in a shared_ptr, so the caller and this class can own the same callback
    // object together. The function gets the actions by non-const reference and may alter or empty
    // the vector.
    class complete_handlers_t {
    public:
        virtual ~complete_handlers_t() = default;
        std::function<void(actions_t&)> function;
    };

    class handler_data_t {
    public:
        virtual ~handler_data_t() = default;
        int state = 0;
        int tray_state = 0;
        std::vector<std::uint8_t> settings;
        std::vector<std::uint8_t> cache;
    };

    class handler_cache_data_t {
    public:
        virtual ~handler_cache_data_t() = default;
        int id = 0;
        handler_data_t data;
    };

    class alert_cache_data_t {
    public:
        virtual ~alert_cache_data_t() = default;
        libpkt::data::alert_data_t alert;
    };

    // The values start at 1, so a zeroed int names no kind. The two handler kinds are applied from
    // a handler_data_event_t; new alerts, actions and deletions are applied from an
    // alert_data_event_t.
    enum event_kind_e : int {
        handler_cache_k = 1,
        handler_settings_k = 2,
        new_alert_k = 3,
        transient_alert_k = 4,
        alert_actions_k = 5,
        delete_alerts_k = 6,
    };

    // The queue holds its events through pointers to this base, so `kind` has to agree with the
    // derived type before a pointer is cast down. The constructor demands a kind, and the derived
    // types inherit it.
    class data_event_t {
    public:
        explicit data_event_t(int kind_) : kind(kind_) {}
        virtual ~data_event_t() = default;
        int kind;
    };

    // One type serves two calls that fill different parts of it: store_handler_settings supplies
    // the state, tray state and settings, store_handler_cache only the cache bytes. What a call
    // does not supply keeps its default here, which is not a value for the row.
    class handler_data_event_t : public data_event_t {
    public:
        using data_event_t::data_event_t;
        int id = 0;
        int state = 0;
        int tray_state = 0;
        std::vector<std::uint8_t> cache;
        std::vector<std::uint8_t> settings;
    };

    class alert_data_event_t : public data_event_t {
    public:
        using data_event_t::data_event_t;
        libpkt::data::alert_data_t alert;
        std::uint32_t request_id = 0xFFFFFFFFu;
        actions_t actions;
        actions_callback_t callback;
    };

    using handlers_map_t = std::map<int, handler_cache_data_t>;
    using alerts_map_t = std::map<std::uint32_t, alert_cache_data_t>;

    static db_alerts_t& instance();

    explicit db_alerts_t(db_storage_t& storage);
    ~db_alerts_t() override;

    bool start(std::shared_ptr<complete_handlers_t>& handler);

    bool add_alert(libpkt::data::alert_data_t& alert);
    bool add_transient_alert(libpkt::data::alert_data_t& alert);
    bool store_handler_settings(int id, int state, int tray_state, std::vector<std::uint8_t>& settings);
    bool store_handler_cache(int id, std::vector<std::uint8_t>& cache);
    bool apply_alert_actions(std::uint32_t request_id, actions_t& actions, const actions_callback_t& callback);
    bool delete_alerts_before(std::int64_t time);

    void select_alerts(std::int64_t from, std::int64_t to, std::uint32_t context, const alerts_callback_t& callback);
    void select_handlers(std::uint32_t context, int handler_id, const handlers_callback_t& callback);

    void cleanup() override;
    void on_timer() override;
    std::uint64_t next_due_ms(std::uint64_t now) const override;
    void process() override;

    bool is_started() const { return started; }

private:
    class db_cache_data_response_t;
    class db_handler_data_response_t;
    class db_alerts_data_response_t;

    // The pending maps keep these as plain ints, one per id, so several changes of a row between
    // two writes end up as a single value.
    enum change_e : int { insert_k = 1, update_k = 2, delete_k = 3 };

    // A callback of a client's actions, to be run once the cache lock is free.
    struct actions_reply_t {
        actions_callback_t callback;
        std::uint32_t request_id = 0;
        actions_t applied;
        actions_t rejected;
    };

    bool queue_event(std::shared_ptr<data_event_t> event);
    void apply_events();
    void apply_new_alert(alert_data_event_t& event);
    void apply_actions(alert_data_event_t& event, std::vector<actions_reply_t>& replies);
    void apply_delete(const alert_data_event_t& event);
    void apply_handler_cache(handler_data_event_t& event);
    void apply_handler_settings(handler_data_event_t& event);
    void flush_to_db();
    void on_loaded(alerts_map_t& alerts, handlers_map_t& handlers);
    void on_load_failed();

    // Held by reference, so the storage has to outlive this handler.
    db_storage_t& storage;
    libcore::common::cont::lockable_cont_t<std::vector<std::shared_ptr<data_event_t>>> events;
    libcore::clock::periodic_t flush_timer{flush_interval_ms};
    // Runs at a sixtieth of the flush rate: 3600000 ms against 60000 ms.
    libcore::clock::periodic_t purge_timer{purge_interval_ms};
    std::mutex cache_mutex;
    handlers_map_t handlers;
    std::map<int, int> handler_changes;
    alerts_map_t alerts;
    std::map<std::uint32_t, int> alert_changes;
    std::shared_ptr<complete_handlers_t> notify_handler;
    actions_t notifications;
    // Atomic because is_started reads it without taking cache_mutex.
    std::atomic<bool> started{false};
    std::atomic<bool> loading{false};
    // A plain bool, unlike the two atomic flags above, so use from several threads needs a lock
    // around it.
    bool queue_full = false;
    libcore::log::repeated_t full_log{libcore::log::ERROR};
};

}  // namespace zorvane::service::manager::db
