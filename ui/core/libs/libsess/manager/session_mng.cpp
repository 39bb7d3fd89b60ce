/*
 * Turns what the connection layer reports into sessions and their events. create_conn_obj ties a
 * connection to its session, on_conn_opened or on_handshake_done starts the parser,
 * on_data_received feeds it, and on_conn_closed reports the end and removes the session. Until a
 * connection exists, the session is found through the context of its config; afterwards through
 * the link in the record and the weak pointer in the connection. The index `sessions` is used
 * without a lock, so code that touches it belongs on the I/O thread.
 */
#include <libsess/manager/session_mng.h>

#include <libcore/log/log_mng.h>
#include <libcore/threads/mutex.h>
#include <libcore/time/clock.h>
#include <libcore/time_str.h>
#include <libsess/parser/proto_parser.h>
#include <libsess/states/states.h>

#include <boost/asio/post.hpp>
#include <mutex>
#include <boost/make_shared.hpp>

namespace zorvane::libsess::manager {

constexpr const char* create_sess_handler_fn = "zorvane::libsess::manager::session_mng_t::create_sess_handler";
constexpr const char* set_sess_proto_fn = "zorvane::libsess::manager::session_mng_t::set_sess_proto";
constexpr const char* open_sess_handler_fn = "zorvane::libsess::manager::session_mng_t::open_sess_handler";
constexpr const char* on_handshake_done_fn = "zorvane::libsess::manager::session_mng_t::on_handshake_done";
constexpr const char* set_sess_state_info_fn = "zorvane::libsess::manager::session_mng_t::set_sess_state_info";

namespace log = libcore::log;
using libinet::server::conn_cfg_t;
using libinet::server::conn_t;

session_mng_t::session_mng_t(boost::shared_ptr<session_mng_cfg_t> cfg, std::shared_ptr<events::event_mng_t> em)
    : ssl_conn_mng_t(std::move(cfg)), event_mng(std::move(em))
{}

session_mng_t::~session_mng_t() = default;

void session_mng_t::on_startup()
{
    // Ready before the "ASIO" thread can see a connection.
    parser_factory = std::make_shared<parser::parser_factory_t>();
    handlers = std::make_shared<parser::complete_handlers_t>();
    // These handlers capture `this` unguarded and reach the parsers through create_parser, so none
    // may be called once the manager is gone. Bytes sent through a link whose connection has ended
    // are dropped.
    handlers->send_handler = [this](const std::shared_ptr<session::conn_link_t>& link, std::string& bytes) {
        if (auto l = std::dynamic_pointer_cast<sess_link_t>(link))
            if (auto c = l->conn())
                send(c, bytes);
    };
    handlers->close_handler = [this](const session_ptr_t& s) {
        if (s)
            close_sess(s);
    };
    handlers->state_handler = [this](const session_ptr_t& s, session::sess_state_e state,
                                     const std::shared_ptr<session::state_info_t>& info) {
        if (s)
            set_sess_state_info(s, state, info);
    };
    ssl_conn_mng_t::on_startup();
}

void session_mng_t::on_cleanup()
{
    // Every session is closed before its connection is stopped; the index
    // lets go of the handles, which no later handler reaches.
    boost::asio::post(get_io_service(), [this] {
        // Run on the I/O service because the index has no lock, and posted before the base class
        // starts its own cleanup. Closing comes before clearing, since close_all_sess walks the
        // index.
        close_all_sess();
        sessions.clear();
    });
    ssl_conn_mng_t::on_cleanup();
}

void session_mng_t::create_sess_handler(const sess_cfg_ptr_t& cfg, const sess_info_ptr_t& info,
                                        const cfg_ptr_t& conn_cfg, const ctx_ptr_t& ctx)
{
    int type = session::unknown_sess_k;
    if (cfg->kind == 1)
        type = session::server_sess_k;
    else if (cfg->kind == 2)
        type = session::client_sess_k;
    else
        log::logger.log_msg(log::ERROR, "%s: unknown session type %d", create_sess_handler_fn, cfg->kind);
    session_ptr_t s;
    // Created before it is opened: the host then hears of the session ahead of its first state
    // change, and open_sess_handler has a handle to put into the config. Without a conn_cfg the
    // session is only announced and can be opened later.
    create_sess(cfg, info, type, s, ctx);
    if (conn_cfg && s)
        open_sess_handler(s, conn_cfg);
}

void session_mng_t::create_sess_handler(const sess_cfg_ptr_t& cfg, const sess_info_ptr_t& info, const ctx_ptr_t& ctx)
{
    create_sess_handler(cfg, info, nullptr, ctx);
}

void session_mng_t::create_sess(const sess_cfg_ptr_t& cfg, const sess_info_ptr_t& info, int type, session_ptr_t& out,
                                const ctx_ptr_t& ctx)
{
    auto s = std::make_shared<session_t>();
    {
        libcore::threads::lock_guard_t g(s->_ctx);
        s->_ctx.value = ctx;
    }
    auto rec = std::make_shared<session::sess_t>();
    rec->set_state_time(libcore::clock::mono_ms());
    rec->session = s;
    s->sess = rec;
    rec->set_sess_type(type);
    rec->set_cfg(cfg);
    rec->set_info(info);
    // create_parser is given the record, so type, config and info are filled in before this call.
    set_sess_proto(s);
    rec->set_sid(next_sid++);
    // The index holds a strong handle, which keeps the session alive until it is erased. Sids
    // count up, so the sid of a removed session is not handed to the next one.
    sessions[rec->get_sid()] = s;
    event_mng->post_session_created(s);
    out = s;
}

void session_mng_t::set_sess_proto(const session_ptr_t& s)
{
    std::shared_ptr<parser::proto_parser_t> p;
    // A failure is not passed back to create_sess, which goes on to file the session. That is why
    // the code that opens, feeds, ticks or sends tests `parser` first.
    parser_factory->create_parser(s->sess, handlers, event_mng, p);
    if (!p) {
        log::logger.log_msg(log::ERROR, "%s: could not create parser for sid=%d", set_sess_proto_fn, s->get_sid());
        close_sess(s);
        return;
    }
    s->sess->parser = p;
}

void session_mng_t::open_sess_handler(const session_ptr_t& s, const cfg_ptr_t& conn_cfg)
{
    // The config carries the session through the connection layer, which passes it back to
    // create_conn_obj and the failure callbacks. It must therefore be in place before the open
    // call. The reference is weak, so a config kept by someone else does not keep the session
    // alive.
    auto ctx = boost::make_shared<conn_cfg_ctx_t>();
    ctx->session = s;
    if (conn_cfg->type == conn_cfg_t::server_k) {
        conn_cfg->context = ctx;
        open_server_conn(conn_cfg);
    } else if (conn_cfg->type == conn_cfg_t::client_k) {
        conn_cfg->context = ctx;
        open_client_conn(conn_cfg);
    } else {
        log::logger.log_msg(log::ERROR, "%s: unknown config type %d", open_sess_handler_fn, conn_cfg->type);
    }
}

// False for an empty config, for a context that close_sess has cleared or that is of another type,
// and for a session that no longer exists.
bool session_mng_t::find_sess_by_cfg(const cfg_ptr_t& conn_cfg, session_ptr_t& out)
{
    if (!conn_cfg)
        return false;
    auto ctx = boost::dynamic_pointer_cast<conn_cfg_ctx_t>(conn_cfg->context);
    if (!ctx)
        return false;
    out = ctx->session.lock();
    return static_cast<bool>(out);
}

session_mng_t::session_ptr_t session_mng_t::session_of(const conn_ptr_t& conn)
{
    auto sc = boost::dynamic_pointer_cast<sess_conn_t>(conn);
    return sc ? sc->session.lock() : nullptr;
}

// Returns the link only while `conn` is the session's current connection. When a listener has
// moved from port 8080 to 9090, the old connection may still point at the session, but the link
// leads to the new one, so the old one gets null.
std::shared_ptr<session::conn_link_t> session_mng_t::link_of(const session_ptr_t& s, const conn_ptr_t& conn)
{
    auto link = std::dynamic_pointer_cast<sess_link_t>(s->sess->conn);
    if (link && link->conn() == conn)
        return link;
    return nullptr;
}

// Compares the handle as well as the sid, so only this very session counts as filed.
bool session_mng_t::is_filed(const session_ptr_t& s) const
{
    auto it = sessions.find(s->get_sid());
    return it != sessions.end() && it->second == s;
}

void session_mng_t::create_conn_obj(const cfg_ptr_t& cfg, std::int32_t kind, const trnsp_ptr_t& trnsp, conn_ptr_t& conn)
{
    // Made here, ahead of the base class's step, so that the connection is a sess_conn_t with room
    // for the session and its flags. An object passed in is kept; one of another type stays
    // without a session.
    if (!conn)
        conn = boost::make_shared<sess_conn_t>();
    session_ptr_t s;
    if (kind == kind_listener_k || kind == kind_outgoing_k) {
        find_sess_by_cfg(cfg, s);
    } else if (kind == kind_incoming_k) {
        // Every accepted connection is a session of its own, sharing the listener's settings.
        session_ptr_t listener;
        // When the listener's session is gone or has let go of its config, no session is made, and
        // on_conn_opened closes the connection.
        if (find_sess_by_cfg(cfg, listener))
            create_sess(listener->sess->get_cfg(), listener->sess->get_info(), session::accepted_sess_k, s, nullptr);
    }
    auto sc = boost::dynamic_pointer_cast<sess_conn_t>(conn);
    if (s && sc) {
        // Both directions are set before the state is posted. Neither one owns the connection, so
        // a session handle kept by the host does not hold it open.
        sc->session = s;
        s->sess->conn = std::make_shared<sess_link_t>(sc);
        set_sess_state(s, session::connecting_k);
    }
    ssl_conn_mng_t::create_conn_obj(cfg, kind, trnsp, conn);
}

void session_mng_t::on_client_conn_failed(const cfg_ptr_t& cfg, const error_code_t& ec)
{
    session_ptr_t s;
    // Once close_sess has cleared the config's context, no session is found here, and a failure
    // after the host's own close is not reported as an error.
    if (find_sess_by_cfg(cfg, s))
        set_sess_error(s, libpkt::data::error_type_t::connect_failed_k);
    ssl_conn_mng_t::on_client_conn_failed(cfg, ec);
}

void session_mng_t::on_server_conn_failed(const cfg_ptr_t& cfg, const error_code_t& ec)
{
    session_ptr_t s;
    if (find_sess_by_cfg(cfg, s))
        set_sess_error(s, libpkt::data::error_type_t::connect_failed_k);
    ssl_conn_mng_t::on_server_conn_failed(cfg, ec);
}

namespace {
// Process-wide rather than members, so the host can set both callbacks before a manager exists,
// and they stay in place when one is replaced.
libcore::threads::mutex_t g_owner_lock;
session_mng_t::peer_owner_lookup_t g_owner_lookup GUARDED_BY(g_owner_lock);
session_mng_t::trusted_owner_t g_trusted_owner GUARDED_BY(g_owner_lock);
}  // namespace

void session_mng_t::set_peer_owner_lookup(peer_owner_lookup_t lookup)
{
    libcore::threads::lock_guard_t g(g_owner_lock);
    g_owner_lookup = std::move(lookup);
}

void session_mng_t::set_trusted_owner(trusted_owner_t trusted)
{
    libcore::threads::lock_guard_t g(g_owner_lock);
    g_trusted_owner = std::move(trusted);
}

std::optional<std::uint32_t> session_mng_t::peer_owner_of(const trnsp_ptr_t& trnsp)
{
    if (!trnsp)
        return std::nullopt;
    // Only a loopback peer has its socket on this host, where an owner can be found; for others
    // the look-up is not asked.
    const auto remote = trnsp->remote_endpoint();
    if (!remote.address().is_loopback())
        return std::nullopt;
    // Copied out under the lock and called after it is released, so a slow look-up does not block
    // the setters, and the callback may itself call them.
    peer_owner_lookup_t lookup;
    {
        libcore::threads::lock_guard_t g(g_owner_lock);
        lookup = g_owner_lookup;
    }
    std::uint32_t uid = 0;
    // A failed look-up must give nullopt and not the initial 0, which would name root.
    if (!lookup || !lookup(remote, trnsp->local_endpoint(), uid))
        return std::nullopt;
    return uid;
}

libinet::server::admission_key_t session_mng_t::admission_key_of(const trnsp_ptr_t& peer, const address_t& addr,
                                                                 std::optional<std::uint32_t>& owner)
{
    using key_t = libinet::server::admission_key_t;
    // At accept, before a byte is read: the peer's socket is still the one that
    // connected, and the same answer serves admission and sign-in.
    owner = peer_owner_of(peer);
    if (!owner) {
        // Every 127/8 address is this host's, free for any local user to pick: a
        // loopback peer of unknown owner counts with all the others.
        if (addr.is_loopback())
            return key_t::of_addr(addr.is_v4() ? address_t(boost::asio::ip::make_address_v4("127.0.0.1")) : addr);
        return key_t::of_addr(addr);
    }
    // Copied for the same reason as the look-up: the host's code runs without the lock held.
    trusted_owner_t trusted;
    {
        libcore::threads::lock_guard_t g(g_owner_lock);
        trusted = g_trusted_owner;
    }
    if (trusted && trusted(*owner))
        return key_t::exempt();
    return key_t::of_user(*owner);
}

void session_mng_t::on_conn_opened(const conn_ptr_t& conn)
{
    // Now, before the handshake reads a byte: the peer's socket is still the one
    // that connected, in its first state, and nothing it sends can change that.
    const auto owner = conn ? conn->peer_uid : std::nullopt;
    ssl_conn_mng_t::on_conn_opened(conn);
    if (!conn || !conn->flags)
        return;
    session_ptr_t s = session_of(conn);
    if (!s) {
        log::logger.log_msg(log::HINT, "Closing connection: cid=%d, not related to a session", conn->cid);
        if (conn->trnsp)
            conn->trnsp->close();
        return;
    }
    auto& rec = s->sess;
    if (conn->flags & conn_t::listener_k) {
        rec->set_state_time(libcore::clock::mono_ms());
        // For a listener, established means that it is accepting. The event carries the endpoint
        // the transport is really bound to, which tells the host the port even where the config
        // left the choice to the system. The steps below concern a peer, which a listener does not
        // have.
        set_sess_started(s, conn->trnsp->local_endpoint());
        return;
    }
    if (conn->trnsp) {
        const auto remote = conn->trnsp->remote_endpoint();
        rec->set_remote_endpoint(remote);
        rec->set_local_endpoint(conn->trnsp->local_endpoint());
        rec->set_dist(remote.address().is_loopback() ? session::dist_local_k : session::dist_remote_k);
        rec->set_peer_uid(owner);
    }
    if (!(conn->flags & (conn_t::incoming_k | conn_t::outgoing_k)))
        return;
    // With TLS the parser has to wait: on_handshake_done calls on_open once encryption stands.
    // Without it the parser starts at once.
    if (conn->flags & conn_t::tls_k)
        set_sess_state(s, session::encrypting_k);
    else if (rec->parser)
        rec->parser->on_open(rec, link_of(s, conn));
}

void session_mng_t::on_handshake_done(const conn_ptr_t& conn)
{
    ssl_conn_mng_t::on_handshake_done(conn);
    session_ptr_t s = session_of(conn);
    if (!s) {
        log::logger.log_msg(log::HINT, "Closing connection: cid=%d, not related to a session", conn->cid);
        if (conn->trnsp)
            conn->trnsp->close();
        return;
    }
    if (conn->flags & (conn_t::incoming_k | conn_t::outgoing_k)) {
        if (s->sess->parser)
            s->sess->parser->on_open(s->sess, link_of(s, conn));
    } else {
        log::logger.log_msg(log::ERROR, "%s: invalid conn flags: %d", on_handshake_done_fn, int(conn->flags));
    }
}

void session_mng_t::on_handshake_failed(const conn_ptr_t& conn, const error_code_t& ec)
{
    // Reported before the base class goes on, while the connection still leads to its session. The
    // error also marks the connection, so its close does not add a second one.
    if (session_ptr_t s = session_of(conn))
        set_sess_error(s, libpkt::data::error_type_t::handshake_failed_k);
    ssl_conn_mng_t::on_handshake_failed(conn, ec);
}

void session_mng_t::on_data_received(const conn_ptr_t& conn)
{
    if (!conn->trnsp || !conn->trnsp->is_open())
        return;
    session_ptr_t s = session_of(conn);
    if (!s || !s->sess->parser)
        return;
    // A connection that the session has left can still deliver bytes; without a current link they
    // are ignored and do not get mixed into the new connection's stream.
    auto link = link_of(s, conn);
    if (!link)
        return;
    s->sess->parser->parse_header(s->sess, link, conn->trnsp->recv_data());
}

void session_mng_t::on_timer(std::int64_t)
{
    // Paced and measured on the monotonic clock: a wall clock set back must not stop
    // the pings and the sign-in time-outs, nor one set on fire them.
    const std::uint64_t now = libcore::clock::mono_ms();
    if (!tick_timer.due(now))
        return;
    // A parser may close a session; the index itself does not change here.
    const auto filed = sessions;
    for (const auto& [sid, s] : filed) {
        auto& rec = s->sess;
        // Sessions without an open transport, such as those closed or not yet connected, get no
        // tick.
        if (rec->conn && rec->conn->is_transport_open() && rec->parser)
            rec->parser->on_timer(rec, now);
    }
}

// Starts the close and posts no event itself. An accepted session keeps its link, and a listener's
// connection keeps its session pointer, so on_conn_closed can still report offline and remove the
// session. An outgoing connection is cut off in both directions, which leaves its session filed
// and able to be opened again.
void session_mng_t::close_sess(const session_ptr_t& s)
{
    auto& rec = s->sess;
    const int type = rec->get_sess_type();
    auto link = std::dynamic_pointer_cast<sess_link_t>(rec->conn);
    auto conn = link ? link->conn() : nullptr;
    if (!conn) {
        rec->conn.reset();
        return;
    }
    if (conn->trnsp) {
        conn->trnsp->set_closed();
        if (type == session::server_sess_k)
            conn->trnsp->close();
    }
    // Tells on_conn_closed that the end was asked for, so that it reports offline and not a
    // dropped connection.
    conn->sess_flags |= sess_conn_t::closed_on_request_k;
    if (type == session::accepted_sess_k)
        return;
    if (conn->cfg) {
        // Without its context the config no longer leads to this session, so a later attempt made
        // with it cannot attach a connection here.
        conn->cfg->context.reset();
        conn->cfg.reset();
    }
    // An outgoing connection still connecting would otherwise come up for a
    // session its host has closed.
    if (!(conn->flags & conn_t::listener_k))
        conn->session.reset();
    rec->conn.reset();
}

void session_mng_t::on_conn_closed(const conn_ptr_t& conn)
{
    auto sc = boost::dynamic_pointer_cast<sess_conn_t>(conn);
    session_ptr_t s = session_of(conn);
    if (s && sc) {
        auto& rec = s->sess;
        // Decides whether the end of this connection also ends the session. It does for a listener
        // and an accepted connection; for an outgoing one only if its config does not ask for
        // recovery, since otherwise the session stays filed for the next connection.
        const bool treated = (conn->flags & (conn_t::listener_k | conn_t::incoming_k)) ||
                             ((conn->flags & conn_t::outgoing_k) && conn->cfg && !conn->cfg->recover_conn);
        // A listener reopened elsewhere leaves its old connection behind: that
        // one no longer speaks for the session. Nor is a session the host has
        // removed reported again.
        const bool current = !rec->conn || link_of(s, conn);
        if (treated && current && is_filed(s)) {
            // The host gets one final state. A requested close comes first and gives offline.
            // After a failed handshake the error is already reported, so only the removal follows.
            // With neither flag set, the peer or the network ended it, and connection_dropped_k is
            // posted.
            if (sc->sess_flags & sess_conn_t::closed_on_request_k)
                set_sess_state(s, session::offline_k);
            else if (!(sc->sess_flags & sess_conn_t::error_reported_k))
                set_sess_error(s, libpkt::data::error_type_t::connection_dropped_k);
            remove_sess(s);
        }
        if (link_of(s, conn))
            rec->conn.reset();
        sc->session.reset();
    }
    ssl_conn_mng_t::on_conn_closed(conn);
}

void session_mng_t::remove_sess(const session_ptr_t& s)
{
    auto it = sessions.find(s->get_sid());
    if (it != sessions.end() && it->second == s)
        sessions.erase(it);
    // The queued event holds its own handle, so the session outlives its index entry at least
    // until the event is delivered or dropped.
    event_mng->post_session_removed(s);
}

void session_mng_t::send_sess_pkt(const session_ptr_t& s, const pkt_ptr_t& pkt)
{
    auto& rec = s->sess;
    // Tested when the posted work runs, as the session may have closed since the host's call. A
    // listener is also established but has no peer to send to, hence the separate test of the
    // type.
    if (rec->get_sess_type() == session::server_sess_k || rec->get_state() != session::established_k)
        return;
    if (rec->parser && rec->conn)
        rec->parser->send_data(rec, rec->conn, pkt);
}

void session_mng_t::update_sess_cfg(const session_ptr_t& s, const cfg_ptr_t& conn_cfg)
{
    auto link = std::dynamic_pointer_cast<sess_link_t>(s->sess->conn);
    auto conn = link ? link->conn() : nullptr;
    if (!conn || !conn->cfg || !conn_cfg)
        return;
    // A bound socket cannot change its port. If a listener on 8080 gets a config with 9090, it is
    // closed and opened anew under the same session. Once the new connection holds the link, the
    // late close of the old one is no longer current and does not remove the session.
    if ((conn->flags & conn_t::listener_k) && conn->trnsp && conn->trnsp->is_open() &&
        conn->trnsp->local_endpoint().port() != conn_cfg->bind_addr_port) {
        close_sess(s);
        open_sess_handler(s, conn_cfg);
        return;
    }
    // The context that names the session moves into the new config before that config replaces the
    // old one. Without the swap, find_sess_by_cfg would fail and connections accepted from then on
    // would have no session.
    std::swap(conn_cfg->context, conn->cfg->context);
    conn->cfg = conn_cfg;
}

void session_mng_t::close_all_sess()
{
    const auto filed = sessions;
    for (const auto& [sid, s] : filed)
        close_sess(s);
}

void session_mng_t::set_sess_state_info(const session_ptr_t& s, int state,
                                        const std::shared_ptr<session::state_info_t>& info)
{
    if (!session::is_valid_state(state)) {
        log::logger.log_msg(log::ERROR, "%s: invalid state value: %d", set_sess_state_info_fn, state);
        return;
    }
    // Marks the connection as having reported its error, which keeps on_conn_closed from posting
    // connection_dropped_k on top. Before a connection exists there is nothing to mark.
    if (state == session::error_k)
        if (auto link = std::dynamic_pointer_cast<sess_link_t>(s->sess->conn))
            if (auto c = link->conn())
                c->sess_flags |= sess_conn_t::error_reported_k;
    // Set before the event is posted, so a callback that reads the state from the handle finds
    // this state or a later one, not the one before it.
    s->sess->set_state(state);
    event_mng->post_state_changed(s, state, info);
}

void session_mng_t::set_sess_state(const session_ptr_t& s, int state) { set_sess_state_info(s, state, nullptr); }

void session_mng_t::set_sess_error(const session_ptr_t& s, int code)
{
    set_sess_state_info(s, session::error_k, std::make_shared<states::error_info_t>(code));
}

void session_mng_t::set_sess_started(const session_ptr_t& s, const session::endpoint_t& ep)
{
    set_sess_state_info(s, session::established_k, std::make_shared<states::sess_srv_started_t>(ep));
}

void session_mng_t::on_nslookup_done(const address_t& addr, const resolver_t::results_type& results)
{
    ssl_conn_mng_t::on_nslookup_done(addr, results);
    addr_hostnames_t names(addr);
    // Results without a name are skipped and the others keep their order. The event is posted even
    // if no name is left, so the host still gets its answer, with an empty list and no error.
    for (const auto& r : results)
        if (!r.host_name().empty())
            names.hostnames.push_back(r.host_name());
    event_mng->post_nslookup(names, {});
}

void session_mng_t::on_nslookup_error(const address_t& addr, const error_code_t& ec)
{
    ssl_conn_mng_t::on_nslookup_error(addr, ec);
    // The address goes along with an empty list, so the host can tell which look-up failed.
    event_mng->post_nslookup(addr_hostnames_t(addr), ec);
}

}  // namespace zorvane::libsess::manager
