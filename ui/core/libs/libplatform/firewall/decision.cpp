/*
 * Decides whether traffic of a program, protocol and direction is blocked or allowed, from rule
 * lists kept for each direction. The constructor and add() file program rules under a path, a file
 * id and a count per protocol, and remove() takes them out again. Given an earlier_t, both first
 * save the lists they are about to change, so later calls can answer as before the change or
 * compare the two states. Blocks are tried before allows, and the profile's default comes last.
 */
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
    // A rule for protocol_any fits whatever is asked. Asked about protocol_any itself, only such a
    // rule fits, which blocks_more_than() relies on.
    return std::any_of(protocols.begin(), protocols.end(), [&](int p) { return p == protocol_any || p == protocol; });
}

bool matches(const std::vector<int>* protocols, int protocol) { return protocols && matches(*protocols, protocol); }

std::string resolved(const std::string& path)
{
    char buf[PATH_MAX];
    // realpath fails for a file that does not exist; the path as written then serves as the key,
    // so the rule is still filed.
    if (::realpath(path.c_str(), buf))
        return buf;
    return path;
}

// Index of a protocol in the per-protocol counts; protocol_any last.
std::size_t slot(int protocol) { return protocol >= 0 && protocol < 256 ? static_cast<std::size_t>(protocol) : 256; }

// A rule for any protocol sits in slot 256 and counts for each protocol asked. A number outside 0
// to 255 is looked up in that slot alone, where slot() files it too.
bool counted(const std::array<int, 257>& counts, int protocol)
{
    return counts[256] > 0 || (protocol >= 0 && protocol < 256 && counts[static_cast<std::size_t>(protocol)] > 0);
}

template <class map_t, class key_t>
const std::vector<int>* find_list(const map_t& map, const key_t& key)
{
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

// Takes out one occurrence, since equal rules each added their own: {6, 6} becomes {6}. A list
// that runs empty is erased with its key, so a key that is present has at least one rule.
template <class map_t, class key_t>
void take_one(map_t& map, const key_t& key, int protocol)
{
    auto it = map.find(key);
    if (it == map.end())
        return;
    auto& v = it->second;
    if (auto p = std::find(v.begin(), v.end(), protocol); p != v.end())
        v.erase(p);
    if (v.empty())
        map.erase(it);
}

// An unset value means the key had no list when it was saved, so the key is erased and not left
// with an empty list.
template <class map_t, class key_t, class saved_t>
void put_back(map_t& map, const key_t& key, const saved_t& saved)
{
    if (saved)
        map[key] = *saved;
    else
        map.erase(key);
}

template <class map_t, class key_t>
std::optional<std::vector<int>> copy_of(const map_t& map, const key_t& key)
{
    if (const auto* v = find_list(map, key))
        return *v;
    return std::nullopt;
}

// Protocols whose new connections the verdict queue can tie to a program's socket:
// TCP, UDP, UDP-Lite, ICMP and ICMPv6 echo.
constexpr int program_protocols[] = {6, 17, 136, 1, 58};

}  // namespace

