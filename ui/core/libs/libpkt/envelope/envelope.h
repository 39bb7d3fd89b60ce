#pragma once
// The packet envelope zvtp_pkt_t: building a packet from a message, the
// compression of its payload and its undoing, and turning a received payload
// back into the message of its type. The session layer frames and sends it.

#include <libpkt/proto/network/network.pb.h>
#include <libpkt/types/pkt_type.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zorvane::libpkt::envelope {

// Bit 0 of pkt_flags_t.flags: the payload is one LZ4 block of orig_size bytes.
constexpr std::uint32_t compressed_flag_k = proto::zvtp_pkt_t_pkt_flags_t_flags_e_compressed_k;

// An envelope with `type` and the serialised message as `payload`; never
// `flags` or `orig_size`.
proto::zvtp_pkt_t make_packet(types::pkt_type_e type, const google::protobuf::MessageLite& msg);

bool is_compressed(const proto::zvtp_pkt_t& pkt);

// For a type whose payloads are compressed: replaces the payload by its LZ4
// block when that block is non-empty and shorter, sets orig_size and adds bit 0
// to the flags (creating them when absent). True when the packet was changed.
bool compress_payload(proto::zvtp_pkt_t& pkt);

// Restores a compressed payload in place: with bit 0 clear there is nothing to
// do; otherwise the LZ4 block must decompress to exactly orig_size bytes
// (1 to max_parse_size_k), using the whole block. False, the packet unchanged,
// when it does not.
bool decompress_payload(proto::zvtp_pkt_t& pkt);

// Parses a received envelope (its type required and declared).
bool parse_packet(const void* data, std::size_t size, proto::zvtp_pkt_t& pkt);

// An uncompressed payload parsed into a new object of the class of the type;
// null for a number that is not a packet type or bytes that do not parse.
std::unique_ptr<google::protobuf::MessageLite> parse_payload(std::uint32_t type, const std::string& plain);

}  // namespace zorvane::libpkt::envelope
