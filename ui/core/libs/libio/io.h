#pragma once
// The service's channel to the callout device: open and close, and the two pulls
// (flow records, DNS messages) with reply buffers sized from what earlier replies used.
// Every operation holds one process-wide lock.
#include <libio/flow_info.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace zorvane::libplatform::device {
class device_t;
}

namespace zorvane::libio {

inline constexpr std::uint8_t result_ok = 0;
inline constexpr std::uint8_t result_not_delivered = 1;  // device not open, or nothing to read
inline constexpr std::uint8_t result_request_failed = 3;

// True when the device is open afterwards; `error` gets the open's errno value.
bool open_driver(std::uint32_t& error);
void close_driver();
std::uint8_t get_flows(std::vector<flow_info_t>& out);
// As get_flows, but `out` is made this pull's records alone, in place: its elements and
// their paths keep their storage from pull to pull (every record of every pull carries
// its owner's path). Left empty when the pull fails.
std::uint8_t get_flows_in_place(std::vector<flow_info_t>& out);
// As get_flows_in_place, asking the device again at once while a reply takes more than half
// its buffer (which then has doubled), at most `max_drain_pulls` replies: after a quiet while
// the buffer holds a few records, and a burst's records that did not fit would come seconds
// late, in later seconds' rows, or be lost with a stopping service. `to_the_end`: also until
// a reply is empty (the last pull before a stop). The records of every reply, in order;
// empty when the first request fails.
std::uint8_t drain_flows(std::vector<flow_info_t>& out, bool to_the_end = false);
inline constexpr int max_drain_pulls = 16;
std::uint8_t get_dns_packets(std::vector<std::vector<std::uint8_t>>& out);

void parse_flows(const std::uint8_t* buffer, std::uint32_t length, std::vector<flow_info_t>& out);
// The records of the reply in place of what `out` held past its first `keep`, reusing its
// elements.
void parse_flows_in_place(const std::uint8_t* buffer, std::uint32_t length, std::vector<flow_info_t>& out,
                          std::size_t keep = 0);
void parse_dns_packets(const std::uint8_t* buffer, std::uint32_t length, std::vector<std::vector<std::uint8_t>>& out);
float calc_buffer_factor(std::uint32_t a, std::uint32_t b);
bool is_loopback(const std::uint8_t* address, std::uint16_t family);
bool is_unspecified(const std::uint8_t* address, std::uint16_t family);

// Puts a device in place of the Linux one (tests, tools): closes the current one and
// starts both buffer factors afresh, as for a newly loaded driver.
void use_device(std::unique_ptr<libplatform::device::device_t> device);

}  // namespace zorvane::libio
