#pragma once
// Traffic history at three resolutions: one package per resolution in memory,
// one row per finished period, a live feed of every finished second.
#include <libcore/log/repeated.h>
#include <main_mng/db_handlers/db_handler.h>
#include <main_mng/db_handlers/common/limits.h>
#include <main_mng/db_handlers/db_storage.h>
#include <libdb/request.h>
#include <libdb/response.h>
#include <libpkt/proto/common/common.pb.h>
#include <libtools/packer/packer.h>

#include <libcore/common/cont/lockable_cont.h>
#include <libcore/time/periodic.h>
#include <libcore/common/cont/lockable_var.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <string>
#include <deque>
#include <map>
#include <limits>
#include <mutex>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zorvane::service::manager::db {

class db_traffic_storage_t : public db_handler_t {
public:
    using types_e = libpkt::data::traffic_data_t_types_e;

    class traffic_data_t {
    public:
        traffic_data_t() = default;
        traffic_data_t(types_e type, std::int64_t time, std::vector<std::uint8_t> data)
            : _type(type), _time(time), _data(std::move(data))
        {}
        traffic_data_t(const traffic_data_t&) = default;
        traffic_data_t(traffic_data_t&&) noexcept = default;
        traffic_data_t& operator=(const traffic_data_t&) = default;
        traffic_data_t& operator=(traffic_data_t&&) noexcept = default;
        virtual ~traffic_data_t() = default;

        types_e _type = libpkt::data::traffic_data_t::not_set_k;
        std::int64_t _time = 0;
        std::vector<std::uint8_t> _data;
        // A live record's place in the order the clients are sent them (from 1).
        std::uint64_t _seq = 0;
    };

    // What one record of the device counted of a connection at its source, by the
    // connection's ends: stored with the rows that hold its bytes, so that a later
    // instance counts the connection on from there. An ended one's row goes.
    struct flow_count_t {
        std::uint8_t l4 = 0;
        std::uint16_t family = 0;
        std::array<std::uint8_t, 16> local{}, remote{};
        std::uint16_t local_port = 0, remote_port = 0;
        std::uint64_t sent = 0, received = 0;
        bool socket = false;
        std::uint32_t ct_id = 0;  // the conntrack entry's
        bool ended = false;
        std::string key() const;
    };

    // One second of traffic as the application manager builds it.
    class block_t {
    public:
        explicit block_t(std::int64_t time) : _time(time) {}
        virtual ~block_t() = default;
        virtual void add_sample(const libpkt::data::flow_t& flow, const libpkt::data::application_info_t& info,
                                const std::uint32_t& bytes_a, const std::uint32_t& bytes_b);
        virtual void clear();

        std::int64_t _time = 0;
        libtools::packer::pack_cont32_t _cont;
        std::vector<flow_count_t> _counts;
    };

    class block_action_t {
    public:
        enum action_e : std::int32_t { not_set_k = 0, insert_k = 1, update_k = 2, delete_k = 3 };
        explicit block_action_t(action_e action = not_set_k) : _action(action) {}

        action_e _action;
        std::shared_ptr<block_t> _block;
    };

    class data_action_t {
    public:
        enum action_e : std::int32_t { not_set_k = 0, insert_k = 1, delete_k = 3, select_k = 4, counts_k = 5 };
        explicit data_action_t(action_e action = not_set_k) : _action(action) {}
        virtual ~data_action_t() = default;

        action_e _action;
        traffic_data_t _data;
        std::shared_ptr<libdb::request_t> _request;
        // Write the row as the sum of what is stored and what the package holds.
        bool merge_ = false;
        // counts_k: the connections' counts that the rows queued before it hold.
        std::vector<flow_count_t> _counts;
    };

    template <typename C>
    class time_package_t {
    public:
        explicit time_package_t(std::int32_t type) : _type(type) {}
        virtual ~time_package_t() = default;

