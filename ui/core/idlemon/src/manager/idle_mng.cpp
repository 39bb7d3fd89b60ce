/*
 * Samples the user's idle time on a timer thread and tells the service when it crosses the
 * time-out in either direction. start opens the session before the thread runs; the session
 * callbacks then send the cookie and store the session, without which no idle state goes out. Lock
 * and unlock notifications are queued and handled on the timer thread. `settings`, `events` and
 * `session` each have their own mutex, and where two are held `settings` is taken before
 * `session`. A session that ends for good closes the window and so the main loop.
 */
#include <manager/idle_mng.h>

#include <file_names.h>
#include <options.h>
#include <impl/window.h>

#include <libplatform/folders/folders.h>
#include <libcore/log/log_mng.h>
#include <libcore/time/clock.h>
#include <libinet/server/ssl/ssl_conn_cfg.h>
#include <libpkt/proto/network/network.pb.h>
#include <libsess/libsess.h>
#include <libsess/states/states.h>
#include <libsess/zvtp_sess_cfg.h>
#include <libsess/zvtp_sess_info.h>

#include <boost/make_shared.hpp>

#include <mutex>
#include <utility>

namespace zorvane::manager {

constexpr const char* check_idle_time_fn = "zorvane::manager::idle_mng_t::check_idle_time";

namespace {

using libcore::log::logger;
namespace lvl = libcore::log;
namespace proto = libpkt::proto;
using lock_t = std::unique_lock<std::mutex>;

// A busy service shuts a new connection before its handshake: tried again this
// often, this many times, before the monitor gives up.
constexpr std::uint64_t retry_delay_ms = 1000;
constexpr int max_retries = 5;

}  // namespace

idle_mng_t& idle_mng_t::instance()
{
    static idle_mng_t mng;
    return mng;
}

idle_mng_t::idle_mng_t() = default;

// The "TIMER" thread reads every field: it ends before they go.
idle_mng_t::~idle_mng_t() { cleanup(); }

// To be called before start: the timer thread reads `source` without a lock.
void idle_mng_t::set_idle_source(std::shared_ptr<libplatform::idle::idle_source_t> source_)
{
    source = std::move(source_);
}

std::string idle_mng_t::service_cert_path()
{
    const std::string folder = libplatform::folders::get_folder_path(1, true);
    return folder.empty() ? std::string() : folder + service_cert_name;
}

// The settings object stays shared with the caller, and on_message later writes the service's
// values into it. An empty cookie or port 0 is refused before anything has been started.
bool idle_mng_t::start(std::shared_ptr<idle_mng_cfg_t> settings_, const std::string& cookie_text, std::uint16_t port)
{
    if (cookie_text.empty() || port == 0)
        return false;
    {
        lock_t lock(settings);
        settings.value = std::move(settings_);
    }
    cookie = parse_cookie(cookie_text);

    auto handlers = std::make_shared<libsess::event_handlers_t>();
    handlers->on_session_created = [this](const libsess::session_ptr_t& s) { on_new_session(s); };
    handlers->on_session_removed = [this](const libsess::session_ptr_t& s) { on_session_removed(s); };
    handlers->on_state_changed = [this](const libsess::session_ptr_t& s, libsess::session::sess_state_e st,
                                        const libsess::state_info_ptr_t& info) { on_session_state(s, st, info); };
    handlers->on_message = [this](const libsess::session_ptr_t& s, const libsess::message_ptr_t& m,
                                  libpkt::types::pkt_type_e t) { on_message(s, m, t); };
    if (!libsess::startup(handlers))
        return false;

    // Stored before the session is opened, since open_service_session reads it now and again at
    // each retry.
    service_port = port;
    open_service_session();

    startup();
    return true;
}

// Serves the first connection and the retries alike. It keeps no session itself: on_session_state
// stores one when it is established.
void idle_mng_t::open_service_session()
{
    auto conn = boost::make_shared<libinet::server::ssl::ssl_cli_conn_cfg_t>();
    conn->conn_name = "Service client connection";
    conn->bind_addr_ip = "127.0.0.1";
    conn->remote_addr_ip = "127.0.0.1";
    conn->remote_addr_port = service_port;
    // Trying again is decided in on_session_state, which counts the attempts.
    conn->recover_conn = false;
    conn->secured_conn = true;
    conn->ssl_anonymous = true;
    // The local service is known by the certificate it publishes.
    conn->peer_cert_fpath = service_cert_path();

    auto cfg = std::make_shared<libsess::zvtp_sess_cfg_t>();
    cfg->kind = 2;
    cfg->auth_timeout = 60;
    cfg->ping_interval = 60;
    auto info = std::make_shared<libsess::zvtp_sess_info_t>(1, 100, 3, 1, 0, 1, 1);
    libsess::open_session(cfg, info, conn, nullptr);
}

void idle_mng_t::stop()
{
    // The timer may be sending: it ends before the session library does.
    cleanup();
    libsess::cleanup();
    // Locked only after the library's cleanup: on_session_state takes the same mutex, so holding
    // it across that call could block a callback still running.
    lock_t lock(session);
    session.value.reset();
}

void idle_mng_t::on_startup()
{
    // The id 0 is what thread_proc looks for.
    add_thread("TIMER", "Time-based actions handler", 0);
    running = true;
}

bool idle_mng_t::thread_proc(libcore::threads::thread_info_t& info)
{
    if (info.id != 0)
        return true;
    // Monotonic: a change of the system clock neither stalls nor hurries the check.
    const std::uint64_t now = libcore::clock::mono_ms();
    // 0 means that no retry is waiting. It is cleared before the session is opened, so a new
    // failure can set the next time without it being wiped here.
    if (const std::uint64_t due = retry_due; due != 0 && now >= due) {
        retry_due = 0;
        open_service_session();
    }
    if (check_timer.due(now))
        check_idle_time();
    process_events();
    return true;
}

// The value queued is 0, which process_events passes on as the time-out when a lock is reported.
void idle_mng_t::push_event(std::int32_t type)
{
    lock_t lock(events);
    events.emplace_back(type, 0);
}

void idle_mng_t::on_session_lock() { push_event(event_t::lock_k); }

void idle_mng_t::on_session_unlock() { push_event(event_t::unlock_k); }

void idle_mng_t::check_idle_time()
{
    std::uint64_t idle_ms = 0;
    if (!source || !source->idle_ms(idle_ms)) {
        logger.log_msg(lvl::ERROR, "%s: the time since the last input cannot be read", check_idle_time_fn);
        return;
    }
    lock_t lock(settings);
    if (!settings.value)
        return;
    // 64-bit: a large time-out must not wrap into a short one.
    const std::uint64_t timeout_ms = std::uint64_t(settings.value->idle_timeout) * 1000;
    // With a time-out of 300 s, 299,999 ms is still active and 300,000 ms is idle. In 32 bits,
    // 4,294,968 s would have wrapped to 704 ms.
    const std::int32_t state = idle_ms < timeout_ms ? user_active_k : user_idle_k;
    // Only a change is reported. While the session is locked the reading goes on but is ignored,
    // so input at the lock screen does not count as activity.
    if (paused || state == reported_state)
        return;
    reported_state = state;
    if (settings.value->enabled)
        send_idle_state(state, settings.value->idle_timeout);
}

void idle_mng_t::process_events()
{
    std::vector<event_t> taken;
    {
        // The queue is swapped out whole, so the notification thread does not wait on the mutex
        // while a message is being sent.
        lock_t lock(events);
        taken.swap(events);
    }
    if (taken.empty())
        return;
    // Only the newest event counts: a lock and an unlock taken in the same pass leave the monitor
    // unpaused and send nothing.
    const event_t& last = taken.back();
    if (last.type == event_t::lock_k) {
        paused = true;
        // A user already reported idle before the lock is not reported again.
        if (reported_state != user_idle_k) {
            reported_state = user_idle_k;
            send_idle_state(user_idle_k, static_cast<std::uint32_t>(last.value));
        }
    } else if (last.type == event_t::unlock_k) {
        // Nothing is sent here. The next check_idle_time compares the reading with the idle state
        // left by the lock and reports the user active if there was recent input.
        paused = false;
    }
}

void idle_mng_t::send_idle_state(std::int32_t state, std::uint32_t timeout)
{
    // Held across the send, so a session callback cannot drop the session halfway through.
    lock_t lock(session);
    if (!session.value)
        return;
    auto msg = std::make_shared<proto::idlmntr_terminal_idle_t>();
    msg->set_state(static_cast<proto::idlmntr_terminal_idle_t_states_e>(state));
    msg->set_idle_timeout(timeout);
    libsess::send_message(session.value, msg, libpkt::types::idlmntr_terminal_idle_k);
}

void idle_mng_t::on_new_session(const libsess::session_ptr_t& s)
{
    if (!s)
        return;
    logger.log_msg(lvl::EVENT, "New session: sid=%d, type='%s'", s->get_sid(),
                   libsess::session::sess_type_name(s->get_sess_type()));
}

void idle_mng_t::on_session_removed(const libsess::session_ptr_t& s)
{
    if (s)
        logger.log_msg(lvl::EVENT, "Removed session: sid=%d, type='%s'", s->get_sid(),
                       libsess::session::sess_type_name(s->get_sess_type()));
    // The session given up for another try ends nothing.
    if (s && s->get_sid() == retired_sid)
        return;
    // Also reached with a null session; closing the window ends run_loop on the main thread.
    impl::window_t::instance().close();
}

void idle_mng_t::on_session_state(const libsess::session_ptr_t& s, libsess::session::sess_state_e state,
                                  const libsess::state_info_ptr_t& info)
{
    if (!s)
        return;
    // Held for the whole switch, so the timer thread sees the session either stored or gone, never
    // in between.
    lock_t lock(session);
    switch (state) {
    case libsess::session::offline_k:
    case libsess::session::connecting_k:
    case libsess::session::encrypting_k:
    case libsess::session::authorizing_k:
        // The first connection passes through these with nothing stored.
        if (!session.value)
            return;
        // A stored session back in one of these states has lost its connection. It is given up
        // without a retry, and the monitor ends with it.
        libsess::close_session(s);
        libsess::remove_session(s);
        session.value.reset();
        impl::window_t::instance().close();
        return;
    case libsess::session::established_k: {
        auto request = std::make_shared<proto::auth_by_cookie_request_t>();
        request->set_cookie(static_cast<std::uint64_t>(cookie));
        // The cookie goes first: session.value is still unset and its mutex held, so the timer
        // thread cannot send an idle state ahead of it.
        libsess::send_message(s, request, libpkt::types::auth_by_cookie_request_k);
        session.value = s;
        return;
    }
    case libsess::session::error_k: {
        // Stays 0 when `info` is null or carries no error.
        int code = 0;
        if (auto error = std::dynamic_pointer_cast<libsess::states::error_info_t>(info))
            code = error->error.error();
        session_error = code;
        const bool busy = code == libpkt::data::error_type_t::handshake_failed_k ||
                          code == libpkt::data::error_type_t::connect_failed_k;
        // Only failures before sign-in are retried. With `retries` starting at 0, five more
        // attempts are made and the sixth such failure closes the window.
        if (busy && !signed_in && retries < max_retries) {
            ++retries;
            // Set before the session is removed, because on_session_removed compares against it
            // and would otherwise close the window during a retry.
            retired_sid = s->get_sid();
            session.value.reset();
            libsess::remove_session(s);
            // The callback only sets the time; the new session is opened by the timer thread, on
            // its first pass at least a second later.
            retry_due = libcore::clock::mono_ms() + retry_delay_ms;
            return;
        }
        impl::window_t::instance().close();
        return;
    }
    default:
        return;
    }
}

void idle_mng_t::on_message(const libsess::session_ptr_t&, const libsess::message_ptr_t& message,
                            libpkt::types::pkt_type_e type)
{
    if (!message)
        return;
    if (type == libpkt::types::auth_by_cookie_reply_k) {
        const auto* reply = dynamic_cast<const proto::auth_by_cookie_reply_t*>(message.get());
        if (!reply)
            return;
        // The service refuses a cookie by ending the session; a reply is an acceptance.
        signed_in = true;
        if (!reply->has_idle_timeout() && !reply->has_state())
            return;
        lock_t lock(settings);
        if (!settings.value)
            return;
        // A field the reply leaves out keeps its present value, here and in the later updates.
        if (reply->has_idle_timeout())
            settings.value->idle_timeout = reply->idle_timeout();
        if (reply->has_state())
            settings.value->enabled = reply->state() != 0;
        return;
    }
    // Changes made while the session runs. They are only stored here, and the next check_idle_time
    // works with them.
    if (type == libpkt::types::idlmntr_settings_upd_k) {
        const auto* upd = dynamic_cast<const proto::idlmntr_settings_upd_t*>(message.get());
        if (!upd || (!upd->has_idle_timeout() && !upd->has_state()))
            return;
        lock_t lock(settings);
        if (!settings.value)
            return;
        if (upd->has_idle_timeout())
            settings.value->idle_timeout = upd->idle_timeout();
        if (upd->has_state())
            settings.value->enabled = upd->state() != 0;
    }
}

}  // namespace zorvane::manager
