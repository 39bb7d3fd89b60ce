#pragma once
// Test doubles of the engine's database and client sides: they keep the rows
// as a small table (so a second engine sees what the first stored) and record
// every call in order.
#include <main_mng/alerts_mng/alerts_mng.h>
#include <main_mng/alerts_mng/clients/client_sink.h>
#include <main_mng/alerts_mng/handlers/monitor_settings.h>
#include <main_mng/alerts_mng/storage/alerts_storage.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zorvane::service::manager::alerts::testing {

struct settings_call_t {
    int id = 0;
    int state = 0;
    int tray_state = 0;
    std::string settings;
};

class recording_storage_t : public alerts_storage_t {
public:
    void select_handlers(const rows_completion_t& completion) override;
    bool store_handler_settings(int id, int state, int tray_state, std::vector<std::uint8_t>& settings) override;
    bool store_handler_cache(int id, std::vector<std::uint8_t>& cache) override;
    bool add_alert(libpkt::data::alert_data_t& alert) override;
    bool add_transient_alert(libpkt::data::alert_data_t& alert) override;

    // Runs the pending row read with the rows held now; false when none is pending.
    bool deliver_rows();

    bool started = true;
    std::map<int, libpkt::data::alert_handler_info_t> rows;
    std::vector<settings_call_t> settings_calls;
    std::vector<std::pair<int, std::string>> cache_calls;
    // Every alert handed over, in order; `stored` marks those kept in the alerts table.
    struct alert_call_t {
        libpkt::data::alert_data_t alert;
        bool stored = false;
    };
    std::vector<alert_call_t> alerts;
    std::vector<libpkt::data::alert_data_t> alerts_table;
    std::uint32_t last_alert_id = 0;

private:
    rows_completion_t pending;
};

class recording_sink_t : public client_sink_t {
public:
    struct sent_t {
        std::uint64_t session = 0;  // 0: to every console
        std::uint32_t type = 0;
        std::string bytes;
    };
    bool send_to_session(std::uint64_t session_id, std::uint32_t type,
                         const google::protobuf::MessageLite& message) override;
    void send_to_consoles(std::uint32_t type, const google::protobuf::MessageLite& message) override;

    std::vector<std::uint64_t> registered{1, 2, 3};
    std::vector<sent_t> sent;
};

// The alerts of one handler id in a recording, payload parsed.
template <typename M>
std::vector<M> payloads_of(const recording_storage_t& storage, int hid)
{
    std::vector<M> out;
    for (const auto& call : storage.alerts) {
        if (call.alert.hid() == hid) {
            M m;
            m.ParseFromString(call.alert.data());
            out.push_back(m);
        }
    }
    return out;
}

// An engine on a recording storage, brought to running (rows delivered,
// handlers created) by `run_up`.
// The monitors of the machine's state kept off the network and the machine's files:
// the list endpoint is a closed loopback port, the watched folder and environment file
// do not exist.
inline bool keep_monitors_local()
{
    handlers::monitor_settings_t m;
    m.suspicious_hosts_url = "https://127.0.0.1:1";
    m.hosts_folder = "/nonexistent-zorvane-test/";
    m.environment_file = "/nonexistent-zorvane-test/environment";
    m.environment_dir = "/nonexistent-zorvane-test/environment.d";
    handlers::set_monitor_settings(m);
    return true;
}

struct engine_t {
    explicit engine_t(std::shared_ptr<recording_storage_t> storage_ = std::make_shared<recording_storage_t>(),
                      handlers::handler_factory_t factory = handlers::default_handler_factory())
        : local(keep_monitors_local()), storage(std::move(storage_)), mng(storage, std::move(factory))
    {}
    void run_up()
    {
        mng.start();
        storage->deliver_rows();
        mng.process_events();
    }
    // One run of the ALERTS thread.
    void pass()
    {
        mng.on_timer();
        mng.process_events();
    }
    bool local;
    std::shared_ptr<recording_storage_t> storage;
    alerts_mng_t mng;
};

}  // namespace zorvane::service::manager::alerts::testing
