#pragma once
// The base of every alert handler: id, states, event mask, the engine it
// reports to, and the restore of its stored row at start.
#include <main_mng/alerts_mng/events/events.h>
#include <main_mng/alerts_mng/handlers/base_core.h>

#include <libpkt/alerts/alert_kinds.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace zorvane::service::manager::alerts::handlers {

using bytes_t = std::vector<std::uint8_t>;

// A handler's id: the kind whose alerts carry its payload class.
template <typename Payload>
consteval int kind_id()
{
    constexpr auto id = libpkt::alerts::kind_of_payload<Payload>();
    static_assert(id != libpkt::alerts::no_kind_k, "a payload of no alert kind");
    return id;
}

// Handler states, as alert_handler_t_state_e: 2 on, 1 off.
constexpr int state_off_k = 1;
constexpr int state_on_k = 2;

struct base_handler_t {
    base_handler_t(int id_, std::uint32_t event_mask_, std::shared_ptr<base_core_t> core_);
    virtual ~base_handler_t();
    base_handler_t(const base_handler_t&) = delete;
    base_handler_t& operator=(const base_handler_t&) = delete;

    // Restores state, tray state, settings and cache from the stored row, or
    // stores the default settings when there is none. False keeps the
    // handler out of the engine.
    virtual bool startup();
    virtual void shutdown();
    virtual void handle(const events::event_ptr_t& event) = 0;
    // `now_ms`: the engine's monotonic timer clock in milliseconds.
    virtual void on_timer(const std::uint64_t& now_ms);
    virtual void get_default_settings(bytes_t& settings);
    virtual void update_settings(const bytes_t& requested, bytes_t& applied, bytes_t& refused);
    virtual void load_cache(const bytes_t& cache);
    virtual void load_settings(const bytes_t& settings);

    int get_id() const { return id; }
    const std::shared_ptr<base_core_t>& get_core() const { return core; }
    int get_state() const { return state; }
    void set_state(int s) { state = s; }
    int get_tray_state() const { return tray_state; }
    void set_tray_state(int s) { tray_state = s; }
    bool accepts(std::uint32_t kind) const { return (event_mask & kind) != 0; }

protected:
    int id;
    int tray_state = state_on_k;
    int state = state_on_k;
    std::uint32_t event_mask;
    std::shared_ptr<base_core_t> core;
};

}  // namespace zorvane::service::manager::alerts::handlers
