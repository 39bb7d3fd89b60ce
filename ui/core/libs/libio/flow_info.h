#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace zorvane::libio {

// The fixed fields of one driver flow record, in the record's widths and order.
struct flow_info_base_t {
    std::uint64_t flow_id = 0;
    std::uint64_t process_id = 0;  // the owning process, 0 when unknown
    std::uint8_t ip_protocol = 0;
    std::uint16_t address_family = 0;  // 2 IPv4, 23 IPv6
    std::uint32_t direction = 0;       // 1 inbound, anything else outbound
    std::uint32_t flow_state = 0;      // 2 ended
    std::array<std::uint8_t, 16> local_address{};
    std::uint16_t local_port = 0;
    std::array<std::uint8_t, 16> remote_address{};
    std::uint16_t remote_port = 0;
    std::uint64_t bytes_received = 0;
    std::uint64_t bytes_sent = 0;
    std::array<std::uint8_t, 16> reserved{};
};

// One flow as handed to the caller.
struct flow_info_t : flow_info_base_t {
    flow_info_t() = default;
    // Moves too: a pull of a thousand flows would otherwise copy every path each time
    // the list grows.
    flow_info_t(const flow_info_t&) = default;
    flow_info_t(flow_info_t&&) noexcept = default;
    flow_info_t& operator=(const flow_info_t&) = default;
    flow_info_t& operator=(flow_info_t&&) noexcept = default;
    virtual ~flow_info_t() = default;
    std::u16string application_path;
};

}  // namespace zorvane::libio
