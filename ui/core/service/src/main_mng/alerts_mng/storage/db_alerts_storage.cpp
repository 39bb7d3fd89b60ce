/*
 * Hands each storage request of the alerts engine to the alerts database object and returns its
 * answer unchanged, then builds the process-wide engine on that storage. No state is kept here
 * besides the database reference.
 */
#include <main_mng/alerts_mng/alerts_mng.h>
#include <main_mng/alerts_mng/storage/db_alerts_storage.h>

#include <main_mng/db_handlers/alerts/db_alerts.h>

namespace zorvane::service::manager::alerts {

db_alerts_storage_t::db_alerts_storage_t(db::db_alerts_t& db_) : db(db_) {}

void db_alerts_storage_t::select_handlers(const rows_completion_t& completion)
{
    // Handler id 0: every row.
    db.select_handlers(0, 0, completion);
}

bool db_alerts_storage_t::store_handler_settings(int id, int state, int tray_state, std::vector<std::uint8_t>& settings)
{
    return db.store_handler_settings(id, state, tray_state, settings);
}

// The vector goes on by reference without a copy, so its content after the call is whatever the
// database call leaves.
bool db_alerts_storage_t::store_handler_cache(int id, std::vector<std::uint8_t>& cache)
{
    return db.store_handler_cache(id, cache);
}

bool db_alerts_storage_t::add_alert(libpkt::data::alert_data_t& alert) { return db.add_alert(alert); }

bool db_alerts_storage_t::add_transient_alert(libpkt::data::alert_data_t& alert)
{
    return db.add_transient_alert(alert);
}

}  // namespace zorvane::service::manager::alerts

namespace zorvane::service::manager {

alerts_mng_t& alerts_mng_t::instance()
{
    // Built on the first call; the language makes this initialisation thread-safe, so concurrent
    // first callers get one engine.
    static alerts_mng_t mng(std::make_shared<alerts::db_alerts_storage_t>(db::db_alerts_t::instance()));
    return mng;
}

}  // namespace zorvane::service::manager
