#pragma once
// The service's configuration: its three files, the settings records kept in the
// database, the settings requests of the clients and the published local port.
#include <main_mng/config_mng/main_mng_cfg.h>

#include <libinet/server/ssl/server_conf.h>
#include <libcore/log/log_mng_cfg.h>
#include <libdb/response.h>
#include <libpkt/proto/common/common.pb.h>
#include <libplatform/state/state.h>

#include <boost/shared_ptr.hpp>
#include <mutex>

#include <google/protobuf/message_lite.h>

#include <atomic>
#include <cassert>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zorvane::service::manager {

class config_mng_t {
public:
    using main_mng_cfg_t = ::zorvane::service::manager::main_mng_cfg_t;

    // Record ids in the config_data table.
    static constexpr int service_config_id = 1;  // libpkt::data::ctrl_service_config_t
    static constexpr int filter_info_id = 3;     // libpkt::data::filter_info_t

    class complete_handlers_t {
    public:
        virtual ~complete_handlers_t() = default;
        // A changed service configuration, called with the configuration lock held:
        // it must not call back into this manager.
        std::function<void(const libpkt::data::ctrl_service_config_t&)> on_service_config;
    };

    // "server.conf": the main listener's overrides.
    using srv_cfg_t = libinet::server::ssl::server_conf_t;

    struct config_data_t {
        virtual ~config_data_t() = default;
        std::int32_t id = 0;
        std::vector<std::uint8_t> config;
    };

    class db_config_response_t : public libdb::response_t {
    public:
        void on_row(libdb::params::get_visitor_t& visitor) override;
        void on_complete() override;

        std::vector<config_data_t> rows;
        std::function<void(std::vector<config_data_t>&)> completion;
    };

    // (request id, current or applied settings, built-in or failed settings)
    using settings_completion_t = std::function<void(std::uint32_t, libpkt::data::ctrl_service_settings_t&,
                                                     libpkt::data::ctrl_service_settings_t&)>;

    static config_mng_t& instance();

    config_mng_t() = default;
    virtual ~config_mng_t() = default;
    config_mng_t(const config_mng_t&) = delete;
    config_mng_t& operator=(const config_mng_t&) = delete;

    // `data_folder` ends with '/'. The callbacks are exchanged into the manager
    // (the caller's pointer receives the previous, empty one). False stops the service.
    bool startup(const std::string& data_folder, std::shared_ptr<complete_handlers_t>& callbacks);
    // Stores what changed, cleans the tools and the database up.
    void stop();
    // The folder of the successful start; empty before.
    const std::string& get_data_folder() const { return data_folder; }
    // "zorvane.conf" as read at start; null before it.
    std::shared_ptr<const main_mng_cfg_t> get_main_config() const { return main_cfg; }
    // The device's socket owner setting of "zorvane.conf" ("auto" before a start).
    std::string get_socket_owners() const { return main_cfg ? main_cfg->socket_owners : std::string("auto"); }

    // Copies record `id` into `out`; false when it is absent.
    template <typename T>
    bool get_config(int id, T& out)
    {
        std::unique_lock<std::mutex> lk(lock);
        return find_config(id, out);
    }
    // The same for a caller that holds the configuration lock.
    template <typename T>
    bool find_config(int id, T& out)
    {
        const auto it = configs.find(id);
        if (it == configs.end() || !it->second)
            return false;
        const T* typed = dynamic_cast<const T*>(it->second.get());
        assert(typed != nullptr && "record read as another message type");
        if (typed == nullptr)
            return false;
        out.CopyFrom(*typed);
        return true;
    }
    // Replaces record `id` with a copy of `in` and marks it changed.
    template <typename T>
    void set_config(int id, const T& in)
    {
        std::unique_lock<std::mutex> lk(lock);
        auto& record = configs[id];
        T* typed = dynamic_cast<T*>(record.get());
        if (typed == nullptr) {
            auto fresh = std::make_shared<T>();
            typed = fresh.get();
            record = std::move(fresh);
        }
        typed->CopyFrom(in);
        mark_changed(id);
    }

    // Answers with the current and the built-in settings, without the lock held.
    void get_service_settings(std::uint32_t request_id, const settings_completion_t& completion);
    // Applies a client's change and answers with the applied and the failed
    // settings, also when nothing changed.
    void modify_service_settings(std::uint32_t request_id, const libpkt::data::ctrl_service_settings_t& requested,
                                 const settings_completion_t& completion);

    // WORKER: hands a changed service configuration to the owner.
    void notify_changes();
    // Called (with the configuration's lock held) when a change waits for
    // notify_changes; set before the configuration starts.
    std::function<void()> on_changed;
    // WORKER timer: stores the changes at most once a minute; a change of the
    // firewall's mode or state at the next pass, since a crash must not bring the
    // service back with a firewall less strict than the user set.
    void on_timer();
    void store_changes();

    // Publishes the local listener's port once it listens.
    void push_service_state_update(const libpkt::data::ctrl_service_state_t& state);

    static void set_default_settings(libpkt::data::ctrl_service_config_t& config);

    // The store the local port is published in; the platform's file when none is given.
    void set_state_store(std::unique_ptr<libplatform::state::state_store_t> store);

protected:
    bool load_configuration(const std::string& folder);
    void load_log_config(const std::string& folder);
    void load_main_config(const std::string& folder);
    void load_server_config(const std::string& folder);
    bool load_main_storage(const std::string& db_path);
    void on_config_rows(std::vector<config_data_t>& rows);
    void apply_server_config();
    bool init_helper_tools();
    // The caller holds the lock.
    void mark_changed(int id);

    std::mutex lock;
    std::shared_ptr<main_mng_cfg_t> main_cfg;
    boost::shared_ptr<srv_cfg_t> srv_cfg;
    std::shared_ptr<libcore::log::log_mng_cfg_t> log_cfg;
    std::string data_folder;
    std::map<int, std::shared_ptr<google::protobuf::MessageLite>> configs;
    std::set<int> ids_to_store;
    std::set<int> ids_to_announce;
    // Monotonic milliseconds: a wall clock set back must not hold the stores off.
    std::uint64_t next_store_ms = 0;
    std::atomic<bool> store_at_next_pass{false};
    std::shared_ptr<complete_handlers_t> handlers;

    bool storage_started = false;
    std::unique_ptr<libplatform::state::state_store_t> state_store;
    bool state_store_given = false;
};

}  // namespace zorvane::service::manager
