/*
 * Builds flow records with fixed, plausible values and packs them into the byte form that
 * parse_flows reads, so that a test changes only the fields it is about.
 */
#pragma once
// Builders of device replies for the tests.
#include <libplatform/device/records.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace zorvane::libio::testing {

namespace dev = zorvane::libplatform::device;

inline dev::address_t v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    dev::address_t r{};
    r[0] = a;
    r[1] = b;
    r[2] = c;
    r[3] = d;
    return r;
}

// Bytes not given stay 0. The list must not be longer than the address, as the index is not
// checked.
inline dev::address_t v6(std::initializer_list<std::uint8_t> bytes)
{
    dev::address_t r{};
    std::size_t i = 0;
    for (auto b : bytes)
        r[i++] = b;
    return r;
}

// Tests rely on these values: both addresses pass the parser's filter, and the 13-unit path makes
// a record of 125 bytes.
inline dev::flow_record_t flow(std::uint64_t id)
{
    dev::flow_record_t r;
    r.flow_id = id;
    r.process_id = 1000 + id;
    r.ip_protocol = 6;
    r.address_family = dev::family_ipv4;
    r.direction = dev::direction_outbound;
    r.local_address = v4(10, 200, 0, 1);
    r.local_port = 40000;
    r.remote_address = v4(10, 200, 0, 2);
    r.remote_port = 443;
    r.bytes_received = 123;
    r.bytes_sent = 456;
    r.application_path = u"/usr/bin/curl";
    return r;
}

inline std::vector<std::uint8_t> flows_reply(std::initializer_list<dev::flow_record_t> recs)
{
    std::vector<std::uint8_t> out;
    for (const auto& r : recs)
        dev::append_flow_record(out, r);
    return out;
}

}  // namespace zorvane::libio::testing