// Device and inode are the same for each hard link of a file, and stat follows symlinks. A path
// that is empty or cannot be read gives the default id, which callers test before using it as a
// key.
file_id_t file_id_of(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return {};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool decision_t::inert(const rule_t& r)
{
    // A disabled rule, or one for none of the three profiles, can decide nothing and is kept out
    // of the lists and counts.
    return !r.enabled || (r.profiles & (profile_domain | profile_private | profile_public)) == 0;
}

bool decision_t::program_rule(const rule_t& r) { return !inert(r) && !r.application_name.empty(); }

decision_t::decision_t(const profile_t& profile, const std::vector<stored_rule_t>& rules, bool resolve_paths)
    : profile_(profile), resolve_paths_(resolve_paths)
{
    for (const auto& s : rules) {
        const rule_t& r = s.rule;
        if (inert(r))
            continue;
        // Rules that name no program go into the plain protocol lists here; add() and remove()
        // pass over them.
        if (r.application_name.empty()) {
            side_t& sd = side(r.direction);
            (r.action == action_e::block ? sd.block_proto : sd.allow_proto).push_back(r.protocol);
            continue;
        }
        add(r);
    }
}

const decision_t::resolved_t& decision_t::resolve(const std::string& path)
{
    // A program's rules come in pairs (and more): each path is resolved once.
    auto [it, fresh] = resolved_.try_emplace(path);
    if (fresh) {
        // Without resolve_paths_ the disk is not touched: the path stays as written, the file id
        // stays empty, and rules match by path alone.
        it->second.path = resolve_paths_ ? resolved(path) : path;
        if (resolve_paths_)
            it->second.file = file_id_of(it->second.path);
    }
    // Counts the rules that share this path, in both directions. remove() gives one back and drops
    // the entry at zero, so a later add() resolves the path anew.
    ++it->second.uses;
    return it->second;
}

void decision_t::keep(const rule_t& r, const program_t& p, earlier_t& earlier) const
{
    // The block counts of both directions are saved at the first change, whichever direction it
    // touches, because the comparisons later read both.
    if (!earlier.counts_) {
        earlier.in_.blocked = _in.blocked;
        earlier.out_.blocked = out_.blocked;
        earlier.counts_ = true;
    }
    const side_t& sd = side(r.direction);
    auto& e = r.direction == direction_e::in ? earlier.in_ : earlier.out_;
    // try_emplace saves a key only the first time, so after several changes to one program the
    // saved lists are still those from before the first. An unset value records that there was no
    // list.
    if (auto [it, fresh] = e.app.try_emplace(p.path); fresh) {
        it->second.block = copy_of(sd.block_app, p.path);
        it->second.allow = copy_of(sd.allow_app, p.path);
    }
    if (!p.file)
        return;
    if (auto [it, fresh] = e.file.try_emplace(p.file); fresh) {
        it->second.block = copy_of(sd.block_file, p.file);
        it->second.allow = copy_of(sd.allow_file, p.file);
    }
}

decision_t::program_t decision_t::add(const rule_t& r, earlier_t* earlier)
{
    if (!program_rule(r))
        return {};
    const resolved_t& res = resolve(libcore::wstr_to_str(r.application_name));
    program_t p{res.path, res.file};
    // Has to come before the lists below change, or the state to be saved is gone.
    if (earlier)
        keep(r, p, *earlier);
    side_t& sd = side(r.direction);
    const bool block = r.action == action_e::block;
    // Filed under the file id as well as the path, so the rule also fits when the program is named
    // by another hard link.
    if (p.file)
        (block ? sd.block_file : sd.allow_file)[p.file].push_back(r.protocol);
    (block ? sd.block_app : sd.allow_app)[p.path].push_back(r.protocol);
    ++(block ? sd.blocked : sd.allowed)[slot(r.protocol)];
    auto& prog = sd.programs[p.path];
    prog.first = p.file;
    ++prog.second;
    return p;
}

decision_t::program_t decision_t::remove(const rule_t& r, earlier_t* earlier)
{
    if (!program_rule(r))
        return {};
    auto res = resolved_.find(libcore::wstr_to_str(r.application_name));
    // A path that was never added has nothing to take out, and the lists stay as they are.
    if (res == resolved_.end())
        return {};
    // Taken from the stored entry and not from the disk: if a symlink or the file was replaced
    // since add(), resolving again would give other keys and leave the old ones behind.
    program_t p{res->second.path, res->second.file};
    if (earlier)
        keep(r, p, *earlier);
    side_t& sd = side(r.direction);
    const bool block = r.action == action_e::block;
    if (p.file)
        take_one(block ? sd.block_file : sd.allow_file, p.file, r.protocol);
    take_one(block ? sd.block_app : sd.allow_app, p.path, r.protocol);
    auto& count = (block ? sd.blocked : sd.allowed)[slot(r.protocol)];
    // Held at zero, so that a surplus removal cannot cancel out a rule added later.
    count = std::max(0, count - 1);
    // programs counts rules in one direction, resolved_ in both, so a program can leave one side
    // and stay known for the other.
    if (auto it = sd.programs.find(p.path); it != sd.programs.end() && --it->second.second <= 0)
        sd.programs.erase(it);
    // p holds copies, so it can still be returned after the entry is erased.
    if (--res->second.uses <= 0)
        resolved_.erase(res);
    return p;
}

action_e decision_t::decide(direction_e dir, int protocol, const std::string& path, file_id_t file) const
{
    // Comes first, so not even an allow rule for the program lets inbound traffic through.
    // Outbound is not touched by this setting.
    if (dir == direction_e::in && profile_.block_all_inbound)
        return action_e::block;
    const side_t& sd = side(dir);
    if (matches(sd.block_proto, protocol))
        return action_e::block;
    // An empty path with no file id asks about traffic of no known program; the protocol lists and
    // the default then decide alone.
    const bool named = !path.empty();
    // A block of any of the file's names wins over an allow of another.
    if ((named && matches(find_list(sd.block_app, path), protocol)) ||
        (file && matches(find_list(sd.block_file, file), protocol)))
        return action_e::block;
    if ((named && matches(find_list(sd.allow_app, path), protocol)) ||
        (file && matches(find_list(sd.allow_file, file), protocol)))
        return action_e::allow;
    // Reached only when no program rule fits, so an allow for the protocol cannot undo a program's
    // block.
    if (matches(sd.allow_proto, protocol))
        return action_e::allow;
    return dir == direction_e::in ? profile_.default_inbound : profile_.default_outbound;
}

void decision_t::for_each_program(direction_e dir, const std::function<void(const std::string&, file_id_t)>& fn) const
{
    // The callback runs while the map is being walked, so it must not add or remove rules of this
    // object.
    for (const auto& [path, prog] : side(dir).programs)
        fn(path, prog.first);
}

// The common part of decide_program() and decide_program_earlier(): `lists` fetches the block and
// allow lists for a key, `blocked_somewhere` tells whether a program rule blocks the protocol.
// Unlike decide(), it does not consult allow_proto.
template <class lists_fn, class blocked_fn>
action_e decision_t::judge(direction_e dir, int protocol, const std::string& path, file_id_t file,
                           const lists_fn& lists, const blocked_fn& blocked_somewhere) const
{
    if (dir == direction_e::in && profile_.block_all_inbound)
        return action_e::block;
    const side_t& sd = side(dir);
    if (matches(sd.block_proto, protocol))
        return action_e::block;
    const action_e fallback = dir == direction_e::in ? profile_.default_inbound : profile_.default_outbound;
    // The program is unknown, so a block of any program for this protocol is enough. With a single
    // rule that blocks TCP for one program, an unknown TCP connection is blocked, while an unknown
    // UDP one gets the default.
    if (path.empty() && !file)
        return blocked_somewhere(protocol) ? action_e::block : fallback;
    // A pointer left null, for a key not given or without rules, matches nothing.
    const std::vector<int>*app_block = nullptr, *app_allow = nullptr, *file_block = nullptr, *file_allow = nullptr;
    if (!path.empty())
        lists(path, app_block, app_allow);
    if (file)
        lists(file, file_block, file_allow);
    if (matches(app_block, protocol) || matches(file_block, protocol))
        return action_e::block;
    if (matches(app_allow, protocol) || matches(file_allow, protocol))
        return action_e::allow;
    return fallback;
}

action_e decision_t::decide_program(direction_e dir, int protocol, const std::string& path, file_id_t file) const
{
    const side_t& sd = side(dir);
    // Called with a path or with a file id; the type of the key picks the maps at compile time.
    auto lists = [&](const auto& key, const std::vector<int>*& block, const std::vector<int>*& allow) {
        if constexpr (std::is_same_v<std::decay_t<decltype(key)>, std::string>) {
            block = find_list(sd.block_app, key);
            allow = find_list(sd.allow_app, key);
        } else {
            block = find_list(sd.block_file, key);
            allow = find_list(sd.allow_file, key);
        }
    };
    return judge(dir, protocol, path, file, lists, [&](int p) { return counted(sd.blocked, p); });
}

action_e decision_t::decide_program_earlier(const earlier_t& earlier, direction_e dir, int protocol,
                                            const std::string& path, file_id_t file) const
{
    if (earlier.empty())
        return decide_program(dir, protocol, path, file);
    const side_t& sd = side(dir);
    const auto& e = dir == direction_e::in ? earlier.in_ : earlier.out_;
    auto lists = [&](const auto& key, const std::vector<int>*& block, const std::vector<int>*& allow) {
        if constexpr (std::is_same_v<std::decay_t<decltype(key)>, std::string>) {
            // A saved key wins even when it had no list then: the null must not fall through to
            // find_list(), which would return rules added since. A key that was not saved was not
            // changed, so its current list is still the earlier one.
            if (auto it = e.app.find(key); it != e.app.end()) {
                block = it->second.block ? &*it->second.block : nullptr;
                allow = it->second.allow ? &*it->second.allow : nullptr;
                return;
            }
            block = find_list(sd.block_app, key);
            allow = find_list(sd.allow_app, key);
        } else {
            if (auto it = e.file.find(key); it != e.file.end()) {
                block = it->second.block ? &*it->second.block : nullptr;
                allow = it->second.allow ? &*it->second.allow : nullptr;
                return;
            }
            block = find_list(sd.block_file, key);
            allow = find_list(sd.allow_file, key);
        }
    };
    return judge(dir, protocol, path, file, lists, [&](int p) { return counted(e.blocked, p); });
}

bool decision_t::blocks_more_than(const earlier_t& earlier) const
{
    if (earlier.empty())
        return false;
    // Every protocol `now` names is matched by `before` too.
    auto covered = [](const std::vector<int>* now, const std::vector<int>* before) {
        if (!now)
            return true;
        // {6} now against protocol_any before is covered; protocol_any now against {6} before is
        // not.
        return std::all_of(now->begin(), now->end(), [&](int p) { return matches(before, p); });
    };
    auto opt = [](const std::optional<std::vector<int>>& v) { return v ? &*v : nullptr; };
    for (direction_e dir : {direction_e::in, direction_e::out}) {
        const side_t& sd = side(dir);
        const auto& e = dir == direction_e::in ? earlier.in_ : earlier.out_;
        // A program is treated more strictly when a block names a protocol not blocked before, or
        // when an earlier allow is no longer matched, hence the swapped arguments. Allow going
        // from {6, 17} to {6} gives true, because 17 has lost its allow.
        for (const auto& [path, l] : e.app)
            if (!covered(find_list(sd.block_app, path), opt(l.block)) ||
                !covered(opt(l.allow), find_list(sd.allow_app, path)))
                return true;
        for (const auto& [file, l] : e.file)
            if (!covered(find_list(sd.block_file, file), opt(l.block)) ||
                !covered(opt(l.allow), find_list(sd.allow_file, file)))
                return true;
        // These counts decide for unknown programs, so a slot that was zero and now is not blocks
        // more. The exception is an earlier block for any protocol in slot 256, which already
        // covered it.
        for (std::size_t p = 0; p < sd.blocked.size(); ++p)
            if (sd.blocked[p] > 0 && e.blocked[p] == 0 && e.blocked[256] == 0)
                return true;
    }
    return false;
}

decision_t decision_t::as_earlier(const earlier_t& earlier) const
{
    // Works on a copy. Program lists and block counts go back to the saved state, while the allow
    // counts, programs and resolved paths stay as they are now, so the result is for deciding and
    // not for further add() or remove() calls.
    decision_t d = *this;
    if (earlier.empty())
        return d;
    for (direction_e dir : {direction_e::in, direction_e::out}) {
        side_t& sd = d.side(dir);
        const auto& e = dir == direction_e::in ? earlier.in_ : earlier.out_;
        for (const auto& [path, l] : e.app) {
            put_back(sd.block_app, path, l.block);
            put_back(sd.allow_app, path, l.allow);
        }
        for (const auto& [file, l] : e.file) {
            put_back(sd.block_file, file, l.block);
            put_back(sd.allow_file, file, l.allow);
        }
        sd.blocked = e.blocked;
    }
    return d;
}

bool decision_t::needs_queue(direction_e dir) const { return needs_queue(dir, counts()); }

decision_t::counts_t decision_t::counts() const
{
    counts_t c;
    // Index 0 is inbound and 1 outbound, as in count() and needs_queue().
    c.blocked[0] = _in.blocked;
    c.allowed[0] = _in.allowed;
    c.blocked[1] = out_.blocked;
    c.allowed[1] = out_.allowed;
    return c;
}

// Changes a counts_t as add() and remove() change the object's own counts, touching no list and
// resolving no path. Together with needs_queue() this answers for a rule change that has not been
// made.
void decision_t::count(counts_t& counts, const rule_t& r, int delta)
{
    if (!program_rule(r))
        return;
    const int d = r.direction == direction_e::in ? 0 : 1;
    auto& n = (r.action == action_e::block ? counts.blocked : counts.allowed)[d][slot(r.protocol)];
    n = std::max(0, n + delta);
}

bool decision_t::needs_queue(direction_e dir, const counts_t& counts) const
{
    const int d = dir == direction_e::in ? 0 : 1;
    for (int p : program_protocols) {
        // The answer when no program is known. The queue is needed only where a program rule could
        // change it: with outbound allowed by default, a TCP block for one program makes it
        // necessary, but with outbound blocked by default the same rule changes nothing.
        const action_e alone = decide(dir, p, {});
        if ((counted(counts.blocked[d], p) && alone != action_e::block) ||
            (counted(counts.allowed[d], p) && alone != action_e::allow))
            return true;
    }
    return false;
}

decision_t::program_t decision_t::program_of(const rule_t& r) const
{
    if (r.application_name.empty())
        return {};
    const std::string path = libcore::wstr_to_str(r.application_name);
    // The stored entry comes first, so the result has the same keys the rule was filed under even
    // if the disk changed since.
    if (auto it = resolved_.find(path); it != resolved_.end())
        return {it->second.path, it->second.file};
    if (!resolve_paths_)
        return {path, {}};
    // Resolved for this call only and not stored: an entry made here would have no rule behind it
    // to give it back.
    program_t p{resolved(path), {}};
    p.file = file_id_of(p.path);
    return p;
}

}  // namespace zorvane::libplatform::firewall
