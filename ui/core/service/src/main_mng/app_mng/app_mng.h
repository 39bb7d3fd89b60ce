#pragma once
// The service's register of processes, applications and live flows. Driver batches
// (PULLER) and blocked connections (event-log thread) become records and queued
// actions; the helper thread's pass resolves applications, answers flow-list requests
// and hands the actions to the other managers. Checks of applications run on a
// worker of their own.
#include <main_mng/app_mng/app_check_worker.h>
#include <main_mng/app_mng/app_resolve_request.h>
#include <main_mng/app_mng/app_resolver.h>
#include <main_mng/app_mng/app_stores.h>

#include <libcore/common/cont/lockable_cont.h>
#include <libio/flow_info.h>
#include <libpkt/proto/common/common.pb.h>
#include <main_mng/io_mng/blocked_flow_info.h>

#include <mutex>

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zorvane::service::manager {

class app_mng_t {
public:
    using app_resolver_t = manager::app_resolver_t;
    using app_resolve_request_t = manager::app_resolve_request_t;

    class complete_handlers_t {
    public:
        virtual ~complete_handlers_t() = default;
        std::mutex lock;
        std::function<void(std::vector<libpkt::data::blocked_flow_action_t>&)> on_blocked_flow_actions;
        std::function<void(std::vector<libpkt::data::flow_action_t>&)> on_flow_actions;
        std::function<void(std::vector<libpkt::data::process_action_t>&)> on_process_actions;
        std::function<void(std::vector<libpkt::data::application_action_t>&)> on_app_actions;
        // Whether anyone reads the flows' updates whole (a signed-in console): asked once
        // a batch. When not, an update carries only what the other managers read of it
        // (counters_only), not a copy of the whole record for every flow each second.
        std::function<bool()> whole_flow_updates;
    };

    // An update made while nobody read updates whole: the flow's id and type, its
    // owner's ids and its counters, no ends.
    static bool counters_only(const libpkt::data::flow_action_t& action);

    class app_info_t {
    public:
        virtual ~app_info_t() = default;
        libpkt::data::application_info_t info;
    };

    // A live flow. Its record is kept in wire form without the counters, and made a
    // message again only when it is sent: a message keeps each of its eight parts in
    // a block of its own, some 600 bytes a flow where the wire form takes about 60.
    // The wire form is a block of its own size, with no string's capacity beside it.
    class flow_info_t {
    public:
        // `info` without its counters; they go in the members below.
        void keep(const libpkt::data::flow_info_t& info);
        // The record as it was kept, with the counters once any were set.
        void fill(libpkt::data::flow_info_t& to) const;
        void set_counters(std::uint64_t a, std::uint64_t b)
        {
            bytes_a = a;
            bytes_b = b;
            counted = true;
        }

        std::unique_ptr<char[]> wire;
        std::uint64_t bytes_a = 0;
        std::uint64_t bytes_b = 0;
        std::uint64_t last_seen_ms = 0;  // monotonic
        std::uint32_t wire_size = 0;
        bool counted = false;  // the counters were set (a new flow's record has none)
    };

    class process_info_t {
    public:
        virtual ~process_info_t() = default;
        libpkt::data::process_info_t info;
        std::shared_ptr<app_info_t> app;
        // Looked up for every record of every pull; the flow list puts them in id order.
        // Held in the map's nodes: ten thousand idle flows are a node each, not a node
        // and a shared block.
        std::unordered_map<std::uint64_t, flow_info_t> flows;
        std::uint64_t id = 0;
        std::uint64_t start_time = 0;  // 0 when it could not be read
    };

    // A pid is taken again by later processes: its start time tells them apart.
    struct process_key_t {
        std::uint64_t pid = 0;
        std::uint64_t start_time = 0;
        auto operator<=>(const process_key_t&) const = default;
    };

    class data_request_t {
    public:
        virtual ~data_request_t() = default;
        int kind = 0;

    protected:
        explicit data_request_t(int kind_) : kind(kind_) {}
    };

    using flows_completion_t = std::function<void(std::uint32_t, std::vector<libpkt::data::flow_info_t>&)>;
    using modify_completion_t = std::function<void(std::uint32_t, std::vector<libpkt::data::application_action_t>&,
                                                   std::vector<libpkt::data::application_action_t>&)>;

    class flows_info_request_t : public data_request_t {
    public:
        flows_info_request_t() : data_request_t(1) {}
        std::uint32_t request_value = 0;
        flows_completion_t completion;
    };

    class modify_request_t : public data_request_t {
    public:
        modify_request_t() : data_request_t(2) {}
        std::uint32_t request_value = 0;
        std::vector<libpkt::data::application_action_t> actions;
        modify_completion_t completion;
    };

    using start_time_reader_t = std::function<std::uint64_t(std::uint64_t pid)>;

    // A flow that no record has mentioned for this long is taken as closed: the
    // device may miss an end (restart, dropped event) and nothing else would end it.
    static constexpr std::uint64_t flow_idle_limit_ms = 24ull * 3600 * 1000;
    // Stale flows are looked for at most this often.
    static constexpr std::uint64_t expiry_interval_ms = 60ull * 1000;
    // Further keys tried when a path's key is held by another path.
    static constexpr int max_key_probes = 8;

    static app_mng_t& instance();

    // The database handlers and /proc; tests give their own.
    app_mng_t();
    app_mng_t(std::shared_ptr<app_stores_t> stores, start_time_reader_t start_time);
    virtual ~app_mng_t();
    app_mng_t(const app_mng_t&) = delete;
    app_mng_t& operator=(const app_mng_t&) = delete;

    bool startup(const std::shared_ptr<complete_handlers_t>& callbacks);
    bool startup(const std::shared_ptr<complete_handlers_t>& callbacks, std::shared_ptr<app_resolver_t> resolver);
    bool thread_startup();
    void thread_cleanup();
    void timer_step();

    void on_driver_flows(std::int64_t time, const std::vector<libio::flow_info_t>& records);
    // Flow actions handed over earlier that nobody reads any more: their messages are
    // kept (up to a bound) for the next batches' actions.
    void recycle_flow_actions(std::vector<libpkt::data::flow_action_t>&& used);
    // Actions kept to be filled again.
    std::size_t spare_flow_actions();
    void on_blocked_flows(std::vector<data::blocked_flow_info_t>& records);
    void on_traffic_modifier(const libpkt::data::traffic_modifier_t& modifier);

    void process();
    void store_applications();
    // HELPER: ms from `now` until process has timed work due (the stale-flow sweep).
    std::uint64_t next_due_ms(std::uint64_t now) const;
    // Called when work for process lands in an empty queue, from the posting thread;
    // set before the threads start.
    std::function<void()> on_posted;

    void post_flows_info_request(std::uint32_t request_value, flows_completion_t completion);
    // Queued for the check worker; the completion runs there.
    void post_modify_request(std::uint32_t request_value, std::vector<libpkt::data::application_action_t>& actions,
                             modify_completion_t completion);

    // What the register holds now.
    std::size_t process_count();
    std::size_t app_count();
    std::size_t flow_count();
    bool storage_flag();
    // Checks queued or running.
    std::size_t pending_checks() const;
    // Ends the check worker: queued checks are dropped, the running one is waited for,
    // and later requests go unanswered until the next startup.
    void stop_checks();

private:
    using process_map_t = std::map<process_key_t, std::shared_ptr<process_info_t>>;
    using app_map_t = std::map<std::uint64_t, std::shared_ptr<app_info_t>>;

    struct found_process_t {
        process_map_t::iterator it;
        bool created = false;
        flow_info_t* flow = nullptr;  // the flow, when the process already holds it
    };

    // `path`: the program the device named for the record.
    found_process_t find_or_add_process(std::uint64_t pid, std::uint64_t flow_id, const std::u16string& path);
    std::uint64_t start_time_in_batch(std::uint64_t pid);
    std::shared_ptr<app_info_t> find_or_add_app(std::uint64_t pid, const std::u16string& path, bool keep, bool& is_new);
    libpkt::data::application_info_t create_app(std::uint64_t pid, const std::u16string& path, std::uint64_t key);
    // A new flow's record is left in `flow_message` too.
    bool find_or_add_flow(process_info_t& process, const libio::flow_info_t& rec, flow_info_t*& flow);
    // The flow's record as a message, in `flow_message`: valid until the next call.
    const libpkt::data::flow_info_t& message_of(const flow_info_t& flow);
    void close_flow(process_map_t::iterator process, std::uint64_t flow_id, bool drop_app);
    void end_process(process_map_t::iterator process, bool drop_app);
    // Takes a flow out of the system process (closing it there): its counters (bytes_a,
    // bytes_b); none when it has none.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> take_unowned_flow(std::uint64_t flow_id);
    void expire_stale();
    void queue_resolve(const libpkt::data::application_info_t& info);

    void process_requests();
    void handle_flows_info_request(flows_info_request_t& request);
    void handle_modify_request(modify_request_t& request, const std::shared_ptr<app_resolver_t>& checker);
    bool apply_app_check(libpkt::data::application_action_t& action, app_resolver_t* checker);

    void push_app_action(libpkt::data::application_action_t_action_e action,
                         const libpkt::data::application_info_t& info);
    void push_process_action(libpkt::data::process_action_t_action_e action, const libpkt::data::process_info_t& info);
    void push_flow_action(libpkt::data::flow_action_t_action_e action, const libpkt::data::flow_info_t& info);
    void push_flow_action(libpkt::data::flow_action_t_action_e action, libpkt::data::flow_info_t&& info);
    void push_flow_update(const libpkt::data::flow_info_t& info, bool whole);
    void queue_flow_action(libpkt::data::flow_action_t&& msg);
    // An empty action: while a batch of the device's flows is taken, one the alerts
    // engine gave back, cleared, so that its messages are not allocated again.
    libpkt::data::flow_action_t new_flow_action();
    // The kept actions go (freed outside the locks).
    void release_spare_actions();
    void push_blocked_flow_action(const libpkt::data::flow_info_t& info);

    template <typename A>
    void hand_over(libcore::common::cont::lockable_cont_t<std::vector<A>>& queue,
                   std::function<void(std::vector<A>&)> complete_handlers_t::*callback);
    // Appends under the queue's lock; on_posted when the queue was empty.
    template <typename Q, typename V>
    void post_to(Q& queue, V&& value);

    std::mutex lock;
    process_map_t processes;
    // A flow's record made a message (under `lock`): its parts are filled again, not
    // allocated, from one flow to the next.
    libpkt::data::flow_info_t flow_message;
    app_map_t apps;
    bool store_flag = false;
    libcore::common::cont::lockable_cont_t<std::vector<app_resolve_request_t>> resolve_queue;
    libcore::common::cont::lockable_cont_t<std::vector<std::shared_ptr<data_request_t>>> request_queue;
    libcore::common::cont::lockable_cont_t<std::vector<libpkt::data::blocked_flow_action_t>> blocked_flow_actions;
    libcore::common::cont::lockable_cont_t<std::vector<libpkt::data::flow_action_t>> flow_actions;
    // How many flow actions were queued at the end of the last pull (under the queue's lock).
    std::size_t last_flow_actions = 0;
    // Actions whose messages are filled again: given back by the alerts engine once read
    // (under their own lock), then taken by the next batch (under `lock`). An update is
    // three messages, each a block of its own, a thousand times a second at 1 Gbit/s.
    std::mutex spare_lock;
    std::vector<libpkt::data::flow_action_t> spare_actions;
    std::vector<libpkt::data::flow_action_t> batch_actions;
    // While a pull's records are taken (under the queue's lock): the hand-over is woken
    // once at its end. Woken at the first action, it took the queue while the pull went
    // on filling it, and every refill woke it again.
    bool flow_wake_held = false;
    bool flow_wake_owed = false;  // an action came to the empty queue while held
    // Ends the hold; the hand-over is woken when an action was owed its wake.
    void release_flow_wake();
    libcore::common::cont::lockable_cont_t<std::vector<libpkt::data::process_action_t>> process_actions;
    libcore::common::cont::lockable_cont_t<std::vector<libpkt::data::application_action_t>> app_actions;
    std::shared_ptr<complete_handlers_t> callbacks;
    std::shared_ptr<app_resolver_t> resolver;

    std::shared_ptr<app_stores_t> stores;
    start_time_reader_t start_time_of;
    // Start times read during the current batch: a program that opens many
    // connections between two pulls has its /proc entry read once a pull, not once
    // a connection.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> batch_starts;
    // Processes whose last flow ended during the current batch (whether the
    // application entry may go with them); ended once the batch is done.
    bool batching = false;
    std::vector<std::pair<process_key_t, bool>> emptied;
    std::uint64_t next_expiry_ms = 0;
    // Last: it ends, and no check runs, before the members a check uses go.
    app_check_worker_t checks;
};

template <typename Q, typename V>
inline void app_mng_t::post_to(Q& queue, V&& value)
{
    bool first = false;
    {
        std::unique_lock<std::mutex> lk(queue);
        first = queue.empty();
        queue.push_back(std::forward<V>(value));
    }
    // Per batch, not per item: the flows of one pull wake the thread once.
    if (first && on_posted)
        on_posted();
}

}  // namespace zorvane::service::manager
