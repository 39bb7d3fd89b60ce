/*
 * Turns a remote client event into an alert: handle() picks out the action and
 * on_remote_client_action() copies it whole into the payload. Nothing is remembered between
 * events, so repeated actions are not merged.
 */
#include <main_mng/alerts_mng/handlers/remote_clients_mntr.h>

#include <libpkt/proto/alerts/alerts.pb.h>

namespace zorvane::service::manager::alerts::handlers {

remote_clients_mntr_t::remote_clients_mntr_t(std::shared_ptr<base_core_t> core_)
    : base_handler_t(id_k, events::remote_clients_k, std::move(core_))
{}

remote_clients_mntr_t::~remote_clients_mntr_t() = default;

bool remote_clients_mntr_t::startup() { return base_handler_t::startup(); }

void remote_clients_mntr_t::shutdown() {}

void remote_clients_mntr_t::handle(const events::event_ptr_t& event)
{
    // The kind has to be checked before the static_cast below, which does no check of its own.
    if (!event || event->kind != events::remote_clients_k)
        return;
    on_remote_client_action(static_cast<const events::remote_clients_evt_t&>(*event).action);
}

void remote_clients_mntr_t::on_remote_client_action(const libpkt::data::ctrl_remote_client_action_t& action)
{
    auto payload = std::make_shared<libpkt::alerts::remote_clients_mntr_t>();
    *payload->mutable_action() = action;
    core->raise_alert(id_k, importance_k, 0, payload);
}

}  // namespace zorvane::service::manager::alerts::handlers
