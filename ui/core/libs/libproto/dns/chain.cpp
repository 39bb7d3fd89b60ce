#include <libproto/dns/chain.h>

#include <algorithm>

namespace zorvane::libproto::dns {
namespace {

constexpr std::uint16_t class_in = 1;

std::vector<std::string> folded(const name_info_t& name)
{
    std::vector<std::string> out = name.labels;
    for (auto& label : out)
        for (auto& ch : label)
            if (ch >= 'A' && ch <= 'Z')
                ch = static_cast<char>(ch + ('a' - 'A'));
    return out;
}

}  // namespace

std::vector<chain_address_t> chain_addresses(const dns_reply_t& reply)
{
    std::vector<chain_address_t> out;
    if (reply.questions.size() != 1)
        return out;
    const question_t& q = reply.questions.front();
    if (q.qtype != rr_a_k || q.qclass != class_in)
        return out;
    std::vector<std::vector<std::string>> chain{folded(q.name)};
    auto in_chain = [&chain](const std::vector<std::string>& n) {
        return std::find(chain.begin(), chain.end(), n) != chain.end();
    };
    // Servers list the chain in order, but nothing says they must: repeat until no
    // CNAME adds a name. Each pass adds one at least, so there are at most as many passes as answers.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& a : reply.answers) {
            if (a.type != rr_cname_k || a.rr_class != class_in || a.cname_name.labels.empty())
                continue;
            auto target = folded(a.cname_name);
            if (in_chain(folded(a.name)) && !in_chain(target)) {
                chain.push_back(std::move(target));
                grew = true;
            }
        }
    }
    for (const auto& a : reply.answers)
        if (a.type == rr_a_k && a.rr_class == class_in && a.address != 0 && in_chain(folded(a.name)))
            out.push_back({a.name.name, a.address});
    return out;
}

}  // namespace zorvane::libproto::dns
