#pragma once
// Other firewalls on the machine, read from the ruleset as nftables lists it (JSON):
// every table that filters traffic from a base chain of its own (a rule in it or a
// drop policy) is one product, named after the manager that keeps it when it is known.
#include <libplatform/firewall/firewall.h>

#include <string>
#include <vector>

namespace zorvane::libplatform::firewall::lnx {

// False when `json` is not a ruleset listing. Tables whose names begin with
// `own_prefix` are the project's and are skipped.
bool products_of_ruleset(const std::string& json, const std::string& own_prefix, std::vector<product_t>& out);

}  // namespace zorvane::libplatform::firewall::lnx
