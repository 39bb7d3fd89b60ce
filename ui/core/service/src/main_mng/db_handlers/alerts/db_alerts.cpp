/*
 * Keeps alerts and alert handlers in memory and writes their changes to the database in batches.
 * Changes are first queued as events; apply_events takes the queue, updates the cache under
 * cache_mutex and notes per id what has to be written, and flush_to_db turns those notes into
 * INSERT, UPDATE and DELETE requests. The load begun by start must have ended first, since until
 * then the queueing calls return false. The select methods apply and flush before they post a
 * query, and their rows come from the database, not from the cache.
 */
#include <main_mng/db_handlers/alerts/db_alerts.h>

#include <main_mng/db_handlers/common/skipped_rows.h>
#include <main_mng/db_handlers/common/limits.h>
#include <main_mng/db_handlers/common/status_response.h>

#include <libdb/params/db_blob.h>
#include <libdb/params/db_int.h>
#include <libdb/params/db_int64.h>

#include <libcore/log/log_mng.h>
#include <libcore/time/clock.h>

#include <algorithm>

namespace zorvane::service::manager::db {

namespace {

using libcore::log::logger;
namespace data = libpkt::data;
using request_ptr = std::shared_ptr<libdb::request_t>;

constexpr const char* select_handlers_fn = "zorvane::service::manager::db::db_alerts_t::select_handlers";
constexpr const char* select_alerts_fn = "zorvane::service::manager::db::db_alerts_t::select_alerts";
constexpr const char* start_fn = "zorvane::service::manager::db::db_alerts_t::start";
constexpr const char* queue_event_fn = "zorvane::service::manager::db::db_alerts_t::queue_event";
constexpr const char* store_handler_settings_fn = "zorvane::service::manager::db::db_alerts_t::store_handler_settings";

// One day, the widest span a single alert query covers; select_alerts splits longer ranges.
constexpr std::int64_t window_seconds = 86400;

// An alert without flags counts as having flags 0, so asking to set 0 on it is no change and
// apply_actions rejects it.
std::uint32_t flags_of(const data::alert_data_t& alert) { return alert.has_flags() ? alert.flags().value() : 0; }

}  // namespace

// ---- responses

class db_alerts_t::db_cache_data_response_t : public status_response_t {
public:
    // Rows come from the UNION in start: kind 1 is a handler, kind 2 an alert. Values must be
    // fetched in the order of the SELECT columns. For alerts only the id, flags and timestamp are
    // loaded, as apply_actions and apply_delete compare no more than these; the payload stays in
    // the database.
    void on_row(libdb::params::get_visitor_t& visitor) override
    {
        libdb::params::db_int_t kind;
        libdb::params::db_int_t id;
        kind.fetch(visitor);
        id.fetch(visitor);
        if (kind.get_value() == 1) {
            auto [it, inserted] = handlers.try_emplace(id.get_value());
            if (inserted) {
                // A non-zero entry id tells apply_handler_settings that the row is already stored,
                // so a later change becomes an UPDATE and not an INSERT.
                it->second.id = id.get_value();
            }
        } else if (kind.get_value() == 2) {
            libdb::params::db_int_t flags;
            libdb::params::db_int64_t timestamp;
            flags.fetch(visitor);
            timestamp.fetch(visitor);
            const auto key = static_cast<std::uint32_t>(id.get_value());
            auto [it, inserted] = alerts.try_emplace(key);
            if (inserted) {
                it->second.alert.set_id(key);
                it->second.alert.mutable_flags()->set_value(static_cast<std::uint32_t>(flags.get_value()));
                it->second.alert.set_timestamp(static_cast<std::uint32_t>(timestamp.get_value()));
            }
        }
    }

