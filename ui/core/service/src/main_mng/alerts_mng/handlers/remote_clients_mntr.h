/*
 * Declares a handler without fields of its own, driven by events rather than a timer. Actions
 * normally arrive through handle(), but on_remote_client_action() is public, so an action can also
 * be passed in directly without an event around it.
 */
#pragma once
// Handler 12: one alert per remote client signing in or out.
#include <main_mng/alerts_mng/handlers/base_handler.h>

#include <libpkt/proto/common/common.pb.h>

namespace zorvane::service::manager::alerts::handlers {

class remote_clients_mntr_t : public base_handler_t {
public:
    static constexpr int id_k = kind_id<libpkt::alerts::remote_clients_mntr_t>();
    static constexpr std::uint32_t importance_k = 5;

    explicit remote_clients_mntr_t(std::shared_ptr<base_core_t> core);
    ~remote_clients_mntr_t() override;

    bool startup() override;
    void shutdown() override;
    void handle(const events::event_ptr_t& event) override;

    void on_remote_client_action(const libpkt::data::ctrl_remote_client_action_t& action);
};

}  // namespace zorvane::service::manager::alerts::handlers
