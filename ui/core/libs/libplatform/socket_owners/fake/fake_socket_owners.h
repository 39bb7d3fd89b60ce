#pragma once
// Socket owners a test scripts: reports it adds come out of the next take, and the
// counters it sets out of every read_counts.
#include <libcore/threads/mutex.h>
#include <libplatform/socket_owners/socket_owners.h>

namespace zorvane::libplatform::socket_owners {

class fake_socket_owners_t : public socket_owners_t {
public:
    bool start(error_t& error) override;
    void stop() override;
    backend_t backend() const override
    {
        libcore::threads::lock_guard_t g(lock_);
        return _started ? started_as : backend_t::none;
    }
    void take(std::vector<socket_owner_t>& out) override;
    counters_t counters() const override;
    bool counts_tcp() const override { return counting; }
    bool read_counts(std::vector<socket_counts_t>& out, error_t& error) override;

    // Script.
    void report(const socket_owner_t& owner);
    // A connection's counters from now on, until it is set again or closed: a closed
    // one is read once more, then no longer.
    void set_counts(const socket_counts_t& counts);
    bool counting = false;
    bool fail_counts = false;
    backend_t started_as = backend_t::ebpf;
    bool fail_start = false;
    std::uint64_t dropped = 0;

    // Record.
    int starts = 0;
    int takes = 0;
    int count_reads = 0;

private:
    mutable libcore::threads::mutex_t lock_;
    bool _started GUARDED_BY(lock_) = false;
    std::vector<socket_owner_t> queue_ GUARDED_BY(lock_);
    std::vector<socket_counts_t> counts_ GUARDED_BY(lock_);
    std::uint64_t reported_ GUARDED_BY(lock_) = 0;
};

}  // namespace zorvane::libplatform::socket_owners
