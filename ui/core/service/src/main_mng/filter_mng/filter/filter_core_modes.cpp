// Modes and the firewall's on/off state, on the rule operations of filter_core.cpp.
#include <main_mng/filter_mng/filter/filter_core.h>

#include <libcore/log/log_mng.h>
#include <libcore/text.h>

namespace zorvane::service::manager::filter {
namespace {

// Profiles in the order every mode applier walks them.
constexpr std::int32_t profiles[] = {fw::profile_public, fw::profile_domain, fw::profile_private};

using info_t = libpkt::data::filter_info_t;
// change_mode and set_mode hand these two values back through error. The event log code marks a
// refusal made before any rule was touched; the failed code covers the other failures.
constexpr int error_event_log_off = libpkt::data::filter_action_t::event_log_off_k;
constexpr int error_failed = libpkt::data::filter_action_t::failed_k;
// Off and click to block leave unsolicited inbound to the machine's own firewall: no
// system service here has an allow rule of ours, so a block default would cut off SSH
// and every other server. Blocked programs' rules still drop their inbound connections.
constexpr fw::action_e unsolicited_inbound = fw::action_e::allow;

}  // namespace

// Asking for the mode already in force succeeds without touching the firewall, and error then
// keeps what the caller put there. Otherwise the result is true only if both building the rules
// and closing the batch succeed.
bool filter_core_t::change_mode(int current_mode, int requested_mode, int& error)
{
    if (current_mode == requested_mode)
        return true;
    // With no firewall there is no batch to open; set_mode then fails and fills in error.
    if (!fw_)
        return set_mode(requested_mode, error) >= 0;
    // Every rule and default of the mode reaches the kernel in one change.
    fw_->begin_batch();
    const fw::result_t r = set_mode(requested_mode, error);
    // The batch is closed even when set_mode failed, so that begin_batch is never left without its
    // end. A refusal here comes after set_mode has finished, which is why error is set separately
    // below.
    const fw::result_t applied = fw_->end_batch();
    if (r >= 0 && applied < 0)
        error = error_failed;
    return r >= 0 && applied >= 0;
}

fw::result_t filter_core_t::set_mode(int mode, int& error)
{
    error = 0;
    fw::result_t r = fw::ok;
    if (!fw_)
        r = fw::e_fail;
    else if (mode == info_t::mode_off_k)
        r = set_mode_off();
    else if (mode == info_t::mode_click_to_block_k)
        r = set_mode_enabled();
    else if (mode == info_t::mode_block_all_k || mode == info_t::mode_ask_to_connect_k) {
        // Both modes are entered only while the event log runs. The test comes before either
        // builder, so a refusal leaves the rules and the program records as they were.
        if (!event_log_running_) {
            error = error_event_log_off;
            r = fw::e_fail;
        } else
            r = mode == info_t::mode_block_all_k ? set_mode_block_all() : set_mode_ask();
    }
    // The event log code tells the caller the cause, so the general code must not overwrite it.
    if (r < 0 && error != error_event_log_off)
        error = error_failed;
    return r;
}

// Opens the profiles in both directions, then drops the group's rules. The steps are chained
// through r: after the first failure the later calls are skipped and the group stays. The records
// in _apps are not touched, so another mode can be built from them.
fw::result_t filter_core_t::set_mode_off()
{
    fw::result_t r = get_rules();
    for (std::int32_t p : profiles) {
        if (r >= 0)
            r = fw_->set_block_all_inbound(p, false);
        if (r >= 0)
            r = fw_->set_default_outbound_action(p, fw::action_e::allow);
    }
    for (std::int32_t p : profiles) {
        if (r >= 0)
            r = fw_->set_default_inbound_action(p, unsolicited_inbound);
        if (r >= 0)
            r = fw_->set_default_outbound_action(p, fw::action_e::allow);
    }
    if (r >= 0)
        del_group_rules(group);
    return r;
}

// Allows by default and adds a block rule only for programs in state app_blocked that have a path.
// The group is emptied first and filled again from _apps, so the rules follow the records and not
// the mode that was in force before.
fw::result_t filter_core_t::set_mode_enabled()
{
    fw::result_t r = get_rules();
    for (std::int32_t p : profiles) {
        if (r >= 0)
            r = fw_->set_default_inbound_action(p, unsolicited_inbound);
        if (r >= 0)
            r = fw_->set_default_outbound_action(p, fw::action_e::allow);
    }
    if (r < 0)
        return r;
    del_group_rules(group);
    for (auto& [id, app] : *_apps) {
        if (app.state != app_blocked || !has_path(app.info))
            continue;
        if ((r = add_app_rule(app.info, fw::action_e::block)) < 0)
            return r;
    }
    // Block all leaves inbound blocking on for every profile, so coming from that mode it has to
    // be lifted here.
    for (std::int32_t p : profiles) {
        if (r >= 0)
            r = fw_->set_block_all_inbound(p, false);
        if (r >= 0)
            r = fw_->set_default_outbound_action(p, fw::action_e::allow);
    }
    return r;
}

// Closes both directions on every profile and gives each program with a path a block rule,
// whatever its state. The states themselves do not change, so click to block or ask can later be
// rebuilt from them.
fw::result_t filter_core_t::set_mode_block_all()
{
    const fw::result_t got = get_rules();
    if (got < 0)
        return got;
    fw::result_t r = fw::ok;
    for (std::int32_t p : profiles) {
        if (r >= 0)
            r = fw_->set_default_inbound_action(p, fw::action_e::block);
        if (r >= 0)
            r = fw_->set_default_outbound_action(p, fw::action_e::block);
    }
    for (std::int32_t p : profiles) {
        if (r >= 0)
            r = fw_->set_block_all_inbound(p, true);
        if (r >= 0)
            r = fw_->set_default_outbound_action(p, fw::action_e::block);
    }
    // The group goes even when a default could not be set.
    del_group_rules(group);
    if (r < 0)
        return r;
    for (auto& [id, app] : *_apps) {
        // Clears the mark that filter_mng_t::report_block_all_flow sets, so each entry into this
        // mode lets a program be reported once more.
        app.reported = 0;
        // The mode's defaults already block what has no program to name.
        if (!has_path(app.info))
            continue;
        if ((r = add_app_rule(app.info, fw::action_e::block)) < 0)
            return r;
    }
    return r;
}

// Rebuilds the group from the records, adds allow rules for ask_protocols and only then sets the
// defaults to block. A rule that fails returns at once, before any default is closed.
fw::result_t filter_core_t::set_mode_ask()
{
    fw::result_t r = get_rules();
    if (r < 0)
        return r;
    del_group_rules(group);
    for (auto& [id, app] : *_apps) {
        // Without a path no rule can name the program: the defaults block it.
        const bool named = has_path(app.info);
        if (named && app.state == app_allowed)
            r = add_app_rule(app.info, fw::action_e::allow);
        else if (named && app.state == app_blocked)
            r = add_app_rule(app.info, fw::action_e::block);
        if (r < 0)
            return r;
        // Programs known at this point count as asked, so report_ask_flow stays quiet about them.
        // One that on_app_actions blocks later with a new rule can still be reported.
        app.asked = 1;
    }
    for (std::uint32_t proto : ask_protocols)
        if ((r = add_proto_rule(proto, fw::action_e::allow)) < 0)
            return r;
    for (std::int32_t p : profiles) {
        if (r >= 0)
            r = fw_->set_block_all_inbound(p, false);
        if (r >= 0)
            r = fw_->set_default_inbound_action(p, fw::action_e::block);
        if (r >= 0)
            r = fw_->set_default_outbound_action(p, fw::action_e::block);
    }
    return r;
}

// Enabled means enabled in all three profiles. With domain on and public off the loop ends with
// false and private is not read. The value of enabled counts only when the result is not negative.
fw::result_t filter_core_t::is_firewall_enabled(bool& enabled)
{
    enabled = false;
    if (!fw_)
        return fw::e_fail;
    fw::profile_t p;
    fw::result_t r = fw_->get_profile(fw::profile_domain, p);
    if (r < 0)
        return r;
    enabled = p.firewall_enabled;
    for (std::int32_t next : {fw::profile_public, fw::profile_private}) {
        if (!enabled)
            break;
        if ((r = fw_->get_profile(next, p)) < 0)
            return r;
        enabled = p.firewall_enabled;
    }
    return fw::ok;
}

// A list of exactly one product fills in the name; an empty list is a success with present false.
fw::result_t filter_core_t::get_firewall_product(std::u16string& name, bool& present)
{
    present = false;
    name.clear();
    std::vector<fw::product_t> products;
    const fw::result_t r = fw_ ? fw_->get_products(products) : fw::e_fail;
    if (r < 0)
        return r;
    if (products.size() == 1) {
        present = true;
        name = products[0].display_name;
    }
    return fw::ok;
}

// Folds two queries into one state, where another product overrides enabled or disabled. If either
// query fails, the state is fw_state_error_k and the result false.
bool filter_core_t::get_state(int& state, libpkt::data::filter_info_t_product_info_t& product)
{
    bool enabled = false;
    if (is_firewall_enabled(enabled) < 0) {
        state = info_t::fw_state_error_k;
        return false;
    }
    state = enabled ? info_t::fw_enabled_k : info_t::fw_disabled_k;
    std::u16string name;
    bool present = false;
    if (get_firewall_product(name, present) < 0) {
        state = info_t::fw_state_error_k;
        return false;
    }
    if (present) {
        state = info_t::fw_other_product_k;
        if (!name.empty())
            product.mutable_display_name()->append(libcore::wstr_to_le_bytes(name));
    }
    return true;
}

// Reports a state only when it differs from the stored one. The callback runs after the lock is
// released, so it may take status_ itself. A failed query leaves the stored state alone and
// reports nothing.
void filter_core_t::update_state()
{
    int state = info_t::state_not_set_k;
    libpkt::data::filter_info_t_product_info_t product;
    if (!get_state(state, product))
        return;
    bool changed = false;
    {
        std::lock_guard g(status_);
        if (status_.value.state != state) {
            status_.value.state = state;
            changed = true;
        }
    }
    if (changed && on_state_)
        on_state_(state, product);
}

// Switches the profiles in array order, stops at the first failure and returns that code.
fw::result_t filter_core_t::enable_firewall(bool on)
{
    if (!fw_)
        return fw::e_fail;
    fw::result_t r = fw::ok;
    for (std::int32_t p : profiles)
        if ((r = fw_->set_firewall_enabled(p, on)) < 0)
            return r;
    return r;
}

// Accepts only a real switch between enabled and disabled. Asking for enabled when it is already
// enabled returns false, as does any request while get_state finds another product.
bool filter_core_t::set_firewall_state(int requested_state)
{
    if (requested_state != info_t::fw_enabled_k && requested_state != info_t::fw_disabled_k)
        return false;
    int current = info_t::state_not_set_k;
    libpkt::data::filter_info_t_product_info_t unused;
    if (!get_state(current, unused))
        return false;
    bool on = false;
    if (current == info_t::fw_disabled_k && requested_state == info_t::fw_enabled_k)
        on = true;
    else if (current == info_t::fw_enabled_k && requested_state == info_t::fw_disabled_k)
        on = false;
    else
        return false;
    if (enable_firewall(on) < 0)
        return false;
    // Storing the new state here keeps the next update_state from seeing a difference and calling
    // on_state_ for a change the caller already knows of.
    std::lock_guard g(status_);
    status_.value.state = requested_state;
    return true;
}

}  // namespace zorvane::service::manager::filter
