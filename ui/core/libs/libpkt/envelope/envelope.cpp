/*
 * Builds packets, compresses and restores their payloads with LZ4, and parses what is received. A
 * sender calls make_packet and then compress_payload; a receiver calls parse_packet,
 * decompress_payload and then parse_payload, which expects plain bytes. The compressed flag and
 * orig_size in the packet carry the state between the two sides.
 */
#include <libpkt/envelope/envelope.h>
#include <libpkt/parse_peer.h>

#include <lz4.h>

namespace zorvane::libpkt::envelope {

proto::zvtp_pkt_t make_packet(types::pkt_type_e type, const google::protobuf::MessageLite& msg)
{
    proto::zvtp_pkt_t pkt;
    pkt.set_type(static_cast<proto::zvtp_pkt_t_pkt_type_e>(type));
    msg.SerializeToString(pkt.mutable_payload());
    return pkt;
}

bool is_compressed(const proto::zvtp_pkt_t& pkt)
{
    return pkt.has_flags() && (pkt.flags().flags() & compressed_flag_k) != 0;
}

bool compress_payload(proto::zvtp_pkt_t& pkt)
{
    // A packet that is already compressed is left alone, since a second pass would overwrite
    // orig_size with the size of the block.
    if (!types::is_compressed_type(pkt.type()) || is_compressed(pkt))
        return false;
    const std::string& plain = pkt.payload();
    if (plain.empty() || plain.size() > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE))
        return false;
    std::string block(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(plain.size()))), '\0');
    const int n = LZ4_compress_default(plain.data(), block.data(), static_cast<int>(plain.size()),
                                       static_cast<int>(block.size()));
    // A block that is not shorter is dropped and the packet stays plain, without flag or
    // orig_size.
    if (n <= 0 || static_cast<std::size_t>(n) >= plain.size())
        return false;
    block.resize(static_cast<std::size_t>(n));
    // Must come before the swap: `plain` refers to the payload itself and would then give the size
    // of the block.
    pkt.set_orig_size(static_cast<std::uint32_t>(plain.size()));
    pkt.mutable_payload()->swap(block);
    auto* flags = pkt.mutable_flags();
    flags->set_flags(flags->flags() | compressed_flag_k);
    return true;
}

bool decompress_payload(proto::zvtp_pkt_t& pkt)
{
    if (!is_compressed(pkt))
        return true;
    const std::uint32_t orig = pkt.orig_size();
    const std::string& block = pkt.payload();
    // The declared size is checked before anything is allocated for it.
    if (orig == 0 || orig > max_parse_size_k || block.empty() ||
        block.size() > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE))
        return false;
    std::string plain(orig, '\0');
    const int n =
        LZ4_decompress_safe(block.data(), plain.data(), static_cast<int>(block.size()), static_cast<int>(plain.size()));
    // A block that yields fewer bytes than declared is refused too, so the payload has no zero
    // padding at its end.
    if (n < 0 || static_cast<std::uint32_t>(n) != orig)
        return false;
    // The flag and orig_size stay set, so is_compressed remains true; call this once per packet.
    pkt.mutable_payload()->swap(plain);
    return true;
}

bool parse_packet(const void* data, std::size_t size, proto::zvtp_pkt_t& pkt) { return parse_peer(pkt, data, size); }

std::unique_ptr<google::protobuf::MessageLite> parse_payload(std::uint32_t type, const std::string& plain)
{
    auto msg = types::new_message(type);
    if (!msg || !parse_peer(*msg, plain))
        return nullptr;
    return msg;
}

}  // namespace zorvane::libpkt::envelope
