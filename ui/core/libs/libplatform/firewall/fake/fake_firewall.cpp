/*
 * Test double for the firewall interface: rules and profile live in one in-memory set, and a
 * single lock guards that set along with the journal, the call counters and the planned failures.
 * Rule, profile and product calls take the lock and pass through enter(), which counts and
 * journals them and may hand back a planned failure before anything is read or changed. The
 * test-side setters and getters, the logging query and snapshot() bypass enter(), so they leave no
 * trace in the journal. Batches keep the interface's default, so each change applies at once.
 */
#include <libplatform/firewall/fake/fake_firewall.h>

#include <libcore/text.h>

namespace zorvane::libplatform::firewall {
namespace {

const char* dir_text(direction_e d) { return d == direction_e::in ? "in" : "out"; }
const char* action_text(action_e a) { return a == action_e::block ? "block" : "allow"; }

}  // namespace

// The text is the first word of a journal entry, so tests that compare entries depend on its exact
// spelling.
const char* call_name(call_e call)
{
    switch (call) {
    case call_e::add_rule:
        return "add_rule";
    case call_e::remove_rule:
        return "remove_rule";
    case call_e::enum_rules:
        return "enum_rules";
    case call_e::find_by_name:
        return "find_by_name";
    case call_e::find_by_group:
        return "find_by_group";
    case call_e::get_profile:
        return "get_profile";
    case call_e::set_firewall_enabled:
        return "set_firewall_enabled";
    case call_e::set_block_all_inbound:
        return "set_block_all_inbound";
    case call_e::set_default_inbound_action:
        return "set_default_inbound_action";
    case call_e::set_default_outbound_action:
        return "set_default_outbound_action";
    case call_e::get_products:
        return "get_products";
    }
    // Reached only by a value outside the enumerators; with no default case above, a compiler can
    // warn when a new enumerator lacks its name.
    return "?";
}

// Failures add up until clear_failures(). The code has to be negative to stop a call, since
// callers of enter() go on with ok or any positive result.
void fake_firewall_t::fail(call_e call, int occurrence, result_t code)
{
    libcore::threads::lock_guard_t g(lock_);
    // Turns the relative occurrence into an absolute call number: after two add_rule calls,
    // occurrence 1 gives 3, which the next call reaches. 0 stays 0 and matches every call.
    const int at = occurrence == 0 ? 0 : calls_[call] + occurrence;
    failures.emplace(call, failure_t{at, code});
}

void fake_firewall_t::clear_failures()
{
    libcore::threads::lock_guard_t g(lock_);
    // The call counters stay, and a failure planned later counts on from them.
    failures.clear();
}

void fake_firewall_t::set_products(std::vector<product_t> products)
{
    libcore::threads::lock_guard_t g(lock_);
    products_ = std::move(products);
}

void fake_firewall_t::set_logging_available(bool available)
{
    libcore::threads::lock_guard_t g(lock_);
    logging = available;
}

std::vector<std::string> fake_firewall_t::journal() const
{
    libcore::threads::lock_guard_t g(lock_);
    return journal_;
}

void fake_firewall_t::clear_journal()
{
    libcore::threads::lock_guard_t g(lock_);
    journal_.clear();
}

std::vector<stored_rule_t> fake_firewall_t::rules() const
{
    libcore::threads::lock_guard_t g(lock_);
    return set_.rules();
}

profile_t fake_firewall_t::profile() const
{
    libcore::threads::lock_guard_t g(lock_);
    return set_.profile();
}

// Counts and journals before looking for a failure, so a call that is made to fail still shows in
// the journal and uses up its number.
result_t fake_firewall_t::enter(call_e call, const std::string& detail)
{
    const int n = ++calls_[call];
    journal_.push_back(detail.empty() ? std::string(call_name(call)) : std::string(call_name(call)) + " " + detail);
    // With several failures planned for one call, the first match in the order they were added
    // wins.
    auto range = failures.equal_range(call);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second.at == 0 || it->second.at == n)
            return it->second.code;
    return ok;
}

result_t fake_firewall_t::add_rule(const rule_t& rule)
{
    libcore::threads::lock_guard_t g(lock_);
    const std::string detail =
        libcore::wstr_to_str(rule.name) + " " + dir_text(rule.direction) + " " + action_text(rule.action);
    if (const result_t r = enter(call_e::add_rule, detail); r < 0)
        return r;
    // The new rule's id is dropped because the interface returns only a result; callers learn it
    // from enum_rules() or a find.
    std::uint64_t id = 0;
    return set_.add(rule, id);
}

result_t fake_firewall_t::remove_rule(std::uint64_t id)
{
    libcore::threads::lock_guard_t g(lock_);
    if (const result_t r = enter(call_e::remove_rule, std::to_string(id)); r < 0)
        return r;
    return set_.remove(id);
}

