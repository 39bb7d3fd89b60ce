#include <libplatform/firewall/decision.h>

#include <libcore/text.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include <sys/stat.h>

namespace zorvane::libplatform::firewall {
namespace {

bool matches(const std::vector<int>& protocols, int protocol)
{
    return std::any_of(protocols.begin(), protocols.end(), [&](int p) { return p == protocol_any || p == protocol; });
}

std::string resolved(const std::string& path)
{
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf))
        return buf;
    return path;
}

template <class map_t, class key_t>
bool listed(const map_t& map, const key_t& key, int protocol)
{
    auto it = map.find(key);
    return it != map.end() && matches(it->second, protocol);
}

}  // namespace

file_id_t file_id_of(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return {};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

decision_t::decision_t(const profile_t& profile, const std::vector<stored_rule_t>& rules, bool resolve_paths)
    : profile_(profile)
{
    // A program's rules come in pairs (and more): each path is resolved once.
    std::unordered_map<std::string, std::pair<std::string, file_id_t>> seen;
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
        file_id_t file;
        if (resolve_paths) {
            auto [it, fresh] = seen.try_emplace(path);
            if (fresh) {
                it->second.first = resolved(path);
                it->second.second = file_id_of(it->second.first);
            }
            path = it->second.first;
            if ((file = it->second.second))
                (block ? sd.block_file : sd.allow_file)[file].push_back(r.protocol);
        }
        sd.programs.emplace_back(path, file);
        (block ? sd.block_app : sd.allow_app)[path].push_back(r.protocol);
        if (block)
            sd.blocked_somewhere.push_back(r.protocol);
        sd.has_app = true;
    }
}

action_e decision_t::decide(direction_e dir, int protocol, const std::string& path, file_id_t file) const
{
    if (dir == direction_e::in && profile_.block_all_inbound)
        return action_e::block;
    const side_t& sd = side(dir);
    if (matches(sd.block_proto, protocol))
        return action_e::block;
    const bool named = !path.empty();
    // A block of any of the file's names wins over an allow of another.
    if ((named && listed(sd.block_app, path, protocol)) || (file && listed(sd.block_file, file, protocol)))
        return action_e::block;
    if ((named && listed(sd.allow_app, path, protocol)) || (file && listed(sd.allow_file, file, protocol)))
        return action_e::allow;
    if (matches(sd.allow_proto, protocol))
        return action_e::allow;
    return dir == direction_e::in ? profile_.default_inbound : profile_.default_outbound;
}

void decision_t::for_each_program(direction_e dir, const std::function<void(const std::string&, file_id_t)>& fn) const
{
    for (const auto& [path, file] : side(dir).programs)
        fn(path, file);
}

action_e decision_t::decide_program(direction_e dir, int protocol, const std::string& path, file_id_t file) const
{
    if (dir == direction_e::in && profile_.block_all_inbound)
        return action_e::block;
    const side_t& sd = side(dir);
    if (matches(sd.block_proto, protocol))
        return action_e::block;
    const action_e fallback = dir == direction_e::in ? profile_.default_inbound : profile_.default_outbound;
    if (path.empty() && !file)
        return matches(sd.blocked_somewhere, protocol) ? action_e::block : fallback;
    if ((!path.empty() && listed(sd.block_app, path, protocol)) || (file && listed(sd.block_file, file, protocol)))
        return action_e::block;
    if ((!path.empty() && listed(sd.allow_app, path, protocol)) || (file && listed(sd.allow_file, file, protocol)))
        return action_e::allow;
    return fallback;
}

}  // namespace zorvane::libplatform::firewall
