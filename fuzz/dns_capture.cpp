// DNS as the service captures it: the device's buffer of captured packets cut apart,
// then every packet (and the input itself, as one message) through the DNS reader, both
// in place, with one view reused from input to input as the service does, and into
// message objects; the two must accept the same messages and read the same names.
#include <libio/io.h>
#include <libproto/dns/chain.h>
#include <libproto/dns/parser.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

namespace dns = zorvane::libproto::dns;

void check(const dns::message_view_t& view, const dns::name_ref_t& ref, const dns::name_info_t& name)
{
    if (view.text(ref) != name.name || name.name.size() > dns::parser_t::max_name_size)
        std::abort();
    for (const auto& label : name.labels)
        if (label.size() > dns::parser_t::max_label_size)
            std::abort();
}

void read_both(const std::uint8_t* data, std::uint32_t size, dns::message_view_t& view)
{
    static const dns::parser_t parser;
    std::shared_ptr<dns::dns_request_t> msg;
    const bool ok = parser.parse(data, size, msg);
    if (parser.parse(data, size, view) != ok)
        std::abort();
    if (!ok)
        return;
    if (view.questions.size() != msg->questions.size())
        std::abort();
    for (std::size_t i = 0; i < view.questions.size(); ++i)
        check(view, view.questions[i].name, msg->questions[i].name);
    if (const auto* reply = dynamic_cast<const dns::dns_reply_t*>(msg.get())) {
        if (view.answers.size() != reply->answers.size() || reply->answers.size() != reply->header.ancount)
            std::abort();
        for (std::size_t i = 0; i < view.answers.size(); ++i) {
            check(view, view.answers[i].name, reply->answers[i].name);
            if (view.answers[i].has_target)
                check(view, view.answers[i].target, reply->answers[i].cname_name);
        }
        dns::chain_addresses(view);
    } else if (!view.answers.empty()) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static dns::message_view_t view;
    if (size > 0xFFFFFFFFu)
        return 0;
    read_both(data, static_cast<std::uint32_t>(size), view);

    std::vector<std::vector<std::uint8_t>> packets;
    zorvane::libio::parse_dns_packets(data, static_cast<std::uint32_t>(size), packets);
    for (const auto& pkt : packets)
        read_both(pkt.data(), static_cast<std::uint32_t>(pkt.size()), view);
    std::vector<zorvane::libio::flow_info_t> flows;
    zorvane::libio::parse_flows(data, static_cast<std::uint32_t>(size), flows);
    return 0;
}
