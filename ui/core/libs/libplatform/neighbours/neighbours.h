#pragma once
// The machine's IP neighbour table (ARP for IPv4, neighbour discovery for
// IPv6), with the kind of link each entry belongs to.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace zorvane::libplatform::neighbours {

enum class link_kind_e { ethernet, wireless, other };

// The kernel's resolution states. Stale, delay and probe entries still hold
// the last hardware address the neighbour answered with.
enum class nud_e { reachable, permanent, stale, delay, probe, incomplete, failed, other };

struct neighbour_t {
    int family = 4;                         // 4 or 6
    std::array<std::uint8_t, 16> addr{};    // network order; IPv4 in the first four bytes
    std::uint32_t interface_id = 0;         // the interface index
    link_kind_e link = link_kind_e::other;
    nud_e state = nud_e::other;
    std::vector<std::uint8_t> mac;          // as long as the kernel gives it (empty without one)
};

class neighbour_reader_t {
public:
    virtual ~neighbour_reader_t() = default;
    // Fills an emptied vector; false when the kernel could not be asked or its
    // answer was cut short, and the vector is then left empty.
    virtual bool read(std::vector<neighbour_t>& neighbours) = 0;
};

// The rtnetlink backend; each read sees the network namespace of the calling thread.
std::unique_ptr<neighbour_reader_t> make_neighbour_reader();

}  // namespace zorvane::libplatform::neighbours
