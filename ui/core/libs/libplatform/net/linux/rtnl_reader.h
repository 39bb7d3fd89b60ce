#pragma once
// Reads the local network through rtnetlink dumps (links, addresses, IPv4 neighbours,
// IPv4 routes) and the wireless flag from sysfs.
#include <libplatform/net/net.h>

#include <functional>

struct nlmsghdr;

namespace zorvane::libplatform::net {

class rtnl_reader_t : public net_reader_t {
public:
    bool read_adapters(std::vector<adapter_t>& adapters) override;
    bool read_neighbours(std::vector<neighbour_t>& neighbours) override;
    bool read_gateways(std::vector<gateway_t>& gateways) override;

    using on_message_t = std::function<void(const nlmsghdr&)>;
    // One dump request of `type` for `family`; every answer message goes to `on_message`.
    // False on any socket error, error answer, cut message or time-out.
    static bool dump(unsigned short type, unsigned char family, const on_message_t& on_message);
};

}  // namespace zorvane::libplatform::net
