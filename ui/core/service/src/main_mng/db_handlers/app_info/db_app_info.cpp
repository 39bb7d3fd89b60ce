/*
 * Keeps the applications table mirrored in memory under two unique keys, id and path hash, and
 * writes changes behind it. startup posts the load, and its end, good or bad, marks the handler
 * started and releases callers waiting in add_app. A new application is posted for insertion at
 * once, while updates gather in a map by id until the timer or cleanup flushes them. A failed
 * write comes back through its response to requeue and waits there for a later flush. Where both
 * locks are needed, the cache lock is taken before the lock of the queued actions.
 */
#include <main_mng/db_handlers/app_info/db_app_info.h>

#include <main_mng/db_handlers/common/skipped_rows.h>
#include <main_mng/db_handlers/common/limits.h>
#include <main_mng/db_handlers/common/status_response.h>

#include <libdb/params/db_blob.h>
#include <libdb/params/db_int.h>
#include <libdb/params/db_int64.h>
#include <libdb/params/db_wstring.h>

#include <libcore/log/log_mng.h>
#include <libcore/text.h>

#include <cassert>
#include <memory>

namespace zorvane::service::manager::db {

namespace {

using libcore::log::logger;
namespace data = libpkt::data;

constexpr const char* on_row_fn = "zorvane::service::manager::db::db_app_info_t::on_row";
constexpr const char* startup_fn = "zorvane::service::manager::db::db_app_info_t::startup";
constexpr const char* requeue_fn = "zorvane::service::manager::db::db_app_info_t::requeue";

// A mask, not a type number: types 2, 3 and 6 carry this bit, type 4 does not. Applications with
// it that the cache does not already hold share id 1, which is why the register's own ids start at
// 2.
constexpr std::uint32_t not_kept_type_bit = 2;
constexpr std::uint32_t not_kept_id = 1;
constexpr std::uint32_t first_id = 2;

std::vector<std::uint8_t> to_blob(const std::string& bytes)
{
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// Both statements name the same 14 columns in the same order, with the id last, so
// make_write_request can fill either from one list of parameters. A column added to one has to be
// added to the other and to that list at the same position.
const char* const insert_sql =
    "INSERT INTO applications ( path, nt_path, nt_path_hash, filename, publisher, description, version, size, type, "
    "icon_data, app_hash, verify_status, last_seen_timestamp, id )VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";

// An update that also creates a row whose insert was lost, so the id the
// service handed out stays that of the stored application.
const char* const update_sql =
    "INSERT INTO applications ( path, nt_path, nt_path_hash, filename, publisher, description, version, size, type, "
    "icon_data, app_hash, verify_status, last_seen_timestamp, id )VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(id) DO UPDATE SET path = excluded.path, nt_path = excluded.nt_path, nt_path_hash = "
    "excluded.nt_path_hash, filename = excluded.filename, publisher = excluded.publisher, description = "
    "excluded.description, version = excluded.version, size = excluded.size, type = excluded.type, icon_data = "
    "excluded.icon_data, app_hash = excluded.app_hash, verify_status = excluded.verify_status, "
    "last_seen_timestamp = excluded.last_seen_timestamp;";

}  // namespace

// ---- responses

class db_app_info_t::db_cache_response_t : public status_response_t {
public:
    // The fetches follow the column order of the SELECT in startup, not that of the write
    // statements, so the two have to change together. Numbers stored as signed 64-bit are cast
    // back to unsigned, which restores their bits, so a hash with its top bit set survives the
    // round trip.
    void on_row(libdb::params::get_visitor_t& visitor) override
    {
        libdb::params::db_int64_t id;
        libdb::params::db_wstring_t path, filename, publisher, description, nt_path;
        libdb::params::db_int64_t size, version, nt_path_hash, last_seen;
        libdb::params::db_int_t type;
        libdb::params::db_blob_t icon, app_hash, verify;
        id.fetch(visitor);
        path.fetch(visitor);
        filename.fetch(visitor);
        publisher.fetch(visitor);
        description.fetch(visitor);
        size.fetch(visitor);
        type.fetch(visitor);
        version.fetch(visitor);
        icon.fetch(visitor);
        nt_path.fetch(visitor);
        nt_path_hash.fetch(visitor);
        app_hash.fetch(visitor);
        verify.fetch(visitor);
        last_seen.fetch(visitor);

        info_t info;
        auto* app = info.mutable_app();
        app->set_id(static_cast<std::uint32_t>(id.get_value()));
        app->set_path(libcore::wstr_to_le_bytes(path.get_value()));
        app->set_filename(libcore::wstr_to_le_bytes(filename.get_value()));
        app->set_publisher(libcore::wstr_to_le_bytes(publisher.get_value()));
        app->set_description(libcore::wstr_to_le_bytes(description.get_value()));
        app->set_size(static_cast<std::uint64_t>(size.get_value()));
        app->mutable_type()->set_type(static_cast<std::uint32_t>(type.get_value()));
        unpack_version(static_cast<std::uint64_t>(version.get_value()), *app->mutable_version());
        app->set_icon_data(std::string(icon.value.begin(), icon.value.end()));
        info.set_nt_path(libcore::wstr_to_le_bytes(nt_path.get_value()));
        info.set_nt_path_hash(static_cast<std::uint64_t>(nt_path_hash.get_value()));
        info.set_app_hash(std::string(app_hash.value.begin(), app_hash.value.end()));
        // An empty blob means no verification was stored, and the field stays unset. Bytes that do
        // not parse cost the application only its verification: the row is still kept and its id
        // goes into the summary logged at the end.
        if (!verify.value.empty()) {
            data::application_t_verification_t verification;
            if (verification.ParseFromArray(verify.value.data(), static_cast<int>(verify.value.size()))) {
                *app->mutable_verification() = verification;
            } else {
                unreadable.add(app->id());
            }
        }
        app->set_last_seen_timestamp(static_cast<std::uint32_t>(last_seen.get_value()));
        rows.push_back(std::move(info));
    }