    handlers_map_t handlers;
    alerts_map_t alerts;
    std::function<void(alerts_map_t&, handlers_map_t&)> callback;

protected:
    void on_done() override
    {
        if (callback) {
            // The maps go out as mutable references so that on_loaded can swap them into the cache
            // without copying.
            callback(alerts, handlers);
        }
    }
};

// Gathers all handler rows and hands them over in one call, together with the context the caller
// gave, so that the caller can match the reply to its query.
class db_alerts_t::db_handler_data_response_t : public libdb::response_t {
public:
    void on_row(libdb::params::get_visitor_t& visitor) override
    {
        libdb::params::db_int_t id;
        libdb::params::db_int_t state;
        libdb::params::db_blob_t settings;
        libdb::params::db_blob_t cache;
        libdb::params::db_int_t tray_state;
        id.fetch(visitor);
        state.fetch(visitor);
        settings.fetch(visitor);
        cache.fetch(visitor);
        tray_state.fetch(visitor);
        // A row of unknown id is dropped and noted, and on_end logs the notes once for the whole
        // result instead of once per row.
        if (!data::alert_handler_t_handlers_e_IsValid(id.get_value())) {
            skipped.add(id.get_value());
            return;
        }
        data::alert_handler_info_t row;
        auto* handler = row.mutable_handler();
        handler->set_id(static_cast<data::alert_handler_t_handlers_e>(id.get_value()));
        // An unknown state only leaves the field unset; the row is still delivered, unlike one
        // with an unknown id.
        if (data::alert_handler_t_state_e_IsValid(state.get_value())) {
            handler->set_state(static_cast<data::alert_handler_t_state_e>(state.get_value()));
        }
        handler->set_settings(std::string(settings.value.begin(), settings.value.end()));
        if (data::alert_handler_t_state_e_IsValid(tray_state.get_value())) {
            handler->set_tray_state(static_cast<data::alert_handler_t_state_e>(tray_state.get_value()));
        }
        row.set_cache(std::string(cache.value.begin(), cache.value.end()));
        rows.push_back(std::move(row));
    }

    void on_end() override { skipped.log(select_handlers_fn, "stored handlers of unknown id"); }

    void on_complete() override
    {
        if (callback) {
            callback(context, rows);
        }
    }

    skipped_rows_t skipped;
    std::uint32_t context = 0xFFFFFFFFu;
    std::vector<data::alert_handler_info_t> rows;
    handlers_callback_t callback;
};

class db_alerts_t::db_alerts_data_response_t : public libdb::response_t {
public:
    void on_row(libdb::params::get_visitor_t& visitor) override
    {
        libdb::params::db_int_t id;
        libdb::params::db_int64_t timestamp;
        libdb::params::db_int_t hid;
        libdb::params::db_int_t importance;
        libdb::params::db_int_t flags;
        libdb::params::db_blob_t payload;
        id.fetch(visitor);
        timestamp.fetch(visitor);
        hid.fetch(visitor);
        importance.fetch(visitor);
        flags.fetch(visitor);
        payload.fetch(visitor);
        // The row is judged by its handler id, but the id noted as skipped is that of the alert.
        if (!data::alert_handler_t_handlers_e_IsValid(hid.get_value())) {
            skipped.add(id.get_value());
            return;
        }
        data::alert_data_t alert;
        // Ids are unsigned in memory but written as signed 32-bit values, and this cast restores
        // them: 3000000000 is stored as -1294967296 and comes back as 3000000000.
        alert.set_id(static_cast<std::uint32_t>(id.get_value()));
        alert.set_timestamp(static_cast<std::uint32_t>(timestamp.get_value()));
        alert.set_hid(static_cast<data::alert_handler_t_handlers_e>(hid.get_value()));
        alert.mutable_importance()->set_value(static_cast<std::uint32_t>(importance.get_value()));
        alert.mutable_flags()->set_value(static_cast<std::uint32_t>(flags.get_value()));
        alert.set_data(std::string(payload.value.begin(), payload.value.end()));
        rows.push_back(std::move(alert));
    }

    void on_end() override { skipped.log(select_alerts_fn, "alerts of unknown handler"); }

    void on_complete() override
    {
        if (callback) {
            callback(context, rows);
        }
    }

