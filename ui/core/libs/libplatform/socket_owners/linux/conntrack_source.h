#pragma once
// The fallback's source: conntrack NEW events of the calling thread's namespace, and
// for each an exact sock_diag query by the connection's ends, at once, while the
// socket still exists.
#include <libplatform/error.h>
#include <libplatform/os/fd.h>
#include <libplatform/os/netlink.h>
#include <libplatform/socket_owners/socket_owners.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zorvane::libplatform::socket_owners::lnx {

// A connection as conntrack saw its first packet: from `src` to `dst`.
struct new_conn_t {
    int l3 = 0;
    std::uint8_t l4 = 0;
    address_t src{}, dst{};
    std::uint16_t sport = 0, dport = 0;
};

// After a drain that found `found` events, the time to the next one (0: wait for an
// event again); `ms` is the time before this drain (0: it was woken by an event). Two
// milliseconds is well within the life of a connection to any other host. While many
// connections start the time grows, up to eight, so that each drain takes several:
// every drain costs a wake-up and a few receives and requests of its own.
constexpr int first_drain_ms = 2, longest_drain_ms = 8;
constexpr int next_drain_ms(int ms, std::size_t found)
{
    if (found == 0)
        return 0;
    if (ms <= 0)
        return first_drain_ms;
    if (found >= 2)
        return ms * 2 < longest_drain_ms ? ms * 2 : longest_drain_ms;
    return ms / 2 > first_drain_ms ? ms / 2 : first_drain_ms;
}

class conntrack_source_t {
public:
    // The NEW events of one drain, in their order.
    using on_new_fn = std::function<void(const std::vector<new_conn_t>&)>;

    conntrack_source_t() = default;
    ~conntrack_source_t();
    conntrack_source_t(const conntrack_source_t&) = delete;
    conntrack_source_t& operator=(const conntrack_source_t&) = delete;

    bool open(on_new_fn on_new, error_t& error);
    void close();
    int fd() const { return fd_.get(); }
    // Hands the queued NEW events, at most max_batch, to the callback at once; how many.
    std::size_t drain();
    static constexpr std::size_t max_batch = 4096;
    // Times the kernel dropped events because the socket's queue was full.
    std::uint64_t overruns() const { return overruns_.load(); }

private:
    void on_message(const nlmsghdr* h);

    os::fd_t fd_;
    // The events come one to a datagram, many taken a receive.
    std::unique_ptr<os::netlink_slots_t> slots_;
    on_new_fn on_new_;
    std::vector<new_conn_t> batch_;
    std::atomic<std::uint64_t> overruns_{0};
};

}  // namespace zorvane::libplatform::socket_owners::lnx
