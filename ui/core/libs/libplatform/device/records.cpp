/*
 * Serialises flow records and DNS messages into byte buffers, little-endian on every host, and
 * packs a flow's source counts into the 16 reserved bytes of its record. The append functions grow
 * a vector and write at its old end, while write_flow_record fills memory that the caller has
 * sized with flow_record_size. Source counts go through put_source_counts before the record is
 * written and come back through read_source_counts.
 */
#include <libplatform/device/records.h>

#include <bit>
#include <cstring>

namespace zorvane::libplatform::device {

// Shifts make the byte order independent of the host: 0x1234 is written as 34 12.
void put_u16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_u64(std::uint8_t* p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Each UTF-16 code unit takes two bytes and no terminator is added, so a path of 10 units adds 20
// bytes to the fixed part.
std::size_t flow_record_size(std::u16string_view path) { return flow_record_fixed_size + 2 * path.size(); }

std::size_t flow_record_size(const flow_record_t& rec) { return flow_record_size(rec.application_path); }

void write_flow_record(const flow_record_t& rec, std::uint8_t* out)
{
    write_flow_record(rec, rec.application_path, out);
}

// The path argument is what gets written, and rec.application_path is ignored. The buffer must
// hold flow_record_size(path) bytes, and the stored length covers the whole record, path included.
void write_flow_record(const flow_record_t& rec, std::u16string_view path, std::uint8_t* out)
{
    namespace o = offsets;
    const std::size_t len = flow_record_size(path);
    put_u32(out + o::record_length, static_cast<std::uint32_t>(len));
    put_u64(out + o::flow_id, rec.flow_id);
    put_u64(out + o::process_id, rec.process_id);
    out[o::ip_protocol] = rec.ip_protocol;
    put_u16(out + o::address_family, rec.address_family);
    put_u32(out + o::direction, rec.direction);
    put_u32(out + o::flow_state, rec.flow_state);
    std::memcpy(out + o::local_address, rec.local_address.data(), 16);
    put_u16(out + o::local_port, rec.local_port);
    std::memcpy(out + o::remote_address, rec.remote_address.data(), 16);
    put_u16(out + o::remote_port, rec.remote_port);
    put_u64(out + o::bytes_received, rec.bytes_received);
    put_u64(out + o::bytes_sent, rec.bytes_sent);
    std::memcpy(out + o::reserved, rec.reserved.data(), 16);
    std::uint8_t* p = out + o::application_path;
    // Every record of every read carries its path: on a little-endian host its code
    // units are already the bytes of the record.
    if constexpr (std::endian::native == std::endian::little) {
        // An empty view may have a null pointer, which memcpy must not get even for zero bytes.
        if (!path.empty())
            std::memcpy(p, path.data(), 2 * path.size());
        return;
    }
    for (char16_t c : path) {
        put_u16(p, static_cast<std::uint16_t>(c));
        p += 2;
    }
}

void append_flow_record(std::vector<std::uint8_t>& out, const flow_record_t& rec)
{
    const std::size_t at = out.size();
    out.resize(at + flow_record_size(rec));
    write_flow_record(rec, out.data() + at);
}

// Writes a four-byte length, then the message: three bytes add seven to the vector. A length of
// zero adds just the prefix, and msg may then be null. The message must not lie inside out, since
// the resize can move that storage.
void append_dns_item(std::vector<std::uint8_t>& out, const std::uint8_t* msg, std::uint32_t len)
{
    const std::size_t at = out.size();
    out.resize(at + 4 + len);
    put_u32(out.data() + at, len);
    if (len)
        std::memcpy(out.data() + at + 4, msg, len);
}

namespace {

void put_u48(std::uint8_t* p, std::uint64_t v)
{
    for (int i = 0; i < 6; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t get_u48(const std::uint8_t* p)
{
    std::uint64_t v = 0;
    for (int i = 5; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Both flags use the top bit of a 48-bit field, but of different fields: this one goes with sent,
// known_bit with received. source_counts_max must stay below that bit, or a count would set the
// flag.
constexpr std::uint64_t socket_bit = 1ull << 47;
constexpr std::uint64_t known_bit = 1ull << 47;

}  // namespace

// Sent and received in 48 bits each, their top bits telling the source and that the
// counts are there at all (a record of another driver carries zeros); then the id.
void put_source_counts(address_t& reserved, const source_counts_t& counts)
{
    // Cleared first, so that unknown or too large counts leave all zeros, which read back as not
    // known instead of as a clipped number.
    reserved.fill(0);
    if (!counts.known || counts.sent > source_counts_max || counts.received > source_counts_max)
        return;
    // With 5 bytes sent, counted by socket, and none received, the fields are 05 00 00 00 00 80
    // and 00 00 00 00 00 80: known_bit keeps a true zero apart from no counts.
    put_u48(reserved.data(), counts.sent | (counts.socket ? socket_bit : 0));
    put_u48(reserved.data() + 6, counts.received | known_bit);
    put_u32(reserved.data() + 12, counts.ct_id);
}

source_counts_t read_source_counts(const address_t& reserved)
{
    source_counts_t c;
    const std::uint64_t sent = get_u48(reserved.data());
    const std::uint64_t received = get_u48(reserved.data() + 6);
    c.known = (received & known_bit) != 0;
    if (!c.known)
        return source_counts_t{0, 0, false, 0, false};
    c.socket = (sent & socket_bit) != 0;
    c.sent = sent & source_counts_max;
    c.received = received & source_counts_max;
    // Each byte is widened before its shift; as a promoted int, a last byte of 0x80 or more would
    // be shifted into the sign bit.
    c.ct_id = static_cast<std::uint32_t>(reserved[12]) | (static_cast<std::uint32_t>(reserved[13]) << 8) |
              (static_cast<std::uint32_t>(reserved[14]) << 16) | (static_cast<std::uint32_t>(reserved[15]) << 24);
    return c;
}

}  // namespace zorvane::libplatform::device
