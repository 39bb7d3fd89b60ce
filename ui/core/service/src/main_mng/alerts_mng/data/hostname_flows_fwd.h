#pragma once
// The report of host names with their flows, named only: for headers that pass
// it along without reading it (hostname_flows.h defines it).
#include <cstdint>
#include <map>

namespace zorvane::service::data {

struct hostname_flows_t;

// Keyed by the host-name key; flows of addresses without a name sit under 0.
using hostname_flows_map_t = std::map<std::uint64_t, hostname_flows_t>;

}  // namespace zorvane::service::data
