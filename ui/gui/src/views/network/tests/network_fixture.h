#pragma once
// Devices as the service reports them: one network-information reply fed to a
// proxy signed in on a recording sink, host names as a host-name reply.
#include "../../../model/tests/wire.h"

#include <cstdint>
#include <string>
#include <vector>

namespace network_test {

struct Node {
    const char* addr;  // "" for none, "10.0.0.1" or "fe80::1"
    std::string mac;   // raw bytes
    std::u16string vendor;
    std::u16string label;
    std::uint32_t iface = 1;
    std::int64_t firstSeen = 1'700'000'000;
};

std::string mac(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint8_t e, std::uint8_t f);
// Adapter 1 "eth0" /24 and adapter 2 "wlan0" /64; nodes of other adapters get neither.
bool feedDevices(wire::Signed& s, const std::vector<Node>& nodes);
// One node in a network-information update (action 2: new).
bool feedNodeUpdate(wire::Signed& s, const Node& node, int action = 2);
bool feedHostName(wire::Signed& s, const char* addr, const char* name);

}  // namespace network_test
