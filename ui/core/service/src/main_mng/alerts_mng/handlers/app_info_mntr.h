/*
 * A handler for app events whose whole memory is one map and a dirty flag under a single lock.
 * Events change the map, while the timer and shutdown() save it, so the public methods that touch
 * it take the lock themselves.
 */
#pragma once
// Handler 5: what the service last knew of each application's executable,
// and an alert when its version or publisher changes, it loses its
// signature, or the file itself changes.
#include <main_mng/alerts_mng/handlers/base_handler.h>

#include <libcore/common/cont/lockable_cont.h>
#include <libcore/time/periodic.h>
#include <libpkt/proto/common/common.pb.h>

#include <cstdint>
#include <map>
#include <memory>

namespace zorvane::service::manager::alerts::handlers {

class app_info_mntr_t : public base_handler_t {
public:
    static constexpr int id_k = kind_id<libpkt::alerts::app_info_mntr_t>();
    static constexpr std::uint32_t importance_k = 5;
    // One minute, in milliseconds. Changes made since the last save are lost if the process ends
    // without shutdown().
    static constexpr std::uint64_t save_interval_ms_k = 60000;

    class app_info_t {
    public:
        virtual ~app_info_t() = default;
        // Complete when it came from an event; after load_cache() it has just the fields that were
        // saved.
        libpkt::data::application_info_t info;
    };
    using app_map_t = std::map<std::uint32_t, std::shared_ptr<app_info_t>>;

    explicit app_info_mntr_t(std::shared_ptr<base_core_t> core);
    ~app_info_mntr_t() override;

    bool startup() override;
    void shutdown() override;
    void handle(const events::event_ptr_t& event) override;
    void on_timer(const std::uint64_t& now_ms) override;
    void load_cache(const bytes_t& cache) override;

    // For tests.
    bool knows(std::uint32_t app_id);
    bool is_dirty();

private:
    void on_app_evt(const events::app_evt_t& event);
    // This and on_changed() use apps without locking: the caller, on_app_evt(), must hold the lock
    // already, and taking it again would deadlock.
    void on_added(const libpkt::data::application_info_t& info);
    void on_changed(const libpkt::data::application_info_t& info);
    void raise(int event, const libpkt::data::application_info_t& stored, const libpkt::data::application_info_t& now);
    void save_cache();

    libcore::common::cont::lockable_cont_t<app_map_t> apps;
    // Guarded by the lock of apps; true while the map holds something to save or the stored cache
    // could not be read.
    bool dirty = false;
    libcore::clock::periodic_t save_timer{save_interval_ms_k};
};

}  // namespace zorvane::service::manager::alerts::handlers