// Shares its counter and planned failures with removal by id, and a rule named "7" is journalled
// just like id 7.
result_t fake_firewall_t::remove_rule(const std::u16string& name)
{
    libcore::threads::lock_guard_t g(lock_);
    if (const result_t r = enter(call_e::remove_rule, libcore::wstr_to_str(name)); r < 0)
        return r;
    return set_.remove_first_named(name);
}

// The inherited rules_readable() calls this too, so it is journalled as enum_rules and fails with
// it. On failure `out` is left as it was.
result_t fake_firewall_t::enum_rules(std::vector<stored_rule_t>& out)
{
    libcore::threads::lock_guard_t g(lock_);
    if (const result_t r = enter(call_e::enum_rules, {}); r < 0)
        return r;
    out = set_.rules();
    return ok;
}

result_t fake_firewall_t::find_by_name(const std::u16string& name, std::vector<stored_rule_t>& out)
{
    libcore::threads::lock_guard_t g(lock_);
    if (const result_t r = enter(call_e::find_by_name, libcore::wstr_to_str(name)); r < 0)
        return r;
    out = set_.find_by_name(name);
    return ok;
}

result_t fake_firewall_t::find_by_group(const std::u16string& group, std::vector<stored_rule_t>& out)
{
    libcore::threads::lock_guard_t g(lock_);
    if (const result_t r = enter(call_e::find_by_group, libcore::wstr_to_str(group)); r < 0)
        return r;
    out = set_.find_by_group(group);
    return ok;
}

result_t fake_firewall_t::get_profile(std::int32_t profile, profile_t& out)
{
    libcore::threads::lock_guard_t g(lock_);
    if (const result_t r = enter(call_e::get_profile, std::to_string(profile)); r < 0)
        return r;
    // Checked after enter(), so a refused profile is still journalled and a planned failure takes
    // precedence. The number only has to pass the check: the same single profile is returned
    // whichever one is named.
    if (const result_t r = check_profile(profile); r < 0)
        return r;
    out = set_.profile();
    return ok;
}

// Profile 4 switched on is journalled as "set_firewall_enabled 4 on".
result_t fake_firewall_t::set_firewall_enabled(std::int32_t profile, bool enabled)
{
    libcore::threads::lock_guard_t g(lock_);
    if (const result_t r = enter(call_e::set_firewall_enabled, std::to_string(profile) + (enabled ? " on" : " off"));
        r < 0)
        return r;
    if (const result_t r = check_profile(profile); r < 0)
        return r;
    set_.profile().firewall_enabled = enabled;
    return ok;
}

result_t fake_firewall_t::set_block_all_inbound(std::int32_t profile, bool block)
{
    libcore::threads::lock_guard_t g(lock_);
    if (const result_t r = enter(call_e::set_block_all_inbound, std::to_string(profile) + (block ? " on" : " off"));
        r < 0)
        return r;
    if (const result_t r = check_profile(profile); r < 0)
        return r;
    set_.profile().block_all_inbound = block;
    return ok;
}

result_t fake_firewall_t::set_default_inbound_action(std::int32_t profile, action_e action)
{
    libcore::threads::lock_guard_t g(lock_);
    if (const result_t r =
            enter(call_e::set_default_inbound_action, std::to_string(profile) + " " + action_text(action));
        r < 0)
        return r;
    if (const result_t r = check_profile(profile); r < 0)
        return r;
    set_.profile().default_inbound = action;
    return ok;
}

result_t fake_firewall_t::set_default_outbound_action(std::int32_t profile, action_e action)
{
    libcore::threads::lock_guard_t g(lock_);
    if (const result_t r =
            enter(call_e::set_default_outbound_action, std::to_string(profile) + " " + action_text(action));
        r < 0)
        return r;
    if (const result_t r = check_profile(profile); r < 0)
        return r;
    set_.profile().default_outbound = action;
    return ok;
}

result_t fake_firewall_t::get_products(std::vector<product_t>& out)
{
    libcore::threads::lock_guard_t g(lock_);
    if (const result_t r = enter(call_e::get_products, {}); r < 0)
        return r;
    out = products_;
    return ok;
}

// Cannot be made to fail through fail(); tests steer it with set_logging_available().
bool fake_firewall_t::blocked_logging_available()
{
    libcore::threads::lock_guard_t g(lock_);
    return logging;
}

// The model carries plain rules without their ids, so a fake built from it cannot rely on ids
// handed out here.
model_t fake_firewall_t::snapshot()
{
    libcore::threads::lock_guard_t g(lock_);
    return set_.model();
}

}  // namespace zorvane::libplatform::firewall
