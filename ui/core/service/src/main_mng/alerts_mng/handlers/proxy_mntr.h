#pragma once
// Handler 9: alerts when the machine's proxy settings or a signed-in user's change.
// Read every 2 seconds on the proxy reader's threads: the ALERTS thread only asks for a
// read and takes the last one finished, so logind or a user's home folder that does not
// answer never holds the engine. The values seen last survive restarts in the cache, so
// a change made while the service was stopped alerts at the first check. Users are kept
// by uid: two Linux accounts whose names differ only in case are two users.
#include <main_mng/alerts_mng/handlers/base_handler.h>

#include <libcore/time/periodic.h>
#include <libplatform/proxy/reader.h>

#include <map>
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

    // The service's: the machine's environment files of the monitor settings, logind.
    explicit proxy_mntr_t(std::shared_ptr<base_core_t> core);
    proxy_mntr_t(std::shared_ptr<base_core_t> core, std::shared_ptr<libplatform::proxy::proxy_source_t> source);
    proxy_mntr_t(std::shared_ptr<base_core_t> core, std::shared_ptr<libplatform::proxy::proxy_reader_t> reader);
    ~proxy_mntr_t() override;

    void shutdown() override;
    void handle(const events::event_ptr_t& event) override;
    void on_timer(const std::uint64_t& now_ms) override;
    void load_cache(const bytes_t& cache) override;

private:
    void check_default_proxy(const libplatform::proxy::machine_read_t& read);
    void check_users_proxy(libplatform::proxy::users_read_t& read);
    void check_overdue();
    void update_default_proxy(const proxy_params_t& read);
    void update_user_proxy(const usr_proxy_params_t& read);
    void raise_proxy_alert(const std::u16string& user, std::uint32_t mask);
    void save_cache();

    std::shared_ptr<libplatform::proxy::proxy_reader_t> reader;
    std::map<std::u16string, usr_proxy_params_t> users;
    // Users of the cache not seen since the start, by name: the uid comes with the first read.
    std::map<std::u16string, proxy_params_t> cached_by_name;
    proxy_params_t machine;
    bool modified = false;
    libcore::clock::periodic_t check_timer{2000};
    libcore::clock::periodic_t save_timer{60000};
    bool checked = false;  // a read's result has been taken
    // Failures are logged when they begin and when they end, not every check.
    bool machine_failing = false;
    bool sessions_failing = false;
    std::map<std::uint32_t, std::string> failing_users;  // uid -> the reason logged
    bool overdue_logged = false;
};

}  // namespace zorvane::service::manager::alerts::handlers
