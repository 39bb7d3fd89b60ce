// DNS as the service captures it: the device's buffer of captured packets cut apart,
// then every packet (and the input itself, as one message) through the DNS reader.
#include <libio/io.h>
#include <libproto/dns/parser.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const zorvane::libproto::dns::parser_t parser;
    if (size > 0xFFFFFFFFu)
        return 0;
    std::shared_ptr<zorvane::libproto::dns::dns_request_t> msg;
    parser.parse(data, static_cast<std::uint32_t>(size), msg);

    std::vector<std::vector<std::uint8_t>> packets;
    zorvane::libio::parse_dns_packets(data, static_cast<std::uint32_t>(size), packets);
    for (const auto& pkt : packets) {
        std::shared_ptr<zorvane::libproto::dns::dns_request_t> m;
        parser.parse(pkt, m);
    }
    std::vector<zorvane::libio::flow_info_t> flows;
    zorvane::libio::parse_flows(data, static_cast<std::uint32_t>(size), flows);
    return 0;
}
