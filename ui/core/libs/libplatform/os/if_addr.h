#pragma once
// This host's interface addresses as rtnetlink tells them.
#include <linux/netlink.h>

#include <array>
#include <cstdint>

namespace zorvane::libplatform::os {

// The local address an address message names (network order, IPv4 in the first four
// bytes): IPv4's IFA_LOCAL (point-to-point links put the peer into IFA_ADDRESS),
// IPv6's IFA_ADDRESS. False when the message names none.
bool read_if_addr(const nlmsghdr* h, int& family, std::array<std::uint8_t, 16>& addr);

}  // namespace zorvane::libplatform::os
