#pragma once
// The framed protocol: frame = 0x0A, 32-bit little-endian length, envelope.
// Answers the handshake, ping and refusal itself, hands every other packet to
// the host as a message event. Which types a peer reads, into which class, and
// which are compressed is libpkt's packet-type table.
#include <libpkt/types/pkt_type.h>
#include <libsess/parser/proto_parser.h>

#include <google/protobuf/message_lite.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zorvane::libpkt::proto {
class auth_request_t;
class auth_reply_t;
class client_denied_t;
}  // namespace zorvane::libpkt::proto

namespace zorvane::libsess::parser::zvtp {

using msg_ptr_t = std::shared_ptr<google::protobuf::MessageLite>;

class zvtp_parser_t : public proto_parser_t {
public:
    static constexpr std::uint8_t start_byte_k = 0x0A;
    static constexpr std::size_t header_size_k = 5;
    // Neither an envelope nor a decompressed payload may claim more than this.
    static constexpr std::uint32_t max_frame_size_k = 64u * 1024 * 1024;
    // An accepted peer the host has not signed in yet gets this much, uncompressed.
    static constexpr std::uint32_t max_unsigned_frame_size_k = 64u * 1024;

    void on_open(const sess_ptr_t& rec, const conn_ptr_t& conn) override;
    void on_timer(const sess_ptr_t& rec, std::uint64_t now_ms) override;
    void parse_header(const sess_ptr_t& rec, const conn_ptr_t& conn, std::string& data) override;
    void send_data(const sess_ptr_t& rec, const conn_ptr_t& conn, const pkt_ptr_t& pkt) override;

    // Reads `payload` into a new message of the class of `type`; true when `out` is set.
    virtual bool dispatch_pkt(const std::string& payload, int type, msg_ptr_t& out);
    // `payload` read into a new message of the class of `type`; `out` untouched when it is not one.
    static bool read_payload(const std::string& payload, libpkt::types::pkt_type_e type, msg_ptr_t& out);
    // A receiver's own bounds, past the shared ones: the largest frame it waits
    // for once the peer is signed in, the largest payload of a type (judged on
    // its declared size, before it is restored), and whether the payload's
    // repeated entries fit before it is read.
    virtual std::uint32_t frame_cap() const { return max_frame_size_k; }
    virtual bool payload_size_fits(int /*type*/, std::size_t /*size*/) const { return true; }
    virtual bool payload_entries_fit(int /*type*/, const std::string& /*payload*/) const { return true; }
    virtual void set_established(const sess_ptr_t& rec, const conn_ptr_t& conn);
    virtual void on_error(const sess_ptr_t& rec, const conn_ptr_t& conn, int code);

    void handle_packet(const sess_ptr_t& rec, const conn_ptr_t& conn, int type, const msg_ptr_t& msg);
    void send_pkt(const sess_ptr_t& rec, const conn_ptr_t& conn, int type, const google::protobuf::MessageLite& msg);
    void send_auth_request(const sess_ptr_t& rec, const conn_ptr_t& conn);
    void send_auth_reply(const sess_ptr_t& rec, const conn_ptr_t& conn, const libpkt::proto::auth_request_t& req);
    void on_auth_reply(const sess_ptr_t& rec, const conn_ptr_t& conn, const libpkt::proto::auth_reply_t& reply);
    void on_client_denied(const sess_ptr_t& rec, const conn_ptr_t& conn, const libpkt::proto::client_denied_t& denied);
    void send_pong(const sess_ptr_t& rec, const conn_ptr_t& conn);

    // LZ4 of a bulk type, only when the block comes out shorter than the payload.
    static void compress_payload(libpkt::proto::zvtp_pkt_t& pkt);
    // False when a compressed payload cannot be restored to exactly its size.
    static bool decompress_payload(libpkt::proto::zvtp_pkt_t& pkt);
    static bool is_compressed_type(int type);
    // The frame of one envelope; false (nothing written) when it lacks its type.
    static bool frame_packet(const libpkt::proto::zvtp_pkt_t& pkt, std::string& frame);

    void call_send_handler(const conn_ptr_t& conn, std::string& frame);
    void call_close_handler(const sess_ptr_t& rec);
    void call_state_handler(const sess_ptr_t& rec, int state,
                            const std::shared_ptr<session::state_info_t>& info = nullptr);

private:
    // The handshake packets each belong to one end of a session.
    static bool valid_on_session(const sess_ptr_t& rec, int type);
    // An accepted peer that has not signed in: small frames, nothing to inflate.
    static bool is_unsigned_peer(const sess_ptr_t& rec);
    void fail(const conn_ptr_t& conn, const char* fmt, int type);
};

}  // namespace zorvane::libsess::parser::zvtp
