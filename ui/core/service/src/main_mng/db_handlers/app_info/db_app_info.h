/*
 * Holds application records in a container indexed by id and by path hash, with two queues beside
 * it: requests for the full list and writes waiting for the next flush. Each of the three has its
 * own lock. The start-up flag is also paired with a condition variable, so that adding an
 * application can wait for the stored rows before it decides whether the program is new.
 */
#pragma once
// The register of every program seen on the network: all rows in memory from
// the start on, changes written per application once a minute.
#include <main_mng/db_handlers/db_handler.h>
#include <main_mng/db_handlers/common/limits.h>
#include <main_mng/db_handlers/db_storage.h>
#include <libpkt/proto/common/common.pb.h>

#include <libcore/common/cont/lockable_cont.h>
#include <libcore/time/periodic.h>

#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace zorvane::service::manager::db {

class db_app_info_t : public db_handler_t {
public:
    using info_t = libpkt::data::application_info_t;
    using request_callback_t = std::function<void(std::uint32_t, std::vector<info_t>&)>;

    // The id and hash methods are the keys of the cache's two indexes. Elements in the container
    // are const, so a record is changed by replacing it, which lets both indexes follow.
    class app_info_t {
    public:
        explicit app_info_t(info_t info_) : info(std::move(info_)) {}
        virtual ~app_info_t() = default;
        std::uint32_t id() const { return info.app().id(); }
        std::uint64_t hash() const { return info.nt_path_hash(); }

        info_t info;
    };

    // Holds a full copy of the record, not a reference into the cache, so later changes of the
    // cache do not reach a write already handed over.
    class data_action_t {
    public:
        virtual ~data_action_t() = default;
        int kind = 0;  // 1 insert, 2 update
        info_t info;
        int attempts = 0;
    };

    class data_request_t {
    public:
        virtual ~data_request_t() = default;
        std::uint32_t request_id = 0;
        request_callback_t callback;
        std::vector<info_t> rows;
    };

    // Empty types that serve only as names for the two indexes, as in cache.get<by_hash>().
    struct by_id {};
    struct by_hash {};
    using cache_t = boost::multi_index_container<
        app_info_t, boost::multi_index::indexed_by<
                        boost::multi_index::ordered_unique<
                            boost::multi_index::tag<by_id>,
                            boost::multi_index::const_mem_fun<app_info_t, std::uint32_t, &app_info_t::id>>,
                        boost::multi_index::ordered_unique<
                            boost::multi_index::tag<by_hash>,
                            boost::multi_index::const_mem_fun<app_info_t, std::uint64_t, &app_info_t::hash>>>>;

    // A write that failed is tried again this many times in all.
    static constexpr int max_attempts = 3;

    static db_app_info_t& instance();

    explicit db_app_info_t(db_storage_t& storage);
    ~db_app_info_t() override;

    bool startup() override;
    void cleanup() override;
    void on_timer() override;
    std::uint64_t next_due_ms(std::uint64_t now) const override;
    void process() override;

    // The argument is both input and result: the caller fills in the path hash and type, and finds
    // the assigned or known id in it afterwards.
    bool add_app(info_t& info);
    bool update_app(const info_t& info);
    bool find_app(info_t& info);
    void request_data(std::uint32_t request_id, const request_callback_t& callback);

    bool is_started() const { return started; }

    static std::uint64_t pack_version(const libpkt::data::version_t& version);
    static void unpack_version(std::uint64_t packed, libpkt::data::version_t& version);

private:
    class db_cache_response_t;
    class db_write_response_t;

    void on_cache_loaded(std::vector<info_t>& rows, std::uint32_t context);
    void on_load_failed();
    void mark_started();
    void queue_insert(const info_t& info);
    void queue_update(const info_t& info);
    void requeue(data_action_t action);
    void flush_to_db();
    std::shared_ptr<libdb::request_t> make_write_request(const data_action_t& action);

    db_storage_t& storage;
    libcore::common::cont::lockable_cont_t<std::vector<data_request_t>> requests;
    // Keyed by application id, which limits the queue to one pending write per application.
    libcore::common::cont::lockable_cont_t<std::map<std::uint32_t, data_action_t>> actions;
    libcore::common::cont::lockable_cont_t<cache_t> cache;
    // Guarded by the cache's lock, so that taking a number and inserting its record form one step.
    std::uint32_t next_id = 0;
    // Goes from false to true once and is not reset. Atomic, because most readers test it without
    // start_mutex.
    std::atomic<bool> started{false};
    libcore::clock::periodic_t flush_timer{flush_interval_ms};
    std::mutex start_mutex;
    std::condition_variable start_signal;
};

}  // namespace zorvane::service::manager::db
