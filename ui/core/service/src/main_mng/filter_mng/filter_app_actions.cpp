// New applications and blocked connections: what the machine reports rather than a client.
#include <main_mng/filter_mng/filter_mng.h>

#include <libcore/log/log_mng.h>

namespace zorvane::service::manager {
namespace {

using libcore::log::logger;
namespace lvl = libcore::log;
namespace data = libpkt::data;
using info_t = data::filter_info_t;

constexpr const char* on_app_actions_fn = "zorvane::service::manager::filter_mng_t::on_app_actions";
// The system, and the service's own programs (by their path beside it).
constexpr std::uint32_t type_flag_skipped = 2 | 16;

}  // namespace

// Rule id 0 is the lowest possible, so the search lands on the application's first pair. With
// pairs (5,9), (7,2) and (7,4), application 7 gives rule 2, while application 6 also lands on
// (7,2), fails the id check and gives end.
filter_mng_t::rules_t::iterator filter_mng_t::find_app_rule(std::uint32_t app_id)
{
    const auto it = app_rule_ids_.lower_bound({app_id, 0});
    if (it == app_rule_ids_.end() || it->first != app_id)
        return rules_map.end();
    return rules_map.find(it->second);
}

void filter_mng_t::put_rule(const data::filter_rule_t& rule)
{
    auto& slot = rules_map[rule.id()];
    // A rule replaced under the same id may name another application, so its old pair goes before
    // the record is overwritten. Moving rule 4 from application 7 to 9 removes (7,4) and adds
    // (9,4).
    if (slot.rule.type() == data::filter_rule_t::app_k)
        app_rule_ids_.erase({slot.rule.app_rule().app_id(), rule.id()});
    slot.rule = rule;
    if (rule.type() == data::filter_rule_t::app_k)
        app_rule_ids_.emplace(rule.app_rule().app_id(), rule.id());
}

void filter_mng_t::erase_rule(rules_t::iterator it)
{
    // The pair is read from the record, so it has to be removed before the record is destroyed.
    if (it->second.rule.type() == data::filter_rule_t::app_k)
        app_rule_ids_.erase({it->second.rule.app_rule().app_id(), it->first});
    rules_map.erase(it);
}

// Turns newly seen programs into records, choosing allowed or blocked from the stored rules first
// and the mode second. Storage is flushed once, the firewall batch is closed after that, and the
// handler then gets all new rules in one list.
void filter_mng_t::on_app_actions(data_app_actions_t& action)
{
    if (action.actions.empty())
        return;
    // Held to the end, so the mode read here stays the mode in force while the rules for it are
    // made.
    std::lock_guard g(settings_var);
    const int mode = settings_var.value.mode();
    std::vector<data::filter_rule_action_t> rule_actions;
    // New programs' blocks go to the firewall together, once their rules are stored.
    firewall_->begin_batch();
    std::size_t taken = 0;
    for (const auto& a : action.actions) {
        if (a.action() != data::application_action_t::added_k)
            continue;
        const data::application_info_t& info = a.info();
        if (info.app().type().type() & type_flag_skipped)
            continue;
        const std::uint32_t id = info.app().id();
        // A known application keeps its record and its one rule.
        if (apps_map.count(id))
            continue;
        ++taken;
        app_info_t rec;
        rec.state = filter::app_allowed;
        rec.info = info;
        if (const auto stored = find_app_rule(id); stored != rules_map.end()) {
            // Blocked by a rule kept from before it was seen this run.
            rec.state = filter::app_blocked;
            rec.asked = 1;
            // In block all the defaults already block the program, and in off nothing is enforced.
            // The record is still marked blocked, so a later mode change can build the rule from
            // it.
            if (mode == info_t::mode_click_to_block_k || mode == info_t::mode_ask_to_connect_k)
                core->block_app(info, mode);
        } else if (mode == info_t::mode_ask_to_connect_k || mode == info_t::mode_block_all_k) {
            rec.state = filter::app_blocked;
            data::filter_rule_action_t ra;
            ra.set_action(data::filter_rule_action_t::add_k);
            data::filter_rule_t* rule = ra.mutable_rule();
            rule->set_type(data::filter_rule_t::app_k);
            rule->mutable_app_rule()->set_app_id(id);
            // No id is set on the rule here and put_rule files it by id, so the store has to see
            // it first. The copy for the handler is also taken after this call.
            stores_->insert_rule(*rule);
            rule_actions.push_back(ra);
            put_rule(*rule);
            // In block all the core makes no rule; the mode's defaults block it.
            core->block_app(info, mode);
        }
        // Added inside the loop, so a second entry for the same program in this list is caught by
        // the count check above.
        apps_map.emplace(id, std::move(rec));
    }
    if (!rule_actions.empty())
        stores_->flush_rules();
    if (taken > 0)
        logger.log_msg(lvl::HINT, "%s %zu new programs, %zu blocked by a new rule", on_app_actions_fn, taken,
                       rule_actions.size());
    if (firewall_->end_batch() < 0)
        logger.log_msg(lvl::ERROR, "%s the firewall refused the rules of %zu new programs", on_app_actions_fn, taken);
    if (!rule_actions.empty() && handlers && handlers->on_rule_actions)
        handlers->on_rule_actions(rule_actions);
}

// True once for a blocked program that has not been asked about; setting the mark makes later
// flows of that program return false. Unknown and allowed programs are not reported.
bool filter_mng_t::report_ask_flow(const data::blocked_flow_action_t& action)
{
    const auto it = apps_map.find(action.info().app_id());
    if (it == apps_map.end() || it->second.state != filter::app_blocked || it->second.asked != 0)
        return false;
    it->second.asked = 1;
    return true;
}

// True for a program's first blocked flow since the mark was cleared, whatever its state;
// filter_core_t::set_mode_block_all clears it.
bool filter_mng_t::report_block_all_flow(const data::blocked_flow_action_t& action)
{
    const auto it = apps_map.find(action.info().app_id());
    if (it == apps_map.end() || it->second.reported != 0)
        return false;
    it->second.reported = 1;
    return true;
}

// Reduces a stream of blocked flows to at most one report per program and mark. Off and click to
// block report nothing.
void filter_mng_t::on_blocked_flow_actions(data_blocked_flow_actions_t& action)
{
    if (action.actions.empty())
        return;
    std::vector<data::blocked_flow_action_t> report;
    {
        std::lock_guard g(settings_var);
        const int mode = settings_var.value.mode();
        for (auto& a : action.actions) {
            if (a.action() != data::blocked_flow_action_t::blocked_k)
                continue;
            if ((mode == info_t::mode_ask_to_connect_k && report_ask_flow(a)) ||
                (mode == info_t::mode_block_all_k && report_block_all_flow(a)))
                report.push_back(std::move(a));
        }
    }
    // The settings lock is released by now, so the handler may read the settings.
    if (!report.empty() && handlers && handlers->on_blocked_flow_actions)
        handlers->on_blocked_flow_actions(report);
}

}  // namespace zorvane::service::manager
