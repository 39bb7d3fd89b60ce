#pragma once
// Takes DNS messages out of captured IP packets from port 53: the UDP payload, or
// the TCP stream with each message's 2-byte length prefix removed.
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace zorvane::libplatform::device::lnx {

class dns_extract_t {
public:
    struct result_t {
        std::size_t messages = 0;
        std::size_t not_dns = 0;  // payloads that cannot be DNS messages
    };
    // `packet` begins with the IPv4 or IPv6 header. Messages are appended to `out`.
    result_t packet(const std::uint8_t* packet, std::size_t length, std::vector<std::vector<std::uint8_t>>& out);

    std::size_t streams() const { return _streams.size(); }

    static constexpr std::size_t max_streams = 256;

private:
    struct stream_key_t {
        std::uint8_t src[16], dst[16];
        std::uint16_t sport, dport;
        bool operator<(const stream_key_t& o) const;
    };
    struct stream_t {
        std::uint32_t next_seq = 0;
        std::vector<std::uint8_t> data;
        std::uint64_t last_use = 0;
    };
    result_t tcp(const stream_key_t& key, const std::uint8_t* seg, std::size_t length,
                 std::vector<std::vector<std::uint8_t>>& out);

    std::map<stream_key_t, stream_t> _streams;
    std::uint64_t _tick = 0;
};

// A DNS message as sent by a server: the 12-byte header with the response bit.
bool looks_like_dns_reply(const std::uint8_t* msg, std::size_t length);

}  // namespace zorvane::libplatform::device::lnx
