// The clients' rule list and rule changes: an added rule blocks an application, a
// deleted one allows it again, in the model, the store and the firewall together.
#include <main_mng/filter_mng/filter_mng.h>

#include <libcore/log/log_mng.h>

#include <cstddef>
#include <string_view>
#include <vector>

namespace zorvane::service::manager {
namespace {

using libcore::log::logger;
namespace lvl = libcore::log;
namespace data = libpkt::data;
using info_t = data::filter_info_t;

constexpr const char* on_filter_rule_add_fn = "zorvane::service::manager::filter_mng_t::on_filter_rule_add";
constexpr const char* on_filter_rule_del_fn = "zorvane::service::manager::filter_mng_t::on_filter_rule_del";
constexpr const char* on_request_rules_update_fn = "zorvane::service::manager::filter_mng_t::on_request_rules_update";

// What went wrong in one request, told in a line per reason at its end: a request of
// many entries wrote a line for each.
class batch_log_t {
public:
    void clear() { reasons.clear(); }
    void add(std::uint32_t level, const char* fn, const char* why, std::uint32_t app_id)
    {
        for (auto& r : reasons)
            if (std::string_view(r.why) == why && std::string_view(r.fn) == fn) {
                ++r.count;
                return;
            }
        reasons.push_back(reason_t{level, fn, why, app_id, 1});
    }
    void write() const
    {
        for (const auto& r : reasons)
            logger.log_msg(r.level, "%s %zu %s (the first: app_id=%u)", r.fn, r.count, r.why, r.first_app_id);
    }

private:
    struct reason_t {
        std::uint32_t level;
        const char* fn;
        const char* why;
        std::uint32_t first_app_id;
        std::size_t count;
    };
    std::vector<reason_t> reasons;
};

// Filled by the entries of the request being run on this thread.
thread_local batch_log_t batch_log;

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
        batch_inserted_.clear();
        batch_deleted_.clear();
        batch_states_.clear();
        batch_log.clear();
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
            // Deleted ones come back first: a rule the request both made and deleted then goes.
            for (const auto& r : batch_deleted_) {
                put_rule(r);
                stores_->restore_rule(r);
            }
            for (const auto& r : batch_inserted_) {
                if (const auto it = rules_map.find(r.id()); it != rules_map.end())
                    erase_rule(it);
                stores_->delete_rule(r);
            }
            for (auto s = batch_states_.rbegin(); s != batch_states_.rend(); ++s)
                if (const auto it = apps_map.find(s->first); it != apps_map.end())
                    it->second.state = s->second;
            stores_->flush_rules();
            for (auto& a : applied)
                refused.push_back(std::move(a));
            applied.clear();
        }
        batch_inserted_.clear();
        batch_deleted_.clear();
        batch_states_.clear();
        logger.log_msg(lvl::HINT, "%s %zu rule changes applied, %zu refused", on_request_rules_update_fn,
                       applied.size(), refused.size());
        batch_log.write();
        batch_log.clear();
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
        batch_log.add(lvl::HINT, on_filter_rule_add_fn, "blocks refused: no such application", app_id);
        refused.push_back(action);
        return;
    }
    const int mode = settings_var.value.mode();
    const auto stored = find_app_rule(app_id);
    if (stored != rules_map.end() && app->second.state == filter::app_blocked) {
        // Already blocked: the one stored rule answers, nothing is added.
        *action.mutable_rule() = stored->second.rule;
        applied.push_back(action);
        return;
    }
    if ((mode == info_t::mode_click_to_block_k || mode == info_t::mode_ask_to_connect_k) &&
        !core->block_app(app->second.info, mode)) {
        batch_log.add(lvl::ERROR, on_filter_rule_add_fn, "blocks refused: the firewall did not take them", app_id);
        // Blocking in ask to connect first drops the allow pair; it comes back.
        if (mode == info_t::mode_ask_to_connect_k && !core->unblock_app(app->second.info, mode))
            batch_log.add(lvl::ERROR, on_filter_rule_add_fn, "applications' allow rules could not be restored", app_id);
        refused.push_back(action);
        return;
    }
    batch_states_.emplace_back(app_id, app->second.state);
    app->second.state = filter::app_blocked;
    data::filter_rule_t kept;
    if (stored != rules_map.end()) {
        kept = stored->second.rule;
    } else {
        kept = rule;
        stores_->insert_rule(kept);
        batch_inserted_.push_back(kept);
        put_rule(kept);
    }
    *action.mutable_rule() = kept;
    applied.push_back(action);
}

void filter_mng_t::on_filter_rule_del(data::filter_rule_action_t& action,
                                      std::vector<data::filter_rule_action_t>& applied,
                                      std::vector<data::filter_rule_action_t>& refused)
{
    const data::filter_rule_t& rule = action.rule();
    const std::uint32_t app_id = rule.app_rule().app_id();
    const auto app = apps_map.find(app_id);
    auto refuse = [&](const char* why) {
        batch_log.add(lvl::HINT, on_filter_rule_del_fn, why, app_id);
        refused.push_back(action);
    };
    if (rule.type() != data::filter_rule_t::app_k || app == apps_map.end())
        return refuse("unblocks refused: no such application");
    if (rule.has_id()) {
        const auto named = rules_map.find(rule.id());
        if (named != rules_map.end() && named->second.rule.app_rule().app_id() != app_id)
            return refuse("unblocks refused: the rule belongs to another application");
    }
    const int mode = settings_var.value.mode();
    if ((mode == info_t::mode_click_to_block_k || mode == info_t::mode_ask_to_connect_k) &&
        !core->unblock_app(app->second.info, mode)) {
        // What the unblock took away of a blocked application's rules comes back.
        if (app->second.state == filter::app_blocked && !core->reblock_app(app->second.info))
            batch_log.add(lvl::ERROR, on_filter_rule_del_fn, "applications' block rules could not be restored", app_id);
        return refuse("unblocks refused: the firewall did not take them");
    }
    batch_states_.emplace_back(app_id, app->second.state);
    app->second.state = filter::app_allowed;

    if (rule.has_id()) {
        const auto named = rules_map.find(rule.id());
        if (named != rules_map.end()) {
            stores_->delete_rule(named->second.rule);
            batch_deleted_.push_back(named->second.rule);
            erase_rule(named);
        }
    }
    // An allowed application keeps no blocking rule, also none kept from earlier runs.
    for (auto it = find_app_rule(app_id); it != rules_map.end(); it = find_app_rule(app_id)) {
        stores_->delete_rule(it->second.rule);
        batch_deleted_.push_back(it->second.rule);
        erase_rule(it);
    }
    applied.push_back(action);
}

}  // namespace zorvane::service::manager
