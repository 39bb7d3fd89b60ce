#pragma once
// Handler 9: alerts when the machine's proxy settings or a signed-in user's change.
// Checked every 2 seconds; the values seen last survive restarts in the cache, so a
// change made while the service was stopped alerts at the first check. Users are kept
// by uid: two Linux accounts whose names differ only in case are two users.
#include <main_mng/alerts_mng/handlers/base_handler.h>

#include <libplatform/proxy/proxy.h>

#include <map>
#include <set>
#include <string>

namespace zorvane::service::manager::alerts::handlers {

class proxy_mntr_t : public base_handler_t {
public:
    static constexpr int id_k = kind_id<libpkt::alerts::proxy_mntr_t>();
    static constexpr std::uint32_t importance_k = 5;

    class proxy_params_t {
    public:
        virtual ~proxy_params_t() = default;
        std::u16string proxy;
        std::u16string bypass;
    };

    class usr_proxy_params_t {
    public:
        virtual ~usr_proxy_params_t() = default;
        void set_user(const std::u16string& name, std::uint32_t uid);
        proxy_params_t params;
        std::u16string key;  // the uid in decimal
        std::u16string user;
    };

    // The service's: the machine's environment file of the monitor settings, logind.
    explicit proxy_mntr_t(std::shared_ptr<base_core_t> core);
    proxy_mntr_t(std::shared_ptr<base_core_t> core, std::shared_ptr<libplatform::proxy::proxy_source_t> source);
    ~proxy_mntr_t() override;

    void shutdown() override;
    void handle(const events::event_ptr_t& event) override;
    void on_timer(const std::uint64_t& now_ms) override;
    void load_cache(const bytes_t& cache) override;

private:
    void check_default_proxy();
    void check_users_proxy();
    void update_default_proxy(const proxy_params_t& read);
    void update_user_proxy(const usr_proxy_params_t& read);
    void raise_proxy_alert(const std::u16string& user, std::uint32_t mask);
    void save_cache();

    std::shared_ptr<libplatform::proxy::proxy_source_t> source;
    std::map<std::u16string, usr_proxy_params_t> users;
    proxy_params_t machine;
    bool modified = false;
    std::uint64_t next_check_ms = 0;
    std::uint64_t next_save_ms = 0;
    // Failures are logged when they begin and when they end, not every check.
    bool machine_failing = false;
    bool sessions_failing = false;
    std::set<std::uint32_t> failing_users;
};

}  // namespace zorvane::service::manager::alerts::handlers
