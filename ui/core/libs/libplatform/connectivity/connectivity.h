#pragma once
// Whether the machine is connected to the internet.
#include <memory>

namespace zorvane::libplatform::connectivity {

class connectivity_t {
public:
    virtual ~connectivity_t() = default;
    // False when it could not be found out; `connected` is then unchanged.
    virtual bool check(bool& connected) = 0;
};

struct options_t {
    // NetworkManager's own verdict where it runs and knows one; otherwise
    // whether a default route exists.
    bool use_network_manager = true;
};

std::unique_ptr<connectivity_t> make_connectivity(const options_t& options = {});

}  // namespace zorvane::libplatform::connectivity
