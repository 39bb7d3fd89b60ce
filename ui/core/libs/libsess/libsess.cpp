/*
 * Passes the host's calls on to the session manager in g_mng and keeps the event manager in
 * g_events. startup has to come first: session calls made while g_mng is empty return without
 * effect. The two owner callbacks can be set at any time, as they are stored outside the manager
 * object. Few arguments are checked here; whether a session can take the work is decided later,
 * when the manager runs it.
 */
#include <libsess/libsess.h>

#include <libpkt/envelope/envelope.h>
#include <libpkt/proto/network/network.pb.h>
#include <libsess/events/event_mng.h>
#include <libsess/manager/session_mng.h>

#include <boost/make_shared.hpp>

namespace zorvane::libsess {

namespace {
// Set and cleared by startup and cleanup only, while no other thread uses the library.
std::shared_ptr<events::event_mng_t> g_events;
std::shared_ptr<manager::session_mng_t> g_mng;
}  // namespace

void set_peer_owner_lookup(peer_owner_lookup_t lookup)
{
    manager::session_mng_t::set_peer_owner_lookup(std::move(lookup));
}

void set_trusted_owner(std::function<bool(std::uint32_t uid)> trusted)
{
    manager::session_mng_t::set_trusted_owner(std::move(trusted));
}

bool startup(const std::shared_ptr<event_handlers_t>& handlers)
{
    if (!g_events) {
        // Built before the session manager, which is given g_events and posts to it as soon as it
        // creates a session.
        g_events = std::make_shared<events::event_mng_t>(handlers);
        g_events->startup();
    }
    if (g_mng)
        return true;
    g_mng = std::make_shared<manager::session_mng_t>(boost::make_shared<manager::session_mng_cfg_t>(), g_events);
    g_mng->startup();
    return true;
}

void cleanup()
{
    if (g_mng) {
        // The reverse of startup: closing sessions can still post events, so the event manager
        // goes last.
        g_mng->cleanup();
        g_mng.reset();
    }
    if (g_events) {
        g_events->cleanup();
        g_events.reset();
    }
}

void open_session(const std::shared_ptr<session::sess_cfg_t>& cfg, const std::shared_ptr<session::sess_info_t>& info,
                  const conn_cfg_ptr_t& conn_cfg, const std::shared_ptr<session::sess_ctx_t>& ctx)
{
    if (g_mng)
        g_mng->post_open_session(cfg, info, conn_cfg, ctx);
}

void create_session(const std::shared_ptr<session::sess_cfg_t>& cfg, const std::shared_ptr<session::sess_info_t>& info,
                    const std::shared_ptr<session::sess_ctx_t>& ctx)
{
    if (g_mng)
        g_mng->post_create_sess(cfg, info, ctx);
}

void close_session(const std::shared_ptr<session_t>& session)
{
    if (g_mng)
        g_mng->post_close_sess(session);
}

void remove_session(const std::shared_ptr<session_t>& session)
{
    if (g_mng)
        g_mng->post_remove_sess(session);
}

void send_message(const std::shared_ptr<session_t>& session,
                  const std::shared_ptr<google::protobuf::MessageLite>& message, libpkt::types::pkt_type_e type)
{
    // A message that encodes to 0 bytes is dropped here. The session's state is not tested at this
    // point, since it may change before the posted packet is handled.
    if (!g_mng || !message || !libpkt::types::is_valid_pkt_type(type) || message->ByteSizeLong() == 0)
        return;
    auto pkt = std::make_shared<libpkt::proto::zvtp_pkt_t>(libpkt::envelope::make_packet(type, *message));
    g_mng->post_send_pkt(session, pkt);
}

void set_signed_in(const std::shared_ptr<session_t>& session)
{
    if (g_mng && session)
        g_mng->post_signed_in(session);
}

void deny_client(const std::shared_ptr<session_t>& session, libpkt::data::error_type_t& error)
{
    if (!g_mng)
        return;
    if (error.error() != 0) {
        auto msg = std::make_shared<libpkt::proto::client_denied_t>();
        // Swapping leaves the caller's `error` with the new message's empty contents.
        msg->mutable_error()->Swap(&error);
        // Posted ahead of the close, so that the refusal is handed over while the session is still
        // open.
        send_message(session, msg, libpkt::types::client_denied_k);
    }
    close_session(session);
}

void nslookup(const boost::asio::ip::address& addr)
{
    // No event answers a call that is dropped here, so a host must not wait for one.
    if (!g_mng || addr.is_unspecified())
        return;
    g_mng->post_name_lookup(addr);
}

void reopen_session(const std::shared_ptr<session_t>& session, const conn_cfg_ptr_t& conn_cfg)
{
    if (g_mng)
        g_mng->post_open_sess(session, conn_cfg);
}

void update_session(const std::shared_ptr<session_t>& session, const conn_cfg_ptr_t& conn_cfg)
{
    if (g_mng)
        g_mng->post_update_sess_cfg(session, conn_cfg);
}

}  // namespace zorvane::libsess
