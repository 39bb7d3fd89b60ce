#pragma once
// A DNS message as the parser reads it: header, questions and, for a response, answers.
// Numbers are in host byte order; names and record data keep their bytes as they stand.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zorvane::libproto::dns {

struct header_t {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;  // QR is 0x8000, RCODE the low 4 bits
    std::uint16_t qdcount = 0;
    std::uint16_t ancount = 0;
    std::uint16_t nscount = 0;
    std::uint16_t arcount = 0;

    virtual ~header_t() = default;
    void clear();
};

struct name_info_t {
    std::string name;                 // labels joined by "."; empty for the root name
    std::vector<std::string> labels;  // label bytes in message order

    virtual ~name_info_t() = default;
    void clear();
};

struct question_t {
    name_info_t name;
    std::uint16_t qtype = 0;
    std::uint16_t qclass = 0;

    virtual ~question_t() = default;
    void clear();
};

enum rr_type_e : std::uint16_t {
    rr_a_k = 1,
    rr_ns_k = 2,
    rr_cname_k = 5,
    rr_mx_k = 15,
    rr_aaaa_k = 28,
};

struct answer_t {
    name_info_t name;
    std::uint16_t type = 0;
    std::uint16_t rr_class = 0;
    std::uint32_t ttl = 0;
    std::uint16_t rdlength = 0;
    std::uint32_t address = 0;                // A only, host order
    std::array<std::uint8_t, 16> address6{};  // AAAA only, network order
    std::string cname;                        // CNAME only: record data undecoded
    name_info_t cname_name;                   // CNAME only: the data read as a name; empty when it is none
    std::string ns;                           // NS only: record data undecoded
    std::uint16_t mx_preference = 0;          // MX only, host order

    virtual ~answer_t() = default;
    void clear();
};

struct dns_pkt_t {
    header_t header;

    virtual ~dns_pkt_t() = default;
    virtual void clear();
    bool is_response() const { return (header.flags & 0x8000) != 0; }
    unsigned rcode() const { return header.flags & 0x000F; }
};

struct dns_request_t : dns_pkt_t {
    std::vector<question_t> questions;

    void clear() override;
};

struct dns_reply_t : dns_request_t {
    std::vector<answer_t> answers;

    void clear() override;
};

}  // namespace zorvane::libproto::dns
