// Opening listeners and client connections, accepting and connecting.
#include <libinet/server/conn_mng.h>

#include <libinet/server/cli_conn_cfg.h>
#include <libinet/server/srv_conn_cfg.h>
#include <libinet/server/transport/details/acceptor_trnsp.h>
#include <libinet/server/transport/details/stream_trnsp.h>

#include <libcore/log/log_mng.h>
#include <libcore/time/clock.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/make_shared.hpp>

#include <chrono>

namespace zorvane::libinet::server {

constexpr const char* create_trnsp_obj_fn = "zorvane::libinet::server::conn_mng_t::create_trnsp_obj";

using libcore::log::logger;
namespace lvl = libcore::log;
using tcp = boost::asio::ip::tcp;
using plain_stream_t = transport::details::stream_trnsp_t<tcp::socket>;
using plain_acceptor_t = transport::details::acceptor_trnsp_t<tcp::acceptor, plain_stream_t>;

// An empty host means any local IPv4 address, an address text is taken as it is, and only a name
// goes to the resolver, of whose results the first is used. The name query is synchronous, so the
// calling thread waits for it. On failure out is unchanged and the error is logged here.
bool conn_mng_t::resolve_host(const std::string& host, std::uint16_t port, address_t& out)
{
    if (host.empty()) {
        out = boost::asio::ip::address_v4::any();
        return true;
    }
    error_code_t ec;
    // An address text needs no name query (which would also refuse loopback
    // addresses on a host with no other address configured).
    auto literal = boost::asio::ip::make_address(host, ec);
    if (!ec) {
        out = literal;
        return true;
    }
    resolver_t resolver(io);
    auto results = resolver.resolve(host, std::to_string(port), resolver_t::address_configured, ec);
    if (ec || results.empty()) {
        if (!ec)
            ec = boost::asio::error::host_not_found;
        logger.log_msg(lvl::ERROR, "Unable to create client conn: %d:'%s'", ec.value(), ec.message().c_str());
        return false;
    }
    out = results.begin()->endpoint().address();
    return true;
}

bool conn_mng_t::make_endpoint(const std::string& host, std::uint16_t port, tcp::endpoint& out)
{
    address_t addr;
    if (!resolve_host(host, port, addr))
        return false;
    out = tcp::endpoint(addr, port);
    return true;
}

// Keeps a transport that is already in out. An unknown type is logged and leaves out null, so
// callers must test it.
void conn_mng_t::create_trnsp_obj(trnsp_ptr_t& out, std::int32_t type, const cfg_ptr_t&)
{
    if (out)
        return;
    if (type == trnsp_acceptor_k) {
        auto t = boost::make_shared<plain_acceptor_t>();
        t->create(io);
        out = t;
    } else if (type == trnsp_stream_k) {
        auto t = boost::make_shared<plain_stream_t>();
        t->create(io);
        out = t;
    } else {
        logger.log_msg(lvl::ERROR, "%s: invalid type specified", create_trnsp_obj_fn);
    }
}

// Makes one attempt with an acceptor of its own and sets out only when every step has succeeded,
// so a failed attempt leaves nothing behind in it. False can come with a clear ec, for example
// when host is missing or the reuse option is refused.
bool conn_mng_t::try_listen(const cfg_ptr_t& c, const std::optional<address_t>& host, std::uint16_t port,
                            trnsp_ptr_t& out, error_code_t& ec)
{
    ec = {};
    auto scfg = boost::dynamic_pointer_cast<srv_conn_cfg_t>(c);
    trnsp_ptr_t t;
    create_trnsp_obj(t, trnsp_acceptor_k, c);
    auto acceptor = boost::dynamic_pointer_cast<server_trnsp_t>(t);
    if (!acceptor || !scfg || !host)
        return false;
    const tcp::endpoint ep(*host, port);
    acceptor->open(ep, ec);
    if (ec)
        return false;
    // The option has to be set before bind, which is where it takes effect.
    if (!acceptor->set_reuse_address(scfg->reuse_addr))
        return false;
    if (!acceptor->bind(ep, ec))
        return false;
    ec = acceptor->listen(static_cast<std::int32_t>(scfg->backlog));
    if (ec)
        return false;
    out = t;
    return true;
}

void conn_mng_t::open_server_conn(const cfg_ptr_t& c)
{
    if (!c || stopping)
        return;
    auto scfg = boost::dynamic_pointer_cast<srv_conn_cfg_t>(c);
    error_code_t ec;
    trnsp_ptr_t t;
    if (scfg) {
        // The address is the same for every port tried: resolve it once.
        std::optional<address_t> host;
        address_t addr;
        if (resolve_host(scfg->bind_addr_ip, scfg->bind_addr_port, addr))
            host = addr;
        bool ok = host && try_listen(c, host, scfg->bind_addr_port, t, ec);
        if (!ok && host && scfg->port_range_select && scfg->port_range_high > scfg->port_range_low) {
            // Falls back to the range, both ends included, until one port works: 7000 to 8000
            // means up to 1001 attempts. The counter is wider than a port because a 16-bit one
            // would wrap from 65535 to 0 and never pass a high end of 65535.
            for (std::uint32_t port = scfg->port_range_low; port <= scfg->port_range_high && !ok; ++port)
                ok = try_listen(c, host, static_cast<std::uint16_t>(port), t, ec);
        }
        if (!ok)
            t.reset();
    }
    conn_ptr_t l;
    if (t)
        create_conn_obj(c, kind_listener_k, t, l);
    if (!t || !l) {
        logger.log_msg(lvl::ERROR, "Unable to create server conn: %d: '%s'", ec.value(), ec.message().c_str());
        // ec comes from the last attempt and may be clear, for instance when the host name could
        // not be resolved.
        on_server_conn_failed(c, ec);
        return;
    }
    // Has to precede start_accept, which gives up on a listener without an open transport.
    l->trnsp = t;
    l->flags |= conn_t::listener_k;
    // on_accept passes this object on to the connections it accepts, so their slots count against
    // the same limits.
    l->admission = std::make_shared<admission_t>(admission_limits);
    setup_conn(l, c);
    on_conn_opened(l);
    start_accept(l);
}

// Keeps one accept pending per listener. on_accept calls this again after a peer is accepted or
// refused, and retry_accept does so after a delay when something failed; closing the listener or
// setting stopping ends the cycle.
void conn_mng_t::start_accept(const conn_ptr_t& l)
{
    if (!l->trnsp || !l->trnsp->is_open() || stopping)
        return;
    trnsp_ptr_t peer;
    create_trnsp_obj(peer, trnsp_stream_k, l->cfg);
    auto peer_stream = boost::dynamic_pointer_cast<client_trnsp_t>(peer);
    auto acceptor = boost::dynamic_pointer_cast<server_trnsp_t>(l->trnsp);
    if (!acceptor)
        return;
    if (!peer_stream) {
        // No transport for the next peer (no memory, no TLS context): later, not never.
        retry_accept(l, boost::asio::error::no_memory);
        return;
    }
    acceptor->async_accept(peer_stream, [this, l, peer](const error_code_t& ec) { on_accept(l, peer, ec); });
}

void conn_mng_t::retry_accept(const conn_ptr_t& l, const error_code_t& ec)
{
    // Only the first failure of a run is logged. After three in a row the log holds one failure
    // line, and on_accept adds "failed accepts: 3" at the next accept that succeeds.
    if (accept_failures++ == 0)
        logger.log_msg(lvl::ERROR, "Listener failed: bound: %s with error: %d:'%s'", l->trnsp->local_addr_str().c_str(),
                       ec.value(), ec.message().c_str());
    // A timer, not a sleep: the connections already open go on meanwhile.
    auto wait = boost::make_shared<boost::asio::steady_timer>(io, std::chrono::milliseconds(accept_retry_ms));
    // The handler holds the timer itself; otherwise the timer would be destroyed on return, which
    // cancels the wait.
    wait->async_wait([this, l, wait](const error_code_t& wec) {
        if (!wec && !stopping)
            start_accept(l);
    });
}

admission_key_t conn_mng_t::admission_key_of(const trnsp_ptr_t&, const address_t& addr, std::optional<std::uint32_t>&)
{
    return admission_key_t::of_addr(addr);
}

// Fills addr, key and owner even when the peer is refused. After true a slot may be held under
// key, and the caller has to give it back if no connection comes of it.
bool conn_mng_t::admit_incoming(const conn_ptr_t& l, const trnsp_ptr_t& peer, address_t& addr, admission_key_t& key,
                                std::optional<std::uint32_t>& owner)
{
    // An IPv4 peer seen through an IPv6 socket gets its IPv4 form here, so both forms lead to the
    // same address key.
    addr = normalize_addr(peer->remote_endpoint().address());
    key = admission_key_of(peer, addr, owner);
    if (!l->admission)
        return true;
    if (l->admission->admit(key))
        return true;
    // Connections closed since the last tick still hold their slots: free them first.
    for (auto& [cid, other] : conns)
        if (other->admitted && (!other->trnsp || !other->trnsp->is_open()))
            release_unsigned(other);
    // release_unsigned is called in the midst of the walk over conns above, so it must not erase
    // entries from it.
    if (l->admission->admit(key))
        return true;
    // One line a second at most: a flood must not become a flood of log lines.
    ++refused_conns;
    // The count covers refusals since the last line: a first one in second 100 is logged as 1,
    // four more in that second stay silent, and the next in second 101 is logged as 5.
    const std::int64_t now = libcore::clock::wall_seconds();
    if (now != refused_logged_at) {
        logger.log_msg(lvl::HINT,
                       "Connection refused: too many connections waiting for sign-in: remote: %s, "
                       "refused=%llu",
                       addr.to_string().c_str(), static_cast<unsigned long long>(refused_conns));
        refused_logged_at = now;
        refused_conns = 0;
    }
    return false;
}

void conn_mng_t::on_accept(const conn_ptr_t& l, const trnsp_ptr_t& peer, const error_code_t& ec_in)
{
    // No new accept is started here, so the cycle ends with the listener.
    if (!l->trnsp || !l->trnsp->is_open()) {
        logger.log_msg(lvl::HINT, "Reset incoming connection: listener is closed");
        return;
    }
    if (ec_in) {
        // The listener itself is fine: its session is not told of a failure.
        peer->close();
        retry_accept(l, ec_in);
        return;
    }
    if (accept_failures > 0) {
        logger.log_msg(lvl::EVENT, "Listener accepting again: bound: %s, failed accepts: %llu",
                       l->trnsp->local_addr_str().c_str(), static_cast<unsigned long long>(accept_failures));
        accept_failures = 0;
    }
    const std::int64_t now = link_clock_s();
    l->trnsp->last_recv_time(now);
    peer->last_recv_time(now);
    peer->last_send_time(now);
    // Judged before the connection becomes anything more (a session the host hears of):
    // a refused one is closed before anything is read or a handshake begins.
    address_t addr;
    admission_key_t key;
    std::optional<std::uint32_t> owner;
    if (!admit_incoming(l, peer, addr, key, owner)) {
        peer->close();
        // A refusal is no fault of the listener, so the next accept starts without the retry
        // delay.
        start_accept(l);
        return;
    }
    conn_ptr_t c;
    create_conn_obj(l->cfg, kind_incoming_k, peer, c);
    if (!c) {
        // admit_incoming may have taken a slot for key, and there is no connection that would
        // return it later.
        if (l->admission)
            l->admission->release(key);
        peer->close();
        retry_accept(l, boost::asio::error::no_memory);
        return;
    }
    c->trnsp = peer;
    c->flags |= conn_t::incoming_k;
    c->peer_addr = addr;
    c->admission_key = key;
    c->peer_uid = owner;
    c->admission = l->admission;
    // The sweep in admit_incoming looks for this mark to find slots it can free; connections with
    // an exempt key stay unmarked and are passed over.
    c->admitted = l->admission && key.kind != admission_key_t::exempt_k;
    setup_conn(c, l->cfg);
    on_conn_opened(c);
    start_accept(l);
}

// True means only that the socket is bound and the connect was handed on; its outcome arrives in
// on_connect. A false return has been reported through on_client_conn_failed, except for a null
// configuration or while stopping.
bool conn_mng_t::open_client_conn(const cfg_ptr_t& c)
{
    if (!c || stopping)
        return false;
    auto ccfg = boost::dynamic_pointer_cast<cli_conn_cfg_t>(c);
    error_code_t ec;
    trnsp_ptr_t t;
    tcp::endpoint local, remote;
    bool ok = false;
    if (ccfg) {
        create_trnsp_obj(t, trnsp_stream_k, c);
        ok = t && make_endpoint(c->bind_addr_ip, c->bind_addr_port, local) &&
             make_endpoint(ccfg->remote_addr_ip, ccfg->remote_addr_port, remote);
        if (ok) {
            t->open(local, ec);
            ok = !ec && t->set_reuse_address(c->reuse_addr) && t->bind(local, ec);
        }
    }
    if (!ok) {
        logger.log_msg(lvl::ERROR, "Unable to create client conn: %d:'%s'", ec.value(), ec.message().c_str());
        on_client_conn_failed(c, ec);
        return false;
    }
    start_connect(c, t, remote);
    return true;
}

void conn_mng_t::start_connect(const cfg_ptr_t& c, const trnsp_ptr_t& t, const tcp::endpoint& remote)
{
    conn_ptr_t conn;
    create_conn_obj(c, kind_outgoing_k, t, conn);
    auto stream = boost::dynamic_pointer_cast<client_trnsp_t>(t);
    if (!c || !conn || !stream)
        return;
    conn->trnsp = t;
    conn->flags |= conn_t::outgoing_k;
    stream->async_connect(remote, [this, conn, c](const error_code_t& ec) { on_connect(conn, c, ec); });
}

// While stopping, neither success nor failure is reported and no recovery is scheduled. setup_conn
// waits until the connect has succeeded, so a failed connection is not set up here.
void conn_mng_t::on_connect(const conn_ptr_t& conn, const cfg_ptr_t& c, const error_code_t& ec)
{
    if (!ec && !stopping) {
        const std::int64_t now = link_clock_s();
        conn->trnsp->last_recv_time(now);
        conn->trnsp->last_send_time(now);
        setup_conn(conn, c);
        on_conn_opened(conn);
        return;
    }
    if (stopping)
        return;
    // Both texts are taken before close, since a closed socket no longer knows its endpoints.
    const std::string local = conn->trnsp->local_addr_str();
    const std::string remote = conn->trnsp->remote_addr_str();
    logger.log_msg(lvl::ERROR, "Unable to open connection: bound: %s, remote: %s with error: %d:'%s'", local.c_str(),
                   remote.c_str(), ec.value(), ec.message().c_str());
    conn->trnsp->close();
    on_client_conn_failed(c, ec);
    if (c->recover_conn) {
        logger.log_msg(lvl::EVENT, "Recovering connection: bound: %s, remote: %s", local.c_str(), remote.c_str());
        schedule_recovery(c);
    }
}

}  // namespace zorvane::libinet::server
