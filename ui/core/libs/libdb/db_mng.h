#pragma once
// The database manager: one thread ("DATABASE") that runs the posted work of
// every registered storage, client after client in registration order and, per
// client, item after item in posting order.
#include <libdb/db_mng_cfg.h>
#include <libdb/db_mng_cln.h>
#include <libdb/storage/storage.h>

#include <libcore/common/cont/lockable_cont.h>
#include <libcore/threads/thread_mng.h>

#include <atomic>
#include <list>
#include <memory>
#include <thread>
#include <vector>

namespace zorvane::libdb {

class db_mng_t : public libcore::threads::thread_mng_t, public std::enable_shared_from_this<db_mng_t> {
public:
    // The manager's record of one client.
    class cln_info_t {
    public:
        cln_info_t() = default;
        cln_info_t(cln_info_t&&) noexcept = default;
        cln_info_t& operator=(cln_info_t&&) noexcept = default;
        virtual ~cln_info_t() = default;

        std::shared_ptr<storage::storage_t> storage;
        std::deque<db_mng_cln_t::db_request_t> requests;
        std::shared_ptr<db_mng_cln_t> client;
        bool closed = false;
    };

    explicit db_mng_t(std::shared_ptr<db_mng_cfg_t> cfg);
    ~db_mng_t() override;

    // Takes over an already started storage; `client` receives the handle.
    void add_client(std::shared_ptr<storage::storage_t>& storage, std::shared_ptr<db_mng_cln_t>& client);
    // Closes a client of this manager and empties the caller's pointer; the next
    // pass runs what it still holds, cleans its storage up and forgets it.
    void remove_client(std::shared_ptr<db_mng_cln_t>& client);
    // Queues work on an open client of this manager and empties the caller's
    // pointer or vector; otherwise leaves them as they were. Never waits for a pass.
    void post_request(const std::shared_ptr<db_mng_cln_t>& client, std::shared_ptr<request_t>& request);
    void post_requests(const std::shared_ptr<db_mng_cln_t>& client, std::vector<std::shared_ptr<request_t>>& requests);
    // The same, with `done` told after the run whether every member ran and the
    // batch committed. False when the batch was refused (it stays with the caller,
    // and `done` is never called).
    bool post_requests(const std::shared_ptr<db_mng_cln_t>& client, std::vector<std::shared_ptr<request_t>>& requests,
                       std::function<void(bool)> done);

    // Whether the database thread was started.
    bool is_running() const { return running; }

    // ms between passes while work posted from a pass waits for the next one; with
    // nothing queued the thread sleeps until a post wakes it.
    static constexpr std::uint32_t round_ms = 100;
    static constexpr std::uint32_t idle_ms = 60'000;

    bool on_thread_started(libcore::threads::thread_info_t& info) override;
    bool thread_proc(libcore::threads::thread_info_t& info) override;
    void on_startup() override;
    void on_cleanup() override;

protected:
    void accept_clients();
    bool process_requests();
    void run_item(cln_info_t& record, db_mng_cln_t::db_request_t& item);
    // Whether a client still holds work or a close the last pass did not see.
    bool work_left();
    // Starts the next pass now for work posted from outside the database thread; work
    // posted by the thread's own pass keeps waiting for the next round.
    void wake_for_post();

    using clients_t = libcore::common::cont::lockable_cont_t<std::list<cln_info_t>>;
    clients_t clients;
    clients_t pending;
    std::shared_ptr<db_mng_cfg_t> cfg;
    bool running = false;
    std::atomic<std::thread::id> db_thread{};
};

}  // namespace zorvane::libdb
