/*
 * Adapts the database handler to the storage interface, so the engine depends on the interface
 * alone.
 */
#pragma once
// The engine's storage on the service's alerts database handler.
#include <main_mng/alerts_mng/storage/alerts_storage.h>

namespace zorvane::service::manager::db {
// A declaration is enough here, because the class only holds a reference.
class db_alerts_t;
}

namespace zorvane::service::manager::alerts {

class db_alerts_storage_t : public alerts_storage_t {
public:
    explicit db_alerts_storage_t(db::db_alerts_t& db);

    void select_handlers(const rows_completion_t& completion) override;
    bool store_handler_settings(int id, int state, int tray_state, std::vector<std::uint8_t>& settings) override;
    bool store_handler_cache(int id, std::vector<std::uint8_t>& cache) override;
    bool add_alert(libpkt::data::alert_data_t& alert) override;
    bool add_transient_alert(libpkt::data::alert_data_t& alert) override;

private:
    // Not owned: the database object has to outlive this storage.
    db::db_alerts_t& db;
};

}  // namespace zorvane::service::manager::alerts
