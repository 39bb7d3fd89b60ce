// LZ4 of the bulk packet types, and its careful undoing on receipt.
#include <libsess/parser/zvtp/zvtp_parser.h>

#include <libpkt/proto/network/network.pb.h>

#include <lz4.h>

namespace zorvane::libsess::parser::zvtp {

using libpkt::proto::zvtp_pkt_t;

namespace {
// Marks a payload as an LZ4 block. compress_payload sets it beside the other flag bits, and
// decompress_payload tests it alone.
constexpr std::uint32_t compressed_bit_k = 1;
}

bool zvtp_parser_t::is_compressed_type(int type)
{
    switch (type) {
    case 101:
    case 111:
    case 121:
    case 141:
    case 151:
    case 170:
        return true;
    default:
        return false;
    }
}

void zvtp_parser_t::compress_payload(zvtp_pkt_t& pkt)
{
    const std::string& payload = pkt.payload();
    // LZ4 takes its lengths as int, so the size is bounded before the casts below.
    if (payload.empty() || payload.size() > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE))
        return;
    const int bound = LZ4_compressBound(static_cast<int>(payload.size()));
    if (bound <= 0)
        return;
    std::string block(static_cast<std::size_t>(bound), '\0');
    const int n = LZ4_compress_default(payload.data(), block.data(), static_cast<int>(payload.size()), bound);
    // Zero means LZ4 failed. A block that saves nothing is dropped and the packet stays plain: 100
    // bytes packed into 100 are sent as they were, packed into 99 they are replaced.
    if (n <= 0 || static_cast<std::size_t>(n) >= payload.size())
        return;
    block.resize(static_cast<std::size_t>(n));
    // Read before the swap: payload refers to the packet's own string, which holds the block
    // afterwards.
    pkt.set_orig_size(static_cast<std::uint32_t>(payload.size()));
    auto* flags = pkt.mutable_flags();
    flags->set_flags(flags->flags() | compressed_bit_k);
    pkt.mutable_payload()->swap(block);
}

bool zvtp_parser_t::decompress_payload(zvtp_pkt_t& pkt)
{
    // A payload without the bit is already plain, which counts as success.
    if (!pkt.has_flags() || (pkt.flags().flags() & compressed_bit_k) == 0)
        return true;
    const std::uint32_t size = pkt.orig_size();
    // The declared size is checked before anything is allocated for it.
    if (size == 0 || size > max_frame_size_k)
        return false;
    const std::string& payload = pkt.payload();
    if (payload.empty() || payload.size() > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE))
        return false;
    std::string out(size, '\0');
    const int n =
        LZ4_decompress_safe(payload.data(), out.data(), static_cast<int>(payload.size()), static_cast<int>(size));
    // A negative result is a malformed block, and a short one fails too: 990 bytes restored where
    // 1000 were declared are refused.
    if (n < 0 || static_cast<std::uint32_t>(n) != size)
        return false;
    // Only a full restore replaces the payload. The flag bit stays set, so a packet goes through
    // here once.
    pkt.mutable_payload()->swap(out);
    return true;
}

}  // namespace zorvane::libsess::parser::zvtp
