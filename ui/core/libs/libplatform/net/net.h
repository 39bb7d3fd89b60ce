#pragma once
// The machine's local network as the kernel's routing tables show it: adapters with
// their addresses, the IPv4 neighbour table and the default gateways.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zorvane::libplatform::net {

struct adapter_t {
    std::uint64_t id = 0;          // the interface index
    std::string name;              // UTF-8, as the kernel names the link
    bool wireless = false;         // an IEEE 802.11 link
    bool has_unicast = false;      // at least one address of either family
    std::uint32_t prefix_length = 0;  // of the first address the kernel lists
};

struct neighbour_t {
    std::uint64_t interface_id = 0;
    std::uint32_t ipv4 = 0;        // host byte order
    std::vector<std::uint8_t> mac; // as long as the kernel gives it (empty without one)
    bool router = false;           // flagged as a router by the kernel
    bool unreachable = false;      // resolution failed or has not completed
};

struct gateway_t {
    std::uint64_t interface_id = 0;
    std::uint32_t ipv4 = 0;        // host byte order
};

class net_reader_t {
public:
    virtual ~net_reader_t() = default;

    // Each read fills an emptied vector; false when the kernel could not be asked or
    // its answer was cut short, and the vector is then left empty.
    virtual bool read_adapters(std::vector<adapter_t>& adapters) = 0;
    virtual bool read_neighbours(std::vector<neighbour_t>& neighbours) = 0;
    virtual bool read_gateways(std::vector<gateway_t>& gateways) = 0;
};

// The rtnetlink backend. Every read opens its own socket, so it sees the network
// namespace of the calling thread.
std::unique_ptr<net_reader_t> make_net_reader();

}  // namespace zorvane::libplatform::net
