#pragma once
// One resolved host name with the flows that used it, as the host-name
// manager reports it.
#include <libpkt/proto/common/common.pb.h>

#include <cstdint>
#include <map>
#include <memory>

namespace zorvane::service::data {

// A flow as filed under a host name (its flow, process id and application id).
// The host-name manager builds it once per tracked flow and every report shares
// it: an address whose look-up finds nothing files all its flows again each time.
using shared_flow_info_t = std::shared_ptr<const libpkt::data::flow_info_t>;

struct hostname_flows_t {
    virtual ~hostname_flows_t() = default;

    libpkt::data::hostname_t hostname;
    std::map<std::uint64_t, shared_flow_info_t> flows;
};

// Keyed by the host-name key; flows of addresses without a name sit under 0.
using hostname_flows_map_t = std::map<std::uint64_t, hostname_flows_t>;

}  // namespace zorvane::service::data
