#pragma once
// The machine's firewall as the service drives it: a collection of named rules
// (application or protocol, direction, grouping, action), the defaults of the
// firewall profile and the other firewall products present. The machine has one
// profile; every profile argument addresses it, and reading any profile gives it.
#include <cstdint>
#include <string>
#include <vector>

namespace zorvane::libplatform::firewall {

// Result codes: negative is a failure.
using result_t = std::int32_t;
inline constexpr result_t ok = 0;
inline constexpr result_t ok_false = 1;
inline constexpr result_t e_fail = static_cast<result_t>(0x80004005u);
inline constexpr result_t e_invalid_arg = static_cast<result_t>(0x80070057u);
inline constexpr result_t e_access_denied = static_cast<result_t>(0x80070005u);
inline constexpr result_t e_not_found = static_cast<result_t>(0x80070490u);
inline bool succeeded(result_t r) { return r >= 0; }

enum class direction_e : std::int32_t { in = 1, out = 2 };
enum class action_e : std::int32_t { block = 0, allow = 1 };

inline constexpr std::int32_t profile_domain = 1;
inline constexpr std::int32_t profile_private = 2;
inline constexpr std::int32_t profile_public = 4;
inline constexpr std::int32_t profile_all = 0x7FFFFFFF;
inline constexpr std::int32_t protocol_any = 256;

struct rule_t {
    std::u16string name;
    std::u16string description;
    std::u16string application_name;  // executable path; empty: any program
    std::u16string service_name;      // kept, not matched on
    std::u16string grouping;
    std::int32_t protocol = protocol_any;  // IP protocol number, or protocol_any
    direction_e direction = direction_e::out;
    std::int32_t profiles = profile_all;
    action_e action = action_e::allow;
    bool enabled = false;
    bool operator==(const rule_t&) const = default;
};

// A rule of the collection with the id the collection gave it when it was added.
struct stored_rule_t {
    std::uint64_t id = 0;
    rule_t rule;
};

struct profile_t {
    bool firewall_enabled = true;
    bool block_all_inbound = false;
    action_e default_inbound = action_e::block;
    action_e default_outbound = action_e::allow;
    bool operator==(const profile_t&) const = default;
};

struct product_t {
    std::u16string display_name;
};

// Everything a backend enforces; a backend can be started again from it.
struct model_t {
    profile_t profile;
    std::vector<rule_t> rules;
};

class firewall_t {
public:
    virtual ~firewall_t() = default;

    // Rule collection. Names need not be unique; a rule keeps its id until removed.
    virtual result_t add_rule(const rule_t& rule) = 0;
    virtual result_t remove_rule(std::uint64_t id) = 0;
    // Removes the first rule whose name equals `name` exactly; ok when there is none.
    virtual result_t remove_rule(const std::u16string& name) = 0;
    virtual result_t enum_rules(std::vector<stored_rule_t>& out) = 0;
    // Matches ignore letter case; an empty group finds nothing.
    virtual result_t find_by_name(const std::u16string& name, std::vector<stored_rule_t>& out) = 0;
    virtual result_t find_by_group(const std::u16string& group, std::vector<stored_rule_t>& out) = 0;

    // Profile defaults. `profile` is 1, 2, 4, a combination of them or profile_all.
    virtual result_t get_profile(std::int32_t profile, profile_t& out) = 0;
    virtual result_t set_firewall_enabled(std::int32_t profile, bool enabled) = 0;
    virtual result_t set_block_all_inbound(std::int32_t profile, bool block) = 0;
    virtual result_t set_default_inbound_action(std::int32_t profile, action_e action) = 0;
    virtual result_t set_default_outbound_action(std::int32_t profile, action_e action) = 0;

    // Other firewall managers or foreign filtering present on the machine.
    virtual result_t get_products(std::vector<product_t>& out) = 0;
    // Whether connections this firewall drops can be reported.
    virtual bool blocked_logging_available() = 0;

    virtual model_t snapshot() = 0;

    // Changes made between begin_batch() and end_batch() take effect together at the
    // end (one kernel transaction where the backend has them); until then the rule
    // collection and profile read as changed. A batch the kernel refuses is undone
    // whole: nothing of it stays, and end_batch() fails. Backends without
    // transactions apply each change at once.
    virtual void begin_batch() {}
    virtual result_t end_batch() { return ok; }
    // Whether the rule collection can be read now, without a copy of it.
    virtual result_t rules_readable()
    {
        std::vector<stored_rule_t> rules;
        return enum_rules(rules);
    }
};

}  // namespace zorvane::libplatform::firewall