        std::int32_t _type;
        std::int64_t _time = 0;
        C _cont;
        // The latest period this package has held; a period at or before it may
        // already have a stored row.
        std::int64_t high_time = 0;
        // The package holds only what is not written yet; each write adds it to
        // the stored row.
        bool merge_ = false;
    };

    using live_callback_t = std::function<void(const traffic_data_t&)>;
    using result_callback_t = std::function<void(std::uint32_t, types_e, std::vector<traffic_data_t>&)>;

    static db_traffic_storage_t& instance();

    explicit db_traffic_storage_t(db_storage_t& storage);
    ~db_traffic_storage_t() override;

    void begin_block(std::shared_ptr<block_t>& block, std::int64_t time);
    void insert_block(std::shared_ptr<block_t>& block);
    void update_block(std::shared_ptr<block_t>& block);
    void delete_data(std::int64_t time);
    // The rows hold every second counted so far. A client that has been sent the live
    // records after `sent_after` (the published record it signed in at) gets them
    // taken out again, and so does the running second that goes to it later: it would
    // count them twice else.
    static constexpr std::uint64_t none_sent = std::numeric_limits<std::uint64_t>::max();
    void select_data(std::int64_t from, std::int64_t to, std::uint32_t mask, std::uint32_t request_id,
                     const result_callback_t& callback, std::uint64_t sent_after = none_sent);
    // The last live record handed to the live callback; a client signing in gets the
    // ones after it.
    std::uint64_t published_seq() const { return published_seq_.load(); }

    void cleanup() override;
    void on_timer() override;
    std::uint64_t next_due_ms(std::uint64_t now) const override;
    void process() override;
    // Called (outside the queue's lock) when a block lands in an empty queue, so the
    // thread that runs process() is woken for it. Set before the threads start.
    std::function<void()> on_queued;
    virtual bool load_cache(const live_callback_t& callback);

    bool is_started();

    // The connections' counts stored by the last instance, read by load_cache(); waits
    // at most `wait_ms` for the read. Rows not written for this long are of connections
    // conntrack has dropped (an idle established one goes after five days).
    std::vector<flow_count_t> start_counts(std::uint64_t wait_ms);
    static constexpr std::int64_t counts_keep_seconds = std::int64_t{6} * 86400;

    // The most blocks the queue keeps (one hour of seconds) before it refuses more.
    static constexpr std::size_t max_blocks = 3600;
    // Queued rows and the running periods go to the database this often: the most
    // history a killed service can lose.
    static constexpr std::uint64_t post_interval_ms = 1000;
    // A second is published without waiting for a later block once the clock is this
    // far past its start: a pull of a later second would have come by then.
    static constexpr std::int64_t second_grace_seconds = 2;
    // Rows that the database refused (a full disk, a read-only file, an I/O error)
    // are kept and written again with the next post: at most an hour of 1-second
    // rows in at most this many bytes, and every 30- and 600-second row.
    static constexpr std::size_t max_unsaved_1sec = 3600;
    static constexpr std::size_t max_unsaved_1sec_bytes = 64u << 20;
    // Rows kept now, of the three resolutions.
    std::size_t unsaved_rows();
    // Live records kept after they were made, to take out of the rows a signed-in
    // client asks for. It asks right after signing in; ten minutes of seconds keep a
    // busy host's copies to a few megabytes.
    static constexpr std::size_t max_sent_kept = 600;

private:
    class db_cache_response_t;
    class db_traffic_data_response_t;

    using package32_t = time_package_t<libtools::packer::pack_cont32_t>;
    using package64_t = time_package_t<libtools::packer::pack_cont64_t>;
    using live_list_t = std::vector<traffic_data_t>;

