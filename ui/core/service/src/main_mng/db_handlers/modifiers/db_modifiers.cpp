/*
 * Records periods of traffic modifiers as rows with a start, a stop and type flags, where a stop
 * of 0 means the period is still open. Changes are queued as actions and posted in order as one
 * batch by the timer, by a select or by the cleanup. A select drains the queue before it posts its
 * query, so earlier changes go ahead of it. Periods left open are closed at startup, and old
 * closed ones are deleted when the cleanup timer is due.
 */
#include <main_mng/db_handlers/modifiers/db_modifiers.h>

#include <main_mng/db_handlers/common/skipped_rows.h>
#include <main_mng/db_handlers/common/limits.h>

#include <libdb/params/db_int.h>
#include <libdb/params/db_int64.h>

#include <libcore/log/log_mng.h>
#include <libcore/time/clock.h>

#include <algorithm>
#include <memory>

namespace zorvane::service::manager::db {

namespace {

using libcore::log::logger;
namespace pkt = libpkt::data;

constexpr const char* select_modifiers_fn = "zorvane::service::manager::db::db_modifiers_t::select_modifiers";
constexpr const char* push_action_fn = "zorvane::service::manager::db::db_modifiers_t::push_action";

}  // namespace

class db_modifiers_t::db_modifiers_response_t : public libdb::response_t {
public:
    void on_row(libdb::params::get_visitor_t& visitor) override
    {
        libdb::params::db_int64_t start;
        libdb::params::db_int64_t stop;
        libdb::params::db_int_t flags;
        start.fetch(visitor);
        stop.fetch(visitor);
        flags.fetch(visitor);
        // The number is checked before it is cast to the enum, so a row with a type this build
        // doesn't know is counted and skipped instead of reaching the caller.
        if (!pkt::traffic_modifier_t_types_e_IsValid(flags.get_value())) {
            skipped.add(flags.get_value());
            return;
        }
        modifier_t row;
        row.set_start(static_cast<std::uint32_t>(start.get_value()));
        row.set_stop(static_cast<std::uint32_t>(stop.get_value()));
        row.set_type(static_cast<pkt::traffic_modifier_t_types_e>(flags.get_value()));
        rows.push_back(std::move(row));
    }

    void on_end() override { skipped.log(select_modifiers_fn, "periods of unknown type"); }

    void on_complete() override
    {
        if (callback) {
            callback(context, rows);
        }
    }