    void on_end() override { unreadable.log(on_row_fn, "applications' verifications that do not read"); }

    skipped_rows_t unreadable;
    std::uint32_t context = 0xFFFFFFFFu;
    std::vector<info_t> rows;
    std::function<void(std::vector<info_t>&, std::uint32_t)> on_loaded;

protected:
    // Called without a test for an empty function, so on_loaded must be set before the request is
    // posted.
    void on_done() override { on_loaded(rows, context); }
};

// Tells the handler of a write that did not reach the table.
class db_app_info_t::db_write_response_t : public status_response_t {};

// ---- db_app_info_t

db_app_info_t& db_app_info_t::instance()
{
    static db_app_info_t apps(db_storage_t::instance());
    return apps;
}

db_app_info_t::db_app_info_t(db_storage_t& storage_) : storage(storage_) {}

db_app_info_t::~db_app_info_t() = default;

std::uint64_t db_app_info_t::pack_version(const libpkt::data::version_t& version)
{
    return (static_cast<std::uint64_t>(version.revision() & 0xffff) << 48) |
           (static_cast<std::uint64_t>(version.build() & 0xffff) << 32) |
           (static_cast<std::uint64_t>(version.minor() & 0xffff) << 16) |
           static_cast<std::uint64_t>(version.major() & 0xffff);
}

// Exact reverse of pack_version: 0x0004000300020001 gives major 1, minor 2, build 3, revision 4.
// The stored layout depends on both, so neither can change alone.
void db_app_info_t::unpack_version(std::uint64_t packed, libpkt::data::version_t& version)
{
    version.set_major(static_cast<std::uint32_t>(packed & 0xffff));
    version.set_minor(static_cast<std::uint32_t>((packed >> 16) & 0xffff));
    version.set_build(static_cast<std::uint32_t>((packed >> 32) & 0xffff));
    version.set_revision(static_cast<std::uint32_t>((packed >> 48) & 0xffff));
}

// Returns true as soon as the load is posted, before a row has been read. Exactly one of the two
// callbacks follows, since the response reports failure when it is destroyed without having been
// completed. Both end in mark_started, so a failed load does not leave add_app waiting.
bool db_app_info_t::startup()
{
    auto request = std::make_shared<libdb::request_t>(
        "SELECT id, path, filename, publisher, description, size, type, version, icon_data, nt_path, nt_path_hash, "
        "app_hash, verify_status, last_seen_timestamp FROM applications;");
    request->is_query = true;
    auto response = std::make_shared<db_cache_response_t>();
    response->on_loaded = [this](std::vector<info_t>& rows, std::uint32_t context) { on_cache_loaded(rows, context); };
    response->on_failed = [this] { on_load_failed(); };
    request->response = std::move(response);
    storage.post_request(request);
    return true;
}

void db_app_info_t::on_cache_loaded(std::vector<info_t>& rows, std::uint32_t /*context*/)
{
    {
        std::unique_lock<std::mutex> lk(cache);
        // Rows left out of the cache still hold their ids: new ids pass them all.
        next_id = first_id;
        for (auto& row : rows) {
            // The id is read before the row is moved into the cache on the next line. With stored
            // ids 5 and 9 the next one is 10; an empty table leaves it at 2.
            next_id = std::max(next_id, row.app().id() + 1);
            // Both indexes are unique, so a row whose id or path hash is already present is
            // refused and the earlier row stays.
            cache.insert(app_info_t(std::move(row)));
        }
    }
    mark_started();
}

void db_app_info_t::on_load_failed()
{
    logger.log_msg(libcore::log::ERROR, "%s: start-up load failed, starting with an empty cache", startup_fn);
    {
        std::unique_lock<std::mutex> lk(cache);
        next_id = first_id;
    }
    mark_started();
}

void db_app_info_t::mark_started()
{
    {
        // The flag changes under the mutex the waiters use. Without it, a thread in add_app could
        // find the flag false, miss the notification and then sleep on.
        std::lock_guard<std::mutex> lk(start_mutex);
        started.exchange(true);
    }
    start_signal.notify_all();
}

// Returns true when the path hash is already known, with `info` overwritten by the cached record,
// id included. False covers two cases: a new application, now registered under a fresh id, and one
// of a type that is not kept, which gets id 1. It blocks until the start-up load has ended, so it
// must not be called on the thread that delivers that load.
bool db_app_info_t::add_app(info_t& info)
{
    assert(info.app().type().has_type());
    {
        std::unique_lock<std::mutex> lk(start_mutex);
        start_signal.wait(lk, [this] { return started.load(); });
    }
    std::unique_lock<std::mutex> lk(cache);
    auto& hashes = cache.get<by_hash>();
    auto found = hashes.find(info.nt_path_hash());
    // The lookup comes before the type test, so an application already in the cache keeps its own
    // id whatever type the caller passes. Looking up and inserting under one lock also keeps two
    // threads from registering the same hash twice.
    if (found != hashes.end()) {
        info = found->info;
        return true;
    }
    if ((info.app().type().type() & not_kept_type_bit) != 0) {
        info.mutable_app()->set_id(not_kept_id);
        return false;
    }
    info.mutable_app()->set_id(next_id++);
    cache.insert(app_info_t(info));
    // Released before posting, so other threads can use the cache while the storage takes the
    // request.
    lk.unlock();
    // Written now, not with the minute's changes: the database runs its requests in
    // order, so no stored row carries this id before the application's own row, and
    // a later instance, counting from the stored ids, never gives it to another program.
    data_action_t action;
    action.kind = 1;
    action.info = info;
    action.attempts = 1;
    auto request = make_write_request(action);
    storage.post_request(request);
    return false;
}

// Unlike add_app, this does not wait for the load: before it has ended, or for an id the cache
// does not hold, the result is false and nothing is queued.
bool db_app_info_t::update_app(const info_t& info)
{
    assert(info.app().has_id());
    if (!started) {
        return false;
    }
    std::unique_lock<std::mutex> lk(cache);
    auto& ids = cache.get<by_id>();
    auto found = ids.find(info.app().id());
    if (found == ids.end()) {
        return false;
    }
    // A new hash that belongs to another application leaves the cache as it was.
    ids.replace(found, app_info_t(info));
    // Queued with the cache lock still held, so two updates of one application enter the queue in
    // the order they reached the cache, and the later one is written.
    queue_update(info);
    return true;
}

// Searches by the id set in `info` and ignores its other fields. On success the whole record is
// replaced by a copy of the cached one; on false it is left untouched.
bool db_app_info_t::find_app(info_t& info)
{
    std::unique_lock<std::mutex> lk(cache);
    auto& ids = cache.get<by_id>();
    auto found = ids.find(info.app().id());
    if (found == ids.end()) {
        return false;
    }
    info = found->info;
    return true;
}

// Only queues the request; process runs the callback later. A request made before the load has
// ended stays queued until then.
void db_app_info_t::request_data(std::uint32_t request_id, const request_callback_t& callback)
{
    data_request_t request;
    request.request_id = request_id;
    request.callback = callback;
    std::unique_lock<std::mutex> lk(requests);
    requests.push_back(std::move(request));
    posted();
}

void db_app_info_t::queue_insert(const info_t& info)
{
    std::unique_lock<std::mutex> lk(actions);
    auto [it, inserted] = actions.try_emplace(info.app().id());
    if (inserted) {
        it->second.kind = 1;
        it->second.info = info;
    }
}

// One entry per application, so ten updates within a minute become one write carrying the last
// state.
void db_app_info_t::queue_update(const info_t& info)
{
    std::unique_lock<std::mutex> lk(actions);
    auto [it, inserted] = actions.try_emplace(info.app().id());
    // An entry already waiting keeps its kind and its attempt count. An insert put back by requeue
    // thus stays an insert and simply carries the newer data.
    if (inserted) {
        it->second.kind = 2;
    }
    it->second.info = info;
}

// Runs when a write's response ends without completion, on whichever thread lets go of the request
// last. It takes the lock of the queued actions, so nobody may post or drop a request while
// holding that lock.
void db_app_info_t::requeue(data_action_t action)
{
    const std::uint32_t id = action.info.app().id();
    // A full disk or a read-only file is not the row's fault: it waits, as long as it
    // takes, for writing to succeed again.
    if (!storage.writing_stopped()) {
        ++action.attempts;
    }
    // An update starts with 0 attempts: its first two failures bring the count to 1 and 2 and
    // queue it again, and the third drops it. The cache keeps the application even then.
    if (action.attempts >= max_attempts) {
        logger.log_msg(libcore::log::ERROR, "%s: application %u not written after %d attempts", requeue_fn, id,
                       action.attempts);
        return;
    }
    std::unique_lock<std::mutex> lk(actions);
    // A newer change of the application is written instead, as an upsert.
    auto [it, inserted] = actions.try_emplace(id, std::move(action));
    // The failed write may have been the insert, in which case the row does not exist yet. Kind 2
    // selects the statement that creates the row or overwrites it, so the newer data arrives in
    // either case.
    if (!inserted) {
        it->second.kind = 2;
    }
}

// Answers the waiting requests with copies of the whole register, in ascending order of id. Each
// request gets its own vector, so a callback may change or move its rows without affecting the
// others.
void db_app_info_t::process()
{
    if (!started) {
        return;
    }
    std::vector<data_request_t> taken;
    {
        std::unique_lock<std::mutex> lk(requests);
        taken.swap(requests);
    }
    if (taken.empty()) {
        return;
    }
    {
        std::unique_lock<std::mutex> lk(cache);
        const auto& ids = cache.get<by_id>();
        for (auto& request : taken) {
            request.rows.reserve(ids.size());
            for (const auto& entry : ids) {
                request.rows.push_back(entry.info);
            }
        }
    }
    // The callbacks run after both locks are released, so they may call back into this class, and
    // a slow one does not hold up add_app.
    for (auto& request : taken) {
        request.callback(request.request_id, request.rows);
    }
}

std::uint64_t db_app_info_t::next_due_ms(std::uint64_t now) const { return flush_timer.wait_ms(now); }

void db_app_info_t::on_timer()
{
    if (flush_timer.due()) {
        flush_to_db();
    }
}

// Hands over what is still queued without waiting for the timer; like every flush, it does nothing
// before the load has ended.
void db_app_info_t::cleanup() { flush_to_db(); }

void db_app_info_t::flush_to_db()
{
    if (!started) {
        return;
    }
    std::map<std::uint32_t, data_action_t> taken;
    {
        std::unique_lock<std::mutex> lk(actions);
        // Swapping empties the queue in one step under the lock. The requests are built and posted
        // after it is released, because a request dropped by the storage leads to requeue, which
        // takes the same lock.
        taken.swap(actions);
    }
    if (taken.empty()) {
        return;
    }
    std::vector<std::shared_ptr<libdb::request_t>> batch;
    batch.reserve(taken.size());
    for (auto& [id, action] : taken) {
        batch.push_back(make_write_request(action));
    }
    storage.post_requests(batch);
}

// Serves inserts and updates alike, as the two statements differ only in what happens when the id
// already exists. The parameters have to follow the column order of those statements.
std::shared_ptr<libdb::request_t> db_app_info_t::make_write_request(const data_action_t& action)
{
    auto request = std::make_shared<libdb::request_t>(action.kind == 1 ? insert_sql : update_sql);
    const auto& info = action.info;
    const auto& app = info.app();
    request->add_param(libcore::le_bytes_to_wstr(app.path()));
    request->add_param(libcore::le_bytes_to_wstr(info.nt_path()));
    request->add_param(static_cast<std::int64_t>(info.nt_path_hash()));
    request->add_param(libcore::le_bytes_to_wstr(app.filename()));
    request->add_param(libcore::le_bytes_to_wstr(app.publisher()));
    request->add_param(libcore::le_bytes_to_wstr(app.description()));
    request->add_param(static_cast<std::int64_t>(pack_version(app.version())));
    request->add_param(static_cast<std::int64_t>(app.size()));
    request->add_param(static_cast<std::int32_t>(app.type().type()));
    request->add_param(to_blob(app.icon_data()));
    request->add_param(to_blob(info.app_hash()));
    std::vector<std::uint8_t> verify;
    if (app.has_verification()) {
        verify.resize(app.verification().ByteSizeLong());
        // Without a verification, or with one that serializes to nothing, an empty blob is
        // written, which on_row reads back as no verification.
        if (!verify.empty()) {
            app.verification().SerializePartialToArray(verify.data(), static_cast<int>(verify.size()));
        }
    }
    request->add_param(verify);
    request->add_param(static_cast<std::int64_t>(app.last_seen_timestamp()));
    request->add_param(static_cast<std::int32_t>(app.id()));

    auto response = std::make_shared<db_write_response_t>();
    // The lambda holds its own copy of the action, so the data is still there for another try
    // after the caller's map is gone.
    response->on_failed = [this, action] { requeue(action); };
    request->response = std::move(response);
    return request;
}

}  // namespace zorvane::service::manager::db
