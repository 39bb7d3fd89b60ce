/*
 * Queues changes to the stored rules in memory and writes them to the filter_rules table in
 * batches. Inserts, deletes and selects become actions in one queue; write_actions() takes the
 * whole queue under write_mutex and posts it in order, started by the timer, a select, flush() or
 * cleanup(). Identifiers come from a counter that startup() seeds from the table, and
 * insert_rule() blocks until that answer is in. The storage has to be started before this handler
 * and stopped after it.
 */
#include <main_mng/db_handlers/filter/db_filter.h>

#include <main_mng/db_handlers/common/skipped_rows.h>
#include <main_mng/db_handlers/common/status_response.h>

#include <libdb/params/db_blob.h>
#include <libdb/params/db_int.h>
#include <libdb/params/db_int64.h>

#include <libcore/log/log_mng.h>

#include <chrono>

namespace zorvane::service::manager::db {

namespace {

using libcore::log::logger;
namespace data = libpkt::data;

constexpr const char* select_data_fn = "zorvane::service::manager::db::db_filter_t::select_data";
constexpr const char* startup_fn = "zorvane::service::manager::db::db_filter_t::startup";
constexpr const char* flush_fn = "zorvane::service::manager::db::db_filter_t::flush";

}  // namespace

// Reads the largest stored identifier; NULL tells an empty table from a table
// whose only rule is 0.
class db_filter_t::db_cache_response_t : public status_response_t {
public:
    // MAX over an empty table still returns one row, holding NULL, so `empty` is taken from the
    // column and not from a missing row.
    void on_row(libdb::params::get_visitor_t& visitor) override
    {
        libdb::params::db_int64_t column;
        column.fetch(visitor);
        empty = column.is_null;
        value = column.get_value();
    }

    std::int64_t value = 0;
    bool empty = true;
    std::function<void(bool, std::uint32_t)> callback;

protected:
    // The column holds identifiers as unsigned 32-bit numbers widened to 64 bits, so the narrowing
    // gives back the number that was stored.
    void on_done() override { callback(empty, static_cast<std::uint32_t>(value)); }
};

// Collects the rules that can be read and counts the rest, so one bad row does not cost the caller
// the whole list.
class db_filter_t::db_rules_response_t : public libdb::response_t {
public:
    void on_row(libdb::params::get_visitor_t& visitor) override
    {
        libdb::params::db_int64_t id;
        libdb::params::db_int_t type;
        libdb::params::db_blob_t blob;
        id.fetch(visitor);
        type.fetch(visitor);
        blob.fetch(visitor);
        // A type this build does not know cannot be put into the enum field, so the row is set
        // aside and its identifier kept for the log.
        if (!data::filter_rule_t_types_e_IsValid(type.get_value())) {
            unknown.add(id.get_value());
            return;
        }
        rule_t rule;
        rule.set_id(static_cast<std::uint32_t>(id.get_value()));
        rule.set_type(static_cast<data::filter_rule_t_types_e>(type.get_value()));
        // Only application rules carry a payload that is parsed; a rule of another known type is
        // passed on with its identifier and type alone.
        if (rule.type() == data::filter_rule_t::app_k &&
            !rule.mutable_app_rule()->ParseFromArray(blob.value.data(), static_cast<int>(blob.value.size()))) {
            unreadable.add(id.get_value());
            return;
        }
        rules.push_back(std::move(rule));
    }

    void on_end() override
    {
        unknown.log(select_data_fn, "rules of unknown type");
        unreadable.log(select_data_fn, "rules that do not read");
    }

    // The list is handed over by reference, so the receiver may move the rules out of it.
    void on_complete() override { callback(request_id, rules); }

    skipped_rows_t unknown, unreadable;

