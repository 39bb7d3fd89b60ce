#pragma once
// One network-card vendor of the type database, handed to the network-node manager.
#include <cstdint>
#include <string>

namespace zorvane::service::tools {

struct vendor_mac_prefix_t {
    virtual ~vendor_mac_prefix_t() = default;

    // The 24-bit OUI, first octet most significant (00:22:72 is 0x002272); -1 unset.
    std::int32_t prefix = -1;
    std::u16string vendor_name;
};

}  // namespace zorvane::service::tools
