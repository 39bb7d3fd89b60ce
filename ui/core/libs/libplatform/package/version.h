#pragma once
// A Debian version ("[epoch:]upstream[-revision]") as four 16-bit numbers: the leading
// numeric components of the upstream part, missing ones 0.
#include <array>
#include <cstdint>
#include <string>

namespace zorvane::libplatform::package {

using packed_version_t = std::array<std::uint32_t, 4>;

// False when the upstream part does not begin with a number or a component does not
// fit 16 bits (date-like versions), so no misleading number is made up.
bool pack_version(const std::string& debian_version, packed_version_t& out);

}  // namespace zorvane::libplatform::package
