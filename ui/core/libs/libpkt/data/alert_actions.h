#pragma once
// Whether a client's alert action changes a stored alert.

#include <libpkt/proto/common/common.pb.h>

#include <cstdint>
#include <optional>

namespace zorvane::libpkt::data {

// True only for a flags change whose alert is stored (`stored_flags` holds its
// flags), which carries `flags` and whose value differs from the stored one.
bool alert_flags_change_applies(const alert_data_action_t& action, std::optional<std::uint32_t> stored_flags);

}  // namespace zorvane::libpkt::data
