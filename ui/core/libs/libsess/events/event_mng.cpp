/*
 * Collects session, message and look-up events from the posting threads and hands them to the
 * host's callbacks on one thread, in rounds. The post_ methods fill an event and give it to
 * push_event, which opens a round if none is open and wakes the thread. thread_proc asks
 * wait_for_round whether the round is due, empties the queue with take_events and passes the batch
 * to deliver. Queue, round flag and due time are changed under queue_lock; callbacks run without
 * it, so a callback may post further events.
 */
#include <libsess/events/event_mng.h>

#include <libcore/log/log_mng.h>
#include <libcore/time/clock.h>

#include <exception>

namespace zorvane::libsess::events {

namespace {
const char* const deliver_fn = "zorvane::libsess::events::event_mng_t::deliver";

std::shared_ptr<event_mng_t::sess_event_t> make_sess_event(int kind, int state, state_info_ptr_t info)
{
    auto ev = std::make_shared<event_mng_t::sess_event_t>();
    ev->kind = kind;
    ev->state = state;
    ev->state_info = std::move(info);
    return ev;
}
}  // namespace

event_mng_t::event_mng_t(std::shared_ptr<event_handlers_t> h) : handlers(std::move(h)) {}

void event_mng_t::push_event(event_t&& ev)
{
    bool opened = false;
    {
        libcore::threads::lock_guard_t g(queue_lock);
        queue.push_back(std::move(ev));
        if (!round_open) {
            // Timed from the post, not from when the thread looks: a clock stepped in
            // between still finds the round due.
            round_open = true;
            // Later posts leave the due time alone, so a steady stream cannot push delivery back:
            // events posted at 5000, 5040 and 5090 ms all go out in the round due at 5100.
            round_due_ms = libcore::clock::mono_ms() + round_delay_ms;
            // Remembered here and acted on after the lock is released, because the woken thread
            // needs the same lock in wait_for_round.
            opened = true;
        }
    }
    // The thread sleeps without a round; woken, it sleeps on until the round is due.
    if (opened)
        wake(0);
}

void event_mng_t::post_session_created(const session_ptr_t& session)
{
    event_t ev;
    ev.kind = 1;
    ev.sess_event = make_sess_event(1, 0, nullptr);
    ev.session = session;
    push_event(std::move(ev));
}

void event_mng_t::post_session_removed(const session_ptr_t& session)
{
    event_t ev;
    ev.kind = 1;
    ev.sess_event = make_sess_event(2, 0, nullptr);
    ev.session = session;
    push_event(std::move(ev));
}

void event_mng_t::post_state_changed(const session_ptr_t& session, int state)
{
    post_state_changed(session, state, nullptr);
}

void event_mng_t::post_state_changed(const session_ptr_t& session, int state, const state_info_ptr_t& info)
{
    event_t ev;
    ev.kind = 1;
    ev.sess_event = make_sess_event(3, state, info);
    ev.session = session;
    push_event(std::move(ev));
}

void event_mng_t::post_message(const session_ptr_t& session, const message_ptr_t& message, int pkt_type)
{
    event_t ev;
    ev.kind = 2;
    ev.inet_event = std::make_shared<inet_event_t>();
    ev.inet_event->kind = 1;
    ev.inet_event->message = message;
    ev.inet_event->pkt_type = pkt_type;
    ev.session = session;
    push_event(std::move(ev));
}

// Carries no session. Both arguments are copied into the event, so the caller's objects may go
// before delivery.
void event_mng_t::post_nslookup(const addr_hostnames_t& hostnames, const boost::system::error_code& error)
{
    event_t ev;
    ev.kind = 3;
    ev.nslookup_event = std::make_shared<nslookup_event_t>();
    ev.nslookup_event->hostnames = hostnames;
    ev.nslookup_event->error = error;
    push_event(std::move(ev));
}

// round_open is cleared in the same locked step as the swap. Cleared later, a post in between
// would join the new queue without opening a round, and nothing would wake the thread for it.
std::vector<event_mng_t::event_t> event_mng_t::take_events()
{
    std::vector<event_t> out;
    libcore::threads::lock_guard_t g(queue_lock);
    out.swap(queue);
    round_open = false;
    return out;
}

std::uint32_t event_mng_t::wait_for_round(std::uint64_t now)
{
    libcore::threads::lock_guard_t g(queue_lock);
    if (!round_open)
        return idle_wait_ms;
    // The comparison guards the unsigned subtraction: with a round due at 5100, a call at 5060
    // gives 40, and one at 5130 gives 0 instead of a huge wrapped value.
    return round_due_ms > now ? static_cast<std::uint32_t>(round_due_ms - now) : 0;
}

// Chooses by ev.kind, then by the kind inside the payload: a state change arrives as 1, then 3,
// and ends in on_state_changed. An event without its payload, or without a callback for it, is
// dropped silently.
void event_mng_t::deliver_one(const event_t& ev)
{
    const event_handlers_t& h = *handlers;
    switch (ev.kind) {
    case 1:
        if (!ev.sess_event)
            return;
        switch (ev.sess_event->kind) {
        case 1:
            if (h.on_session_created)
                h.on_session_created(ev.session);
            break;
        case 2:
            if (h.on_session_removed)
                h.on_session_removed(ev.session);
            break;
        case 3:
            if (h.on_state_changed)
                h.on_state_changed(ev.session, static_cast<session::sess_state_e>(ev.sess_event->state),
                                   ev.sess_event->state_info);
            break;
        default:
            break;
        }
        break;
    case 2:
        if (ev.inet_event && ev.inet_event->kind == 1 && h.on_message)
            h.on_message(ev.session, ev.inet_event->message,
                         static_cast<libpkt::types::pkt_type_e>(ev.inet_event->pkt_type));
        break;
    case 3:
        if (ev.nslookup_event && h.on_nslookup_done)
            h.on_nslookup_done(ev.nslookup_event->hostnames, ev.nslookup_event->error);
        break;
    default:
        break;
    }
}

void event_mng_t::deliver(const std::vector<event_t>& events)
{
    for (const auto& ev : events) {
        // A host's fault must not cost the other events of the round, nor the thread.
        try {
            deliver_one(ev);
        } catch (const std::exception& e) {
            libcore::log::logger.log_msg(libcore::log::ERROR, "%s: event handler failed (kind %d): %s", deliver_fn,
                                         ev.kind, e.what());
        } catch (...) {
            libcore::log::logger.log_msg(libcore::log::ERROR, "%s: event handler failed (kind %d)", deliver_fn,
                                         ev.kind);
        }
    }
}

bool event_mng_t::thread_proc(libcore::threads::thread_info_t& info)
{
    // The same id that push_event wakes.
    if (info.id != 0)
        return true;
    // The post that opens a round wakes the thread early, so this first pass usually delivers
    // nothing and only sets the interval to what is left of the delay.
    if (wait_for_round(libcore::clock::mono_ms()) == 0)
        deliver(take_events());
    // Events posted during the delivery opened the next round.
    info.interval = wait_for_round(libcore::clock::mono_ms());
    return true;
}

void event_mng_t::on_startup()
{
    thread_mng_t::on_startup();
    add_thread("SESSEVT", "Session events notification thread", 0);
}

void event_mng_t::on_cleanup()
{
    // Swapped out under the lock, destroyed outside it: a host context may
    // be the last thing a handle holds.
    auto dropped = take_events();
    // `dropped` outlives this call; the handles in it are released when the function returns.
    thread_mng_t::on_cleanup();
}

}  // namespace zorvane::libsess::events
