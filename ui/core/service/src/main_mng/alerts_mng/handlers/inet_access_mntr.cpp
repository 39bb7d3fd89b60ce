/*
 * Checks on a timer whether the machine is connected and alerts when a known connection is lost.
 * Each successful check becomes the state the next one is compared with.
 */
#include <main_mng/alerts_mng/handlers/inet_access_mntr.h>

#include <libpkt/proto/alerts/alerts.pb.h>

namespace zorvane::service::manager::alerts::handlers {

namespace pa = libpkt::alerts;

inet_access_mntr_t::inet_access_mntr_t(std::shared_ptr<base_core_t> core_, connectivity_ptr_t connectivity_)
    : base_handler_t(id_k, 0, std::move(core_)), connectivity(std::move(connectivity_))
{
    if (!connectivity)
        connectivity = libplatform::connectivity::make_connectivity();
}

inet_access_mntr_t::~inet_access_mntr_t() = default;

bool inet_access_mntr_t::startup()
{
    set_state(state_off_k);
    return base_handler_t::startup();
}

void inet_access_mntr_t::shutdown() {}

void inet_access_mntr_t::handle(const events::event_ptr_t&) {}

void inet_access_mntr_t::on_timer(const std::uint64_t& now_ms)
{
    if (check_timer.due(now_ms))
        check_now();
}

void inet_access_mntr_t::check_now()
{
    bool connected = false;
    // A failed check leaves last_state alone, so a loss is still noticed when checks work again.
    if (!connectivity->check(connected)) {
        failures.failed();
        return;
    }
    failures.succeeded();
    const int now = connected ? connected_k : disconnected_k;
    // The first reading has nothing to compare with and raises nothing; a return to connected is
    // only recorded. The previous state in the alert can thus be fixed as connected.
    if (last_state != unknown_k && last_state != now && now == disconnected_k) {
        auto payload = std::make_shared<pa::inet_access_mntr_t>();
        payload->set_state(pa::inet_access_mntr_t_state_e_disconnected_k);
        payload->set_previous_state(pa::inet_access_mntr_t_state_e_connected_k);
        core->raise_alert(id_k, importance_k, 0, payload);
    }
    last_state = now;
}

}  // namespace zorvane::service::manager::alerts::handlers
