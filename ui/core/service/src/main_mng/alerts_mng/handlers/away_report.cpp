/*
 * Follows the user's idle periods and reports each one when it ends. handle turns idle modifiers
 * into on_idle_start and on_idle_end, and passes alerts to on_alert, which counts them while the
 * user is away. The three share idle_info under the mutex, and the count decides the flags of the
 * report.
 */
#include <main_mng/alerts_mng/handlers/away_report.h>

#include <libcore/time/clock.h>
#include <libpkt/proto/alerts/alerts.pb.h>

namespace zorvane::service::manager::alerts::handlers {

namespace pd = libpkt::data;

away_report_t::away_report_t(std::shared_ptr<base_core_t> core_)
    : base_handler_t(id_k, events::modifiers_k | events::alert_k, std::move(core_)),
      idle_info(std::make_unique<idle_info_t>())
{}

away_report_t::~away_report_t() = default;

bool away_report_t::startup()
{
    // Off until the user switches the report on; the stored state wins.
    set_state(state_off_k);
    return base_handler_t::startup();
}

// Closes a period still open with the current time; does nothing when the user is not away.
void away_report_t::shutdown() { on_idle_end(static_cast<std::uint32_t>(libcore::clock::wall_seconds())); }

void away_report_t::handle(const events::event_ptr_t& event)
{
    if (!event)
        return;
    if (event->kind == events::modifiers_k) {
        const auto& modifier = static_cast<const events::modifiers_evt_t&>(*event).modifier;
        if (modifier.type() != pd::traffic_modifier_t_types_e_idle_k)
            return;
        // A start alone opens the period; start and stop together close it at the stop time. A
        // modifier without a start is ignored.
        if (modifier.has_start() && !modifier.has_stop())
            on_idle_start(modifier.start());
        else if (modifier.has_start() && modifier.has_stop())
            on_idle_end(modifier.stop());
        return;
    }
    if (event->kind == events::alert_k)
        on_alert(static_cast<const events::alert_evt_t&>(*event));
}

void away_report_t::on_idle_start(std::uint32_t start)
{
    std::unique_lock<std::mutex> lock(mutex);
    // A repeated start keeps the first start time and the count so far.
    if (idle_info->away)
        return;
    idle_info->away = true;
    idle_info->start = start;
}

void away_report_t::on_alert(const events::alert_evt_t& event)
{
    // Our own report comes back here from raise_report with the mutex held.
    if (event.alert.hid() == pd::alert_handler_t_handlers_e_hid_away_report_k)
        return;
    std::unique_lock<std::mutex> lock(mutex);
    if (idle_info->away)
        ++idle_info->count;
}

void away_report_t::on_idle_end(std::uint32_t end)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!idle_info->away)
        return;
    idle_info->end = end;
    idle_info->away = false;
    raise_report();
    // Reset only after the report has used it. Start 100, three alerts and stop 700 give a report
    // from 100 to 700 with flags 0; without alerts the flags are 6.
    idle_info->count = 0;
}

void away_report_t::raise_report()
{
    auto report = std::make_shared<libpkt::alerts::away_report_t>();
    report->set_begin(idle_info->start);
    report->set_end(idle_info->end);
    core->raise_alert(id_k, importance_k, idle_info->count == 0 ? nothing_happened_flags_k : 0, report);
}

}  // namespace zorvane::service::manager::alerts::handlers