    void add_block_action(block_action_t action);
    void add_data_action(const data_action_t& action);
    void process_blocks(bool flush);
    void take_blocks(std::vector<block_action_t>& taken);
    void handle_blocks(std::vector<block_action_t>& taken, live_list_t& live);
    template <typename P>
    void add_to_package(const block_t& block, P& package, std::int64_t period, live_list_t* live);
    template <typename P>
    void flush_package(P& package, live_list_t* live);
    void on_insert_block(const block_t& block, live_list_t& live, bool stored);
    // Numbers a live record, and keeps a stored one for the range queries.
    void add_live(live_list_t& live, traffic_data_t record, bool stored);
    bool second_due(std::int64_t now) const;
    void publish_finished_second(live_list_t& live);
    void on_delete_block(const block_t& block);
    void delete_before(types_e type, std::int64_t time);
    void delete_old_data();
    void post_data_actions();
    // The rows kept from refused writes, deletions first, oldest first; the store is emptied.
    void take_unsaved(std::vector<data_action_t>& out);
    void keep_unsaved_locked(const data_action_t& action);
    void on_batch_done(const std::vector<data_action_t>& written, std::size_t retried, bool stored);
    bool make_requests(const data_action_t& action, std::vector<std::shared_ptr<libdb::request_t>>& requests);
    void checkpoint_packages();
    // With every package written: the counts of the blocks they hold go after them.
    void queue_counts();
    bool on_counts(const data_action_t& action, std::vector<std::shared_ptr<libdb::request_t>>& requests);
    void on_counts_loaded(std::vector<flow_count_t> counts);
    bool on_insert_data(const data_action_t& action, std::vector<std::shared_ptr<libdb::request_t>>& requests);
    bool on_delete_data(const data_action_t& action, std::vector<std::shared_ptr<libdb::request_t>>& requests);
    void on_cache_loaded(const traffic_data_t& d1, const traffic_data_t& d30, const traffic_data_t& d600);
    void on_cache_failed();
    void wake_for_queued();
    void publish(const live_list_t& live);

    db_storage_t& storage;
    std::mutex _data_mutex;
    package32_t _package_1sec{1};
    package64_t _package_30sec{2};
    package64_t _package_600sec{4};
    libcore::common::cont::lockable_cont_t<std::vector<block_action_t>> _block_actions;
    libcore::common::cont::lockable_cont_t<std::vector<data_action_t>> _data_actions;
    libcore::clock::periodic_t post_timer{post_interval_ms};
    libcore::clock::periodic_t cleanup_timer{purge_interval_ms};
    live_callback_t _on_traffic_data;
    libcore::common::cont::lockable_var_t<bool> _started;
    bool loading_ = false;
    // The running second has gone to the clients already (it was over before a
    // block of a later second came); its write then publishes nothing more.
    bool second_sent_ = false;
    // Live records made, and the stored ones of them kept (oldest first).
    struct sent_t {
        std::uint64_t seq;
        std::int64_t time;
        std::vector<std::uint8_t> data;
    };
    std::uint64_t live_seq_ = 0;
    std::deque<sent_t> sent_;
    std::atomic<std::uint64_t> published_seq_{0};
    bool blocks_full = false;
    // Refused rows by resolution (1, 30, 600 seconds) and time, and the latest
    // deletion cut-off of each (0: none); guarded by unsaved_lock_, taken alone.
    std::mutex unsaved_lock_;
    std::map<std::int64_t, data_action_t> unsaved_[3];
    std::int64_t unsaved_cut_[3] = {0, 0, 0};
    std::size_t unsaved_1sec_bytes_ = 0;
    std::uint64_t unsaved_dropped_ = 0;
    bool storing_failed_ = false;
    std::atomic<bool> stopping_{false};
    // Counts of the blocks handled since the last queue_counts(), by key; guarded by
    // _data_mutex. Refused ones are kept under unsaved_lock_.
    std::map<std::string, flow_count_t> pending_counts_;
    std::map<std::string, flow_count_t> unsaved_counts_;
    std::mutex start_lock_;
    std::condition_variable start_cv_;
    bool start_loaded_ = false;
    std::vector<flow_count_t> start_counts_;
    libcore::log::repeated_t full_log{libcore::log::ERROR};
};

}  // namespace zorvane::service::manager::db
