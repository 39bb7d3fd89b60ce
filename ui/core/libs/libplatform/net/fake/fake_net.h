#pragma once
// A scriptable network for tests: the next reads return what was set, or fail.
#include <libcore/threads/mutex.h>
#include <libplatform/net/net.h>

namespace zorvane::libplatform::net {

class fake_net_t : public net_reader_t {
public:
    bool read_adapters(std::vector<adapter_t>& adapters) override;
    bool read_neighbours(std::vector<neighbour_t>& neighbours) override;
    bool read_gateways(std::vector<gateway_t>& gateways) override;

    void set_adapters(std::vector<adapter_t> adapters);
    void set_neighbours(std::vector<neighbour_t> neighbours);
    void set_gateways(std::vector<gateway_t> gateways);
    // Reads of that kind fail while the flag is set.
    void fail_adapters(bool fail);
    void fail_neighbours(bool fail);
    void fail_gateways(bool fail);
    int reads() const;

private:
    mutable libcore::threads::mutex_t mutex_;
    std::vector<adapter_t> adapters_;
    std::vector<neighbour_t> neighbours_;
    std::vector<gateway_t> gateways_;
    bool fail_adapters_ = false;
    bool fail_neighbours_ = false;
    bool fail_gateways_ = false;
    int reads_ = 0;
};

}  // namespace zorvane::libplatform::net
