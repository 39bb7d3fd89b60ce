#pragma once
// Values of a settings change that no listener could be opened with.
#include <libpkt/proto/common/common.pb.h>

namespace zorvane::service::manager {

// Moves the main listener's port, high port and low port out of `request` into
// `failed` when a port is outside 1..65535, or when the range that would result
// (the requested bounds over the stored ones) has its low end above its high end;
// then both requested bounds are refused. True when something was refused.
bool refuse_bad_ports(const libpkt::data::ctrl_service_settings_t& stored,
                      libpkt::data::ctrl_service_settings_t& request, libpkt::data::ctrl_service_settings_t& failed);

}  // namespace zorvane::service::manager
