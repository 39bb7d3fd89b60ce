/*
 * Queues what the service observes (application, process, flow, host and other actions) as events
 * and hands them to a set of alert handlers, whose alerts go to storage. The engine moves from
 * loading to loaded to running: start() asks storage for the saved handler rows, and
 * process_events() creates the handlers once they have arrived, then on later calls drains the
 * queue. Posting only appends under the queue's lock, while the handlers run under the lock of the
 * handler map, in process_events(), on_timer() and stop(). Where locks nest, the handler map's is
 * taken first and those of the queue, engine state and modifier flags inside it.
 */
#include <main_mng/alerts_mng/alerts_core.h>

#include <libcore/time/clock.h>
#include <libpkt/alerts/handler_kinds.h>
#include <libpkt/proto/alerts/alerts.pb.h>

#include <mutex>

namespace zorvane::service::manager::alerts {

namespace pd = libpkt::data;
using lock_t = std::unique_lock<std::mutex>;

namespace {

// The core raises alerts under these two ids itself, so raise_alert() accepts them without a
// handler in the map.
constexpr int handler_update_id_k = pd::alert_handler_t_handlers_e_hid_handler_update_mntr_k;
constexpr int common_state_id_k = pd::alert_handler_t_handlers_e_hid_handlers_common_state_mntr_k;

bool valid_state(int state) { return pd::alert_handler_t_state_e_IsValid(state); }

}  // namespace

alerts_core_t::alerts_core_t(std::shared_ptr<alerts_storage_t> storage_, handlers::handler_factory_t factory_)
    : storage(std::move(storage_)), factory(std::move(factory_))
{}

alerts_core_t::~alerts_core_t() = default;

bool alerts_core_t::start()
{
    // Set before the request goes out: the completion moves the state to loaded, and setting
    // loading afterwards could overwrite that and leave process_events() idle for good.
    set_engine_state(loading_k);
    // The core is owned by a shared pointer; the completion keeps it alive.
    auto self = std::static_pointer_cast<alerts_core_t>(shared_from_this());
    storage->select_handlers(
        [self](std::uint32_t value, alerts_storage_t::handler_rows_t& rows) { self->on_handlers_loaded(value, rows); });
    return true;
}

void alerts_core_t::on_handlers_loaded(std::uint32_t, alerts_storage_t::handler_rows_t& rows)
{
    // handler_infos has no lock of its own and is covered by the handler map's lock, which
    // process_events() also holds while it creates the handlers from these rows.
    lock_t lock(handlers);
    for (auto& row : rows)
        handler_infos[row.handler().id()] = std::move(row);
    // Comes after the rows are in place, because this state is what lets process_events() go on to
    // create_handlers().
    set_engine_state(loaded_k);
}

// No per-thread set-up is needed here.
bool alerts_core_t::do_startup() { return true; }

// Handlers are not shut down here; stop() does that.
void alerts_core_t::do_shutdown() {}

void alerts_core_t::stop()
{
    // Waits for a running batch or timer round to finish, so shutdown() does not overlap with
    // handle() or on_timer(). The mutex is not recursive: a handler must not call back into
    // stop(), process_events() or on_timer() from its own calls.
    lock_t lock(handlers);
    for (auto& [id, handler] : handlers)
        handler->shutdown();
    handlers.clear();
}

// Drops the handlers without calling their shutdown(). The swap keeps the lock short: the map's
// references are let go when released ends, after the lock is gone, so a handler destroyed there
// may take it.
void alerts_core_t::release_handlers()
{
    handler_map_t released;
    {
        lock_t lock(handlers);
        released.swap(handlers);
    }
}

void alerts_core_t::set_engine_state(int state)
{
    lock_t lock(engine_state);
    engine_state.value = state;
}

int alerts_core_t::get_engine_state()
{
    lock_t lock(engine_state);
    return engine_state.value;
}

int alerts_core_t::get_modifier_flags()
{
    lock_t lock(modifier_flags);
    return modifier_flags.value;
}

void alerts_core_t::process_events()
{
    // While the rows are still loading the call returns without touching the queue, so events
    // posted during the start are kept. The call that creates the handlers leaves the queue alone
    // too; a later call delivers the events.
    const int state = get_engine_state();
    if (state == loaded_k) {
        lock_t lock(handlers);
        create_handlers();
        return;
    }
    if (state != running_k)
        return;

    // The queue is emptied in one swap and its lock is dropped before the handler lock is taken.
    // Posting threads are not held up by slow handlers, and a handler may post an event itself
    // without a deadlock; that event goes into the next batch.
    std::vector<events::event_ptr_t> batch;
    {
        lock_t lock(events);
        batch.swap(events);
    }
    if (batch.empty())
        return;
    lock_t lock(handlers);
    for (const auto& event : batch) {
        // Addressed to the core and not to the handlers, yet kept in the same queue, so a state
        // change takes effect in its place among the other events of the batch.
        if (event->kind == events::state_update_k) {
            process_state_update(static_cast<events::state_upd_evt_t&>(*event));
            continue;
        }
        dispatch_event(event);
        // Read by every handler: given back unless one of them kept the event.
        if (event->kind == events::flow_k && on_flow_actions_read && event.use_count() == 1)
            on_flow_actions_read(std::move(static_cast<events::flow_evt_t&>(*event).actions));
    }
}

// Runs under the handler lock taken by process_events(). The loaded rows must last until the
// factories have run and both store_settings() calls are done, since load_handler_data() and
// store_settings() read them; they are dropped at the end.
void alerts_core_t::create_handlers()
{
    for (const auto& make : factory)
        create_handler(make);
    std::vector<std::uint8_t> empty;
    store_settings(handler_update_id_k, empty);
    // store_settings() takes the vector by non-const reference, so it is emptied again before its
    // second use.
    empty.clear();
    store_settings(common_state_id_k, empty);
    set_engine_state(running_k);
    handler_infos.clear();
}

void alerts_core_t::create_handler(const handlers::make_handler_t& make)
{
    auto self = shared_from_this();
    // A handler enters the map only after its startup() succeeded and its id proved valid. Until
    // then raise_alert() does not find it, so an alert raised under its own id from startup() is
    // refused. If two factories yield the same id, the later handler replaces the earlier one.
    std::shared_ptr<handlers::base_handler_t> handler = make(self);
    if (!handler || !handler->startup())
        return;
    const int id = handler->get_id();
    if (!pd::alert_handler_t_handlers_e_IsValid(id))
        return;
    handlers[static_cast<handler_id_e>(id)] = std::move(handler);
}

// The caller holds the handler lock. The loop can be entered again from within handle(), because
// raise_alert() dispatches an alert event at once; nothing on that path may add or remove
// handlers, or the outer iteration would break.
void alerts_core_t::dispatch_event(const events::event_ptr_t& event)
{
    for (auto& [id, handler] : handlers) {
        if (handler->accepts(event->kind))
            handler->handle(event);
    }
}

void alerts_core_t::on_timer()
{
    const std::uint64_t now = libcore::clock::mono_ms();
    if (now < next_timer_ms)
        return;
    lock_t lock(handlers);
    for (auto& [id, handler] : handlers)
        handler->on_timer(now);
    // Counted from the start of this round and not from the time it was due, so a late call shifts
    // the later rounds instead of causing several in a row.
    next_timer_ms = now + timer_interval_ms_k;
}

void alerts_core_t::post_event(events::event_ptr_t event)
{
    if (!event)
        return;
    bool first = false;
    {
        lock_t lock(events);
        events.push_back(std::move(event));
        // Only the post that finds the queue empty wakes the consumer: of three posts between two
        // batches, the first calls on_posted and the other two rely on that wake-up. The callback
        // runs after the queue lock is released, so it may use the core's queue itself.
        first = events.size() == 1;
    }
    if (first && on_posted)
        on_posted();
}

// How long the processing thread may sleep. Until the engine runs it has to poll, because the
// arrival of the handler rows does not call on_posted. Afterwards the wait lasts until the next
// timer round: with the round due at 5000 and now 4200 it is 800, and an overdue round gives 0
// instead of wrapping below zero.
std::uint64_t alerts_core_t::next_wait_ms(std::uint64_t now)
{
    constexpr std::uint64_t start_up_wait_ms = 100;
    if (get_engine_state() != running_k)
        return start_up_wait_ms;
    return next_timer_ms > now ? next_timer_ms - now : 0;
}

void alerts_core_t::post_app_actions(const std::vector<pd::application_action_t>& actions)
{
    auto event = std::make_shared<events::app_evt_t>();
    event->actions = actions;
    post_event(std::move(event));
}

void alerts_core_t::post_proc_actions(const std::vector<pd::process_action_t>& actions)
{
    auto event = std::make_shared<events::proc_evt_t>();
    event->actions = actions;
    post_event(std::move(event));
}

void alerts_core_t::post_flow_actions(const std::vector<pd::flow_action_t>& actions)
{
    auto event = std::make_shared<events::flow_evt_t>();
    event->actions = actions;
    post_event(std::move(event));
}

void alerts_core_t::post_flow_actions(std::vector<pd::flow_action_t>&& actions)
{
    auto event = std::make_shared<events::flow_evt_t>();
    event->actions = std::move(actions);
    post_event(std::move(event));
}

void alerts_core_t::post_hostname_flows(const data::hostname_flows_map_t& hosts)
{
    auto event = std::make_shared<events::host_evt_t>();
    event->hosts = hosts;
    post_event(std::move(event));
}

void alerts_core_t::post_hostname_flows(data::hostname_flows_map_t&& hosts)
{
    auto event = std::make_shared<events::host_evt_t>();
    event->hosts = std::move(hosts);
    post_event(std::move(event));
}

void alerts_core_t::post_traffic_modifier(const pd::traffic_modifier_t& modifier)
{
    auto event = std::make_shared<events::modifiers_evt_t>();
    event->modifier = modifier;
    post_event(std::move(event));
    // The flags change at once, while the event waits in the queue. Alerts from events queued
    // earlier but not yet handled therefore already follow the new modifier.
    update_modifier_flags(modifier);
}

void alerts_core_t::post_remote_client_action(const pd::ctrl_remote_client_action_t& action)
{
    auto event = std::make_shared<events::remote_clients_evt_t>();
    event->action = action;
    post_event(std::move(event));
}

void alerts_core_t::post_network_nodes(const std::vector<pd::network_node_action_t>& actions)
{
    auto event = std::make_shared<events::network_node_evt_t>();
    event->actions = actions;
    post_event(std::move(event));
}

void alerts_core_t::post_state_update(std::uint32_t request, events::handler_actions_t& actions,
                                      events::state_update_completion_t completion)
{
    auto event = std::make_shared<events::state_upd_evt_t>();
    event->request = request;
    event->actions = std::move(actions);
    // A moved-from vector has no guaranteed content; this makes sure the caller gets it back
    // empty.
    actions.clear();
    event->completion = std::move(completion);
    post_event(std::move(event));
}

void alerts_core_t::update_modifier_flags(const pd::traffic_modifier_t& modifier)
{
    int bit = 0;
    if (modifier.type() == pd::traffic_modifier_t_types_e_idle_k)
        bit = idle_flag_k;
    else if (modifier.type() == pd::traffic_modifier_t_types_e_incognito_k)
        bit = incognito_flag_k;
    else
        return;
    lock_t lock(modifier_flags);
    // A modifier without a stop time is in force and sets its bit; one with a stop time has ended
    // and clears it.
    if (modifier.stop() == 0)
        modifier_flags.value |= bit;
    else
        modifier_flags.value &= ~bit;
}

bool alerts_core_t::raise_alert(int handler_id, std::uint32_t importance, std::uint32_t flags,
                                const handlers::payload_ptr_t& payload)
{
    if (!pd::alert_handler_t_handlers_e_IsValid(handler_id))
        return false;
    if (handler_id != handler_update_id_k && handler_id != common_state_id_k) {
        // Read without the handler-map lock: the caller is a handler slot
        // that already holds it, and the map changes only under it.
        const auto found = handlers.find(static_cast<handler_id_e>(handler_id));
        // A handler that is missing or not switched on raises nothing, and the caller learns it
        // from the false result.
        if (found == handlers.end() || found->second->get_state() != handlers::state_on_k)
            return false;
    }
    const int modifiers = get_modifier_flags();

    pd::alert_data_t alert;
    alert.set_timestamp(static_cast<std::uint32_t>(libcore::clock::wall_seconds()));
    alert.set_hid(static_cast<handler_id_e>(handler_id));
    alert.mutable_importance()->set_value(importance);
    // Bit 1 marks an alert raised while the idle modifier is in force: flags of 2 become 3, and
    // flags that already have the bit stay as they are.
    alert.mutable_flags()->set_value((modifiers & idle_flag_k) ? (flags | 1u) : flags);
    // Handlers see the alert before it is stored, and only if it has a payload; without one it is
    // stored with no data and no event is sent.
    if (payload) {
        payload->SerializeToString(alert.mutable_data());
        auto event = std::make_shared<events::alert_evt_t>();
        event->alert = alert;
        dispatch_event(event);
    }
    if (modifiers & incognito_flag_k)
        storage->add_transient_alert(alert);
    else
        storage->add_alert(alert);
    return true;
}

void alerts_core_t::store_settings(int handler_id, std::vector<std::uint8_t>& settings)
{
    int state = 0;
    int tray_state = handlers::state_on_k;
    // The saved states are written back along with the new settings. A handler without a row gets
    // its default state, with the tray on.
    const auto row = handler_infos.find(handler_id);
    if (row != handler_infos.end()) {
        state = row->second.handler().state();
        tray_state = row->second.handler().tray_state();
    } else {
        state = libpkt::alerts::default_handler_state(static_cast<std::uint32_t>(handler_id));
    }
    storage->store_handler_settings(handler_id, state, tray_state, settings);
}

bool alerts_core_t::store_cache(int handler_id, std::vector<std::uint8_t>& cache)
{
    return storage->store_handler_cache(handler_id, cache);
}

// Finds rows only during the start, until create_handlers() clears them. On false the output
// arguments are left untouched.
bool alerts_core_t::load_handler_data(int handler_id, int& state, int& tray_state, std::vector<std::uint8_t>& settings,
                                      std::vector<std::uint8_t>& cache)
{
    const auto row = handler_infos.find(handler_id);
    if (row == handler_infos.end())
        return false;
    const auto& handler = row->second.handler();
    state = handler.state();
    tray_state = handler.tray_state();
    settings.assign(handler.settings().begin(), handler.settings().end());
    cache.assign(row->second.cache().begin(), row->second.cache().end());
    return true;
}

// Answers a request with two lists. One action can appear in both, when part of its settings is
// accepted and part refused, or in neither, when it asks for what is already set.
void alerts_core_t::process_state_update(events::state_upd_evt_t& event)
{
    events::handler_actions_t applied;
    events::handler_actions_t refused;
    for (const auto& action : event.actions) {
        pd::alert_handler_t applied_handler;
        pd::alert_handler_t refused_handler;
        bool has_applied = false;
        bool has_refused = false;
        if (action.action() == pd::alert_handler_action_t_action_e_action_set_all_states_k)
            update_common_state(action.handler().state(), applied_handler, has_applied, refused_handler, has_refused);
        else
            update_handler(action.handler(), applied_handler, has_applied, refused_handler, has_refused);
        if (has_applied) {
            auto& entry = applied.emplace_back();
            entry.set_action(action.action());
            *entry.mutable_handler() = std::move(applied_handler);
        }
        if (has_refused) {
            auto& entry = refused.emplace_back();
            entry.set_action(action.action());
            *entry.mutable_handler() = std::move(refused_handler);
        }
    }
    // Called even when both lists are empty, so the requester gets its answer. It runs with the
    // handler lock held and must not call anything that takes that lock.
    if (event.completion)
        event.completion(event.request, applied, refused);
}

void alerts_core_t::update_handler(const pd::alert_handler_t& request, pd::alert_handler_t& applied, bool& has_applied,
                                   pd::alert_handler_t& refused, bool& has_refused)
{
    const auto found = handlers.find(request.id());
    if (found == handlers.end()) {
        refused.set_id(request.id());
        has_refused = true;
        return;
    }
    auto& handler = *found->second;

    bool state_changed = false;
    // Zero counts as not given, and a value equal to the current one is no change: it is neither
    // reported as applied nor stored.
    if (request.has_state() && request.state() != 0 && request.state() != handler.get_state()) {
        handler.set_state(request.state());
        applied.set_state(request.state());
        state_changed = true;
    }
    bool tray_changed = false;
    if (request.has_tray_state() && request.tray_state() != 0 && request.tray_state() != handler.get_tray_state()) {
        handler.set_tray_state(request.tray_state());
        applied.set_tray_state(request.tray_state());
        tray_changed = true;
    }
    handlers::bytes_t settings;
    if (request.has_settings() && !request.settings().empty()) {
        const handlers::bytes_t requested(request.settings().begin(), request.settings().end());
        handlers::bytes_t applied_bytes;
        handlers::bytes_t refused_bytes;
        handler.update_settings(requested, applied_bytes, refused_bytes);
        if (!applied_bytes.empty()) {
            applied.set_settings(std::string(applied_bytes.begin(), applied_bytes.end()));
            // What gets stored is read back from the handler after the update, since the request
            // may have been accepted only in part.
            handler.get_default_settings(settings);
        }
        if (!refused_bytes.empty())
            refused.set_settings(std::string(refused_bytes.begin(), refused_bytes.end()));
    }
    has_applied = state_changed || tray_changed || applied.has_settings();
    has_refused = refused.has_settings();

    if (state_changed || tray_changed || !settings.empty()) {
        auto payload = std::make_shared<libpkt::alerts::alert_handler_update_mntr_t>();
        payload->set_id(request.id());
        // Bit 1 stands for the state, bit 2 for the tray state or the settings: a new state alone
        // gives 1, new settings alone 2, state and tray together 3.
        payload->set_changes((state_changed ? 1u : 0u) | ((tray_changed || !settings.empty()) ? 2u : 0u));
        if (state_changed)
            payload->set_state(request.state());
        raise_alert(handler_update_id_k, engine_importance_k, 0, payload);
        // Zero or empty is passed for whatever did not change.
        storage->store_handler_settings(request.id(), state_changed ? request.state() : 0,
                                        tray_changed ? request.tray_state() : 0, settings);
    }
    if (has_applied)
        applied.set_id(request.id());
    if (has_refused)
        refused.set_id(request.id());
}

void alerts_core_t::update_common_state(int state, pd::alert_handler_t& applied, bool& has_applied,
                                        pd::alert_handler_t& refused, bool& has_refused)
{
    // The refusal carries no handler id, because the request was meant for all handlers at once.
    if (state == 0 || !valid_state(state)) {
        refused.set_state(pd::alert_handler_t_state_e_state_not_set_k);
        has_refused = true;
        return;
    }
    bool changed = false;
    for (auto& [id, handler] : handlers) {
        if (handler->get_state() == state)
            continue;
        handler->set_state(state);
        // Stored, so that the common state is what each handler has after a restart.
        std::vector<std::uint8_t> no_settings;
        storage->store_handler_settings(id, state, 0, no_settings);
        changed = true;
    }
    // One alert covers the whole change: with three handlers of which two already have the state,
    // one is stored and one alert raised. If all have it, the request ends here, neither applied
    // nor refused.
    if (!changed)
        return;
    const auto s = static_cast<pd::alert_handler_t_state_e>(state);
    applied.set_state(s);
    has_applied = true;
    auto payload = std::make_shared<libpkt::alerts::alert_handlers_common_state_mntr_t>();
    payload->set_state(s);
    raise_alert(common_state_id_k, engine_importance_k, 0, payload);
}

}  // namespace zorvane::service::manager::alerts
