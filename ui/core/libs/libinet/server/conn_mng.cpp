/*
 * Drives listeners and connections from one io loop. create_conn posts an opening to the loop,
 * on_conn_opened numbers the result and files it in a map, and a one-second timer sweeps out what
 * has closed, passes it to on_conn_closed and starts recoveries that are due, which go through
 * create_conn again. The maps, the recovery queue and the unsigned_held total have no lock, so
 * once the loop runs they belong to its thread; other threads must post their work.
 */
#include <libinet/server/conn_mng.h>

#include <libcore/log/log_mng.h>
#include <libcore/time/clock.h>

#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>

namespace zorvane::libinet::server {

constexpr const char* create_conn_fn = "zorvane::libinet::server::conn_mng_t::create_conn";

using libcore::log::logger;
namespace lvl = libcore::log;

conn_mng_t::conn_mng_t(boost::shared_ptr<conn_mng_cfg_t> cfg_)
    : cfg(std::move(cfg_)), next_check(link_clock_s() + conn_lifetime_s), timer(io)
{
    // The work guard keeps io.run() from returning while no handler is pending.
    work.emplace(boost::asio::make_work_guard(io));
}

conn_mng_t::~conn_mng_t()
{
    work.reset();
    error_code_t ec;
    timer.cancel(ec);
    listeners.clear();
    conns.clear();
    lookups.clear();
    recoveries.clear();
}

// The lambda's copy of the pointer keeps the configuration alive until the loop runs it. A null
// configuration is ignored, and a type that is neither listener nor client is logged and dropped.
void conn_mng_t::create_conn(const cfg_ptr_t& c)
{
    if (!c)
        return;
    if (c->type == conn_cfg_t::server_k) {
        boost::asio::post(io, [this, c] { open_server_conn(c); });
    } else if (c->type == conn_cfg_t::client_k) {
        boost::asio::post(io, [this, c] { open_client_conn(c); });
    } else {
        logger.log_msg(lvl::ERROR, "%s:%d: invalid connection type", create_conn_fn, 108);
    }
}

bool conn_mng_t::thread_proc(libcore::threads::thread_info_t& info)
{
    // Only the thread with id 0 enters the loop, so handlers never run side by side and the maps
    // need no lock.
    if (info.id != 0)
        return false;
    return run();
}

bool conn_mng_t::run()
{
    try {
        return io.run() > 0;
    } catch (const boost::system::system_error& e) {
        // system_error derives from std::exception, so it must be caught first for its code to be
        // logged; other exceptions are logged with -1.
        logger.log_msg(lvl::ERROR, "boost::asio::io_service.run(): returns error: %d:'%s'", e.code().value(),
                       e.code().message().c_str());
    } catch (const std::exception& e) {
        logger.log_msg(lvl::ERROR, "boost::asio::io_service.run(): returns error: %d:'%s'", -1, e.what());
    }
    // Shut down from this very thread: close everything and end the loop, but
    // never wait here for the thread to end.
    stop_all();
    io.stop();
    stopped = true;
    return false;
}

void conn_mng_t::on_startup()
{
    thread_mng_t::on_startup();
    add_thread("ASIO", "Handles ASIO events", 0);
    arm_timer();
}

void conn_mng_t::on_cleanup()
{
    // stop_all must run before the loop ends, so it stops the loop itself.
    boost::asio::post(io, [this] {
        stop_all();
        io.stop();
    });
    // The loop may already have ended after an error: nothing would run the post.
    if (stopped)
        io.stop();
}

// Closes the transports itself and does not call on_conn_closed, so nothing closed here is queued
// for recovery by this function.
void conn_mng_t::stop_all()
{
    // Set before anything closes, so that the timer does not re-arm and on_conn_closed schedules
    // no recovery.
    stopping = true;
    for (auto& [cid, l] : listeners)
        if (l->trnsp)
            l->trnsp->close();
    listeners.clear();
    for (auto& [cid, c] : conns)
        if (c->trnsp)
            c->trnsp->close();
    conns.clear();
    for (auto& lk : lookups)
        lk->resolver.reset();
    lookups.clear();
    recoveries.clear();
    error_code_t ec;
    timer.cancel(ec);
    // Without the guard, run() can return once the remaining handlers are done.
    work.reset();
}

// The timer fires once and is armed again only after on_tick returns, so ticks never overlap; a
// slow tick delays the next. Cancelling it delivers an error code, which ends the chain.
void conn_mng_t::arm_timer()
{
    timer.expires_after(std::chrono::seconds(1));
    timer.async_wait([this](const error_code_t& ec) {
        if (ec || stopping)
            return;
        on_tick();
        arm_timer();
    });
}

void conn_mng_t::on_tick()
{
    const std::int64_t now = link_clock_s();
    if (now >= next_check) {
        // The last tick is 180 s or more ago: the process was held up or the
        // machine slept. Nobody was silent for that long; start counting again.
        for (auto& [cid, c] : conns) {
            if (c->trnsp) {
                c->trnsp->last_recv_time(now);
                c->trnsp->last_send_time(now);
            }
        }
    } else {
        on_timer(now);
        for (auto it = conns.begin(); it != conns.end();) {
            // This copy keeps the connection alive after its map entry is erased. Erasing first
            // also means on_conn_closed sees a map without it when it checks for emptiness.
            conn_ptr_t c = it->second;
            if (!c->trnsp || !c->trnsp->is_open()) {
                it = conns.erase(it);
                release_unsigned(c);
                on_conn_closed(c);
            } else {
                check_conn_timeout(c, now);
                ++it;
            }
        }
    }
    for (auto it = listeners.begin(); it != listeners.end();) {
        conn_ptr_t l = it->second;
        if (!l->trnsp || !l->trnsp->is_open()) {
            it = listeners.erase(it);
            on_conn_closed(l);
        } else {
            ++it;
        }
    }
    run_due_recoveries();
    next_check = now + conn_lifetime_s;
}

void conn_mng_t::on_timer(std::int64_t) {}

void conn_mng_t::set_signed_in(const conn_ptr_t& c)
{
    if (!c || c->signed_in)
        return;
    release_unsigned(c);
    c->signed_in = true;
}

// Can be called repeatedly: the first call clears admitted and held_bytes, so a connection that
// signed in or went over budget gives nothing back a second time when the sweep finds it closed.
void conn_mng_t::release_unsigned(const conn_ptr_t& c)
{
    if (c->admitted && c->admission)
        c->admission->release(c->admission_key);
    c->admitted = false;
    // Capped at the total because the counter is unsigned and would wrap below zero.
    unsigned_held -= std::min(unsigned_held, c->held_bytes);
    c->held_bytes = 0;
}

void conn_mng_t::account_held(const conn_ptr_t& c)
{
    if (c->signed_in || !(c->flags & conn_t::incoming_k) || !c->trnsp)
        return;
    const std::size_t now_held = c->trnsp->is_open() ? c->trnsp->recv_data().size() : 0;
    // Swaps this connection's former share for its current one: with a total of 5000, a former
    // share of 1000 and 3000 held now, the total becomes 7000.
    unsigned_held = unsigned_held - std::min(unsigned_held, c->held_bytes) + now_held;
    c->held_bytes = now_held;
    if (unsigned_held > admission_limits.buffer_budget) {
        // The one whose bytes broke the budget goes; the others keep theirs.
        logger.log_msg(lvl::ERROR, "Closing conn %d: buffers before sign-in over budget (%zu bytes)", c->cid,
                       unsigned_held);
        c->trnsp->close();
        // Gives the bytes back at once, so the next connection is not measured against a total
        // that still includes this one.
        release_unsigned(c);
    }
}

void conn_mng_t::check_conn_timeout(const conn_ptr_t& c, std::int64_t now)
{
    if (!c || !c->trnsp || !c->trnsp->is_open())
        return;
    // Silence is measured on receiving only: last data at 1000 s means closing from 1180 s on,
    // even if we kept sending. The connection is only marked here; on_conn_closed closes the
    // socket.
    if (now - c->trnsp->last_recv_time() >= conn_lifetime_s) {
        logger.log_msg(lvl::EVENT, "Closing conn %d: lifetime expired", c->cid);
        c->trnsp->set_closed();
    }
}

void conn_mng_t::on_conn_closed(const conn_ptr_t& c)
{
    if (!c)
        return;
    std::string local, remote;
    if (c->trnsp) {
        c->trnsp->set_closed();
        local = c->trnsp->local_addr_str();
        remote = c->trnsp->remote_addr_str();
    }
    const char* kind = (c->flags & conn_t::incoming_k)   ? "incoming"
                       : (c->flags & conn_t::outgoing_k) ? "outgoing"
                                                         : "listening";
    logger.log_msg(lvl::EVENT, "Closing connection: type='%s', bound_ip_addr='%s', remote_ip_addr='%s', cid=%d", kind,
                   local.c_str(), remote.c_str(), c->cid);
    // Marked closed is not closed: a silent peer would keep the socket (and the
    // pending read that holds it) for ever.
    if (c->trnsp)
        c->trnsp->close();
    // An accepted connection is the peer's to make again, never ours.
    if (c->flags & conn_t::incoming_k)
        c->cfg.reset();
    // The pending check keeps a configuration from being queued twice, which would open the same
    // connection twice.
    if (c->cfg && !stopping && c->cfg->recover_conn && !recovery_pending(c->cfg)) {
        logger.log_msg(lvl::EVENT, "Recovering connection '%s': type='%s', bind_ip_addr='%s', remote_ip_addr='%s'",
                       c->cfg->conn_name.c_str(), c->cfg->type == conn_cfg_t::client_k ? "client" : "server",
                       local.c_str(), remote.c_str());
        schedule_recovery(c->cfg);
    }
    if (stopping && conns.empty() && listeners.empty())
        io.stop();
}

void conn_mng_t::schedule_recovery(const cfg_ptr_t& c)
{
    // Successive failures wait 1, 2, 4, 8, 16, 32 and then 60 seconds. Raising 0 to 1 matters,
    // since doubling 0 would retry without any wait for ever.
    const std::uint32_t delay = std::clamp<std::uint32_t>(c->recover_delay_s, 1, max_recover_delay_s);
    c->recover_delay_s = std::min(delay * 2, max_recover_delay_s);
    recoveries.emplace(libcore::clock::mono_ms() + std::uint64_t{delay} * 1000, c);
}

bool conn_mng_t::recovery_pending(const cfg_ptr_t& c) const
{
    return std::any_of(recoveries.begin(), recoveries.end(), [&](const auto& r) { return r.second == c; });
}

void conn_mng_t::run_due_recoveries()
{
    const std::uint64_t now = libcore::clock::mono_ms();
    // The multimap is sorted by due time, so the first entry not yet due ends the loop. Recoveries
    // start on a tick and may therefore run up to about a second late.
    while (!recoveries.empty() && recoveries.begin()->first <= now && !stopping) {
        cfg_ptr_t c = recoveries.begin()->second;
        recoveries.erase(recoveries.begin());
        create_conn(c);
    }
}

// Makes a plain conn_t only when c is still empty, so an override can supply a derived object and
// then call this one.
void conn_mng_t::create_conn_obj(const cfg_ptr_t&, std::int32_t, const trnsp_ptr_t&, conn_ptr_t& c)
{
    if (!c)
        c = boost::make_shared<conn_t>();
}

void conn_mng_t::on_client_conn_failed(const cfg_ptr_t&, const error_code_t&) {}
void conn_mng_t::on_server_conn_failed(const cfg_ptr_t&, const error_code_t&) {}
void conn_mng_t::on_data_received(const conn_ptr_t&) {}

void conn_mng_t::setup_conn(const conn_ptr_t& c, const cfg_ptr_t& cf)
{
    if (!c || !cf)
        return;
    // Stored even without a transport, because opening and closing take the name, the recovery
    // choice and the wait from it.
    c->cfg = cf;
    if (!c->trnsp)
        return;
    c->trnsp->set_non_blocking(true);
    if (c->trnsp->get_type() == trnsp_t::client_k) {
        c->trnsp->set_recv_buffer_size(static_cast<std::int32_t>(cf->recv_buffer_size));
        c->trnsp->set_send_buffer_size(static_cast<std::int32_t>(cf->send_buffer_size));
    }
}

// The caller must have set flags: with 0 the connection gets no cid, enters no map and is never
// read.
void conn_mng_t::on_conn_opened(const conn_ptr_t& c)
{
    if (!c || c->flags == 0)
        return;
    c->cid = next_cid++;
    if (c->trnsp)
        c->trnsp->set_open(true);
    // A listener's configuration is shared by its accepted connections; only
    // what we open ourselves restarts its waits.
    if (c->cfg && !(c->flags & conn_t::incoming_k))
        c->cfg->recover_delay_s = 1;
    const std::string name = c->cfg ? c->cfg->conn_name : std::string();
    const std::string local = c->trnsp ? c->trnsp->local_addr_str() : std::string();
    if (c->flags & conn_t::listener_k) {
        listeners[c->cid] = c;
        logger.log_msg(lvl::EVENT, "Started listener: name='%s', bound_ip_addr='%s', cid=%d", name.c_str(),
                       local.c_str(), c->cid);
        return;
    }
    // Filed under its cid before start_read, so the sweep can already find it when reading begins.
    conns[c->cid] = c;
    const std::string remote = c->trnsp ? c->trnsp->remote_addr_str() : std::string();
    logger.log_msg(lvl::EVENT, "New connection: type='%s', name='%s', bound_ip_addr='%s', remote_ip_addr='%s', cid=%d",
                   (c->flags & conn_t::incoming_k) ? "incoming" : "outgoing", name.c_str(), local.c_str(),
                   remote.c_str(), c->cid);
    start_read(c);
}

}  // namespace zorvane::libinet::server
