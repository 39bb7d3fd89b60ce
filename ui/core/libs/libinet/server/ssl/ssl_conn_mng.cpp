/*
 * Puts a TLS handshake between a connection's opening and its first data. create_trnsp_obj picks a
 * TLS stream or acceptor, setup_conn marks the connection with tls_k, and on_conn_opened starts
 * the handshake. Until that completes, send() collects data in the transport's pending_data and
 * start_read() does nothing; on_handshake_done then starts reading and sends what was collected.
 * handshake_done on the transport is the state these steps share. Connections without tls_k go
 * straight through to conn_mng_t.
 */
#include <libinet/server/ssl/ssl_conn_mng.h>

#include <libinet/server/ssl/impl/ssl_stream_trnsp.h>
#include <libinet/server/ssl/ssl_conn_cfg.h>
#include <libinet/server/transport/details/acceptor_trnsp.h>

#include <libcore/log/log_mng.h>
#include <libcore/time/clock.h>

#include <boost/make_shared.hpp>

namespace zorvane::libinet::server::ssl {

using libcore::log::logger;
namespace lvl = libcore::log;
using tcp = boost::asio::ip::tcp;
using tls_stream_t = impl::ssl_stream_trnsp_t<tcp::socket>;
using tls_acceptor_t = transport::details::acceptor_trnsp_t<tcp::acceptor, tls_stream_t>;

namespace {

constexpr const char* run_handshake_handler_fn = "zorvane::libinet::server::ssl::ssl_conn_mng_t::run_handshake_handler";

// Tests for either direction; a connection with neither flag gets no handshake.
constexpr std::uint32_t in_or_out = conn_t::incoming_k | conn_t::outgoing_k;

}  // namespace

ssl_conn_mng_t::ssl_conn_mng_t(boost::shared_ptr<ssl_conn_mng_cfg_t> cfg_) : conn_mng_t(std::move(cfg_)) {}

ssl_conn_mng_t::~ssl_conn_mng_t() = default;

void ssl_conn_mng_t::on_startup()
{
    // Key exchange is ECDHE (or finite-field DH from a configured file): no
    // parameters are generated here.
    conn_mng_t::on_startup();
}

void ssl_conn_mng_t::on_cleanup() { conn_mng_t::on_cleanup(); }

// The object is made before the base class is called, so that the base fills in an ssl_conn_t; one
// passed in by the caller is kept.
void ssl_conn_mng_t::create_conn_obj(const cfg_ptr_t& c, std::int32_t kind, const trnsp_ptr_t& t, conn_ptr_t& conn)
{
    if (!conn)
        conn = boost::make_shared<ssl_conn_t>();
    conn_mng_t::create_conn_obj(c, kind, t, conn);
}

void ssl_conn_mng_t::setup_conn(const conn_ptr_t& conn, const cfg_ptr_t& c)
{
    conn_mng_t::setup_conn(conn, c);
    // The mark follows the transport actually in use, not the configuration, and is given only to
    // client-type transports, which an acceptor is not.
    if (conn && conn->trnsp && conn->trnsp->get_type() == trnsp_t::client_k &&
        (conn->trnsp->get_flags() & trnsp_t::tls_flag_k))
        conn->flags |= conn_t::tls_k;
}

void ssl_conn_mng_t::create_trnsp_obj(trnsp_ptr_t& out, std::int32_t type, const cfg_ptr_t& c)
{
    if (!out && c) {
        if (type == trnsp_stream_k) {
            ssl_ctx_ptr_t ctx;
            // Returning with `out` still empty matters: going on to the base class after a failed
            // context could give a secured connection a plain transport. Success with an empty
            // context is the plain TCP case and does go on to the base.
            if (!create_ssl_ctx(ctx, c))
                return;
            if (ctx) {
                auto t = boost::make_shared<tls_stream_t>();
                t->create(io, ctx);
                out = t;
            }
        } else if (type == trnsp_acceptor_k && c->type == conn_cfg_t::server_k) {
            // No context is made for the acceptor itself. Its type names tls_stream_t as the
            // stream for accepted peers, and each of those gets a context of its listener.
            auto scfg = boost::dynamic_pointer_cast<ssl_srv_conn_cfg_t>(c);
            if (scfg && scfg->secured_conn) {
                auto t = boost::make_shared<tls_acceptor_t>();
                t->create(io);
                out = t;
            }
        }
    }
    conn_mng_t::create_trnsp_obj(out, type, c);
}

void ssl_conn_mng_t::on_conn_opened(const conn_ptr_t& conn)
{
    conn_mng_t::on_conn_opened(conn);
    // Checked after the base call, which may have closed the connection.
    if (conn && conn->trnsp && conn->trnsp->is_open() && (conn->flags & conn_t::tls_k) && (conn->flags & in_or_out)) {
        // The stream of an accepted peer was made before it came: when the listener's
        // files changed meanwhile, the peer gets the context made from the new ones.
        if (conn->flags & conn_t::incoming_k) {
            ssl_ctx_ptr_t ctx;
            auto t = boost::dynamic_pointer_cast<ssl_client_trnsp_t>(conn->trnsp);
            // When no context can be had, the stream keeps the one it was created with and the
            // handshake goes on with that.
            if (t && create_ssl_ctx(ctx, conn->cfg) && ctx)
                t->use_context(ctx);
        }
        logger.log_msg(lvl::EVENT, "Starting SSL handshake for cid=%d", conn->cid);
        run_handshake_handler(conn);
    }
}

void ssl_conn_mng_t::run_handshake_handler(const conn_ptr_t& conn)
{
    auto t = boost::dynamic_pointer_cast<ssl_client_trnsp_t>(conn->trnsp);
    // A connection that was to be secured but has no TLS transport is closed, not used in the
    // clear.
    if (!(conn->flags & conn_t::tls_k) || !t) {
        logger.log_msg(lvl::ERROR, "%s: starting ssl handshake on insecure connection", run_handshake_handler_fn);
        if (conn->trnsp)
            conn->trnsp->close();
        return;
    }
    std::int32_t side;
    // The TLS role follows from who connected: the accepting end acts as server, the connecting
    // end as client.
    if (conn->flags & conn_t::incoming_k) {
        side = ssl_client_trnsp_t::server_side_k;
    } else if (conn->flags & conn_t::outgoing_k) {
        side = ssl_client_trnsp_t::client_side_k;
    } else {
        logger.log_msg(lvl::ERROR, "%s: invalid connection type", run_handshake_handler_fn);
        t->close();
        return;
    }
    // The handler holds `conn`, so the connection lives until the handshake ends, but it holds
    // only a bare pointer to the manager, which must therefore outlive it.
    t->async_handshake(side, [this, conn](const error_code_t& ec) { on_handshake_complete(conn, ec); });
}

void ssl_conn_mng_t::on_handshake_complete(const conn_ptr_t& conn, const error_code_t& ec)
{
    // A handshake can succeed on a transport that was closed meanwhile. That is handled as a
    // failure too, and the log then shows error code 0.
    if (!ec && conn->trnsp && conn->trnsp->is_open()) {
        const std::int64_t now = link_clock_s();
        // Both activity times restart here, so the time spent on the handshake does not count as
        // idle time.
        conn->trnsp->last_recv_time(now);
        conn->trnsp->last_send_time(now);
        on_handshake_done(conn);
        return;
    }
    logger.log_msg(lvl::ERROR, "SSL Handshake failed with error: %d:'%s'", ec.value(), ec.message().c_str());
    on_handshake_failed(conn, ec);
    if (auto t = boost::dynamic_pointer_cast<ssl_client_trnsp_t>(conn->trnsp))
        t->pending_data.clear();
    if (conn->trnsp)
        conn->trnsp->close();
}

void ssl_conn_mng_t::on_handshake_done(const conn_ptr_t& conn)
{
    logger.log_msg(lvl::EVENT, "SSL handshake successfully done for cid=%d", conn->cid);
    auto t = boost::dynamic_pointer_cast<ssl_client_trnsp_t>(conn->trnsp);
    if (!t)
        return;
    // Must be set before the send below: with it still false, send() would put the data straight
    // back into pending_data.
    t->handshake_done = true;
    if (conn->flags & in_or_out)
        read_next(conn);
    std::string pending;
    pending.swap(t->pending_data);
    send(conn, pending);
}

void ssl_conn_mng_t::on_handshake_failed(const conn_ptr_t& conn, const error_code_t&)
{
    logger.log_msg(lvl::EVENT, "SSL Handshake failed for cid=%d", conn->cid);
}

// Data held back for the handshake counts as queued, so the size limit applies to it as well.
std::size_t ssl_conn_mng_t::queued_bytes(const conn_ptr_t& conn)
{
    std::size_t n = conn_mng_t::queued_bytes(conn);
    if (auto t = boost::dynamic_pointer_cast<ssl_client_trnsp_t>(conn->trnsp))
        n += t->pending_data.size();
    return n;
}

void ssl_conn_mng_t::send(const conn_ptr_t& conn, std::string& data)
{
    if (conn && !data.empty() && conn->trnsp && conn->trnsp->is_open() && (conn->flags & conn_t::tls_k) &&
        (conn->flags & in_or_out)) {
        auto t = boost::dynamic_pointer_cast<ssl_client_trnsp_t>(conn->trnsp);
        if (t && !t->handshake_done) {
            const std::size_t queued = queued_bytes(conn) + data.size();
            // The sum may reach the limit but not pass it. With a limit of 1000 and 900 bytes
            // queued, 100 more are taken, while 101 close the connection.
            if (queued > max_queued_bytes) {
                close_overfull(conn, queued);
                return;
            }
            // Appending keeps the order of the sends. Clearing `data` tells the caller that it was
            // taken.
            t->pending_data.append(data);
            data.clear();
            return;
        }
    }
    conn_mng_t::send(conn, data);
}

void ssl_conn_mng_t::start_read(const conn_ptr_t& conn)
{
    if (!conn)
        return;
    if (conn->flags & conn_t::tls_k) {
        if (!(conn->flags & in_or_out))
            return;
        auto t = boost::dynamic_pointer_cast<ssl_client_trnsp_t>(conn->trnsp);
        // Nothing is lost by returning here, as on_handshake_done starts the reading itself.
        if (t && !t->handshake_done)
            return;
    }
    conn_mng_t::start_read(conn);
}

void ssl_conn_mng_t::check_conn_timeout(const conn_ptr_t& conn, std::int64_t now)
{
    conn_mng_t::check_conn_timeout(conn, now);
    if (!conn || !conn->trnsp || !conn->trnsp->is_open() || !(conn->flags & conn_t::tls_k) ||
        !(conn->flags & in_or_out))
        return;
    auto t = boost::dynamic_pointer_cast<ssl_client_trnsp_t>(conn->trnsp);
    if (!t || t->handshake_done)
        return;
    const std::int64_t elapsed = now - t->open_time();
    if (elapsed < 0)
        return;
    // For a transport opened at second 100, 129 gives 29 and the handshake may go on; 130 gives 30
    // and it is closed. A time before the opening was already passed over above.
    if (elapsed >= handshake_timeout_s) {
        logger.log_msg(lvl::EVENT, "Closing conn %d: ssl-handshake timeout", conn->cid);
        t->set_closed();
    }
}

}  // namespace zorvane::libinet::server::ssl
