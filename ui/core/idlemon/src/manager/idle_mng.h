#pragma once
// The working part of ZvPresence: one session to the local service, signed in
// with the cookie, and the "TIMER" thread that once a second compares the time
// since the user's last input with the service's time-out and reports each
// change between idle and active. A locked session counts as idle at once.
#include <manager/idle_mng_cfg.h>

#include <libcore/common/cont/lockable_cont.h>
#include <libcore/common/cont/lockable_var.h>
#include <libcore/threads/thread_mng.h>
#include <libcore/time/periodic.h>
#include <libpkt/types/pkt_type.h>
#include <libplatform/idle/idle_source.h>
#include <libsess/events/event_handlers.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zorvane::manager {

class idle_mng_t : public libcore::threads::thread_mng_t {
public:
    enum user_state_e : std::int32_t { user_idle_k = 1, user_active_k = 2 };

    class event_t {
    public:
        enum type_e : std::int32_t { lock_k = 1, unlock_k = 2 };
        event_t(std::int32_t type_, std::int32_t value_) : type(type_), value(value_) {}
        virtual ~event_t() = default;
        std::int32_t type;
        std::int32_t value;
    };

    static idle_mng_t& instance();

    idle_mng_t();
    ~idle_mng_t() override;

    // Where idle time is read; set before start.
    void set_idle_source(std::shared_ptr<libplatform::idle::idle_source_t> source);

    // False for an empty cookie, port 0 or a session library that does not start.
    bool start(std::shared_ptr<idle_mng_cfg_t> settings, const std::string& cookie, std::uint16_t port);
    // Ends the "TIMER" thread, then the session library, and forgets the session.
    void stop();

    void on_session_lock();
    void on_session_unlock();

    void on_new_session(const libsess::session_ptr_t& session);
    void on_session_removed(const libsess::session_ptr_t& session);
    void on_session_state(const libsess::session_ptr_t& session, libsess::session::sess_state_e state,
                          const libsess::state_info_ptr_t& info);
    void on_message(const libsess::session_ptr_t& session, const libsess::message_ptr_t& message,
                    libpkt::types::pkt_type_e type);

    bool is_running() const { return running; }
    // Whether the service accepted the cookie during this run.
    bool was_signed_in() const { return signed_in; }
    // The error code of the last failed session state, 0 when none.
    int last_error() const { return session_error; }

    // The published certificate the service is verified against.
    static std::string service_cert_path();

protected:
    bool thread_proc(libcore::threads::thread_info_t& info) override;
    void on_startup() override;

    void push_event(std::int32_t type);
    // One session to the local service on service_port.
    virtual void open_service_session();
    void check_idle_time();
    void process_events();
    virtual void send_idle_state(std::int32_t state, std::uint32_t timeout);

    libcore::common::cont::lockable_cont_t<std::vector<event_t>> events;
    libcore::common::cont::lockable_var_t<std::shared_ptr<idle_mng_cfg_t>> settings;
    libcore::common::cont::lockable_var_t<libsess::session_ptr_t> session;
    std::shared_ptr<libplatform::idle::idle_source_t> source;

    // Used on the "TIMER" thread only.
    std::int32_t reported_state = user_active_k;
    bool paused = false;
    libcore::clock::periodic_t check_timer{1000};  // the idle time is read once a second

    std::int64_t cookie = 0;
    std::atomic<bool> running{false};
    std::atomic<bool> signed_in{false};
    std::atomic<int> session_error{0};
    std::uint16_t service_port = 0;
    // Retries of a connection the service shut before its handshake.
    int retries = 0;
    std::atomic<std::uint64_t> retry_due{0};
    std::atomic<std::int32_t> retired_sid{-1};
};

}  // namespace zorvane::manager
