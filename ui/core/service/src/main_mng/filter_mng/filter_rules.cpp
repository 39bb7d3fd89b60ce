// The clients' rule list and rule changes: an added rule blocks an application, a
// deleted one allows it again, in the model, the store and the firewall together.
#include <main_mng/filter_mng/filter_mng.h>

#include <libcore/log/log_mng.h>
#include <libcore/text.h>

namespace zorvane::service::manager {
namespace {

using libcore::log::logger;
namespace lvl = libcore::log;
namespace data = libpkt::data;
using info_t = data::filter_info_t;

constexpr const char* on_filter_rule_add_fn = "zorvane::service::manager::filter_mng_t::on_filter_rule_add";
constexpr const char* on_filter_rule_del_fn = "zorvane::service::manager::filter_mng_t::on_filter_rule_del";
constexpr const char* on_request_rules_update_fn = "zorvane::service::manager::filter_mng_t::on_request_rules_update";

std::string narrow_path(const data::application_info_t& info)
{
    return libcore::wstr_to_str(libcore::le_bytes_to_wstr(info.app().path()));
}

}  // namespace

void filter_mng_t::on_request_rules_list(data_request_rules_list_t& request)
{
    std::vector<data::filter_rule_t> list = rules();
    if (request.callback)
        request.callback(request.request_id, list);
}

void filter_mng_t::on_request_rules_update(data_request_rules_update_t& request)
{
    std::vector<data::filter_rule_action_t> applied, refused;
    if (!request.actions.empty()) {
        std::lock_guard g(settings_var);
        // The whole request is one change of the firewall, made once it is stored: a
        // kill at any moment loses none of what was answered as applied.
        const rules_t rules_before = rules_map;
        std::vector<std::pair<std::uint32_t, std::int32_t>> states_before;
        states_before.reserve(apps_map.size());
        for (const auto& [id, app] : apps_map)
            states_before.emplace_back(id, app.state);
        batch_inserted_.clear();
        batch_deleted_.clear();
        firewall_->begin_batch();
        for (auto& a : request.actions) {
            // A code this build does not know arrives as no code, not as the default add.
            if (!a.has_action())
                continue;
            if (a.action() == data::filter_rule_action_t::add_k)
                on_filter_rule_add(a, applied, refused);
            else if (a.action() == data::filter_rule_action_t::remove_k)
                on_filter_rule_del(a, applied, refused);
        }
        if ((!batch_inserted_.empty() || !batch_deleted_.empty()) && !stores_->flush_rules())
            logger.log_msg(lvl::ERROR, "%s %zu rule changes not confirmed stored; applied all the same",
                           on_request_rules_update_fn, applied.size());
        if (firewall_->end_batch() < 0) {
            // Nothing of the request stays: the model, the store and the answer.
            logger.log_msg(lvl::ERROR, "%s the firewall refused %zu rule changes; none is applied",
                           on_request_rules_update_fn, applied.size());
            rules_map = rules_before;
            for (const auto& [id, st] : states_before)
                if (const auto it = apps_map.find(id); it != apps_map.end())
                    it->second.state = st;
            for (const auto& r : batch_inserted_)
                stores_->delete_rule(r);
            for (const auto& r : batch_deleted_)
                stores_->restore_rule(r);
            stores_->flush_rules();
            for (auto& a : applied)
                refused.push_back(std::move(a));
            applied.clear();
        }
        batch_inserted_.clear();
        batch_deleted_.clear();
    }
    if (request.callback)
        request.callback(request.request_id, applied, refused);
}

void filter_mng_t::on_filter_rule_add(data::filter_rule_action_t& action,
                                      std::vector<data::filter_rule_action_t>& applied,
                                      std::vector<data::filter_rule_action_t>& refused)
{
    const data::filter_rule_t& rule = action.rule();
    const std::uint32_t app_id = rule.app_rule().app_id();
    const auto app = apps_map.find(app_id);
    if (rule.type() != data::filter_rule_t::app_k || app == apps_map.end()) {
        logger.log_msg(lvl::HINT, "%s refused: no such application: app_id=%u, type=%d", on_filter_rule_add_fn, app_id,
                       int(rule.type()));
        refused.push_back(action);
        return;
    }
    const int mode = settings_var.value.mode();
    const auto stored = find_app_rule(app_id);
    if (stored != rules_map.end() && app->second.state == 2) {
        // Already blocked: the one stored rule answers, nothing is added.
        *action.mutable_rule() = stored->second.rule;
        applied.push_back(action);
        return;
    }
    if ((mode == info_t::mode_click_to_block_k || mode == info_t::mode_ask_to_connect_k) &&
        !core->block_app(app->second.info, mode)) {
        logger.log_msg(lvl::ERROR, "%s refused: the firewall did not take the block: app_id=%u", on_filter_rule_add_fn,
                       app_id);
        // Blocking in ask to connect first drops the allow pair; it comes back.
        if (mode == info_t::mode_ask_to_connect_k && !core->unblock_app(app->second.info, mode))
            logger.log_msg(lvl::ERROR, "%s the allow rules could not be restored: app_id=%u", on_filter_rule_add_fn,
                           app_id);
        refused.push_back(action);
        return;
    }
    app->second.state = 2;
    data::filter_rule_t kept;
    if (stored != rules_map.end()) {
        kept = stored->second.rule;
    } else {
        kept = rule;
        stores_->insert_rule(kept);
        batch_inserted_.push_back(kept);
        rules_map[kept.id()].rule = kept;
    }
    logger.log_msg(lvl::HINT, "%s application blocked: app_id=%d, rule_id=%d", on_filter_rule_add_fn, int(app_id),
                   int(kept.id()));
    *action.mutable_rule() = kept;
    applied.push_back(action);
}

void filter_mng_t::on_filter_rule_del(data::filter_rule_action_t& action,
                                      std::vector<data::filter_rule_action_t>& applied,
                                      std::vector<data::filter_rule_action_t>& refused)
{
    logger.log_msg(lvl::HINT, ">> %s", on_filter_rule_del_fn);
    const data::filter_rule_t& rule = action.rule();
    const std::uint32_t app_id = rule.app_rule().app_id();
    const auto app = apps_map.find(app_id);
    auto refuse = [&](const char* why) {
        logger.log_msg(lvl::HINT, "%s refused: %s: app_id=%u, rule_id=%u", on_filter_rule_del_fn, why, app_id,
                       rule.id());
        refused.push_back(action);
        logger.log_msg(lvl::HINT, "<< %s", on_filter_rule_del_fn);
    };
    if (rule.type() != data::filter_rule_t::app_k || app == apps_map.end())
        return refuse("no such application");
    logger.log_msg(lvl::HINT, "application found: %d, path: %s", int(app_id), narrow_path(app->second.info).c_str());
    if (rule.has_id()) {
        const auto named = rules_map.find(rule.id());
        if (named != rules_map.end() && named->second.rule.app_rule().app_id() != app_id)
            return refuse("the rule belongs to another application");
    }
    const int mode = settings_var.value.mode();
    if ((mode == info_t::mode_click_to_block_k || mode == info_t::mode_ask_to_connect_k) &&
        !core->unblock_app(app->second.info, mode)) {
        // What the unblock took away of a blocked application's rules comes back.
        if (app->second.state == 2 && !core->reblock_app(app->second.info))
            logger.log_msg(lvl::ERROR, "%s the block rules could not be restored: app_id=%u", on_filter_rule_del_fn,
                           app_id);
        return refuse("the firewall did not take the unblock");
    }
    app->second.state = 1;
    logger.log_msg(lvl::HINT, "%s app unblocked: app_id=%d", on_filter_rule_del_fn, int(app_id));

    if (rule.has_id()) {
        const auto named = rules_map.find(rule.id());
        if (named != rules_map.end()) {
            stores_->delete_rule(named->second.rule);
            batch_deleted_.push_back(named->second.rule);
            rules_map.erase(named);
            logger.log_msg(lvl::HINT, "%s blocking rule removed: app_id=%d, rule_id=%d", on_filter_rule_del_fn,
                           int(app_id), int(rule.id()));
        }
    }
    // An allowed application keeps no blocking rule, also none kept from earlier runs.
    for (auto it = find_app_rule(app_id); it != rules_map.end(); it = find_app_rule(app_id)) {
        stores_->delete_rule(it->second.rule);
        batch_deleted_.push_back(it->second.rule);
        rules_map.erase(it);
    }
    applied.push_back(action);
    logger.log_msg(lvl::HINT, "<< %s", on_filter_rule_del_fn);
}

}  // namespace zorvane::service::manager