    skipped_rows_t skipped;
    std::int32_t context = -1;
    modifiers_callback_t callback;
    std::vector<modifier_t> rows;
};

db_modifiers_t& db_modifiers_t::instance()
{
    static db_modifiers_t modifiers(db_storage_t::instance());
    return modifiers;
}

db_modifiers_t::db_modifiers_t(db_storage_t& storage_) : storage(storage_) {}

db_modifiers_t::~db_modifiers_t() = default;

// Rows with stop 0 at this point were left open by an earlier run, so they are ended at the
// current time: a row (1000, 0) becomes (1000, 5000) when startup runs at 5000. It must run before
// new periods are opened, or it would close those as well.
bool db_modifiers_t::startup()
{
    auto request =
        std::make_shared<libdb::request_t>("UPDATE traffic_modifiers SET timestamp_stop = ? WHERE timestamp_stop = 0;");
    request->add_param(static_cast<std::int64_t>(libcore::clock::wall_seconds()));
    storage.post_request(request);
    return true;
}

// The fields that are set choose the action. A start alone opens a period; a start with a stop
// closes the one opened with that start. So start 100 inserts (100, 0), and a later start 100 with
// stop 160 turns that row into (100, 160).
void db_modifiers_t::add_modifier(const modifier_t& modifier)
{
    data_action_t action;
    action.modifier = modifier;
    if (modifier.has_start() && modifier.has_stop()) {
        action.kind = 2;
    } else if (modifier.has_start()) {
        action.kind = 1;
    }
    push_action(std::move(action));
}

void db_modifiers_t::delete_modifiers(std::int64_t time)
{
    data_action_t action;
    action.kind = 3;
    // Selects rows whose flags have at least one of the two lowest bits: flags 1, 2 and 3 match,
    // while 4 & 3 is 0 and such a row stays.
    action.mask = 3;
    // Stamps are unsigned 32-bit: a time before 1970 deletes nothing.
    if (time < 0) {
        return;
    }
    // The limit travels in the start field. Capping comes before the cast because 5000000000 would
    // otherwise wrap to 705032704; capped, it becomes 4294967295.
    action.modifier.set_start(static_cast<std::uint32_t>(std::min<std::int64_t>(time, 0xFFFFFFFFLL)));
    push_action(std::move(action));
}

// The limit holds for all kinds of action here, deletes included. When the queue is full the new
// action is dropped and those already waiting are kept.
void db_modifiers_t::push_action(data_action_t action)
{
    std::unique_lock<std::mutex> lk(actions);
    if (actions.size() >= max_queued_actions) {
        // Logged when the queue fills, and with the count of drops when it takes more again.
        queue_full = true;
        full_log.seen("%s: queue full (%zu), changes dropped", push_action_fn, actions.size());
        return;
    }
    queue_full = false;
    full_log.clear();
    actions.push_back(std::move(action));
}

// Expects an empty vector, since the swap would put whatever it holds into the queue.
void db_modifiers_t::take_actions(std::vector<data_action_t>& taken)
{
    std::unique_lock<std::mutex> lk(actions);
    taken.swap(actions);
}

void db_modifiers_t::process_actions()
{
    std::vector<data_action_t> taken;
    take_actions(taken);
    if (taken.empty()) {
        return;
    }
    std::vector<std::shared_ptr<libdb::request_t>> batch;
    batch.reserve(taken.size());
    // Queue order must be kept: a period can be opened and closed between two flushes, and its
    // update finds no row unless the insert comes first.
    for (const auto& action : taken) {
        const auto& m = action.modifier;
        std::shared_ptr<libdb::request_t> request;
        switch (action.kind) {
        case 1:
            request = std::make_shared<libdb::request_t>(
                "INSERT INTO traffic_modifiers (timestamp_stop, timestamp_start, data_flags ) VALUES (?, ?, ?);");
            // The stop column comes first in the statement, so the 0 that marks the period open is
            // bound before the start.
            request->add_param(static_cast<std::int64_t>(0));
            request->add_param(static_cast<std::int64_t>(m.start()));
            request->add_param(static_cast<std::int32_t>(m.type()));
            break;
        case 2:
            // The start stamp and a shared type bit identify the row, so a close must repeat the
            // start it was opened with. If nothing matches, no row changes.
            request = std::make_shared<libdb::request_t>(
                "UPDATE traffic_modifiers SET timestamp_stop = ? WHERE timestamp_start = ? AND data_flags & ?;");
            request->add_param(static_cast<std::int64_t>(m.stop()));
            request->add_param(static_cast<std::int64_t>(m.start()));
            request->add_param(static_cast<std::int32_t>(m.type()));
            break;
        case 3:
            // Goes by the start, not the stop, and spares open periods however old. With a limit
            // of 1000, (900, 1100) is deleted, while (900, 0) and (1000, 1100) stay.
            request = std::make_shared<libdb::request_t>(
                "DELETE FROM traffic_modifiers WHERE timestamp_start < ? AND timestamp_stop > 0 AND data_flags & ?;");
            request->add_param(static_cast<std::int64_t>(m.start()));
            request->add_param(static_cast<std::int32_t>(action.mask));
            break;
        // An unknown kind is skipped here so that no null request enters the batch.
        default:
            continue;
        }
        batch.push_back(std::move(request));
    }
    storage.post_requests(batch);
}

void db_modifiers_t::select_modifiers(std::int32_t context, std::int64_t from, std::int64_t to, std::int32_t mask,
                                      const modifiers_callback_t& callback)
{
    process_actions();
    query_modifiers(context, from, to, mask, callback);
}

// Open periods match whatever the range, even when they start after it: for 100 to 200, (50, 250)
// matches as spanning and (300, 0) as open. The mask applies to all of these cases, so a mask of 0
// returns nothing.
void db_modifiers_t::query_modifiers(std::int32_t context, std::int64_t from, std::int64_t to, std::int32_t mask,
                                     const modifiers_callback_t& callback)
{
    // Besides the periods that start or end in the range, those that span it.
    auto request = std::make_shared<libdb::request_t>(
        "SELECT timestamp_start, timestamp_stop, data_flags FROM traffic_modifiers WHERE ( (timestamp_start BETWEEN ? "
        "AND ?) OR (timestamp_stop BETWEEN ? AND ?) OR (timestamp_start < ? AND timestamp_stop > ?) OR "
        "(timestamp_stop == 0 ) ) AND (data_flags & ?);");
    request->is_query = true;
    // The placeholders are positional: the range is bound three times, for the start test, the
    // stop test and the spanning test, and the mask goes last.
    request->add_param(from);
    request->add_param(to);
    request->add_param(from);
    request->add_param(to);
    request->add_param(from);
    request->add_param(to);
    request->add_param(static_cast<std::int32_t>(mask));
    auto response = std::make_shared<db_modifiers_response_t>();
    response->context = context;
    response->callback = callback;
    request->response = std::move(response);
    storage.post_request(request);
}

std::uint64_t db_modifiers_t::next_due_ms(std::uint64_t now) const
{
    // The earlier of the two timers decides: with 300 ms and 5000 ms left, the answer is 300.
    return std::min(flush_timer.wait_ms(now), cleanup_timer.wait_ms(now));
}

void db_modifiers_t::on_timer()
{
    const std::uint64_t now = libcore::clock::mono_ms();
    if (flush_timer.due(now)) {
        process_actions();
    }
    // This only queues the delete. As the flush has already run in this call, the delete is posted
    // by the next flush, select or cleanup. The limit uses wall time because the stored stamps do,
    // while the timers run on the monotonic clock.
    if (cleanup_timer.due(now)) {
        delete_modifiers(libcore::clock::wall_seconds() - retention_seconds);
    }
}

// Posts the changes still queued. Open periods aren't closed here; they keep their stop of 0 until
// the next startup ends them.
void db_modifiers_t::cleanup() { process_actions(); }

}  // namespace zorvane::service::manager::db
