#pragma once
// The byte formats of the device's two replies. Integers are little-endian.
// Flow record: 99 fixed bytes, then the owner's path as UTF-16LE code units.
// DNS reply: items of a uint32 length and that many bytes of one DNS message,
// or a lone uint32 asking for a buffer of at least that many bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane::libplatform::device {

inline constexpr std::uint32_t flow_record_fixed_size = 99;
inline constexpr std::uint16_t family_ipv4 = 2;
inline constexpr std::uint16_t family_ipv6 = 23;
inline constexpr std::uint32_t direction_inbound = 1;
inline constexpr std::uint32_t direction_outbound = 2;
inline constexpr std::uint32_t flow_state_open = 1;
inline constexpr std::uint32_t flow_state_ended = 2;

namespace offsets {
inline constexpr std::size_t record_length = 0;
inline constexpr std::size_t flow_id = 4;
inline constexpr std::size_t process_id = 12;
inline constexpr std::size_t ip_protocol = 20;
inline constexpr std::size_t address_family = 21;
inline constexpr std::size_t direction = 23;
inline constexpr std::size_t flow_state = 27;
inline constexpr std::size_t local_address = 31;
inline constexpr std::size_t local_port = 47;
inline constexpr std::size_t remote_address = 49;
inline constexpr std::size_t remote_port = 65;
inline constexpr std::size_t bytes_received = 67;
inline constexpr std::size_t bytes_sent = 75;
inline constexpr std::size_t reserved = 83;
inline constexpr std::size_t application_path = 99;
}  // namespace offsets

using address_t = std::array<std::uint8_t, 16>;

struct flow_record_t {
    std::uint64_t flow_id = 0;
    std::uint64_t process_id = 0;
    std::uint8_t ip_protocol = 0;
    std::uint16_t address_family = 0;
    std::uint32_t direction = 0;
    std::uint32_t flow_state = flow_state_open;
    address_t local_address{};
    std::uint16_t local_port = 0;
    address_t remote_address{};
    std::uint16_t remote_port = 0;
    std::uint64_t bytes_received = 0;
    std::uint64_t bytes_sent = 0;
    address_t reserved{};
    std::u16string application_path;
};

// What a record's flow counts at its source (the conntrack entry's payload or the
// socket's counters) and the conntrack entry's id, carried in the record's last
// reserved bytes: a later device takes up a connection that was open when this one
// stopped at what was counted. Each counter in 47 bits (128 TiB); past that, or in a
// record without them, `known` is false.
struct source_counts_t {
    std::uint64_t sent = 0, received = 0;
    bool socket = false;  // counted by its socket, else by its conntrack entry
    std::uint32_t ct_id = 0;
    bool known = true;
    bool operator==(const source_counts_t&) const = default;
};
inline constexpr std::uint64_t source_counts_max = (1ull << 47) - 1;
void put_source_counts(address_t& reserved, const source_counts_t& counts);
source_counts_t read_source_counts(const address_t& reserved);

std::size_t flow_record_size(const flow_record_t& rec);
// Writes the record into `out`, which holds at least flow_record_size(rec) bytes.
void write_flow_record(const flow_record_t& rec, std::uint8_t* out);
// The same with the path held apart from the record (many flows share one), in place
// of the record's own.
std::size_t flow_record_size(std::u16string_view path);
void write_flow_record(const flow_record_t& rec, std::u16string_view path, std::uint8_t* out);
void append_flow_record(std::vector<std::uint8_t>& out, const flow_record_t& rec);
void append_dns_item(std::vector<std::uint8_t>& out, const std::uint8_t* msg, std::uint32_t len);

void put_u16(std::uint8_t* p, std::uint16_t v);
void put_u32(std::uint8_t* p, std::uint32_t v);
void put_u64(std::uint8_t* p, std::uint64_t v);

}  // namespace zorvane::libplatform::device
