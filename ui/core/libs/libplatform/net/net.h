#pragma once
// The machine's local network as the kernel's routing tables show it: adapters with
// their addresses, the IP neighbour table (ARP for IPv4, neighbour discovery for IPv6)
// with the kind of link of each entry, and the default gateways.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zorvane::libplatform::net {

struct adapter_t {
    std::uint64_t id = 0;             // the interface index
    std::string name;                 // UTF-8, as the kernel names the link
    bool wireless = false;            // an IEEE 802.11 link
    bool has_unicast = false;         // at least one address of either family
    std::uint32_t prefix_length = 0;  // of the first address the kernel lists
};

enum class link_kind_e { ethernet, wireless, other };

// The kernel's resolution states. Stale, delay and probe entries still hold the last
// hardware address the neighbour answered with.
enum class nud_e { reachable, permanent, stale, delay, probe, incomplete, failed, other };

struct neighbour_t {
    int family = 4;                       // 4 or 6
    std::array<std::uint8_t, 16> addr{};  // network order; IPv4 in the first four bytes
    std::uint64_t interface_id = 0;       // the interface index
    link_kind_e link = link_kind_e::other;
    nud_e state = nud_e::other;
    bool router = false;            // flagged as a router by the kernel
    std::vector<std::uint8_t> mac;  // as long as the kernel gives it (empty without one)

    // The IPv4 address in host byte order.
    std::uint32_t ipv4() const
    {
        return std::uint32_t{addr[0]} << 24 | std::uint32_t{addr[1]} << 16 | std::uint32_t{addr[2]} << 8 | addr[3];
    }
    void set_ipv4(std::uint32_t host_order)
    {
        family = 4;
        addr = {};
        for (int i = 0; i < 4; ++i)
            addr[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(host_order >> (24 - 8 * i));
    }
    // Resolution failed or has not completed.
    bool unreachable() const { return state == nud_e::incomplete || state == nud_e::failed; }
};

struct gateway_t {
    std::uint64_t interface_id = 0;
    std::uint32_t ipv4 = 0;  // host byte order
};

class net_reader_t {
public:
    virtual ~net_reader_t() = default;

    // Each read fills an emptied vector; false when the kernel could not be asked or
    // its answer was cut short, and the vector is then left empty.
    virtual bool read_adapters(std::vector<adapter_t>& adapters) = 0;
    // Neighbours of both families.
    virtual bool read_neighbours(std::vector<neighbour_t>& neighbours) = 0;
    virtual bool read_gateways(std::vector<gateway_t>& gateways) = 0;
};

// The rtnetlink backend. Every read asks on the calling thread's socket of the thread's
// network namespace at the time (kept from read to read), so it sees that namespace.
std::unique_ptr<net_reader_t> make_net_reader();

}  // namespace zorvane::libplatform::net
