/*
 * Keeps firewall rules in one vector sorted by id, beside a single profile. Rules enter through
 * add, which checks and numbers them, or through restore, which puts one back under the id it had.
 * Both keep the id order, so find and restore can search by halves, while look-ups by name or
 * group scan from the front. Pointers handed out point into the vector: a later add, remove or
 * restore may invalidate them.
 */
#include <libplatform/firewall/rule_set.h>

#include <algorithm>

namespace zorvane::libplatform::firewall {
namespace {

char16_t fold(char16_t c)
{
    // A capital lies 0x20 below its small letter: 0xE9 becomes 0xC9. 0xF7 is the division sign,
    // which would turn into the multiplication sign; 0xFF is left as it is because its capital
    // lies outside Latin-1.
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return static_cast<char16_t>(c - 0x20);
    return c;
}

bool has_nul(const std::u16string& s) { return s.find(u'\0') != std::u16string::npos; }

}  // namespace

bool same_text_nocase(const std::u16string& a, const std::u16string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

result_t check_rule(const rule_t& r)
{
    if (r.name.empty())
        return e_invalid_arg;
    if (r.direction != direction_e::in && r.direction != direction_e::out)
        return e_invalid_arg;
    if (r.action != action_e::block && r.action != action_e::allow)
        return e_invalid_arg;
    if (r.protocol != protocol_any && (r.protocol < 0 || r.protocol > 255))
        return e_invalid_arg;
    if (!r.application_name.empty() && r.application_name[0] != u'/')
        return e_invalid_arg;
    for (const auto* s : {&r.name, &r.description, &r.application_name, &r.service_name, &r.grouping})
        if (has_nul(*s))
            return e_invalid_arg;
    return ok;
}

result_t check_profile(std::int32_t profile)
{
    if (profile == profile_all)
        return ok;
    // The mask alone would let 0 through. Joined flags, such as domain with public, pass.
    if (profile <= 0 || (profile & ~(profile_domain | profile_private | profile_public)))
        return e_invalid_arg;
    return ok;
}

rule_set_t::rule_set_t(const model_t& model) : profile_(model.profile)
{
    for (const rule_t& r : model.rules) {
        // A rule that add refuses is left out and uses up no id, so the kept ones are numbered
        // from 1 without gaps.
        std::uint64_t id = 0;
        add(r, id);
    }
}

result_t rule_set_t::add(const rule_t& rule, std::uint64_t& id)
{
    if (const result_t r = check_rule(rule); r < 0)
        return r;
    // Ids are not reused after a removal, so appending keeps the order find relies on.
    id = next_id_++;
    rules_.push_back({id, rule});
    return ok;
}

result_t rule_set_t::remove(std::uint64_t id)
{
    const stored_rule_t* s = find(id);
    if (!s)
        return e_not_found;
    rules_.erase(rules_.begin() + (s - rules_.data()));
    return ok;
}

result_t rule_set_t::remove_first_named(const std::u16string& name)
{
    auto it = std::find_if(rules_.begin(), rules_.end(), [&](const stored_rule_t& s) { return s.rule.name == name; });
    if (it != rules_.end())
        rules_.erase(it);
    return ok;
}

const stored_rule_t* rule_set_t::find(std::uint64_t id) const
{
    // Ids grow with every rule added, so the rules are in the order of their ids.
    auto it = std::lower_bound(rules_.begin(), rules_.end(), id,
                               [](const stored_rule_t& s, std::uint64_t v) { return s.id < v; });
    return it != rules_.end() && it->id == id ? &*it : nullptr;
}

const stored_rule_t* rule_set_t::first_named(const std::u16string& name) const
{
    auto it = std::find_if(rules_.begin(), rules_.end(), [&](const stored_rule_t& s) { return s.rule.name == name; });
    return it == rules_.end() ? nullptr : &*it;
}

void rule_set_t::restore(const stored_rule_t& rule)
{
    // With ids 1, 2 and 4 held, 3 goes in before 4; an id already held changes nothing. next_id_
    // does not move, so the id must be one this set gave out.
    auto it = std::lower_bound(rules_.begin(), rules_.end(), rule.id,
                               [](const stored_rule_t& s, std::uint64_t v) { return s.id < v; });
    if (it == rules_.end() || it->id != rule.id)
        rules_.insert(it, rule);
}

std::vector<stored_rule_t> rule_set_t::find_by_name(const std::u16string& name) const
{
    std::vector<stored_rule_t> out;
    for (const auto& s : rules_)
        if (same_text_nocase(s.rule.name, name))
            out.push_back(s);
    return out;
}

std::vector<stored_rule_t> rule_set_t::find_by_group(const std::u16string& group) const
{
    std::vector<stored_rule_t> out;
    // An empty group would otherwise match every rule without one.
    if (group.empty())
        return out;
    for (const auto& s : rules_)
        if (same_text_nocase(s.rule.grouping, group))
            out.push_back(s);
    return out;
}

model_t rule_set_t::model() const
{
    model_t m;
    m.profile = profile_;
    for (const auto& s : rules_)
        m.rules.push_back(s.rule);
    return m;
}

}  // namespace zorvane::libplatform::firewall
