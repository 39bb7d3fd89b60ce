#pragma once
// The project's nftables table as JSON batches for libnftables. Every text that comes
// from a rule (its name, as a comment) goes through the JSON writer, never into
// command text.
#include <libplatform/firewall/decision.h>
#include <libplatform/firewall/firewall.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvane::libplatform::firewall::lnx {

// Packet marks the verdict hands back with a repeated packet; kept on the connection
// as its conntrack mark.
inline constexpr std::uint32_t mark_allow = 0x5a5a0001;
inline constexpr std::uint32_t mark_block = 0x5a5a0002;

inline constexpr const char* queue_chain = "app_queue";
// The marks of keys that stopped counting before their floor did.
inline constexpr const char* revoked_set = "revoked_keys";

struct table_names_t {
    std::string table;
    std::uint16_t log_group = 0;
};

// Removes a table left by an earlier run and makes the empty table: the queue chain
// and both base chains accepting everything, but for a chain named closed: there only
// established, related and loopback traffic passes until the rules come. In one
// transaction, so a crashed run's table never gives way to an open one.
std::string reset_batch(const table_names_t& names, bool close_input = false, bool close_output = false);
// Whether the rules block anything of that direction: its chain stays closed while a
// start makes the table.
bool blocks(const profile_t& profile, const decision_t& decision, const std::vector<stored_rule_t>& rules,
            direction_e dir);
// Replaces the base chains' rules and policies by what the profile and rules ask for.
// `listen_generation`: the floor, the lowest key whose marks count: connections of a
// socket marked with a decision from it on (when it connected, or bound for inbound)
// take the mark's decision without the queue, but for the revoked keys'. `new_floor`: the
// revoked set is emptied first; `revoke`: marks added to it in the same transaction.
std::string chains_batch(const table_names_t& names, const profile_t& profile, const std::vector<stored_rule_t>& rules,
                         const decision_t& decision, std::optional<std::uint32_t> listen_generation = std::nullopt,
                         bool new_floor = true, const std::vector<std::uint32_t>& revoke = {});
// Adds `marks` to the revoked set: the table stops honouring them. Empty when there are none.
std::string revoke_batch(const table_names_t& names, const std::vector<std::uint32_t>& marks);
std::string delete_batch(const table_names_t& names);
std::string list_ruleset_batch();

// Whether connections of that direction need the program's verdict: some enabled
// program rule decides otherwise than the kernel rules alone would (`decision` made
// from `rules`).
bool needs_queue(const decision_t& decision, const std::vector<stored_rule_t>& rules, direction_e dir);

}  // namespace zorvane::libplatform::firewall::lnx
