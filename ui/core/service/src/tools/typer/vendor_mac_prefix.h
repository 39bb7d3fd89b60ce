#pragma once
// One network-card vendor of the type database, handed to the network-node manager.
#include <cstdint>
#include <string>

namespace zorvane::service::tools {

struct vendor_mac_prefix_t {
    vendor_mac_prefix_t() = default;
    // Moves too: the table of some 30,000 vendors is grown and sorted by moving its
    // entries, where the destructor alone would have every step copy each name.
    vendor_mac_prefix_t(const vendor_mac_prefix_t&) = default;
    vendor_mac_prefix_t(vendor_mac_prefix_t&&) noexcept = default;
    vendor_mac_prefix_t& operator=(const vendor_mac_prefix_t&) = default;
    vendor_mac_prefix_t& operator=(vendor_mac_prefix_t&&) noexcept = default;
    virtual ~vendor_mac_prefix_t() = default;

    // The 24-bit OUI, first octet most significant (00:22:72 is 0x002272); -1 unset.
    std::int32_t prefix = -1;
    std::u16string vendor_name;
};

}  // namespace zorvane::service::tools
