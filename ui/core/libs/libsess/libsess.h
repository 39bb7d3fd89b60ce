#pragma once
// What a program calls to run its sessions. Apart from startup and cleanup,
// every call posts its work to the "ASIO" thread and returns at once; results
// come back as events on the "SESSEVT" thread and through the handle's getters.
#include <libinet/server/conn_cfg.h>
#include <libpkt/proto/common/common.pb.h>
#include <libpkt/types/pkt_type.h>
#include <libsess/events/event_handlers.h>
#include <libsess/session.h>
#include <libsess/session/sess_cfg.h>
#include <libsess/zvtp_sess_cfg.h>
#include <libsess/zvtp_sess_info.h>

#include <boost/asio/ip/address.hpp>
#include <boost/shared_ptr.hpp>
#include <google/protobuf/message_lite.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace zorvane::libsess {

using conn_cfg_ptr_t = boost::shared_ptr<libinet::server::conn_cfg_t>;

// Starts the events thread and the session manager; a second call keeps the
// first handlers. Always true.
bool startup(const std::shared_ptr<event_handlers_t>& handlers);
// Stops both; events still queued are never delivered.
void cleanup();

// Who owns the peer's end of an accepted loopback connection: (peer end, our
// end, uid out) / found. Asked once per connection on the "ASIO" thread as it is
// accepted, before a byte of it is read; the answer is the session's peer uid.
// Without one, or when it fails, the owner stays unknown.
using peer_owner_lookup_t = std::function<bool(const session::endpoint_t&, const session::endpoint_t&, std::uint32_t&)>;
void set_peer_owner_lookup(peer_owner_lookup_t lookup);
// Which of those owners the host trusts (root, its group): their connections take no
// slot of the caps on connections waiting for sign-in, which every other local user
// meets per user, whatever loopback address it connects from.
void set_trusted_owner(std::function<bool(std::uint32_t uid)> trusted);

// A server (kind 1) or client (kind 2) session, announced, then opened from conn_cfg.
void open_session(const std::shared_ptr<session::sess_cfg_t>& cfg, const std::shared_ptr<session::sess_info_t>& info,
                  const conn_cfg_ptr_t& conn_cfg, const std::shared_ptr<session::sess_ctx_t>& ctx);
void create_session(const std::shared_ptr<session::sess_cfg_t>& cfg, const std::shared_ptr<session::sess_info_t>& info,
                    const std::shared_ptr<session::sess_ctx_t>& ctx);
void close_session(const std::shared_ptr<session_t>& session);
void remove_session(const std::shared_ptr<session_t>& session);
// Dropped without notice unless the session is established and not a listener.
void send_message(const std::shared_ptr<session_t>& session,
                  const std::shared_ptr<google::protobuf::MessageLite>& message, libpkt::types::pkt_type_e type);
// Sends the refusal (when its code is not 0) and closes; `error` is moved out.
void deny_client(const std::shared_ptr<session_t>& session, libpkt::data::error_type_t& error);
// The host has signed the peer in: its frames may now be large and compressed, and its
// connection leaves the caps on connections waiting for sign-in.
void set_signed_in(const std::shared_ptr<session_t>& session);
// Reverse look-up; its result arrives as on_nslookup_done. Nothing for an unspecified address.
void nslookup(const boost::asio::ip::address& addr);
void reopen_session(const std::shared_ptr<session_t>& session, const conn_cfg_ptr_t& conn_cfg);
void update_session(const std::shared_ptr<session_t>& session, const conn_cfg_ptr_t& conn_cfg);

}  // namespace zorvane::libsess
