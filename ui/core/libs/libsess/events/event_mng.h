#pragma once
// The one queue of session events of a process and the "SESSEVT" thread that
// delivers it to the host's callbacks, in queue order, about ten times a second.
#include <libcore/threads/thread_mng.h>
#include <libsess/events/event_handlers.h>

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

    // `handlers` must not be empty.
    explicit event_mng_t(std::shared_ptr<event_handlers_t> handlers);

    // Any thread; each appends one event and returns at once.
    void post_session_created(const session_ptr_t& session);
    void post_session_removed(const session_ptr_t& session);
    void post_state_changed(const session_ptr_t& session, int state);
    void post_state_changed(const session_ptr_t& session, int state, const state_info_ptr_t& info);
    void post_message(const session_ptr_t& session, const message_ptr_t& message, int pkt_type);
    void post_nslookup(const addr_hostnames_t& hostnames, const boost::system::error_code& error);

    // Swaps the pending events out under the queue's lock.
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

    std::mutex queue_lock;
    std::vector<event_t> queue;
    std::shared_ptr<event_handlers_t> handlers;
};

}  // namespace zorvane::libsess::events
