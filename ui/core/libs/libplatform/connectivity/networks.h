#pragma once
// The networks the machine has joined, as the network manager names them: one entry per
// active connection of an Ethernet or wireless link. Each time the manager brings a
// connection up (the machine joins a network: plugged in, moved, woken from sleep) it
// is a new activation, so an activation not seen before is a network joined since.
#include <memory>
#include <string>
#include <vector>

namespace zorvane::libplatform::connectivity {

struct network_t {
    std::string activation;  // the manager's id of this activation, never reused while it runs
    std::string uuid;        // the connection profile it brought up
};

class networks_t {
public:
    virtual ~networks_t() = default;
    // False when no network manager answers (none runs, or it did not answer in time);
    // `out` then holds nothing.
    virtual bool joined(std::vector<network_t>& out) = 0;
};

// NetworkManager's active connections on the system bus, each call bounded.
std::shared_ptr<networks_t> make_networks();

}  // namespace zorvane::libplatform::connectivity
