// The manager's records, queue, loading, status check and lifecycle.
#include <main_mng/filter_mng/filter_mng.h>

#include <libcore/log/log_mng.h>
#include <libplatform/firewall/linux/linux_firewall.h>
#include <libplatform/firewall/linux/nflog_source.h>
#include <main_mng/config_mng/config_mng.h>

namespace zorvane::service::manager {
namespace {

using libcore::log::logger;
namespace lvl = libcore::log;
namespace data = libpkt::data;

constexpr const char* enforce_stored_mode_fn = "zorvane::service::manager::filter_mng_t::enforce_stored_mode";
constexpr const char* on_worker_started_fn = "zorvane::service::manager::filter_mng_t::on_worker_started";

// The value grows from 0 to 3 when both loads are in, in either order, and to 7 once the stored
// rules and mode have been applied. process compares against these exact sums.
constexpr std::int32_t apps_loaded = 1;
constexpr std::int32_t rules_loaded = 2;
constexpr std::int32_t ready = 4;

// The system, and the service's own programs (by their path beside it).
constexpr std::uint32_t type_flag_skipped = 2 | 16;

}  // namespace

filter_mng_t& filter_mng_t::instance()
{
    // A local static is built on first use, and the language makes concurrent first calls wait for
    // it.
    static filter_mng_t mng;
    return mng;
}

filter_mng_t::filter_mng_t()
    : filter_mng_t(std::make_shared<libplatform::firewall::lnx::linux_firewall_t>(), make_service_stores())
{}

// The core keeps a pointer to apps_map and a callback holding this, which is why the manager
// cannot be copied. Both see the same records: the manager changes states and the core builds
// rules from them.
filter_mng_t::filter_mng_t(std::shared_ptr<libplatform::firewall::firewall_t> firewall,
                           std::shared_ptr<filter_stores_t> stores, std::string service_path)
    : firewall_(std::move(firewall)), stores_(std::move(stores))
{
    // Null when another backend was given; the calls specific to nftables test linux_ first.
    linux_ = std::dynamic_pointer_cast<libplatform::firewall::lnx::linux_firewall_t>(firewall_);
    core = std::make_shared<filter_core_t>(
        firewall_, &apps_map,
        [this](std::int32_t st, const data::filter_info_t_product_info_t& product) { on_filter_status(st, product); },
        std::move(service_path));
}

filter_mng_t::~filter_mng_t() = default;

// Created on the first call and shared afterwards, so later callers get the same source. It takes
// its log group and owner cache from the backend.
std::shared_ptr<libplatform::audit::blocked_source_t> filter_mng_t::blocked_source()
{
    if (linux_ && !blocked_source_)
        blocked_source_ = std::make_shared<libplatform::firewall::lnx::nflog_source_t>(linux_->options().log_group,
                                                                                       linux_->owner_cache());
    return blocked_source_;
}

// The order matters: load_settings already calls a handler, and the mode must be in place before
// both loads are in, because process then enforces it.
bool filter_mng_t::startup(std::shared_ptr<complete_handlers_t> handlers_)
{
    handlers = std::move(handlers_);
    load_settings();
    stores_->load_apps([this](std::vector<data::application_info_t>& v) { on_apps_loaded(v); });
    stores_->load_rules([this](std::vector<data::filter_rule_t>& v) { on_rules_loaded(v); });
    return true;
}

void filter_mng_t::load_settings()
{
    std::vector<data::filter_action_t> list(1);
    {
        std::lock_guard g(settings_var);
        data::filter_info_t& s = settings_var.value;
        s.Clear();
        stores_->load_settings(s);
        // Settings without a mode start in click to block. This also means enforce_stored_mode
        // never asks for mode_not_set_k, which change_mode would take as already in force.
        if (s.mode() == data::filter_info_t::mode_not_set_k)
            s.set_mode(data::filter_info_t::mode_click_to_block_k);
        // The first status check then reports the state.
        s.clear_state();
        // The list gets its own copy under the lock and is handed over after the lock is released.
        // The false below keeps this first announcement from the clients.
        list[0].set_action(data::filter_action_t::update_k);
        *list[0].mutable_info() = s;
    }
    if (handlers && handlers->on_filter_actions)
        handlers->on_filter_actions(list, false);
}

// Every program starts as allowed; apply_stored_rules marks the blocked ones once the rules are in
// too. emplace keeps the first record if an id comes twice.
void filter_mng_t::on_apps_loaded(std::vector<data::application_info_t>& loaded)
{
    for (const auto& info : loaded) {
        if (info.app().type().type() & type_flag_skipped)
            continue;
        app_info_t rec;
        rec.state = filter::app_allowed;
        rec.info = info;
        apps_map.emplace(info.app().id(), std::move(rec));
    }
    {
        // The bit is set only after the map is filled. process reads it under the same lock, so a
        // worker that sees the bit also sees the records.
        std::lock_guard g(state.lock);
        state.value |= apps_loaded;
    }
    // The stored rules are applied once both loads are in.
    if (on_posted)
        on_posted();
}

void filter_mng_t::on_rules_loaded(std::vector<data::filter_rule_t>& loaded)
{
    // An id already in the map keeps its rule, so a loaded copy does not replace it.
    for (const auto& rule : loaded)
        if (!rules_map.count(rule.id()))
            put_rule(rule);
    {
        std::lock_guard g(state.lock);
        state.value |= rules_loaded;
    }
    // The stored rules are applied once both loads are in.
    if (on_posted)
        on_posted();
}

// One step of the worker: with both loads in it applies the stored rules and mode, and once ready
// it works off the queue. Before that it returns and leaves posted actions queued.
void filter_mng_t::process()
{
    std::int32_t now = 0;
    {
        std::lock_guard g(state.lock);
        now = state.value;
    }
    if (now == (apps_loaded | rules_loaded | ready)) {
        process_actions();
        return;
    }
    if (now != (apps_loaded | rules_loaded))
        return;  // posted actions wait for both loads
    // States first, mode second: the core reads each program's state to decide its rule, so the
    // other order would build the mode with every loaded program allowed.
    apply_stored_rules();
    enforce_stored_mode();
    // Set last, so no queued action runs against a model that is only half applied.
    std::lock_guard g(state.lock);
    state.value |= ready;
}

// Marks programs that have a stored rule as blocked and already asked about. A rule whose program
// is not loaded is skipped; on_app_actions finds it when that program appears.
void filter_mng_t::apply_stored_rules()
{
    for (const auto& [id, rec] : rules_map) {
        if (rec.rule.type() != data::filter_rule_t::app_k)
            continue;
        const auto app = apps_map.find(rec.rule.app_rule().app_id());
        if (app == apps_map.end())
            continue;
        app->second.state = filter::app_blocked;
        app->second.asked = 1;
    }
}

// The firewall starts each run from the service's own rules alone (the table goes
// with the service), so the stored mode is built again from the model.
void filter_mng_t::enforce_stored_mode()
{
    std::vector<data::filter_action_t> announced;
    {
        std::lock_guard g(settings_var);
        data::filter_info_t& s = settings_var.value;
        int error = 0;
        // Passing mode_not_set_k as the current mode gets past the equality check in the core, so
        // the rules are built even though the settings already hold this mode.
        if (core->change_mode(data::filter_info_t::mode_not_set_k, s.mode(), error))
            return;
        logger.log_msg(lvl::ERROR, "%s stored mode %d could not be put into effect, error %d", enforce_stored_mode_fn,
                       int(s.mode()), error);
        // Falls back to click to block, which does not need the event log as ask and block all do.
        // The settings change only if the fallback took effect; if it fails too, the stored mode
        // stays and nothing is announced.
        if (s.mode() != data::filter_info_t::mode_click_to_block_k &&
            core->change_mode(data::filter_info_t::mode_not_set_k, data::filter_info_t::mode_click_to_block_k, error)) {
            s.set_mode(data::filter_info_t::mode_click_to_block_k);
            announced.resize(1);
            announced[0].set_action(data::filter_action_t::update_k);
            announced[0].mutable_info()->set_mode(s.mode());
        }
    }
    if (!announced.empty() && handlers && handlers->on_filter_actions)
        handlers->on_filter_actions(announced, true);
}

// The queue lock is released before on_posted runs, so a worker woken by it can take the action at
// once.
void filter_mng_t::post_action(std::shared_ptr<data_action_t> action)
{
    {
        std::lock_guard g(actions);
        actions.push_back(std::move(action));
    }
    if (on_posted)
        on_posted();
}

// Swapping empties the queue in one short lock. Actions posted while the taken ones run go into
// the next round.
std::vector<std::shared_ptr<filter_mng_t::data_action_t>> filter_mng_t::take_actions()
{
    std::vector<std::shared_ptr<data_action_t>> taken;
    std::lock_guard g(actions);
    taken.swap(actions);
    return taken;
}

void filter_mng_t::process_actions()
{
    bool rules_may_change = false;
    for (const auto& a : take_actions()) {
        // Only these kinds can lead to a new block: new programs, a filter update and a rules
        // update. The flag gathers over the whole round, so connections are ended once, after the
        // last action.
        rules_may_change = rules_may_change || a->kind == 1 || a->kind == 5 || a->kind == 7;
        // Each action class sets its own kind in its constructor, and the casts rely on that. A
        // new class needs its own number and a case here.
        switch (a->kind) {
        case 1:
            on_app_actions(static_cast<data_app_actions_t&>(*a));
            break;
        case 2:
            on_blocked_flow_actions(static_cast<data_blocked_flow_actions_t&>(*a));
            break;
        case 4:
            on_request_filter_info(static_cast<data_request_filter_info_t&>(*a));
            break;
        case 5:
            on_request_filter_update(static_cast<data_request_filter_update_t&>(*a));
            break;
        case 6:
            on_request_rules_list(static_cast<data_request_rules_list_t&>(*a));
            break;
        case 7:
            on_request_rules_update(static_cast<data_request_rules_update_t&>(*a));
            break;
        default:
            break;
        }
    }
    // A program blocked (a click, a mode, an answer) loses the connections it had: the
    // firewall decides only their first packets.
    if (rules_may_change && linux_)
        linux_->end_blocked_flows();
}

// With a tick each second and an interval of 2000 ms, about every second call reaches the core.
void filter_mng_t::on_timer()
{
    // Monotonic: a wall clock set back must not hold the checks off.
    if (status_timer.due())
        core->update_state();
}

// Writes the settings as they stand, including a mode that enforce_stored_mode fell back to.
void filter_mng_t::stop()
{
    std::lock_guard g(settings_var);
    stores_->store_settings(settings_var.value);
}

void filter_mng_t::cleanup()
{
    stop();
    if (linux_)
        linux_->stop();
}

// The backend has to run before the core starts on it. If it already runs, as after a worker
// restart, it is neither configured nor started again.
bool filter_mng_t::on_worker_started()
{
    if (linux_ && !linux_->running()) {
        // Told to learn socket owners without eBPF, the service loads no eBPF programs
        // for its verdicts either.
        if (config_mng_t::instance().get_socket_owners() == "conntrack")
            linux_->set_kernel_verdicts(false);
        libplatform::error_t error;
        if (!linux_->start({}, error)) {
            logger.log_msg(lvl::ERROR, "%s the firewall did not start: %.300s", on_worker_started_fn,
                           error.text().c_str());
            return false;
        }
    }
    return core->startup();
}

void filter_mng_t::on_worker_stopped() {}

// Like the other post functions, it moves its arguments into an action of the matching kind and
// returns without waiting.
void filter_mng_t::post_app_actions(std::vector<data::application_action_t> list)
{
    auto a = std::make_shared<data_app_actions_t>();
    a->actions = std::move(list);
    post_action(std::move(a));
}

void filter_mng_t::post_blocked_flow_actions(std::vector<data::blocked_flow_action_t> list)
{
    auto a = std::make_shared<data_blocked_flow_actions_t>();
    a->actions = std::move(list);
    post_action(std::move(a));
}

// The id and the callback travel with the action, so the worker can answer this request after the
// poster has moved on.
void filter_mng_t::post_filter_info_request(std::uint32_t request_id, info_reply_t callback)
{
    auto a = std::make_shared<data_request_filter_info_t>();
    a->request_id = request_id;
    a->callback = std::move(callback);
    post_action(std::move(a));
}

void filter_mng_t::post_filter_update_request(std::uint32_t request_id, std::vector<data::filter_action_t> list,
                                              update_reply_t callback)
{
    auto a = std::make_shared<data_request_filter_update_t>();
    a->request_id = request_id;
    a->actions = std::move(list);
    a->callback = std::move(callback);
    post_action(std::move(a));
}

void filter_mng_t::post_rules_list_request(std::uint32_t request_id, rules_list_reply_t callback)
{
    auto a = std::make_shared<data_request_rules_list_t>();
    a->request_id = request_id;
    a->callback = std::move(callback);
    post_action(std::move(a));
}

void filter_mng_t::post_rules_update_request(std::uint32_t request_id, std::vector<data::filter_rule_action_t> list,
                                             rules_update_reply_t callback)
{
    auto a = std::make_shared<data_request_rules_update_t>();
    a->request_id = request_id;
    a->actions = std::move(list);
    a->callback = std::move(callback);
    post_action(std::move(a));
}

// Returns a copy made under the lock, so later changes do not reach the caller.
data::filter_info_t filter_mng_t::settings()
{
    std::lock_guard g(settings_var);
    return settings_var.value;
}

std::int32_t filter_mng_t::load_state()
{
    std::lock_guard g(state.lock);
    return state.value;
}

// Walks the map, so the rules come out in ascending id order.
std::vector<data::filter_rule_t> filter_mng_t::rules()
{
    std::vector<data::filter_rule_t> out;
    for (const auto& [id, rec] : rules_map)
        out.push_back(rec.rule);
    return out;
}

filter_mng_t::apps_t filter_mng_t::apps() { return apps_map; }

}  // namespace zorvane::service::manager
