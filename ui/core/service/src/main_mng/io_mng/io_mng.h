#pragma once
// The main manager's entry to blocked-connection auditing.
#include <main_mng/io_mng/evt_log_mng.h>

#include <memory>
#include <vector>

namespace zorvane::service::manager {

class io_mng_t {
public:
    using complete_handlers_t = io_mng_complete_handlers_t;
    struct impl_t {
        virtual ~impl_t() = default;
        std::unique_ptr<impl::evt_log_mng_t> evt_log;
    };

    static io_mng_t& instance();
    virtual ~io_mng_t() = default;

    // The source of blocked-connection events; set before startup (the firewall backend's).
    void use_source(std::shared_ptr<libplatform::audit::blocked_source_t> source);

    bool startup(std::shared_ptr<complete_handlers_t> handlers);
    void process();
    void on_timer() {}
    void on_filter_actions(const std::vector<libpkt::data::filter_action_t>& actions);
    void cleanup();

private:
    io_mng_t();
    std::shared_ptr<impl_t> impl_;
};

}  // namespace zorvane::service::manager
