#pragma once
// The one queue of session events of a process and the "SESSEVT" thread that
// delivers it to the host's callbacks, in queue order, in rounds: a round runs
// 100 ms after the first event posted for it and delivers all that is queued by
// then. Without events the thread sleeps until one is posted.
#include <libcore/threads/mutex.h>
#include <libcore/threads/thread_mng.h>
#include <libsess/events/event_handlers.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zorvane::libsess::events {

class event_mng_t : public libcore::threads::thread_mng_t {
public:
    class sess_event_t {
    public:
        virtual ~sess_event_t() = default;
        int kind = 0;  // 1 created, 2 removed, 3 state changed
        int state = 0;
        state_info_ptr_t state_info;
    };
    class inet_event_t {
    public:
        virtual ~inet_event_t() = default;
        int kind = 0;  // 1 message received
        message_ptr_t message;
        int pkt_type = 0;
    };
    class nslookup_event_t {
    public:
        virtual ~nslookup_event_t() = default;
        addr_hostnames_t hostnames;
        boost::system::error_code error;
    };
    class event_t {
    public:
        virtual ~event_t() = default;
        int kind = 0;  // 1 session, 2 message, 3 name look-up
        std::shared_ptr<sess_event_t> sess_event;
        std::shared_ptr<inet_event_t> inet_event;
        std::shared_ptr<nslookup_event_t> nslookup_event;
        session_ptr_t session;
    };

    // From the first event of a round to its delivery.
    static constexpr std::uint32_t round_delay_ms = 100;
    // The wait without events: only a post ends it.
    static constexpr std::uint32_t idle_wait_ms = 3'600'000;

    // `handlers` must not be empty.
    explicit event_mng_t(std::shared_ptr<event_handlers_t> handlers);

    // Any thread; each appends one event and returns at once.
    void post_session_created(const session_ptr_t& session);
    void post_session_removed(const session_ptr_t& session);
    void post_state_changed(const session_ptr_t& session, int state);
    void post_state_changed(const session_ptr_t& session, int state, const state_info_ptr_t& info);
    void post_message(const session_ptr_t& session, const message_ptr_t& message, int pkt_type);
    void post_nslookup(const addr_hostnames_t& hostnames, const boost::system::error_code& error);

    // Swaps the pending events out under the queue's lock; the next post opens a round.
    std::vector<event_t> take_events();
    // Calls the host's callback for each event, in order. A callback that
    // throws is logged and the round goes on with the next event.
    void deliver(const std::vector<event_t>& events);

    bool thread_proc(libcore::threads::thread_info_t& info) override;
    void on_startup() override;
    // Drops the events still queued, and with them the session handles they hold.
    void on_cleanup() override;

private:
    void push_event(event_t&& ev);
    void deliver_one(const event_t& ev);

    // The wait from `now` to the next round, idle_wait_ms when none is open.
    std::uint32_t wait_for_round(std::uint64_t now);

    libcore::threads::mutex_t queue_lock;
    std::vector<event_t> queue GUARDED_BY(queue_lock);
    // The open round's time on the monotonic clock.
    bool round_open GUARDED_BY(queue_lock) = false;
    std::uint64_t round_due_ms GUARDED_BY(queue_lock) = 0;
    std::shared_ptr<event_handlers_t> handlers;
};

}  // namespace zorvane::libsess::events
