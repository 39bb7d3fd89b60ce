// The configuration records: loading, settings requests, announcing and storing,
// and the published local port.
#include <main_mng/config_mng/config_mng.h>
#include <main_mng/config_mng/settings_check.h>

#include <libcore/log/log_mng.h>
#include <libcore/time/clock.h>
#include <main_mng/db_handlers/db_storage.h>
#include <libdb/params/db_blob.h>
#include <libdb/params/db_int.h>
#include <libdb/request.h>
#include <libpkt/data/service_settings.h>
#include <libpkt/parse_peer.h>
#include <libtools/ssl/hmac.h>
#include <libtools/ssl/rand.h>

namespace zorvane::service::manager {

namespace {

using libcore::log::logger;
namespace lvl = libcore::log;
namespace pd = libpkt::data;

// Least time between two routine stores; changes made in between are gathered into one write. A
// changed filter record does not wait for it.
constexpr std::uint64_t store_interval_ms = 60000;
// Fixed, so the answer does not give away the length of the real password.
constexpr std::size_t placeholder_size = 8;

// Written out in full for the log lines. The tests search the log for this text, so a rename has
// to change both.
constexpr const char* on_config_rows_fn = "zorvane::service::manager::config_mng_t::on_config_rows";
constexpr const char* notify_changes_fn = "zorvane::service::manager::config_mng_t::notify_changes";
constexpr const char* store_changes_fn = "zorvane::service::manager::config_mng_t::store_changes";
constexpr const char* push_service_state_update_fn =
    "zorvane::service::manager::config_mng_t::push_service_state_update";

// Handed to apply_settings_change as a callback. The credential is touched only once both digest
// and key exist, so a failed hash leaves it as it was.
bool make_credential(const std::string& password, pd::hmac_buffer_t& credential)
{
    std::string digest;
    std::string key;
    if (!libtools::ssl::hmac_generate(password, digest, key))
        return false;
    credential.set_digest(digest);
    credential.set_key(key);
    return true;
}

// Stands for a password in answers and reveals nothing of it.
std::string placeholder()
{
    std::string bytes;
    if (!libtools::ssl::rand_bytes(bytes, placeholder_size))
        bytes.assign(placeholder_size, '\0');  // never empty: empty means "cleared"
    return bytes;
}

}  // namespace

// Gathers one row. The id is fetched before the blob, so the query has to deliver the columns in
// that order.
void config_mng_t::db_config_response_t::on_row(libdb::params::get_visitor_t& visitor)
{
    libdb::params::db_int_t id;
    libdb::params::db_blob_t blob;
    id.fetch(visitor);
    blob.fetch(visitor);
    config_data_t row;
    row.id = id.get_value();
    row.config = std::move(blob.value);
    rows.push_back(std::move(row));
}

// Hands over the gathered rows in one call, so the receiver sees the whole set and not single
// records.
void config_mng_t::db_config_response_t::on_complete()
{
    if (completion)
        completion(rows);
}

// Each record is parsed into a new object, which enters configs only when parsing succeeds. A
// damaged record therefore leaves no half-read values behind, and the rows after it are still
// handled. Rows with other ids are skipped without a log line.
void config_mng_t::on_config_rows(std::vector<config_data_t>& rows)
{
    std::unique_lock<std::mutex> lk(lock);
    for (const config_data_t& row : rows) {
        if (row.id == service_config_id) {
            auto config = std::make_shared<pd::ctrl_service_config_t>();
            if (libpkt::parse_peer(*config, row.config.data(), row.config.size()))
                configs[service_config_id] = std::move(config);
            else
                logger.log_msg(lvl::ERROR, "%s: stored record %d cannot be read, the built-in settings stay",
                               on_config_rows_fn, row.id);
        } else if (row.id == filter_info_id) {
            auto info = std::make_shared<pd::filter_info_t>();
            if (libpkt::parse_peer(*info, row.config.data(), row.config.size()))
                configs[filter_info_id] = std::move(info);
            else
                logger.log_msg(lvl::ERROR, "%s: stored record %d cannot be read", on_config_rows_fn, row.id);
        }
    }
}

// modify_service_settings calls this with the lock held, so on_changed must not call anything that
// takes the same lock. Repeated changes of one id collapse in the sets: ten edits before the next
// pass give one announcement and one row.
void config_mng_t::mark_changed(int id)
{
    ids_to_announce.insert(id);
    ids_to_store.insert(id);
    // Lets on_timer store before the minute is up, so that a restart does not bring back the older
    // filter mode.
    if (id == filter_info_id)
        store_at_next_pass = true;
    if (on_changed)
        on_changed();
}

// Answers with a copy of the current settings and, beside it, the built-in ones. Both are locals
// here, so the references are valid only during the call.
void config_mng_t::get_service_settings(std::uint32_t request_id, const settings_completion_t& completion)
{
    pd::ctrl_service_config_t current;
    get_config(service_config_id, current);
    pd::ctrl_service_config_t builtin;
    set_default_settings(builtin);
    if (completion)
        completion(request_id, *current.mutable_settings(), *builtin.mutable_settings());
}

// Splits a request into what was applied and what was refused. For example, remote access switched
// on together with a range of 9000 to 8500 applies the switch and returns both bounds as failed.
void config_mng_t::modify_service_settings(std::uint32_t request_id, const pd::ctrl_service_settings_t& requested,
                                           const settings_completion_t& completion)
{
    pd::ctrl_service_settings_t applied;
    pd::ctrl_service_settings_t failed;
    {
        std::unique_lock<std::mutex> lk(lock);
        const auto it = configs.find(service_config_id);
        auto* config = it == configs.end() ? nullptr : dynamic_cast<pd::ctrl_service_config_t*>(it->second.get());
        if (config != nullptr) {
            // refuse_bad_ports removes fields from the message it is given, so it gets a copy and
            // the caller's request stays whole.
            pd::ctrl_service_settings_t request(requested);
            pd::ctrl_service_settings_t refused;
            // Must come before apply_settings_change, which edits the live record in place: a bad
            // port left in the request would reach it.
            refuse_bad_ports(config->settings(), request, refused);
            pd::settings_change_t change = pd::apply_settings_change(*config, request, make_credential, placeholder);
            applied.Swap(&change.applied);
            failed.Swap(&change.failed);
            failed.MergeFrom(refused);
            if (change.changed)
                mark_changed(service_config_id);
        }
    }
    // Called after the lock is released, so the receiver may query the manager again. Without a
    // usable record both messages are empty, but the request is still answered.
    if (completion)
        completion(request_id, applied, failed);
}

void config_mng_t::notify_changes()
{
    std::unique_lock<std::mutex> lk(lock);
    std::set<int> ids;
    // The swap empties the shared set, so a change is announced once and a second call with
    // nothing new does nothing.
    ids.swap(ids_to_announce);
    for (int id : ids) {
        if (id != service_config_id)
            continue;
        pd::ctrl_service_config_t config;
        if (!find_config(id, config))
            continue;
        // The receiver runs with the lock held and must not call a method that takes it.
        if (handlers && handlers->on_service_config)
            handlers->on_service_config(config);
        else
            logger.log_msg(lvl::ERROR, "%s: no receiver for the changed service configuration", notify_changes_fn);
    }
}

void config_mng_t::on_timer()
{
    const std::uint64_t now = libcore::clock::mono_ms();
    // Before the deadline only the flag lets a pass through, and the exchange clears it in the
    // same step. With a store at 1,000 ms, a tick at 60,000 returns and one at 61,000 stores.
    if (now < next_store_ms && !store_at_next_pass.exchange(false))
        return;
    store_changes();
    // Counted from this pass, so an early store also moves the next routine one.
    next_store_ms = now + store_interval_ms;
}

// Turns the changed records into requests under the lock and posts them after releasing it, so the
// lock is not held while talking to the database.
void config_mng_t::store_changes()
{
    std::vector<std::shared_ptr<libdb::request_t>> requests;
    {
        std::unique_lock<std::mutex> lk(lock);
        std::set<int> ids;
        ids.swap(ids_to_store);
        for (int id : ids) {
            const auto it = configs.find(id);
            if (it == configs.end() || !it->second)
                continue;
            std::string bytes;
            if (!it->second->SerializeToString(&bytes)) {
                logger.log_msg(lvl::ERROR, "%s: record %d cannot be serialised", store_changes_fn, id);
                continue;
            }
            // The row is replaced whole, so the blob has to carry the complete record. The
            // parameters are added in the order of the question marks.
            auto request =
                std::make_shared<libdb::request_t>("INSERT OR REPLACE INTO config_data(id, config) VALUES (?, ?);");
            request->add_param(static_cast<std::int32_t>(id));
            request->add_param(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
            requests.push_back(std::move(request));
        }
    }
    if (!storage_started || requests.empty())
        return;
    db::db_storage_t::instance().post_requests(requests);
}

// Publishes the port only while the local listener is listening; other states leave the last
// published value in place.
void config_mng_t::push_service_state_update(const pd::ctrl_service_state_t& state)
{
    if (!state.has_local_listener() ||
        state.local_listener().state() != pd::ctrl_listener_info_t_state_t_states_e_listening_k)
        return;
    if (!state_store) {
        logger.log_msg(lvl::ERROR, "%s: could not open registry key", push_service_state_update_fn);
        return;
    }
    // A failure is logged and goes no further: the caller gets no result.
    switch (state_store->set_value("State", "LocalListeningPort", state.local_listener().port())) {
    case libplatform::state::result_e::ok_k:
        break;
    case libplatform::state::result_e::open_failed_k:
        logger.log_msg(lvl::ERROR, "%s: could not open registry key", push_service_state_update_fn);
        break;
    case libplatform::state::result_e::write_failed_k:
        logger.log_msg(lvl::ERROR, "%s: could not set registry value", push_service_state_update_fn);
        break;
    }
}

}  // namespace zorvane::service::manager
