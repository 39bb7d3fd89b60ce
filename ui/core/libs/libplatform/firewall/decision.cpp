#include <libplatform/firewall/decision.h>

#include <libcore/text.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace zorvane::libplatform::firewall {
namespace {

bool matches(const std::vector<int>& protocols, int protocol)
{
    return std::any_of(protocols.begin(), protocols.end(),
                       [&](int p) { return p == protocol_any || p == protocol; });
}

std::string resolved(const std::string& path)
{
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf))
        return buf;
    return path;
}

}  // namespace

decision_t::decision_t(const profile_t& profile, const std::vector<stored_rule_t>& rules, bool resolve_paths)
    : profile_(profile)
{
    for (const auto& s : rules) {
        const rule_t& r = s.rule;
        if (!r.enabled || (r.profiles & (profile_domain | profile_private | profile_public)) == 0)
            continue;
        side_t& sd = r.direction == direction_e::in ? _in : out_;
        const bool block = r.action == action_e::block;
        if (r.application_name.empty()) {
            (block ? sd.block_proto : sd.allow_proto).push_back(r.protocol);
            continue;
        }
        std::string path = libcore::wstr_to_str(r.application_name);
        if (resolve_paths)
            path = resolved(path);
        (block ? sd.block_app : sd.allow_app)[path].push_back(r.protocol);
        sd.has_app = true;
    }
}

action_e decision_t::decide(direction_e dir, int protocol, const std::string& path) const
{
    if (dir == direction_e::in && profile_.block_all_inbound)
        return action_e::block;
    const side_t& sd = side(dir);
    if (matches(sd.block_proto, protocol))
        return action_e::block;
    if (!path.empty()) {
        if (auto it = sd.block_app.find(path); it != sd.block_app.end() && matches(it->second, protocol))
            return action_e::block;
        if (auto it = sd.allow_app.find(path); it != sd.allow_app.end() && matches(it->second, protocol))
            return action_e::allow;
    }
    if (matches(sd.allow_proto, protocol))
        return action_e::allow;
    return dir == direction_e::in ? profile_.default_inbound : profile_.default_outbound;
}

}  // namespace zorvane::libplatform::firewall
