#pragma once
// One resolved host name with the flows that used it, as the host-name
// manager reports it.
#include <libpkt/proto/common/common.pb.h>

#include <cstdint>
#include <map>

namespace zorvane::service::data {

struct hostname_flows_t {
    virtual ~hostname_flows_t() = default;

    libpkt::data::hostname_t hostname;
    std::map<std::uint64_t, libpkt::data::flow_info_t> flows;
};

// Keyed by the host-name key; flows of addresses without a name sit under 0.
using hostname_flows_map_t = std::map<std::uint64_t, hostname_flows_t>;

}  // namespace zorvane::service::data
