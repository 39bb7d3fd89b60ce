/*
 * Runs posted database work on one thread. New clients enter through a pending list and join the
 * main list at the start of a pass; posts go into the client's own queue under that client's lock,
 * and the pass swaps each queue out before running it. The clients lock is held for the whole pass
 * and taken before a client's lock, never after. on_cleanup makes one last pass over what is left.
 */
#include <libdb/db_mng.h>

#include <libcore/log/log_mng.h>

#include <exception>
#include <utility>

namespace zorvane::libdb {

constexpr const char* process_requests_fn = "zorvane::libdb::db_mng_t::process_requests";

using libcore::log::logger;

db_mng_t::db_mng_t(std::shared_ptr<db_mng_cfg_t> cfg_) : cfg(std::move(cfg_)) {}

// An owner that forgot cleanup must not leave the thread running on a dead object.
db_mng_t::~db_mng_t()
{
    try {
        cleanup();
    } catch (...) {}
}

void db_mng_t::on_startup()
{
    thread_mng_t::on_startup();
    running = add_thread("DATABASE", "Database manager thread", 0);
}

void db_mng_t::add_client(std::shared_ptr<storage::storage_t>& storage, std::shared_ptr<db_mng_cln_t>& client)
{
    cln_info_t record;
    record.storage = std::move(storage);
    record.client = std::make_shared<db_mng_cln_t>();
    // Weak, so a handle does not keep the manager alive. The manager must itself be held by a
    // shared_ptr, or this stays empty and posts through the handle are refused.
    record.client->owner = weak_from_this();
    client = record.client;
    {
        // Registering touches only pending, so it does not wait for a running pass and may be
        // called from inside one.
        std::unique_lock<std::mutex> lk(pending);
        pending.push_back(std::move(record));
    }
    wake_for_post();
}

void db_mng_t::remove_client(std::shared_ptr<db_mng_cln_t>& client)
{
    if (!client) {
        return;
    }
    std::unique_lock<std::mutex> lk(client->lock);
    if (client->owner.lock().get() == this) {
        client->closed = true;
        // Unlocked before the reset, which may destroy the handle together with this mutex.
        lk.unlock();
        client.reset();
        wake_for_post();
    }
}

void db_mng_t::post_request(const std::shared_ptr<db_mng_cln_t>& client, std::shared_ptr<request_t>& request)
{
    if (!client) {
        return;
    }
    std::unique_lock<std::mutex> lk(client->lock);
    // Checked under the same lock that remove_client sets closed under, so no item can follow the
    // close.
    if (client->owner.lock().get() != this || client->closed) {
        return;
    }
    db_mng_cln_t::db_request_t item;
    item.kind = db_mng_cln_t::db_request_t::single_k;
    item.request = std::move(request);
    client->requests.push_back(std::move(item));
    lk.unlock();
    wake_for_post();
}

void db_mng_t::post_requests(const std::shared_ptr<db_mng_cln_t>& client,
                             std::vector<std::shared_ptr<request_t>>& requests)
{
    post_requests(client, requests, nullptr);
}

bool db_mng_t::post_requests(const std::shared_ptr<db_mng_cln_t>& client,
                             std::vector<std::shared_ptr<request_t>>& requests, std::function<void(bool)> done)
{
    if (!client) {
        return false;
    }
    std::unique_lock<std::mutex> lk(client->lock);
    if (client->owner.lock().get() != this || client->closed) {
        return false;
    }
    db_mng_cln_t::db_request_t item;
    item.kind = db_mng_cln_t::db_request_t::batch_k;
    item.requests = std::move(requests);
    item.done = std::move(done);
    // Move assignment need not leave the source empty, so the promise to the caller is kept here.
    requests.clear();
    client->requests.push_back(std::move(item));
    lk.unlock();
    wake_for_post();
    return true;
}

bool db_mng_t::on_thread_started(libcore::threads::thread_info_t& info)
{
    db_thread = std::this_thread::get_id();
    return thread_mng_t::on_thread_started(info);
}

bool db_mng_t::thread_proc(libcore::threads::thread_info_t& info)
{
    accept_clients();
    const bool ok = process_requests();
    // Decided after the pass: an item that posted to a client already served gets another pass in
    // 100 ms, otherwise the thread may sleep 60000 ms until woken.
    info.interval = work_left() ? round_ms : idle_ms;
    return ok;
}

void db_mng_t::wake_for_post()
{
    if (std::this_thread::get_id() != db_thread.load())
        wake();
}

bool db_mng_t::work_left()
{
    {
        std::unique_lock<std::mutex> lk(pending);
        if (!pending.empty())
            return true;
    }
    std::unique_lock<std::mutex> lk(clients);
    for (auto& record : clients) {
        std::unique_lock<std::mutex> clk(record.client->lock);
        if (!record.client->requests.empty() || record.client->closed)
            return true;
    }
    return false;
}

void db_mng_t::on_cleanup()
{
    thread_mng_t::on_cleanup();
    // Runs what was still queued, on the calling thread; closed clients are cleaned up and erased
    // there, so the loop below reaches only the rest.
    accept_clients();
    process_requests();
    std::unique_lock<std::mutex> lk(clients);
    for (auto& record : clients) {
        if (record.storage) {
            record.storage->cleanup();
        }
    }
}

void db_mng_t::accept_clients()
{
    std::list<cln_info_t> taken;
    {
        std::unique_lock<std::mutex> lk(pending);
        taken.swap(pending);
    }
    std::unique_lock<std::mutex> lk(clients);
    // Splicing at the end keeps registration order and moves no record.
    clients.splice(clients.end(), taken);
}

bool db_mng_t::process_requests()
{
    std::unique_lock<std::mutex> lk(clients);
    for (auto it = clients.begin(); it != clients.end();) {
        cln_info_t& record = *it;
        {
            std::unique_lock<std::mutex> clk(record.client->lock);
            // Queue and close flag are taken together, so a closed record has its last items here.
            // Running them without the client's lock lets an item post to its own client; that
            // work waits for the next pass.
            record.requests.swap(record.client->requests);
            record.closed = record.client->closed;
        }
        while (!record.requests.empty()) {
            db_mng_cln_t::db_request_t item = std::move(record.requests.front());
            record.requests.pop_front();
            run_item(record, item);
        }
        if (record.closed) {
            record.storage->cleanup();
            it = clients.erase(it);
        } else {
            ++it;
        }
    }
    return true;
}

void db_mng_t::run_item(cln_info_t& record, db_mng_cln_t::db_request_t& item)
{
    // The storage catches what its requests and responses throw; this is the
    // last guard that keeps one bad item from ending the pass of every client.
    bool ok = false;
    try {
        if (item.kind == db_mng_cln_t::db_request_t::single_k && item.request) {
            record.storage->execute_one(item.request);
        } else if (item.kind == db_mng_cln_t::db_request_t::batch_k && !item.requests.empty()) {
            ok = record.storage->execute_batch(std::move(item.requests));
        } else {
            // An empty batch counts as success, so its done gets true.
            ok = true;
        }
    } catch (const std::exception& e) {
        logger.log_msg(libcore::log::ERROR, "%s: exception: %s", process_requests_fn, e.what());
    } catch (...) {
        logger.log_msg(libcore::log::ERROR, "%s: exception: unknown", process_requests_fn);
    }
    // Reached after a throw too, with ok still false.
    if (item.done) {
        item.done(ok);
    }
}

}  // namespace zorvane::libdb
