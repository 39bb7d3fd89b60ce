// The firewall settings: clients' reads and changes of the mode and the firewall's
// state, and state changes the status check finds.
#include <main_mng/filter_mng/filter_mng.h>

#include <libcore/log/log_mng.h>

namespace zorvane::service::manager {
namespace {

using libcore::log::logger;
namespace lvl = libcore::log;
namespace data = libpkt::data;

constexpr const char* change_mode_fn = "zorvane::service::manager::filter_mng_t::change_mode";
constexpr const char* change_state_fn = "zorvane::service::manager::filter_mng_t::change_state";

// The caller has already dropped mode_not_set_k, so this check catches numbers outside the range.
// The core answers a switch to mode 0 or 5 with true and makes no firewall call, so without this
// check such a mode would be saved as applied. The test relies on the mode constants being
// contiguous.
bool known_mode(int mode)
{
    return mode >= data::filter_info_t::mode_off_k && mode <= data::filter_info_t::mode_ask_to_connect_k;
}

}  // namespace

void filter_mng_t::on_request_filter_info(data_request_filter_info_t& request)
{
    // The copy lets the callback run after the lock is released, on values that no concurrent
    // change can alter.
    data::filter_info_t copy;
    {
        std::lock_guard g(settings_var);
        copy = settings_var.value;
    }
    if (request.callback)
        request.callback(request.request_id, copy);
}

void filter_mng_t::on_request_filter_update(data_request_filter_update_t& request)
{
    std::vector<data::filter_action_t> applied, refused;
    // Actions other than update_k are skipped and appear in neither answer list.
    for (const auto& a : request.actions)
        if (a.action() == data::filter_action_t::update_k)
            apply_filter_action(a, applied, refused);
    // Handlers hear of applied changes before the requester is answered, and the false marks them
    // as asked for by a client; on_filter_status passes true.
    if (!applied.empty() && handlers && handlers->on_filter_actions)
        handlers->on_filter_actions(applied, false);
    // Answered also when nothing differed: a client waits for its reply.
    if (request.callback)
        request.callback(request.request_id, applied, refused);
}

// State and mode are judged separately, so one action can end up in both lists: a refused state
// with an accepted mode gives a refused action holding the state and an applied one holding the
// mode. Fields that are unset or equal to the current value are in neither.
void filter_mng_t::apply_filter_action(const data::filter_action_t& requested,
                                       std::vector<data::filter_action_t>& applied,
                                       std::vector<data::filter_action_t>& refused)
{
    data::filter_action_t applied_action, refused_action;
    bool changed = false, was_refused = false;
    const data::filter_info_t& want = requested.info();
    {
        std::lock_guard g(settings_var);
        data::filter_info_t& s = settings_var.value;
        if (want.has_state() && want.state() != data::filter_info_t::state_not_set_k && want.state() != s.state()) {
            if (change_state(s, requested, applied_action, refused_action))
                changed = true;
            else
                was_refused = true;
        }
        if (want.has_mode() && want.mode() != data::filter_info_t::mode_not_set_k && want.mode() != s.mode()) {
            if (change_mode(s, requested, applied_action, refused_action))
                changed = true;
            else
                was_refused = true;
        }
        // Saved once for both fields and still under the lock, so the stored settings follow the
        // order of the changes in memory.
        if (changed)
            stores_->store_settings(s);
    }
    if (changed) {
        applied_action.set_action(requested.action());
        applied.push_back(std::move(applied_action));
    }
    if (was_refused) {
        refused_action.set_action(requested.action());
        refused.push_back(std::move(refused_action));
    }
}

bool filter_mng_t::change_mode(data::filter_info_t& settings, const data::filter_action_t& requested,
                               data::filter_action_t& applied, data::filter_action_t& refused)
{
    const int current = settings.mode();
    const int wanted = requested.info().mode();
    // Zero means success all the way down; any other value goes to the client as the refusal's
    // error code.
    int error = 0;
    if (!known_mode(wanted)) {
        error = data::filter_action_t::failed_k;
        logger.log_msg(lvl::ERROR, "%s mode %d refused: no such mode", change_mode_fn, wanted);
    } else if (current != wanted) {
        // A switch that fails half way is undone: the old mode is built again, with
        // the report marks as they were.
        std::map<std::uint32_t, std::pair<std::int32_t, std::int32_t>> marks;
        // Taken before the switch because the core rewrites these marks as it builds a mode: block
        // all clears reported, and ask to connect sets asked.
        for (const auto& [id, app] : apps_map)
            marks[id] = {app.asked, app.reported};
        // An event_log_off_k refusal is the one failure after which the old mode is not rebuilt.
        if (core->change_mode(current, wanted, error))
            error = 0;
        else if (error != data::filter_action_t::event_log_off_k) {
            // A separate variable, so that the client gets the error of the switch it asked for
            // and not that of the restore.
            int again = 0;
            if (!core->change_mode(wanted, current, again))
                logger.log_msg(lvl::ERROR, "%s mode %d could not be restored, error %d", change_mode_fn, current,
                               again);
            // Must come after the restore, which is itself a mode change and touches the marks
            // again.
            for (auto& [id, app] : apps_map) {
                app.asked = marks[id].first;
                app.reported = marks[id].second;
            }
        }
        if (error != 0)
            logger.log_msg(lvl::ERROR, "%s mode %d refused, error %d", change_mode_fn, wanted, error);
    }
    if (error != 0) {
        refused.mutable_info()->set_mode(static_cast<data::filter_info_t_modes_e>(wanted));
        refused.set_error(static_cast<data::filter_action_t_errors_e>(error));
        return false;
    }
    settings.set_mode(static_cast<data::filter_info_t_modes_e>(wanted));
    applied.mutable_info()->set_mode(settings.mode());
    return true;
}

bool filter_mng_t::change_state(data::filter_info_t& settings, const data::filter_action_t& requested,
                                data::filter_action_t& applied, data::filter_action_t& refused)
{
    const int wanted = requested.info().state();
    // The core returns false when the firewall is already in the requested state, so an equal
    // state is answered here without asking it.
    if (wanted == settings.state())
        return true;
    if (!core->set_firewall_state(wanted)) {
        logger.log_msg(lvl::ERROR, "%s firewall state %d refused", change_state_fn, wanted);
        // Only the state is filled in; unlike a refused mode, no error code is set.
        refused.mutable_info()->set_state(static_cast<data::filter_info_t_states_e>(wanted));
        return false;
    }
    settings.set_state(static_cast<data::filter_info_t_states_e>(wanted));
    applied.mutable_info()->set_state(settings.state());
    return true;
}

void filter_mng_t::on_filter_status(std::int32_t new_state, const data::filter_info_t_product_info_t& product)
{
    std::vector<data::filter_action_t> announced(1);
    {
        std::lock_guard g(settings_var);
        data::filter_info_t& s = settings_var.value;
        // Repeated reports of the same state end here, so handlers hear of a change once.
        if (new_state == s.state())
            return;
        s.set_state(static_cast<data::filter_info_t_states_e>(new_state));
        announced[0].mutable_info()->set_state(s.state());
        // The product is replaced only on entering this state; in other states the previous one
        // stays in the settings and is left out of the announcement.
        if (new_state == data::filter_info_t::fw_other_product_k) {
            *s.mutable_product() = product;
            *announced[0].mutable_info()->mutable_product() = product;
        }
    }
    announced[0].set_action(data::filter_action_t::update_k);
    if (handlers && handlers->on_filter_actions)
        handlers->on_filter_actions(announced, true);
}

}  // namespace zorvane::service::manager
