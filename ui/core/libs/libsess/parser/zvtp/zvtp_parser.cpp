/*
 * Runs the framed protocol of a session: received bytes are cut into frames, each frame is checked
 * and read into a message, and the message is either answered here or posted to the host. The
 * accepting end opens the handshake with a ready-to-start, the client answers with an
 * authorization request, and the reply establishes both ends. Outgoing packets are compressed,
 * framed and given to the send handler. A timer pings on quiet client sessions and closes others
 * that stay unauthorized too long. What is remembered about a session lies in its record, so every
 * step takes that record along.
 */
#include <libsess/parser/zvtp/zvtp_parser.h>

#include <libcore/log/log_mng.h>
#include <libcore/time/clock.h>
#include <libcore/time_str.h>
#include <libpkt/envelope/envelope.h>
#include <libpkt/proto/network/network.pb.h>
#include <libpkt/types/pkt_type.h>
#include <libsess/events/event_mng.h>
#include <libsess/session.h>
#include <libsess/states/states.h>
#include <libsess/zvtp_sess_cfg.h>
#include <libsess/zvtp_sess_info.h>

#include <algorithm>

namespace zorvane::libsess::parser::zvtp {

namespace log = libcore::log;
namespace envelope = libpkt::envelope;
namespace pt = libpkt::types;
using libpkt::proto::zvtp_pkt_t;
using libpkt::types::auth_reply_k;
using libpkt::types::auth_request_k;
using libpkt::types::client_denied_k;
using libpkt::types::direction_e;
using libpkt::types::ping_k;
using libpkt::types::pkt_type_e;
using libpkt::types::pkt_type_info_t;
using libpkt::types::pong_k;
using libpkt::types::ready_to_start_k;

namespace {
const char* const parse_fn = "zorvane::libsess::parser::zvtp::zvtp_parser_t::parse_header";
const char* const send_fn = "zorvane::libsess::parser::zvtp::zvtp_parser_t::send_data";

// Built byte by byte, so neither the machine's byte order nor the alignment of p matters: 00 01 00
// 00 gives 256.
std::uint32_t read_le32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
}  // namespace

void zvtp_parser_t::on_open(const sess_ptr_t& rec, const conn_ptr_t& conn)
{
    // Only the accepting end speaks first; the end that opened the connection waits for this
    // packet and answers it with its authorization request.
    if (!conn || !conn->is_accepted())
        return;
    libpkt::proto::ready_to_start_t msg;
    msg.set_value(1);
    send_pkt(rec, conn, ready_to_start_k, msg);
}

void zvtp_parser_t::on_timer(const sess_ptr_t& rec, std::uint64_t now_ms)
{
    // With no settings, or settings of another class, there is neither a ping nor a timeout.
    auto cfg = std::dynamic_pointer_cast<zvtp_sess_cfg_t>(rec->get_cfg());
    if (!cfg)
        return;
    const int state = rec->get_state();
    const int type = rec->get_sess_type();
    if (state == session::established_k && type == session::client_sess_k) {
        // The last send time is in whole seconds, so now_ms is brought to seconds first. Any write
        // puts the ping off: with an interval of 30 and a last write at second 100, it goes out
        // once now_ms reaches 130000.
        if (rec->conn && std::int64_t(now_ms / 1000) - rec->conn->last_send_time() >= cfg->ping_interval) {
            libpkt::proto::ping_t ping;
            ping.set_value(1);
            send_pkt(rec, rec->conn, ping_k, ping);
        }
        return;
    }
    // A client session that is not yet established is left alone; the authorization timeout is for
    // the other session types.
    if (state == session::established_k || type == session::client_sess_k)
        return;
    const std::uint64_t since = rec->get_state_time();
    // The first test guards the unsigned subtraction: a state time later than now_ms would wrap to
    // a huge age and close a fresh session. With a state time of 5000 and a timeout of 10, the
    // session closes from 15000 on.
    if (now_ms >= since && now_ms - since >= std::uint64_t(cfg->auth_timeout) * 1000) {
        log::logger.log_msg(log::EVENT, "Closing session: non authorized timeout");
        call_close_handler(rec);
    }
}

void zvtp_parser_t::fail(const conn_ptr_t& conn, const char* what, int type)
{
    // A negative type stands for a failure found in the frame header, before any packet type was
    // known.
    if (type < 0)
        log::logger.log_msg(log::ERROR, "%s: %s", parse_fn, what);
    else
        log::logger.log_msg(log::ERROR, "%s: packet (%d): %s", parse_fn, type, what);
    // This does not stop the caller by itself, so parse_header leaves its loop after each call.
    conn->close_transport();
}

bool zvtp_parser_t::valid_on_session(const sess_ptr_t& rec, int type)
{
    // Only a client session answers a ready-to-start. Types not named in this method are left for
    // dispatch_pkt to accept or refuse.
    if (type == ready_to_start_k)
        return rec->get_sess_type() == session::client_sess_k;
    // One authorization per session: a second one would declare the peer anew.
    if (type == auth_request_k)
        return rec->get_sess_type() == session::accepted_sess_k && rec->get_state() != session::established_k;
    return true;
}

// Being established does not end this: the handshake sets the state, while the signed-in flag is
// set apart from it, and the small limits last until then.
bool zvtp_parser_t::is_unsigned_peer(const sess_ptr_t& rec)
{
    return rec->get_sess_type() == session::accepted_sess_k && !rec->get_signed_in();
}

// Takes whole frames off the front of data and leaves an incomplete tail there, to be completed by
// later bytes. One call may handle several frames or none. The checks run from header to envelope
// to payload, so each step works only on what the earlier ones let through.
void zvtp_parser_t::parse_header(const sess_ptr_t& rec, const conn_ptr_t& conn, std::string& data)
{
    // Taken once per call: if handling a frame signs the peer in, the frames after it in the same
    // buffer are still held to the earlier limits.
    const bool unsigned_peer = is_unsigned_peer(rec);
    const std::uint32_t cap = unsigned_peer ? max_unsigned_frame_size_k : std::min(frame_cap(), max_frame_size_k);
    std::size_t pos = 0;
    const std::size_t size = data.size();
    // A header is judged as soon as its five bytes are here, so a bad one cannot
    // hold the connection open waiting for a sixth.
    while (size - pos >= header_size_k) {
        const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + pos;
        if (p[0] != start_byte_k) {
            fail(conn, "invalid start byte", -1);
            break;
        }
        // Checked before the frame is awaited, so a peer cannot make us hold more.
        const std::uint32_t len = read_le32(p + 1);
        // The cap itself is allowed: an unsigned peer may announce 65536 bytes but not 65537.
        if (len == 0 || len > cap) {
            fail(conn, "invalid size value", -1);
            break;
        }
        // The loop condition keeps this subtraction from wrapping. With 12 bytes left and a length
        // of 8, only 7 bytes of the envelope are here, so the frame waits.
        if (size - pos - header_size_k < len)
            break;

        zvtp_pkt_t pkt;
        const bool parsed = envelope::parse_packet(p + header_size_k, len, pkt);
        // Read even when parsing failed, so that the log can name the type; 0 stands for none.
        const int type = pkt.has_type() ? static_cast<int>(pkt.type()) : 0;
        if (!parsed) {
            fail(conn, "unknown packet type", type);
            break;
        }
        // Only the bulk types are ever compressed, and never before sign-in.
        if (envelope::is_compressed(pkt) && (unsigned_peer || !is_compressed_type(type))) {
            fail(conn, "unable to decompress", type);
            break;
        }
        const bool compressed = envelope::is_compressed(pkt);
        // Has to come before the payload is restored, because restoring makes room for the
        // declared size. A plain payload is judged by its real size.
        if (!payload_size_fits(type, compressed ? pkt.orig_size() : pkt.payload().size())) {
            fail(conn, "payload over its size cap", type);
            break;
        }
        if (!decompress_payload(pkt)) {
            fail(conn, "unable to decompress", type);
            break;
        }
        // Entries can only be counted in the restored bytes, and are counted before reading them
        // builds an object for each.
        if (!payload_entries_fit(type, pkt.payload())) {
            fail(conn, "payload over its entries cap", type);
            break;
        }
        msg_ptr_t msg;
        // The session check comes first, so a handshake packet at the wrong end is refused without
        // its payload being read.
        if (!valid_on_session(rec, type) || !dispatch_pkt(pkt.payload(), type, msg)) {
            fail(conn, "unknown packet type", type);
            break;
        }
        // The offset moves past header and envelope together: a length of 20 advances it by 25.
        pos += header_size_k + len;
        handle_packet(rec, conn, type, msg);
    }
    // The frames handled so far are gone either way; a failed one stays, unread.
    if (pos > 0)
        data.erase(0, pos);
}

bool zvtp_parser_t::dispatch_pkt(const std::string& payload, int type, msg_ptr_t& out)
{
    // A message set by an earlier reader is kept. dispatch_for relies on this when it tries the
    // receiver's own types first and then calls this method.
    if (out)
        return true;
    // The handshake, keep-alive and refusal: the types both ends of every session read.
    const pkt_type_info_t* e = pt::find_pkt_type(static_cast<std::uint32_t>(type));
    // A type missing from the table, or one that travels in one direction only, gives false here;
    // an override has to read the latter.
    return e && e->direction == direction_e::either_k && read_payload(payload, e->type, out);
}

bool zvtp_parser_t::read_payload(const std::string& payload, pkt_type_e type, msg_ptr_t& out)
{
    // Held in a local until it is known to be good, so a failed read leaves out as it was.
    auto msg = envelope::parse_payload(type, payload);
    if (!msg)
        return false;
    out = std::move(msg);
    return true;
}

void zvtp_parser_t::handle_packet(const sess_ptr_t& rec, const conn_ptr_t& conn, int type, const msg_ptr_t& msg)
{
    // The casts below are unchecked. They hold because dispatch_pkt has read msg into the class
    // that belongs to type, so the two must come from the same call.
    switch (type) {
    case ready_to_start_k:
        send_auth_request(rec, conn);
        break;
    case auth_request_k:
        send_auth_reply(rec, conn, static_cast<const libpkt::proto::auth_request_t&>(*msg));
        break;
    case auth_reply_k:
        on_auth_reply(rec, conn, static_cast<const libpkt::proto::auth_reply_t&>(*msg));
        break;
    case ping_k:
        send_pong(rec, conn);
        break;
    // Needs no answer, but is named here so that it does not reach the host as a message.
    case pong_k:
        break;
    case client_denied_k:
        on_client_denied(rec, conn, static_cast<const libpkt::proto::client_denied_t&>(*msg));
        break;
    default:
        // The event manager is held weakly: once it is gone the message is dropped. A session
        // handle that is gone is passed on as null.
        if (auto em = event_mng.lock())
            em->post_message(rec->session.lock(), msg, type);
        break;
    }
}

void zvtp_parser_t::send_pkt(const sess_ptr_t& rec, const conn_ptr_t& conn, int type,
                             const google::protobuf::MessageLite& msg)
{
    send_data(rec, conn, std::make_shared<zvtp_pkt_t>(envelope::make_packet(static_cast<pkt_type_e>(type), msg)));
}

void zvtp_parser_t::send_auth_request(const sess_ptr_t& rec, const conn_ptr_t& conn)
{
    libpkt::proto::auth_request_t req;
    // Without details of this class the request still goes out, with these fields unset.
    if (auto info = std::dynamic_pointer_cast<zvtp_sess_info_t>(rec->get_info())) {
        req.mutable_service()->set_type(static_cast<libpkt::data::service_type_t::types_e>(info->service_type));
        *req.mutable_version() = info->version;
        req.mutable_platform()->set_type(static_cast<libpkt::data::platform_type_t::types_e>(info->platform));
        req.mutable_proto()->set_type(static_cast<libpkt::data::proto_type_t::types_e>(info->proto));
    }
    send_pkt(rec, conn, auth_request_k, req);
}

void zvtp_parser_t::send_auth_reply(const sess_ptr_t& rec, const conn_ptr_t& conn,
                                    const libpkt::proto::auth_request_t& req)
{
    auto peer = std::make_shared<zvtp_sess_info_t>();
    peer->platform = req.platform().type();
    peer->proto = req.proto().type();
    peer->service_type = req.service().type();
    peer->version = req.version();
    // Stored before the session is established, so a state handler already finds the peer's
    // details in the record.
    rec->set_peer_info(std::move(peer));

    libpkt::proto::auth_reply_t reply;
    reply.mutable_status()->set_error(libpkt::data::error_type_t::success_k);
    // Handed to the send handler before the state change is announced, so whatever a state handler
    // sends comes after the reply.
    send_pkt(rec, conn, auth_reply_k, reply);
    set_established(rec, conn);
}

void zvtp_parser_t::on_auth_reply(const sess_ptr_t& rec, const conn_ptr_t& conn,
                                  const libpkt::proto::auth_reply_t& reply)
{
    const int code = reply.status().error();
    if (code == libpkt::data::error_type_t::success_k)
        set_established(rec, conn);
    else
        on_error(rec, conn, code);
}

void zvtp_parser_t::on_client_denied(const sess_ptr_t& rec, const conn_ptr_t& conn,
                                     const libpkt::proto::client_denied_t& denied)
{
    auto info = std::make_shared<states::error_info_t>();
    // Copies the whole error message from the packet, where on_error has only a code to build one
    // from.
    info->error = denied.error();
    call_state_handler(rec, session::error_k, info);
}

void zvtp_parser_t::send_pong(const sess_ptr_t& rec, const conn_ptr_t& conn)
{
    libpkt::proto::pong_t pong;
    pong.set_value(1);
    send_pkt(rec, conn, pong_k, pong);
}

void zvtp_parser_t::set_established(const sess_ptr_t& rec, const conn_ptr_t& conn)
{
    // State and time are written before the handler is called, so it reads the new values. The
    // time comes from the monotonic clock, whose milliseconds the record keeps.
    rec->set_state(session::established_k);
    rec->set_state_time(libcore::clock::mono_ms());
    call_state_handler(rec, session::established_k);
}

void zvtp_parser_t::on_error(const sess_ptr_t& rec, const conn_ptr_t& conn, int code)
{
    // Announces the error to the state handler; the state in the record is not changed here.
    call_state_handler(rec, session::error_k, std::make_shared<states::error_info_t>(code));
}

void zvtp_parser_t::send_data(const sess_ptr_t& rec, const conn_ptr_t& conn, const pkt_ptr_t& pkt)
{
    // Works on the caller's packet, not on a copy, so the packet may hold a compressed payload
    // afterwards.
    compress_payload(*pkt);
    std::string frame;
    // A packet that cannot be framed is logged and dropped; the session stays open.
    if (!frame_packet(*pkt, frame)) {
        log::logger.log_msg(log::ERROR, "%s: data->SerializeToArray() returns error", send_fn);
        return;
    }
    call_send_handler(conn, frame);
}

bool zvtp_parser_t::is_compressed_type(int type) { return pt::is_compressed_type(static_cast<std::uint32_t>(type)); }

void zvtp_parser_t::compress_payload(zvtp_pkt_t& pkt) { envelope::compress_payload(pkt); }

bool zvtp_parser_t::decompress_payload(zvtp_pkt_t& pkt) { return envelope::decompress_payload(pkt); }

bool zvtp_parser_t::frame_packet(const zvtp_pkt_t& pkt, std::string& frame)
{
    // Lite serialisation does not check required fields by itself.
    if (!pkt.IsInitialized())
        return false;
    const std::size_t n = pkt.ByteSizeLong();
    // The length counts the envelope without the header: 300 bytes make a frame of 305 that starts
    // 0A 2C 01 00 00.
    frame.assign(header_size_k + n, '\0');
    auto* p = reinterpret_cast<unsigned char*>(frame.data());
    p[0] = start_byte_k;
    p[1] = static_cast<unsigned char>(n);
    p[2] = static_cast<unsigned char>(n >> 8);
    p[3] = static_cast<unsigned char>(n >> 16);
    p[4] = static_cast<unsigned char>(n >> 24);
    if (!pkt.SerializeToArray(p + header_size_k, static_cast<int>(n))) {
        // Leaves no half-written frame behind for a caller to send.
        frame.clear();
        return false;
    }
    return true;
}

// The frame is passed as a modifiable reference, so the handler may take its contents; send_data
// does not use it again. Without a handler the bytes are dropped.
void zvtp_parser_t::call_send_handler(const conn_ptr_t& conn, std::string& frame)
{
    if (handlers && handlers->send_handler)
        handlers->send_handler(conn, frame);
}

void zvtp_parser_t::call_close_handler(const sess_ptr_t& rec)
{
    // The record holds its handle weakly, so the handler may be given a null session.
    if (handlers && handlers->close_handler)
        handlers->close_handler(rec->session.lock());
}

void zvtp_parser_t::call_state_handler(const sess_ptr_t& rec, int state,
                                       const std::shared_ptr<session::state_info_t>& info)
{
    if (handlers && handlers->state_handler)
        handlers->state_handler(rec->session.lock(), static_cast<session::sess_state_e>(state), info);
}

}  // namespace zorvane::libsess::parser::zvtp
