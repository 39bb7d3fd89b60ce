/*
 * Decodes the device's little-endian replies into flow records and DNS messages, and works out how
 * a reply buffer should scale. Both flow parsers go through walk_flows, which checks lengths, and
 * read_flow, which decodes and filters; one appends records, the other writes over old elements.
 * Nothing here keeps state or takes the lock.
 */
#include <libio/io.h>

#include <libplatform/device/records.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace zorvane::libio {
namespace {

namespace dev = zorvane::libplatform::device;

// Builds the value low byte first, so the pointer needs no alignment and the host's byte order
// does not matter: 0x34 0x12 reads as 0x1234.
template <typename T>
T get_le(const std::uint8_t* p)
{
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        v |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
    return v;
}

}  // namespace

// IPv4 is decided by the first byte, so the whole 127 block counts; IPv6 needs fifteen zero bytes
// and then a 1.
bool is_loopback(const std::uint8_t* a, std::uint16_t family)
{
    if (family == dev::family_ipv4)
        return a[0] == 127;
    if (family == dev::family_ipv6) {
        for (int i = 0; i < 15; ++i)
            if (a[i])
                return false;
        return a[15] == 1;
    }
    return false;
}

// An unknown family gives false, as a specified address does, so read_flow checks the family
// separately.
bool is_unspecified(const std::uint8_t* a, std::uint16_t family)
{
    int n = family == dev::family_ipv4 ? 4 : family == dev::family_ipv6 ? 16 : 0;
    if (!n)
        return false;
    for (int i = 0; i < n; ++i)
        if (a[i])
            return false;
    return true;
}

// For `a` bytes offered and `b` used, aims at about twice what was used. The quotient is
// truncated, so the factor moves in steps: 5120 over 2560 gives 2 and keeps the size, 5120 over
// 2561 gives 1 and doubles it.
float calc_buffer_factor(std::uint32_t a, std::uint32_t b)
{
    if (b == 0)
        return 2.0f;
    // A DNS hint of 0xFFFFFFFF arrives here as 0, because get_dns_packets passes h + 1; the factor
    // then stays.
    if (a == 0)
        return 1.0f;
    const std::uint32_t q = a / b;
    if (q == 0)
        return 2.0f;  // more used than offered: grow
    // 2^-(log2(q) - 1), which is 2/q: a division instead of three calls into libm, whose
    // code and tables were paged in for this alone every second.
    return 2.0f / static_cast<float>(q);
}

namespace {

// One record into `f`, whose path keeps its storage; false when the flow is not one of
// this host's (an unknown family, an unspecified or loopback end).
bool read_flow(const std::uint8_t* r, std::uint32_t len, flow_info_t& f)
{
    namespace o = dev::offsets;
    f.flow_id = get_le<std::uint64_t>(r + o::flow_id);
    f.process_id = get_le<std::uint64_t>(r + o::process_id);
    f.ip_protocol = r[o::ip_protocol];
    f.address_family = get_le<std::uint16_t>(r + o::address_family);
    f.direction = get_le<std::uint32_t>(r + o::direction);
    f.flow_state = get_le<std::uint32_t>(r + o::flow_state);
    std::memcpy(f.local_address.data(), r + o::local_address, 16);
    f.local_port = get_le<std::uint16_t>(r + o::local_port);
    std::memcpy(f.remote_address.data(), r + o::remote_address, 16);
    f.remote_port = get_le<std::uint16_t>(r + o::remote_port);
    f.bytes_received = get_le<std::uint64_t>(r + o::bytes_received);
    f.bytes_sent = get_le<std::uint64_t>(r + o::bytes_sent);
    std::memcpy(f.reserved.data(), r + o::reserved, 16);
    // Cannot wrap, since walk_flows has checked len against the fixed size; an odd last byte is
    // dropped.
    const std::uint32_t units = (len - dev::flow_record_fixed_size) / 2;
    f.application_path.resize(units);
    if constexpr (std::endian::native == std::endian::little) {
        if (units)
            std::memcpy(f.application_path.data(), r + o::application_path, 2 * std::size_t{units});
    } else {
        for (std::uint32_t i = 0; i < units; ++i)
            f.application_path[i] =
                static_cast<char16_t>(get_le<std::uint16_t>(r + o::application_path + 2 * std::size_t{i}));
    }
    const std::uint16_t fam = f.address_family;
    const bool known = fam == dev::family_ipv4 || fam == dev::family_ipv6;
    return known && !is_unspecified(f.remote_address.data(), fam) && !is_unspecified(f.local_address.data(), fam) &&
           !is_loopback(f.remote_address.data(), fam) && !is_loopback(f.local_address.data(), fam);
}

// Hands each whole record to `take`; a record shorter than its fixed part or running
// past the reply ends the walk: nothing after it can be trusted.
template <typename F>
void walk_flows(const std::uint8_t* buf, std::uint32_t length, F&& take)
{
    if (!buf || length == 0)
        return;
    std::uint32_t offset = 0;
    while (offset < length) {
        if (length - offset < dev::flow_record_fixed_size)
            break;
        const std::uint8_t* r = buf + offset;
        const std::uint32_t len = get_le<std::uint32_t>(r + dev::offsets::record_length);
        // The lower bound also guarantees progress, so a zero length cannot loop forever;
        // comparing with length - offset avoids overflowing offset + len.
        if (len < dev::flow_record_fixed_size || len > length - offset)
            break;
        take(r, len);
        offset += len;
    }
}

}  // namespace

void parse_flows(const std::uint8_t* buf, std::uint32_t length, std::vector<flow_info_t>& out)
{
    if (buf)
        out.reserve(out.size() + length / dev::flow_record_fixed_size);  // at most this many records
    walk_flows(buf, length, [&](const std::uint8_t* r, std::uint32_t len) {
        flow_info_t f;
        if (read_flow(r, len, f))
            out.push_back(std::move(f));
    });
}

void parse_flows_in_place(const std::uint8_t* buf, std::uint32_t length, std::vector<flow_info_t>& out,
                          std::size_t keep)
{
    std::size_t n = std::min(keep, out.size());
    walk_flows(buf, length, [&](const std::uint8_t* r, std::uint32_t len) {
        if (n == out.size())
            out.emplace_back();
        // A rejected record adds 0, so the next one overwrites its slot: kept, loopback, kept
        // takes n through 1, 1, 2.
        n += read_flow(r, len, out[n]);
    });
    // Cuts what a longer earlier pull left, and the slot of a rejected last record.
    out.resize(n);
}

// Each message follows a 4-byte length that does not count itself: two 12-byte messages take
// `remaining` through 32, 28, 16, 12, 0. A zero length adds an empty message; one running past the
// reply is dropped and ends the walk.
void parse_dns_packets(const std::uint8_t* buf, std::uint32_t length, std::vector<std::vector<std::uint8_t>>& out)
{
    if (!buf || length == 0)
        return;
    std::uint32_t remaining = length, offset = 0;
    while (remaining != 0 && remaining >= 4) {
        const std::uint32_t n = get_le<std::uint32_t>(buf + offset);
        remaining -= 4;
        offset += 4;
        if (n > remaining)
            break;
        out.emplace_back(buf + offset, buf + offset + n);
        remaining -= n;
        offset += n;
    }
}

}  // namespace zorvane::libio
