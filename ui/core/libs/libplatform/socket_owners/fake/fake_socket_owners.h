#pragma once
// Socket owners a test scripts: reports it adds come out of the next take.
#include <libplatform/socket_owners/socket_owners.h>

#include <mutex>

namespace zorvane::libplatform::socket_owners {

class fake_socket_owners_t : public socket_owners_t {
public:
    bool start(error_t& error) override;
    void stop() override;
    backend_t backend() const override { return _started ? started_as : backend_t::none; }
    void take(std::vector<socket_owner_t>& out) override;
    counters_t counters() const override;

    // Script.
    void report(const socket_owner_t& owner);
    backend_t started_as = backend_t::ebpf;
    bool fail_start = false;
    std::uint64_t dropped = 0;

    // Record.
    int starts = 0;
    int takes = 0;

private:
    mutable std::mutex lock_;
    bool _started = false;
    std::vector<socket_owner_t> queue_;
    std::uint64_t reported_ = 0;
};

}  // namespace zorvane::libplatform::socket_owners
