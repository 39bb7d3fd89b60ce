#pragma once
// What the alerts engine needs of the database: the rows of the alert
// handlers and the hand-over of raised alerts. Every call queues work and
// returns at once; a false result means the database side is not started
// and dropped the request (the bytes are then left with the caller).
#include <cstdint>
#include <functional>
#include <vector>

// Only named here: the storages and the engine include the message header.
namespace zorvane::libpkt::data {
class alert_data_t;
class alert_handler_info_t;
}  // namespace zorvane::libpkt::data

namespace zorvane::service::manager::alerts {

class alerts_storage_t {
public:
    using handler_rows_t = std::vector<libpkt::data::alert_handler_info_t>;
    using rows_completion_t = std::function<void(std::uint32_t, handler_rows_t&)>;

    virtual ~alerts_storage_t() = default;

    // Reads every stored handler row; the completion runs on the database thread.
    virtual void select_handlers(const rows_completion_t& completion) = 0;
    // Creates the row or updates what differs; a state or tray state of 0 and
    // empty settings leave the stored value.
    virtual bool store_handler_settings(int id, int state, int tray_state, std::vector<std::uint8_t>& settings) = 0;
    virtual bool store_handler_cache(int id, std::vector<std::uint8_t>& cache) = 0;
    // Gives the alert its id, stores it and reports it to the clients.
    virtual bool add_alert(libpkt::data::alert_data_t& alert) = 0;
    // As add_alert, but the alert is kept in memory only (incognito mode).
    virtual bool add_transient_alert(libpkt::data::alert_data_t& alert) = 0;
};

}  // namespace zorvane::service::manager::alerts