    skipped_rows_t skipped;
    std::uint32_t context = 0xFFFFFFFFu;
    std::vector<data::alert_data_t> rows;
    alerts_callback_t callback;
};

// ---- db_alerts_t

db_alerts_t& db_alerts_t::instance()
{
    static db_alerts_t alerts(db_storage_t::instance());
    return alerts;
}

db_alerts_t::db_alerts_t(db_storage_t& storage_) : storage(storage_) {}

db_alerts_t::~db_alerts_t() = default;

// Posts the load and returns at once, so true does not mean the cache is ready. Only the first
// call has an effect: a later one returns true and leaves its handler argument untouched.
bool db_alerts_t::start(std::shared_ptr<complete_handlers_t>& handler)
{
    if (started || loading.exchange(true)) {
        return true;
    }
    // Taken over before the request is posted, so it is in place when the load ends. The caller's
    // pointer is left empty.
    notify_handler = std::move(handler);
    auto request = std::make_shared<libdb::request_t>(
        "SELECT 1, id, 0, 0 FROM alert_handlers UNION ALL SELECT 2, id, flags, timestamp FROM alert_data;");
    request->is_query = true;
    auto response = std::make_shared<db_cache_data_response_t>();
    // Both callbacks hold a bare this, so the object has to outlive the request.
    response->callback = [this](alerts_map_t& a, handlers_map_t& h) { on_loaded(a, h); };
    response->on_failed = [this] { on_load_failed(); };
    request->response = std::move(response);
    storage.post_request(request);
    return true;
}

void db_alerts_t::on_loaded(alerts_map_t& loaded_alerts, handlers_map_t& loaded_handlers)
{
    std::unique_lock<std::mutex> lk(cache_mutex);
    alerts.swap(loaded_alerts);
    handlers.swap(loaded_handlers);
    // Set only after the swap, under the lock: apply_new_alert derives new ids from the largest
    // cached one, so no alert may be accepted before the stored ids are in the cache.
    started = true;
}

// A failed load sets started as well. Otherwise the queueing calls would return false for good,
// because loading stays true and start would not post another load.
void db_alerts_t::on_load_failed()
{
    logger.log_msg(libcore::log::ERROR, "%s: start-up load failed, starting with an empty cache", start_fn);
    started = true;
}

bool db_alerts_t::queue_event(std::shared_ptr<data_event_t> event)
{
    // The queue object is its own lock. This method takes that lock alone and not cache_mutex, so
    // posting an event does not wait for a running flush.
    std::unique_lock<std::mutex> lk(events);
    if (events.size() >= max_queued_actions) {
        // Logged when the queue fills, and with the count of drops when it takes more again.
        queue_full = true;
        full_log.seen("%s: event queue full (%zu), events dropped", queue_event_fn, events.size());
        return false;
    }
    queue_full = false;
    full_log.clear();
    events.push_back(std::move(event));
    posted();
    return true;
}

// True means only that the alert was queued; its id is assigned later, in apply_new_alert. On
// success the caller's message is left empty, and when the queue is full the content is swapped
// back so that the caller can try again.
bool db_alerts_t::add_alert(libpkt::data::alert_data_t& alert)
{
    if (!started) {
        return false;
    }
    auto event = std::make_shared<alert_data_event_t>(new_alert_k);
    event->alert.Swap(&alert);
    if (!queue_event(event)) {
        alert.Swap(&event->alert);
        return false;
    }
    return true;
}

// Like add_alert, but the event kind makes apply_new_alert skip the database: the alert is cached
// and announced, yet no INSERT is noted for it.
bool db_alerts_t::add_transient_alert(libpkt::data::alert_data_t& alert)
{
    if (!started) {
        return false;
    }
    auto event = std::make_shared<alert_data_event_t>(transient_alert_k);
    event->alert.Swap(&alert);
    if (!queue_event(event)) {
        alert.Swap(&event->alert);
        return false;
    }
    return true;
}

bool db_alerts_t::store_handler_settings(int id, int state, int tray_state, std::vector<std::uint8_t>& settings)
{
    if (!started) {
        return false;
    }
    // Id 0 is refused although the enum may contain it, because an entry id of 0 marks a handler
    // that has no row yet.
    if (!data::alert_handler_t_handlers_e_IsValid(id) || id == 0) {
        logger.log_msg(libcore::log::ERROR, "%s: unknown handler id %d refused", store_handler_settings_fn, id);
        return false;
    }
    auto event = std::make_shared<handler_data_event_t>(handler_settings_k);
    event->id = id;
    event->state = state;
    event->tray_state = tray_state;
    event->settings.swap(settings);
    if (!queue_event(event)) {
        settings.swap(event->settings);
        return false;
    }
    return true;
}

// The id is not checked here: a cache for a handler that is not in the map is accepted into the
// queue and dropped in apply_handler_cache.
bool db_alerts_t::store_handler_cache(int id, std::vector<std::uint8_t>& cache)
{
    if (!started) {
        return false;
    }
    auto event = std::make_shared<handler_data_event_t>(handler_cache_k);
    event->id = id;
    event->cache.swap(cache);
    if (!queue_event(event)) {
        cache.swap(event->cache);
        return false;
    }
    return true;
}

// The callback runs later, from apply_events, and gets the applied and the rejected actions as two
// lists. If this returns false it will not be called, and the caller has its actions back.
bool db_alerts_t::apply_alert_actions(std::uint32_t request_id, actions_t& actions, const actions_callback_t& callback)
{
    if (!started) {
        return false;
    }
    auto event = std::make_shared<alert_data_event_t>(alert_actions_k);
    event->request_id = request_id;
    event->actions.swap(actions);
    event->callback = callback;
    if (!queue_event(event)) {
        actions.swap(event->actions);
        return false;
    }
    return true;
}

bool db_alerts_t::delete_alerts_before(std::int64_t time)
{
    if (!started) {
        return false;
    }
    auto event = std::make_shared<alert_data_event_t>(delete_alerts_k);
    // Alert stamps are unsigned 32-bit: a time before 1970 deletes nothing, one
    // past their range deletes everything.
    if (time < 0) {
        // Without this exit the cast below would turn -1 into 4294967295 and so match every alert.
        return true;
    }
    // A time of 5000000000 is capped to 4294967295; a bare cast would wrap it to 705032704 and
    // leave newer alerts in place.
    event->alert.set_timestamp(static_cast<std::uint32_t>(std::min<std::int64_t>(time, 0xFFFFFFFFLL)));
    return queue_event(event);
}

// Applies queued events in the order they were posted. Reply callbacks and the notification
// handler run in the calling thread, which may also be one that called select_alerts,
// select_handlers or cleanup.
void db_alerts_t::apply_events()
{
    std::vector<actions_reply_t> replies;
    actions_t announced;
    std::shared_ptr<complete_handlers_t> handler;
    {
        std::unique_lock<std::mutex> lk(cache_mutex);
        std::vector<std::shared_ptr<data_event_t>> taken;
        {
            // The whole queue is swapped out under its lock, so posters wait for the swap and not
            // for the work. The lock order is cache_mutex, then events.
            std::unique_lock<std::mutex> q(events);
            taken.swap(events);
        }
        for (auto& event : taken) {
            switch (event->kind) {
            case handler_cache_k:
                apply_handler_cache(static_cast<handler_data_event_t&>(*event));
                break;
            case handler_settings_k:
                apply_handler_settings(static_cast<handler_data_event_t&>(*event));
                break;
            case new_alert_k:
            case transient_alert_k:
                apply_new_alert(static_cast<alert_data_event_t&>(*event));
                break;
            case alert_actions_k:
                apply_actions(static_cast<alert_data_event_t&>(*event), replies);
                break;
            case delete_alerts_k:
                apply_delete(static_cast<alert_data_event_t&>(*event));
                break;
            default:
                break;
            }
        }
        announced.swap(notifications);
        handler = notify_handler;
    }
    // Callers hear of the results with no lock of this handler held.
    for (auto& reply : replies) {
        // No null check is needed, since apply_actions adds a reply only when the event has a
        // callback.
        reply.callback(reply.request_id, reply.applied, reply.rejected);
    }
    if (!announced.empty() && handler && handler->function) {
        handler->function(announced);
    }
}

void db_alerts_t::apply_new_alert(alert_data_event_t& event)
{
    // The new id follows the largest cached one and replaces whatever the caller set: with ids 3
    // and 7 cached it is 8, and with an empty cache it is 0.
    const std::uint32_t id = alerts.empty() ? 0 : alerts.rbegin()->first + 1;
    event.alert.set_id(id);
    // The cache takes a copy, because the Swap below hands the event's own message to the
    // notification.
    alerts[id].alert = event.alert;
    if (event.kind == new_alert_k) {
        alert_changes.try_emplace(id, insert_k);
    }
    data::alert_data_action_t action;
    action.set_action(data::alert_data_action_t::action_new_alert_k);
    action.mutable_alert()->Swap(&event.alert);
    notifications.push_back(std::move(action));
}

void db_alerts_t::apply_actions(alert_data_event_t& event, std::vector<actions_reply_t>& replies)
{
    actions_reply_t reply;
    reply.request_id = event.request_id;
    for (auto& action : event.actions) {
        auto it = alerts.end();
        // An action applies only if it changes flags, names a cached alert and carries a value
        // that differs from the current one. With flags at 1, a request for 3 is applied and a
        // request for 1 is rejected. The lookup has to come before the last test, which reads
        // through the iterator.
        bool applicable = action.action() == data::alert_data_action_t::action_change_flags_k &&
                          (it = alerts.find(action.alert().id())) != alerts.end() && action.alert().has_flags() &&
                          action.alert().flags().value() != flags_of(it->second.alert);
        if (applicable) {
            it->second.alert.mutable_flags()->set_value(action.alert().flags().value());
            // try_emplace keeps a change that is already pending. An alert added and then flagged
            // before a flush stays an insert, whose INSERT picks up the new flags, and a pending
            // delete is not undone.
            alert_changes.try_emplace(it->first, update_k);
            reply.applied.push_back(std::move(action));
        } else {
            reply.rejected.push_back(std::move(action));
        }
    }
    if (event.callback) {
        reply.callback = std::move(event.callback);
        replies.push_back(std::move(reply));
    }
}

// Alerts stamped exactly at the given time are deleted too. Entries are only marked here and stay
// in the cache until flush_to_db erases them.
void db_alerts_t::apply_delete(const alert_data_event_t& event)
{
    const std::uint32_t t = event.alert.timestamp();
    for (const auto& [id, entry] : alerts) {
        if (entry.alert.timestamp() <= t) {
            // Plain assignment, unlike the try_emplace used for other changes: a delete must
            // replace a pending insert or update.
            alert_changes[id] = delete_k;
        }
    }
}

void db_alerts_t::apply_handler_cache(handler_data_event_t& event)
{
    auto it = handlers.find(event.id);
    if (it == handlers.end()) {
        return;
    }
    it->second.data.cache.swap(event.cache);
    // If an insert is pending for this handler it stays an insert, and its INSERT carries the new
    // cache as well.
    handler_changes.try_emplace(event.id, update_k);
}

// Zero states and empty settings mean "leave as is", so an event with none of them set creates no
// entry and writes nothing.
void db_alerts_t::apply_handler_settings(handler_data_event_t& event)
{
    if (event.settings.empty() && event.state == 0 && event.tray_state == 0) {
        return;
    }
    auto& entry = handlers[event.id];
    bool changed = false;
    int change = update_k;
    // The lookup above has just created this entry, as stored and earlier added handlers have a
    // non-zero id. Setting the id now makes the next event for it an update.
    if (entry.id == 0) {
        entry.id = event.id;
        change = insert_k;
        changed = true;
    }
    if (event.state != 0 && event.state != entry.data.state) {
        entry.data.state = event.state;
        changed = true;
    }
    if (event.tray_state != 0 && event.tray_state != entry.data.tray_state) {
        entry.data.tray_state = event.tray_state;
        changed = true;
    }
    // Non-empty settings are written without comparing them to the old ones; with no settings and
    // no changed state there is nothing to note.
    if (!event.settings.empty()) {
        entry.data.settings.swap(event.settings);
    } else if (!changed) {
        return;
    }
    handler_changes.try_emplace(event.id, change);
}

// The lock is held until both batches are posted, so two threads flushing at once cannot mix their
// requests. Only changes already applied are written; events still in the queue need apply_events
// first.
void db_alerts_t::flush_to_db()
{
    std::unique_lock<std::mutex> lk(cache_mutex);
    std::vector<request_ptr> handler_requests;
    {
        std::map<int, int> changes;
        changes.swap(handler_changes);
        for (const auto& [id, change] : changes) {
            auto it = handlers.find(id);
            if (it == handlers.end()) {
                continue;
            }
            // This data holds just the values that arrived since the last flush, as it is reset
            // once its request is built. A zero or empty member therefore means "not touched" to
            // the UPDATE branch.
            auto& pending = it->second.data;
            request_ptr request;
            if (change == insert_k) {
                request = std::make_shared<libdb::request_t>(
                    "INSERT INTO alert_handlers ( id, state, settings, cache, tray_state) VALUES (?, ?, ?, ?, ?);");
                request->add_param(static_cast<std::int32_t>(id));
                request->add_param(static_cast<std::int32_t>(pending.state));
                request->add_param(std::vector<std::uint8_t>(pending.settings));
                request->add_param(std::vector<std::uint8_t>(pending.cache));
                request->add_param(static_cast<std::int32_t>(pending.tray_state));
            } else if (change == update_k) {
                std::string list;
                request = std::make_shared<libdb::request_t>();
                // Each call must be paired with an add_param in the same order, since placeholders
                // are filled by position. With a state and a cache pending, the text becomes
                // "UPDATE alert_handlers SET state = ?, cache = ? WHERE id = ?;".
                const auto item = [&](const char* text) {
                    if (!list.empty()) {
                        list += ", ";
                    }
                    list += text;
                };
                if (pending.state != 0) {
                    item("state = ?");
                    request->add_param(static_cast<std::int32_t>(pending.state));
                }
                if (pending.tray_state != 0) {
                    item("tray_state = ?");
                    request->add_param(static_cast<std::int32_t>(pending.tray_state));
                }
                if (!pending.settings.empty()) {
                    item("settings = ?");
                    request->add_param(std::vector<std::uint8_t>(pending.settings));
                }
                if (!pending.cache.empty()) {
                    item("cache = ?");
                    request->add_param(std::vector<std::uint8_t>(pending.cache));
                }
                // Happens for instance when an empty cache was stored; an UPDATE with nothing
                // after SET would not be valid SQL.
                if (list.empty()) {
                    continue;
                }
                request->add_param(static_cast<std::int32_t>(id));
                request->set_query("UPDATE alert_handlers SET " + list + " WHERE id = ?;");
            } else {
                continue;
            }
            handler_requests.push_back(std::move(request));
            pending = handler_data_t{};
        }
    }
    storage.post_requests(handler_requests);

    std::vector<request_ptr> alert_requests;
    std::map<std::uint32_t, int> changes;
    changes.swap(alert_changes);
    for (const auto& [id, change] : changes) {
        auto it = alerts.find(id);
        if (it == alerts.end()) {
            continue;
        }
        auto& alert = it->second.alert;
        if (change == insert_k) {
            auto request = std::make_shared<libdb::request_t>(
                "INSERT INTO alert_data ( id, timestamp, hid, importance, flags, data) VALUES (?, ?, ?, ?, ?, ?);");
            request->add_param(static_cast<std::int32_t>(id));
            request->add_param(static_cast<std::int64_t>(alert.timestamp()));
            request->add_param(static_cast<std::int32_t>(alert.hid()));
            request->add_param(static_cast<std::int32_t>(alert.importance().value()));
            request->add_param(static_cast<std::int32_t>(flags_of(alert)));
            request->add_param(std::vector<std::uint8_t>(alert.data().begin(), alert.data().end()));
            alert_requests.push_back(std::move(request));
            // The request has its own copy of the payload, so the cache drops it and keeps just
            // the small fields. Code that needs the payload later has to read it through
            // select_alerts.
            alert.clear_data();
        } else if (change == update_k) {
            auto request = std::make_shared<libdb::request_t>("UPDATE alert_data SET flags = ? WHERE id = ?;");
            request->add_param(static_cast<std::int32_t>(flags_of(alert)));
            request->add_param(static_cast<std::int32_t>(id));
            alert_requests.push_back(std::move(request));
            alert.clear_data();
        } else if (change == delete_k) {
            auto request = std::make_shared<libdb::request_t>("DELETE FROM alert_data WHERE id = ?;");
            request->add_param(static_cast<std::int32_t>(id));
            alert_requests.push_back(std::move(request));
            // The loop walks the local list of changes and not this map, so erasing here does not
            // disturb it. An alert added and deleted between two flushes yields just this DELETE,
            // which finds no row.
            alerts.erase(it);
        }
    }
    storage.post_requests(alert_requests);
}

// Gives the shorter of the two waits, so a caller sleeping that long wakes for whichever timer
// comes first.
std::uint64_t db_alerts_t::next_due_ms(std::uint64_t now) const
{
    return std::min(flush_timer.wait_ms(now), purge_timer.wait_ms(now));
}

void db_alerts_t::on_timer()
{
    const std::uint64_t now = libcore::clock::mono_ms();
    if (flush_timer.due(now)) {
        flush_to_db();
    }
    if (purge_timer.due(now)) {
        // This only queues the delete. It takes effect at the next apply_events, and the rows go
        // with the flush after that, not with the one above. The timers run on monotonic time,
        // while the cut-off needs wall time because alert stamps are compared with it.
        delete_alerts_before(libcore::clock::wall_seconds() - retention_seconds);
    }
}

void db_alerts_t::process() { apply_events(); }

// The order matters: flushing first would leave the events still queued out of the database.
void db_alerts_t::cleanup()
{
    apply_events();
    flush_to_db();
}

// The callback gets the given context and runs once per posted query, so a range longer than a day
// can bring several calls. A refused range, or one left empty by the retention limit, posts no
// query and brings none.
void db_alerts_t::select_alerts(std::int64_t from, std::int64_t to, std::uint32_t context,
                                const alerts_callback_t& callback)
{
    if (from > to) {
        logger.log_msg(libcore::log::ERROR, "%s: range refused, from %lld is after to %lld", select_alerts_fn,
                       static_cast<long long>(from), static_cast<long long>(to));
        return;
    }
    // Queued events and pending changes are posted ahead of the query, so that the query can find
    // them in the tables.
    apply_events();
    flush_to_db();
    clamp_to_retention(libcore::clock::wall_seconds(), from, to);
    if (to <= from) {
        return;
    }
    const auto post = [&](std::int64_t lo, std::int64_t hi) {
        auto request = std::make_shared<libdb::request_t>(
            "SELECT id, timestamp, hid, importance, flags, data FROM alert_data WHERE timestamp BETWEEN ? AND ?;");
        request->is_query = true;
        request->add_param(lo);
        request->add_param(hi);
        auto response = std::make_shared<db_alerts_data_response_t>();
        response->context = context;
        response->callback = callback;
        request->response = std::move(response);
        storage.post_request(request);
    };
    if (to - from <= window_seconds) {
        post(from, to);
        return;
    }
    // Windows run from the newest backwards, and the last is cut at from. For 0 to 200000, n is 2
    // and the windows are 113600 to 200000, 27200 to 113600 and 0 to 27200.
    const std::int64_t n = (to - from) / window_seconds;
    std::int64_t hi = to;
    for (std::int64_t i = 0; i <= n; ++i) {
        const std::int64_t lo = std::max(hi - window_seconds, from);
        post(lo, hi);
        hi = lo;
    }
}

// A handler_id of 0 asks for all handlers. As in select_alerts, pending changes are posted before
// the query.
void db_alerts_t::select_handlers(std::uint32_t context, int handler_id, const handlers_callback_t& callback)
{
    apply_events();
    flush_to_db();
    auto request = std::make_shared<libdb::request_t>();
    request->is_query = true;
    if (handler_id != 0) {
        request->set_query("SELECT id, state, settings, cache, tray_state FROM alert_handlers WHERE id = ?;");
        request->add_param(static_cast<std::int32_t>(handler_id));
    } else {
        request->set_query("SELECT id, state, settings, cache, tray_state FROM alert_handlers;");
    }
    auto response = std::make_shared<db_handler_data_response_t>();
    response->context = context;
    response->callback = callback;
    request->response = std::move(response);
    storage.post_request(request);
}

}  // namespace zorvane::service::manager::db
