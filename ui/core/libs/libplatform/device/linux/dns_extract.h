#pragma once
// Takes DNS messages out of captured IP packets from or to port 53: the UDP payload,
// or the TCP stream with each message's 2-byte length prefix removed.
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace zorvane::libplatform::device::lnx {

// One message with the flow it travelled on. IPv4 addresses fill the first four bytes.
struct dns_message_t {
    bool query = false;  // sent to port 53; otherwise a reply from port 53
    std::uint8_t version = 0;
    std::uint8_t protocol = 0;
    std::uint8_t src[16] = {}, dst[16] = {};
    std::uint16_t sport = 0, dport = 0;
    std::vector<std::uint8_t> bytes;
};

class dns_extract_t {
public:
    struct result_t {
        std::size_t messages = 0;
        std::size_t not_dns = 0;  // payloads that cannot be DNS messages
    };
    // `packet` begins with the IPv4 or IPv6 header. With `queries` it takes queries sent
    // to port 53, otherwise replies from port 53. Messages are appended to `out`.
    result_t packet(const std::uint8_t* packet, std::size_t length, std::vector<dns_message_t>& out,
                    bool queries = false);
    // Replies alone, their bytes only.
    result_t packet(const std::uint8_t* packet, std::size_t length, std::vector<std::vector<std::uint8_t>>& out);

    std::size_t streams() const { return streams_.size(); }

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
    result_t tcp(const stream_key_t& key, const std::uint8_t* seg, std::size_t length, const dns_message_t& flow,
                 std::vector<dns_message_t>& out);

    std::map<stream_key_t, stream_t> streams_;
    std::uint64_t tick = 0;
};

// A DNS message as sent by a server: the 12-byte header with the response bit.
bool looks_like_dns_reply(const std::uint8_t* msg, std::size_t length);
// As sent by a client: the header without it.
bool looks_like_dns_query(const std::uint8_t* msg, std::size_t length);

// The one question of a query or reply: its name in wire form with ASCII letters in
// lower case (resolvers may echo the query's case mixed), type and class.
struct dns_question_t {
    std::vector<std::uint8_t> name;
    std::uint16_t qtype = 0, qclass = 0;
    bool operator==(const dns_question_t& o) const = default;
};
// False unless the message holds exactly one question whose name is uncompressed
// (nothing precedes it for a pointer to point at) and well formed.
bool read_dns_question(const std::uint8_t* msg, std::size_t length, dns_question_t& out);

}  // namespace zorvane::libplatform::device::lnx
