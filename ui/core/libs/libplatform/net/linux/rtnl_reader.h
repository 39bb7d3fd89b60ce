#pragma once
// Reads the local network through rtnetlink dumps (links, addresses, neighbours of both
// families, IPv4 routes) and the wireless flag from sysfs.
#include <libplatform/net/net.h>

#include <functional>

struct nlmsghdr;

namespace zorvane::libplatform::net {

class rtnl_reader_t : public net_reader_t {
public:
    bool read_adapters(std::vector<adapter_t>& adapters) override;
    bool read_neighbours(std::vector<neighbour_t>& neighbours) override;
    bool read_gateways(std::vector<gateway_t>& gateways) override;

    // An answer that does not come within it fails the dump.
    static constexpr int recv_timeout_ms = 1000;

    using on_message_t = std::function<void(const nlmsghdr&)>;
    // One dump request of `type` for `family` on the calling thread's kept socket of its
    // network namespace (os::thread_netlink; let go when the dump fails); every answer
    // message of the asked kind goes to `on_message`, and `on_restart` comes before the
    // dump is asked again (see os::run_dump). False on any socket error, error answer,
    // cut message, interrupted tries or a second without an answer.
    static bool dump(unsigned short type, unsigned char family, const on_message_t& on_message,
                     const std::function<void()>& on_restart = nullptr);
};

}  // namespace zorvane::libplatform::net
