#pragma once
// The in-memory rule collection and profile that every backend keeps: ids, look-ups
// and the checks a rule must pass before a backend takes it.
#include <libplatform/firewall/firewall.h>

namespace zorvane::libplatform::firewall {

// Equality that ignores letter case (ASCII and Latin-1 letters).
bool same_text_nocase(const std::u16string& a, const std::u16string& b);

// e_invalid_arg for a rule no backend can hold: an empty name, a direction or action
// outside its values, a protocol outside 0..255 and not protocol_any, a relative
// application path or text with a NUL.
result_t check_rule(const rule_t& rule);
// e_invalid_arg for a profile value that names no profile.
result_t check_profile(std::int32_t profile);

class rule_set_t {
public:
    rule_set_t() = default;
    explicit rule_set_t(const model_t& model);

    // The id of the new rule in `id`.
    result_t add(const rule_t& rule, std::uint64_t& id);
    // e_not_found when no rule has that id.
    result_t remove(std::uint64_t id);
    result_t remove_first_named(const std::u16string& name);
    // The rule with that id, or the first whose name equals `name` exactly; null when none.
    const stored_rule_t* find(std::uint64_t id) const;
    const stored_rule_t* first_named(const std::u16string& name) const;
    // Puts a removed rule back where it was (the rules stay in the order of their ids).
    void restore(const stored_rule_t& rule);
    std::vector<stored_rule_t> find_by_name(const std::u16string& name) const;
    std::vector<stored_rule_t> find_by_group(const std::u16string& group) const;

    const std::vector<stored_rule_t>& rules() const { return rules_; }
    profile_t& profile() { return profile_; }
    const profile_t& profile() const { return profile_; }
    model_t model() const;

private:
    profile_t profile_;
    std::vector<stored_rule_t> rules_;
    std::uint64_t next_id_ = 1;
};

}  // namespace zorvane::libplatform::firewall
