#include <libproto/dns/chain.h>

#include <algorithm>

namespace zorvane::libproto::dns {
namespace {

constexpr std::uint16_t class_in = 1;

// Every label of a wire-form name holds only what a host name may: letters, digits,
// '-' and '_'. A dot inside a label would read as two labels in text, markup, line
// breaks or escapes as whatever the reader makes of them.
bool host_name_labels(std::string_view wire)
{
    for (std::size_t at = 0; at < wire.size() && wire[at] != 0;) {
        const std::size_t len = std::uint8_t(wire[at]);
        for (std::size_t i = at + 1; i <= at + len && i < wire.size(); ++i) {
            const char c = wire[i];
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
                return false;
        }
        at += 1 + len;
    }
    return true;
}

}  // namespace

void chain_addresses(const message_view_t& reply, std::vector<chain_address_t>& out,
                     std::vector<std::string_view>& chain)
{
    if (reply.questions.size() != 1)
        return;
    const question_view_t& q = reply.questions.front();
    if (q.qtype != rr_a_k || q.qclass != class_in)
        return;
    // Names in wire form: labels compare as labels, a dot inside one stays a byte of it.
    chain.assign(1, reply.wire(q.name));
    auto in_chain = [&chain](std::string_view n) {
        return std::any_of(chain.begin(), chain.end(), [n](std::string_view c) { return same_name(c, n); });
    };
    // Servers list the chain in order, but nothing says they must: repeat until no
    // CNAME adds a name. Each pass adds one at least, so there are at most as many passes as answers.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& a : reply.answers) {
            if (a.type != rr_cname_k || a.rr_class != class_in || !a.has_target || a.target.size == 0)
                continue;
            const std::string_view target = reply.wire(a.target);
            if (in_chain(reply.wire(a.name)) && !in_chain(target)) {
                chain.push_back(target);
                grew = true;
            }
        }
    }
    for (const auto& a : reply.answers)
        if (a.type == rr_a_k && a.rr_class == class_in && a.address != 0 && in_chain(reply.wire(a.name)) &&
            host_name_labels(reply.wire(a.name)))
            out.push_back({reply.text(a.name), a.address});
}

std::vector<chain_address_t> chain_addresses(const message_view_t& reply)
{
    std::vector<chain_address_t> out;
    std::vector<std::string_view> chain;
    chain_addresses(reply, out, chain);
    return out;
}

}  // namespace zorvane::libproto::dns
