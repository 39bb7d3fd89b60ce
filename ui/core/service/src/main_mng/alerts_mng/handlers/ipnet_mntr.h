/*
 * Declares a handler for network node events whose only state of its own is a settings message
 * wrapped together with its lock. Events go from handle() to on_node_evt() and on to raise() for
 * each device to be reported.
 */
#pragma once
// Handler 15: devices of the local network. A device never seen before is
// always reported; known devices joining and leaving only in mode 1.
#include <main_mng/alerts_mng/handlers/base_handler.h>

#include <libcore/common/cont/lockable_var.h>
#include <libpkt/proto/alerts/settings/settings.pb.h>
#include <libpkt/proto/common/common.pb.h>

namespace zorvane::service::manager::alerts::handlers {

class ipnet_mntr_t : public base_handler_t {
public:
    using settings_t = libpkt::alerts::settings::ipnet_mntr_settings_t;

    static constexpr int id_k = kind_id<libpkt::alerts::ipnet_mntr_t>();
    static constexpr std::uint32_t importance_k = 5;

    explicit ipnet_mntr_t(std::shared_ptr<base_core_t> core);
    ~ipnet_mntr_t() override;

    bool startup() override;
    void shutdown() override;
    void handle(const events::event_ptr_t& event) override;
    void on_timer(const std::uint64_t& now_ms) override;
    void get_default_settings(bytes_t& settings) override;
    void update_settings(const bytes_t& requested, bytes_t& applied, bytes_t& refused) override;
    void load_settings(const bytes_t& settings) override;

    // Takes the settings lock, so it must not be called by code that already holds it.
    int get_mode();

private:
    void on_node_evt(const events::network_node_evt_t& event);
    void raise(const libpkt::data::network_node_info_t& node, int action);

    // Lock this object before touching its value, so that event handling and settings calls do not
    // work on the message at the same time.
    libcore::common::cont::lockable_var_t<settings_t> settings;
};

}  // namespace zorvane::service::manager::alerts::handlers