    std::uint32_t request_id = 0;
    std::vector<rule_t> rules;
    rules_callback_t callback;
};

// The row of the barrier query is ignored; what counts is that the database got to it.
class db_filter_t::db_barrier_response_t : public status_response_t {
public:
    std::function<void()> done;

protected:
    void on_done() override { done(); }
};

db_filter_t& db_filter_t::instance()
{
    static db_filter_t filter(db_storage_t::instance());
    return filter;
}

db_filter_t::db_filter_t(db_storage_t& storage_) : storage(storage_) {}

db_filter_t::~db_filter_t() = default;

// Returns without waiting for the answer. The storage must already run: a request it does not
// accept is dropped here, and insert_rule() would then wait for a seed that does not come.
bool db_filter_t::startup()
{
    auto request = std::make_shared<libdb::request_t>("SELECT MAX(id) FROM filter_rules;");
    request->is_query = true;
    auto response = std::make_shared<db_cache_response_t>();
    response->callback = [this](bool empty, std::uint32_t max_id) { on_seeded(true, empty, max_id); };
    response->on_failed = [this] { on_seeded(false, true, 0); };
    request->response = std::move(response);
    storage.post_request(request);
    return true;
}

// A highest identifier of 41 makes the next one 42. An empty table leaves the counter at 0, while
// a table whose only rule is 0 gives 1, which is why `empty` is passed separately. After a failure
// the counter is marked seeded too, or the threads waiting in insert_rule() would never wake.
void db_filter_t::on_seeded(bool ok, bool empty, std::uint32_t max_id)
{
    {
        std::lock_guard<std::mutex> lk(id_mutex);
        if (next_id.seeded) {
            return;
        }
        if (!ok) {
            logger.log_msg(libcore::log::ERROR, "%s: identifier query failed, counting from %u", startup_fn,
                           next_id.value);
        } else if (!empty && max_id + 1 > next_id.value) {
            next_id.value = max_id + 1;
        }
        next_id.seeded = true;
    }
    id_signal.notify_all();
}

// The identifier is written into the caller's rule before the action copies it, so both carry the
// same one. Do not call this on the database thread before the seed has arrived: the answer it
// waits for is delivered there.
void db_filter_t::insert_rule(rule_t& rule)
{
    std::uint32_t id = 0;
    {
        std::unique_lock<std::mutex> lk(id_mutex);
        id_signal.wait(lk, [this] { return next_id.seeded; });
        id = next_id.value++;
    }
    rule.set_id(id);
    queue_action(std::make_shared<data_rule_insert_t>(rule));
}

// Leaves the counter alone. Since the write is a plain INSERT, the rule's old row should be gone
// or its delete already queued: delete 7 followed by restore 7 is written in that order.
void db_filter_t::restore_rule(const rule_t& rule) { queue_action(std::make_shared<data_rule_insert_t>(rule)); }

bool db_filter_t::flush(std::uint64_t limit_ms)
{
    struct barrier_t {
        std::mutex lock;
        std::condition_variable signal;
        bool done = false;
        bool ok = false;
    };
    // Shared with the response, because after a timeout this method returns while the answer may
    // still be on its way.
    auto barrier = std::make_shared<barrier_t>();
    auto finish = [barrier](bool ok) {
        {
            std::lock_guard g(barrier->lock);
            barrier->done = true;
            barrier->ok = ok;
        }
        barrier->signal.notify_all();
    };
    {
        // Held until the barrier query is posted. Otherwise another thread could have taken the
        // queue without having posted it yet, and the barrier would overtake those changes.
        std::lock_guard w(write_mutex);
        write_actions();
        // The database runs its requests in order: once this one answers, the writes
        // before it are committed.
        auto request = std::make_shared<libdb::request_t>("SELECT 1;");
        request->is_query = true;
        auto response = std::make_shared<db_barrier_response_t>();
        response->done = [finish] { finish(true); };
        response->on_failed = [finish] { finish(false); };
        request->response = std::move(response);
        storage.post_request(request);
    }
    // The wait is outside write_mutex, so other writers go on meanwhile. A timeout does not
    // withdraw anything: the posted changes may still be stored later.
    std::unique_lock lk(barrier->lock);
    if (!barrier->signal.wait_for(lk, std::chrono::milliseconds(limit_ms), [&] { return barrier->done; })) {
        logger.log_msg(libcore::log::ERROR, "%s: the database did not confirm the rule changes within %llu ms",
                       flush_fn, static_cast<unsigned long long>(limit_ms));
        return false;
    }
    return barrier->ok;
}

// The identifier travels as an int and is turned back when the statement is made: 3000000000
// becomes -1294967296 here and 3000000000 again in delete_data().
void db_filter_t::delete_rule(const rule_t& rule)
{
    queue_action(std::make_shared<data_rule_delete_t>(static_cast<int>(rule.id())));
}

// The select queues behind the changes made before it, and the job has the queue written soon
// instead of at the next timer.
void db_filter_t::select_rules(std::uint32_t request_id, const rules_callback_t& callback)
{
    queue_action(std::make_shared<data_rule_select_t>(request_id, callback));
    post_process_job();
}

// A cancelled insert leaves an empty slot, which write_actions() skips. With delete 7, insert 7
// and delete 7 queued, the last one cancels the insert and the first delete remains, so the old
// row still goes.
void db_filter_t::queue_action(std::shared_ptr<data_action_t> action)
{
    std::unique_lock<std::mutex> lk(actions);
    if (action->kind == 2) {
        // A rule not written yet is simply not written; only its insert is
        // cancelled, so a second delete never undoes the first.
        for (auto& queued : actions) {
            if (queued && queued->kind == 1 && queued->id == action->id) {
                queued.reset();
                return;
            }
        }
    }
    actions.push_back(std::move(action));
}

// on_posted runs with the jobs lock held, so it may wake a handler thread but must not call
// process() itself, which takes the same lock.
void db_filter_t::post_process_job()
{
    std::unique_lock<std::mutex> lk(jobs);
    jobs.push_back(std::make_shared<process_actions_job_t>(*this));
    posted();
}

void db_filter_t::process_actions()
{
    std::lock_guard w(write_mutex);
    write_actions();
}

void db_filter_t::write_actions()
{
    // The queue is swapped out under a short lock, so callers can add actions while the requests
    // are built.
    std::vector<std::shared_ptr<data_action_t>> taken;
    {
        std::unique_lock<std::mutex> lk(actions);
        taken.swap(actions);
    }
    // Writes go in one transaction; a select reads what was written before it.
    std::vector<std::shared_ptr<libdb::request_t>> writes;
    // Ends the current batch. Insert 1, insert 2, select, delete 1 becomes a batch of two inserts,
    // the select, then a batch with the delete.
    auto post_writes = [&] {
        if (!writes.empty())
            storage.post_requests(writes);
        writes.clear();
    };
    for (const auto& action : taken) {
        if (!action) {
            continue;
        }
        switch (action->kind) {
        case 1:
            if (auto r = insert_data(static_cast<const data_rule_insert_t&>(*action)))
                writes.push_back(std::move(r));
            break;
        case 2:
            writes.push_back(delete_data(*action));
            break;
        case 3:
            post_writes();
            select_data(static_cast<const data_rule_select_t&>(*action));
            break;
        default:
            break;
        }
    }
    post_writes();
}

// Null means that there is nothing to write: the rule is not an application rule or did not
// serialize.
std::shared_ptr<libdb::request_t> db_filter_t::insert_data(const data_rule_insert_t& action)
{
    if (action.rule.type() != data::filter_rule_t::app_k) {
        return nullptr;
    }
    const auto& app_rule = action.rule.app_rule();
    std::vector<std::uint8_t> bytes(app_rule.ByteSizeLong());
    // A rule with no field set serializes to zero bytes; that is a valid empty payload and not a
    // failure.
    if (!bytes.empty() && !app_rule.SerializeToArray(bytes.data(), static_cast<int>(bytes.size()))) {
        return nullptr;
    }
    auto request = std::make_shared<libdb::request_t>("INSERT INTO filter_rules ( id, type, data ) VALUES (?, ?, ?);");
    // Going through the unsigned type keeps large identifiers positive in the column, which SELECT
    // MAX(id) relies on.
    request->add_param(static_cast<std::int64_t>(static_cast<std::uint32_t>(action.id)));
    request->add_param(static_cast<std::int32_t>(action.rule.type()));
    request->add_param(bytes);
    return request;
}

std::shared_ptr<libdb::request_t> db_filter_t::delete_data(const data_action_t& action)
{
    auto request = std::make_shared<libdb::request_t>("DELETE FROM filter_rules WHERE id = ?;");
    request->add_param(static_cast<std::int64_t>(static_cast<std::uint32_t>(action.id)));
    return request;
}

// The query names no order, so a caller that needs one has to sort the rules itself.
void db_filter_t::select_data(const data_rule_select_t& action)
{
    auto request = std::make_shared<libdb::request_t>("SELECT id, type, data FROM filter_rules;");
    request->is_query = true;
    auto response = std::make_shared<db_rules_response_t>();
    response->request_id = action.request_id;
    response->callback = action.callback;
    request->response = std::move(response);
    storage.post_request(request);
}

// One job empties the whole action queue, so the others taken with it have nothing left to do and
// are dropped. This holds as long as jobs come in this one kind; a second kind would need each job
// run.
void db_filter_t::process()
{
    std::vector<std::shared_ptr<job_t>> taken;
    {
        std::unique_lock<std::mutex> lk(jobs);
        taken.swap(jobs);
    }
    if (!taken.empty()) {
        taken.front()->run();
    }
}

std::uint64_t db_filter_t::next_due_ms(std::uint64_t now) const { return flush_timer.wait_ms(now); }

void db_filter_t::on_timer()
{
    if (flush_timer.due()) {
        process_actions();
    }
}

// Posts what is still queued; the storage, which stops later, then works it off.
void db_filter_t::cleanup() { process_actions(); }

}  // namespace zorvane::service::manager::db
